/*
 * Builds one page per Kest, each a scrolling viewport holding either its routing page or its
 * analyser panel, and keeps toolbar, tabs and device in step. The constructor creates the children
 * before it sets a size, because the layout code uses them. On each timerCallback the current
 * page's converter is read into the toolbar, then the pages are refreshed in the chosen view. View
 * changes go through SetView, which swaps the viewport's content and writes the matching mode to
 * the device; a tab change reaches it through changeListenerCallback. The view and the two show
 * flags go to and from the properties file.
 */
#include "MainComponent.h"

#include <MidiDevice.h>
#include <MidiHal.h>
#include <client/MixerAPI.h>
#include <vorn_ids.h>
#include <widgets/InterfaceFont.h>

#include "MainAppWindow.h"
#include "MonitorSource.h"
#include "RemoteHost.h"
#include "RemotePictures.h"
#include "RemoteSeams.h"

namespace {

constexpr int kToolbarHeight = 30;
constexpr int kTabBarDepth = 28;

}  // namespace

juce::String MainComponent::LatencyText(uint32_t count, int rateIndex) {
  static constexpr double kRates[] = {44100, 48000, 88200, 96000, 176400, 192000};
  // An index outside 0 to 5 gives a rate of 0, which the sample calculation tests so that it never
  // divides by zero; the text then shows 0.0 samples.
  const double rate = rateIndex >= 0 && rateIndex < 6 ? kRates[rateIndex] : 0.0;
  // One count is 512 ns. A count of 100 at index 1 is 51200 ns, shown as 51.2 us; a 48 kHz sample
  // lasts about 20833 ns, so that is 2.5 samples.
  const double ns = static_cast<double>(count) * 512.0;
  const double samples = rate == 0.0 ? 0.0 : ns / (1000000000.0 / rate);
  char text[96];
  std::snprintf(text, sizeof text, "PCIe Latency: %4.1lf us %4.1lf Samples", ns / 1000.0, samples);
  return text;
}

MainComponent::MainComponent(MainAppWindow* window)
    : window_(window), factory_(window != nullptr ? window->GetCommandManager() : nullptr) {
  toolbar_ = std::make_unique<juce::Toolbar>();
  addAndMakeVisible(*toolbar_);
  toolbar_->addDefaultItems(factory_);
  toolbar_->setColour(juce::Toolbar::backgroundColourId, juce::Colour(0xff555555));
  // The buttons and the rate box found here belong to the toolbar. The raw pointers stay null for
  // items the toolbar lacks, so later code tests them before use.
  for (int i = 0; i < toolbar_->getNumItems(); ++i) {
    juce::ToolbarItemComponent* item = toolbar_->getItemComponent(i);
    if (auto* rate = dynamic_cast<ComboBoxToolbarItem*>(item)) {
      rate->SetOwner(this);
      rateBox_ = &rate->GetComboBox();
    } else if (auto* text = dynamic_cast<TextButtonToolbarItem*>(item)) {
      text->SetOwner(this);
      switch (text->getItemId()) {
        case toolbar::kRouting: routingButton_ = &text->GetButton(); break;
        case toolbar::kRta: rtaButton_ = &text->GetButton(); break;
        case toolbar::kAdapter: adapterButton_ = &text->GetButton(); break;
        case toolbar::kQSlot: qslotButton_ = &text->GetButton(); break;
        default: break;
      }
    } else if (auto* status = dynamic_cast<DrawableImageToolbarItem*>(item)) {
      statusButton_ = &status->GetImageButton();
    }
  }

  latencyLabel_ = std::make_unique<juce::Label>();
  latencyLabel_->setFont(InterfaceFont::Get());
  latencyLabel_->setJustificationType(juce::Justification::centred);
  latencyLabel_->setEditable(false);
  latencyLabel_->setColour(juce::Label::backgroundColourId, juce::Colour(0x00000000));
  latencyLabel_->setColour(juce::Label::textColourId, juce::Colour(0xffffffff));
  addAndMakeVisible(*latencyLabel_);

  if (window_ != nullptr) {
    const auto& kests = window_->GetKestList();
    const uint8_t count = static_cast<uint8_t>(kests.size());
    // Counting stops at kMaxPages, the size of the page arrays, however long the list is.
    for (uint8_t i = 0; i < count && pageCount_ < kMaxPages; ++i)
      if (kests[i]->IsKest()) ++pageCount_;
  }
  if (pageCount_ >= 2) {
    tabs_ = std::make_unique<juce::TabbedComponent>(juce::TabbedButtonBar::TabsAtTop);
    addAndMakeVisible(*tabs_);
    tabs_->setTabBarDepth(kTabBarDepth);
    tabs_->setColour(juce::TabbedComponent::backgroundColourId, juce::Colour(0xff555555));
    tabs_->getTabbedButtonBar().addChangeListener(this);
  }
  // With no Kest in the list there is still one page without tabs, so page 0 always has its
  // viewport, routing page and panel.
  if (pageCount_ == 0) pageCount_ = 1;

  for (int i = 0; i < pageCount_; ++i) {
    const size_t slot = static_cast<size_t>(i);
    routing_[slot] = std::make_unique<MonitorSource>(this, i);
    // The panel calls back into this object while it is being built, for the window component and
    // its converter, so window_ must be set by now.
    rta_[slot] = std::make_unique<MetersRTA>(this, static_cast<uint8_t>(i));
    auto viewport = std::make_unique<juce::Viewport>("");
    viewport->setScrollBarsShown(true, true);
    viewport->setScrollBarThickness(20);
    viewport->getVerticalScrollBar().setColour(juce::ScrollBar::thumbColourId, juce::Colour(0xff5a5a5a));
    viewport->getHorizontalScrollBar().setColour(juce::ScrollBar::thumbColourId, juce::Colour(0xff5a5a5a));
    // The false leaves ownership with routing_ and rta_, which lets SetView swap the two
    // components without either being deleted.
    viewport->setViewedComponent(routing_[slot].get(), false);
    if (tabs_ != nullptr) {
      juce::String name;
      if (CMidiDevice* converter = GetConverter(i)) {
        char text[256] = {};
        uint8_t model = 0;
        converter->GetDisplayName(text, &model);
        name = juce::String::fromUTF8(text);
      } else {
        name = juce::String(i + 1) + ": Kest";
      }
      // The tab borrows the viewport and does not delete it; viewports_ takes ownership just
      // below.
      tabs_->addTab(name, juce::Colour(0xff3f3f3f), viewport.get(), false);
    } else {
      addAndMakeVisible(*viewport);
    }
    viewports_[slot] = std::move(viewport);
  }

  if (CMidiDevice* first = GetConverter(0)) {
    // Firmware below 7 gets no choice of view, so both view buttons go. SetView repeats this test
    // for whichever page is current.
    if (first->GetFirmwareMajor() < 7) {
      if (routingButton_ != nullptr) routingButton_->setVisible(false);
      if (rtaButton_ != nullptr) rtaButton_->setVisible(false);
    }
  }
  if (tabs_ != nullptr) tabs_->setCurrentTabIndex(currentPage_, false);

  juce::Rectangle<int> stored;
  // Without a window of its own the component asks the current host, if there is one, for the
  // stored position.
  if (RemoteHost* host = window_ != nullptr ? &window_->GetHost() : RemoteHost::Current()) stored = host->WindowPosition();
  // The stored size is reduced by 2 across and 28 down: 1026 by 796 gives 1024 by 768. An empty
  // rectangle gives -2 and -28, fails the test and takes the default size. Setting the size runs
  // resized(), which uses the toolbar and label without null tests, so this must follow their
  // creation.
  if (stored.getWidth() - 2 > 0 && stored.getHeight() - 28 > 0)
    setSize(stored.getWidth() - 2, stored.getHeight() - 28);
  else
    setSize(1024, 768);
  setOpaque(true);
}

MainComponent::~MainComponent() {
  // The listener goes first so that no tab change can reach a half-destroyed object.
  if (tabs_ != nullptr) tabs_->getTabbedButtonBar().removeChangeListener(this);
  latencyLabel_.reset();
  for (size_t i = 0; i < kMaxPages; ++i) {
    // The viewport lets go of its content before the routing page and panel are destroyed, so it
    // never holds a dead component.
    if (viewports_[i] != nullptr) viewports_[i]->setViewedComponent(nullptr, false);
    routing_[i].reset();
    rta_[i].reset();
    viewports_[i].reset();
  }
  tabs_.reset();
  toolbar_.reset();
}

CMidiDevice* MainComponent::GetConverter(int page) const {
  return window_ != nullptr ? window_->GetKest(page) : nullptr;
}

// Returns -1 without tabs, and callers then leave currentPage_ as it is.
int MainComponent::SelectedTab() const { return tabs_ != nullptr ? tabs_->getCurrentTabIndex() : -1; }

void MainComponent::ShowStatus(uint8_t kind, bool connected) {
  if (statusButton_ == nullptr) return;
  DrawableImageToolbarItem::SetPicture(*statusButton_,
                                       vorn::remote::GetPicture(vorn::remote::ConnectionIconName(kind, connected)));
  statusButton_->setTooltip(vorn::remote::ConnectionTooltip(kind, connected));
}

void MainComponent::HideLatency() {
  // This runs on every refresh while no latency is due, so the label is touched only when it is
  // still showing.
  if (latencyLabel_->isVisible()) {
    latencyLabel_->setVisible(false);
    latencyLabel_->setText({}, juce::dontSendNotification);
  }
}

// The latency is the card's behind this page's own converter: the adapter its driver connection
// names, read through that transport's client.
void MainComponent::UpdateLatency(CMidiDevice* converter, uint8_t kind) {
  // The converter is used without a null test below, so the caller must have one.
  if (kind != kTransportDriver || !latencyDisplay_) {
    HideLatency();
    return;
  }
  auto* hal = dynamic_cast<CMidiHal*>(converter->GetTransport());
  CMixerAPI* client = hal != nullptr ? hal->GetClient() : nullptr;
  const uint16_t adapter = hal != nullptr ? hal->GetAdapterNumber(converter->GetConnection()) : CMidiHal::kNoAdapter;
  ULONG format = 0;
  // A missing client or adapter skips the read, and a failed read clears whatever was stored, so
  // each of these cases ends with the label hidden.
  if (client == nullptr || adapter == CMidiHal::kNoAdapter ||
      client->GetControl(adapter, LINE_RECORD_0, CONTROL_SAMPLE_FORMAT, &format) != 0)
    format = 0;
  // Both bits must be set: 0x180000 passes, while 0x80000 alone hides the label.
  if ((format & 0x80000) == 0 || (format & 0x100000) == 0) {
    HideLatency();
    return;
  }
  ULONG count = 0;
  // A failed read counts as 0 and shows as 0.0 us; the label stays visible.
  if (client->GetControl(adapter, LINE_ADAPTER, CONTROL_DRV_PCI_LATENCY, &count) != 0) count = 0;
  latencyLabel_->setVisible(true);
  latencyLabel_->setText(LatencyText(count, converter->GetRateIndex()), juce::dontSendNotification);
}

void MainComponent::timerCallback() {
  const double now = vorn::remote::GetSeams().highResolutionMs();
  const bool tooSoon = now - lastRefresh_ < kMinimumRefreshMs;
  // The time is stored even for a call that is dropped, so the gap is measured from the previous
  // call. With calls at 100, 101 and 102.5 ms, the last two are both dropped.
  lastRefresh_ = now;
  if (tooSoon) return;

  if (CMidiDevice* converter = GetConverter(currentPage_)) {
    CMidiInterface* transport = converter->GetTransport();
    // A converter without a transport is shown as USB MIDI.
    const uint8_t kind = transport != nullptr ? transport->GetType() : kTransportUsbMidi;
    // The picture changes only when the kind does. The starting value 255 makes the first
    // converter found draw its picture.
    if (kind != lastConnection_) {
      ShowStatus(kind, true);
      lastConnection_ = kind;
    }
    // Combo box ids start at 1 because 0 means no selection, so rate index 0 is id 1. No
    // notification is sent, so showing the rate is not taken for a user's choice.
    if (rateBox_ != nullptr) rateBox_->setSelectedId(converter->GetRateIndex() + 1, juce::dontSendNotification);
    const int tab = SelectedTab();
    if (tab >= 0) currentPage_ = static_cast<uint8_t>(tab);
    UpdateLatency(converter, kind);
  } else if ((lastConnection_ & 0x80) == 0) {
    lastConnection_ |= 0x80;
    ShowStatus(lastConnection_ & 0x7F, false);
  }
  for (int page = 0; page < pageCount_; ++page) RefreshPage(page);
}

juce::Component* MainComponent::GetMainWindowComponent() { return window_; }

void MainComponent::RefreshPage(int page) {
  if (view_ == kRtaView) {
    if (MetersRTA* rta = GetRtaPanel(page)) rta->timerCallback();
  } else if (MonitorSource* routing = GetRoutingPage(page)) {
    routing->Refresh();
  }
}

void MainComponent::LayOutRoutingPage(int page) {
  if (MonitorSource* routing = GetRoutingPage(page)) routing->UpdateLayout();
}

void MainComponent::changeListenerCallback(juce::ChangeBroadcaster*) {
  if (tabs_ == nullptr) return;
  const int tab = SelectedTab();
  if (tab >= 0) currentPage_ = static_cast<uint8_t>(tab);
  const uint8_t view = view_;
  // Clearing the view gets past SetView's test for an unchanged view, so that the new page's
  // viewport receives its content and its converter the mode.
  view_ = kNoView;
  SetView(view);
  // SetView returns early when no view had been chosen yet, so the new page is laid out here as
  // well.
  if (view_ != kRtaView) LayOutRoutingPage(currentPage_);
}

void MainComponent::SetView(uint8_t view) {
  if (view == view_) return;
  CMidiDevice* converter = GetConverter(currentPage_);
  if (converter != nullptr && converter->GetFirmwareMajor() < 7 && view != kRoutingView) {
    // The request is turned into the routing view and the work goes on, so the buttons and
    // viewport still end up consistent.
    if (routingButton_ != nullptr) routingButton_->setVisible(false);
    if (rtaButton_ != nullptr) rtaButton_->setVisible(false);
    view = kRoutingView;
  }
  view_ = view == kRtaView ? kRtaView : kRoutingView;
  // The selected tab may have moved since the last refresh, so the page is read again and its
  // pointers fetched before anything is swapped.
  const int tab = SelectedTab();
  if (tab >= 0) currentPage_ = static_cast<uint8_t>(tab);
  converter = GetConverter(currentPage_);
  juce::Viewport* viewport = GetViewport(currentPage_);
  MonitorSource* routing = GetRoutingPage(currentPage_);
  MetersRTA* rta = GetRtaPanel(currentPage_);
  uint8_t mode = 6;
  if (view_ == kRtaView) {
    if (routingButton_ != nullptr) {
      routingButton_->setVisible(true);
      routingButton_->setToggleState(false, juce::dontSendNotification);
    }
    if (rtaButton_ != nullptr) {
      rtaButton_->setVisible(true);
      rtaButton_->setToggleState(true, juce::dontSendNotification);
    }
    if (routing != nullptr) routing->setVisible(false);
    if (adapterButton_ != nullptr) adapterButton_->setVisible(false);
    if (qslotButton_ != nullptr) qslotButton_->setVisible(false);
    if (rta != nullptr) rta->setSize(1024, 718);
    // The viewport makes the component it is given visible, which undoes the hiding done when the
    // other view was chosen.
    if (viewport != nullptr) viewport->setViewedComponent(rta, false);
    mode = 10;
  } else {
    if (rtaButton_ != nullptr) rtaButton_->setToggleState(false, juce::dontSendNotification);
    if (routingButton_ != nullptr) routingButton_->setToggleState(true, juce::dontSendNotification);
    if (rta != nullptr) rta->setVisible(false);
    if (adapterButton_ != nullptr) adapterButton_->setVisible(true);
    if (qslotButton_ != nullptr) qslotButton_->setVisible(true);
    if (viewport != nullptr) viewport->setViewedComponent(routing, false);
    LayOutRoutingPage(currentPage_);
  }
  if (window_ != nullptr) window_->setResizable(true, true);
  // Called directly because a change of view need not change the size, and without a size change
  // nothing else would run the layout.
  resized();
  if (converter != nullptr && converter->GetFirmwareMajor() >= 7) {
    // The shadow takes the same value as the register so that the two agree. Firmware below 7 gets
    // no mode write.
    converter->RemoteModeShadow() = mode;
    converter->WriteRegister(KEST_REG_REMOTE_MODE, mode);
  }
}

void MainComponent::SetShowAdapter(bool show) {
  showAdapter_ = show;
  // The flag is common to all pages, so hidden ones are laid out too and are right when their tab
  // is chosen.
  for (int page = 0; page < pageCount_; ++page) LayOutRoutingPage(page);
}

void MainComponent::SetShowQSlot(bool show) {
  showQSlot_ = show;
  for (int page = 0; page < pageCount_; ++page) LayOutRoutingPage(page);
}

void MainComponent::RestoreViewSettings(juce::PropertiesFile& properties) {
  // This key holds the view, not a page index, as SaveViewSettings writes view_ to it. Any value
  // other than kRtaView ends up as the routing view.
  int view = properties.getIntValue("CurrentPage", view_);
  showAdapter_ = properties.getBoolValue("ShowAdapter", showAdapter_);
  showQSlot_ = properties.getBoolValue("ShowQSlot", showQSlot_);
  if (adapterButton_ != nullptr) adapterButton_->setToggleState(showAdapter_, juce::dontSendNotification);
  if (qslotButton_ != nullptr) qslotButton_->setToggleState(showQSlot_, juce::dontSendNotification);
  if (view == kNoView) view = kRoutingView;
  SetView(static_cast<uint8_t>(view == kRtaView ? kRtaView : kRoutingView));
  // SetView does nothing when the view is unchanged, so this layout is what applies the restored
  // flags in that case.
  if (view_ == kRoutingView) LayOutRoutingPage(currentPage_);
  for (int page = 0; page < pageCount_; ++page) {
    GetRtaPanel(page)->LoadSettings(properties);
    GetRoutingPage(page)->LoadSettings(properties);
  }
}

void MainComponent::SaveViewSettings(juce::PropertiesFile& properties) {
  properties.setValue("CurrentPage", static_cast<int>(view_));
  properties.setValue("ShowAdapter", showAdapter_);
  properties.setValue("ShowQSlot", showQSlot_);
  for (int page = 0; page < pageCount_; ++page) {
    GetRtaPanel(page)->SaveSettings(properties);
    GetRoutingPage(page)->SaveSettings(properties);
  }
}

void MainComponent::RestoreDefaults() {
  for (int page = 0; page < pageCount_; ++page) {
    CMidiDevice* converter = GetConverter(page);
    // The single page made for an empty list has no converter to reset.
    if (converter == nullptr) continue;
    converter->SendCommand(1);
    converter->WaitForResponse(0, 127);
    converter->WaitForResponse(256, 511);
    converter->WaitForResponse(512, 559);
    converter->WaitForResponse(1024, 2047);
  }
}

void MainComponent::resized() {
  const int w = getWidth();
  const int h = getHeight();
  toolbar_->setBounds(0, 0, w, kToolbarHeight);
  if (tabs_ != nullptr) {
    tabs_->setBounds(0, kToolbarHeight, w, h - kToolbarHeight);
    // The toolbar's 30 and the tab bar's 28 make up the 58. At 1024 by 768 the tabs get 1024 by
    // 738 and the viewport 1022 by 710. The tabbed component places the viewport, so only its size
    // is set here.
    if (juce::Viewport* viewport = GetViewport(currentPage_)) viewport->setSize(w - 2, h - 58);
  } else if (juce::Viewport* viewport = GetViewport(currentPage_)) {
    viewport->setBounds(0, kToolbarHeight, w, h - kToolbarHeight);
  }
  // The label lies over the toolbar and ends 40 pixels from the right edge.
  latencyLabel_->setBounds(w - 280, 3, 240, 27);
}

void MainComponent::paint(juce::Graphics& g) {
  // The component is declared opaque, so it must fill its whole area here.
  g.fillAll(juce::Colour(tabs_ != nullptr ? 0xff708090 : 0xff3f3f3f));
}
