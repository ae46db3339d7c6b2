/*
 * Builds the toolbar and one tab for each usable adapter, then polls the selected card and hands
 * each snapshot of its controls to that tab's MonitorSource. adapterOfTab_ links the two
 * numberings, which part as soon as an adapter is skipped. The window's tick calls timerCallback,
 * and a failed read there ends the program. Settings, zoom and scene elements also pass through
 * here on their way to the tabs. When no usable card is found the constructor leaves api_ null,
 * which later calls must allow for.
 */
#include "MainComponent.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include <client/MixerAPI.h>
#include <vorn_ids.h>
#include <vorn_shared_controls.h>
#include <widgets/InterfaceFont.h>

#include "AdapterClass.h"
#include "MonitorSource.h"
#include "Toolbar.h"
#include "Seams.h"

namespace {

constexpr ULONG kRates[] = {44100, 48000, 88200, 96000, 176400, 192000};
constexpr uint32_t kPlayRunning = 1u << 19;
constexpr uint32_t kPlayState2 = 1u << 20;

// Copies the bytes out, since reading through a cast pointer would break the aliasing rules and
// depend on the offset's alignment.
uint32_t WordAt(const unsigned char* block, size_t offset) {
  uint32_t value;
  std::memcpy(&value, block + offset, sizeof value);
  return value;
}

juce::Rectangle<int> AllUserAreas() {
  juce::Rectangle<int> all;
  for (const auto& display : juce::Desktop::getInstance().getDisplays().displays)
    all = all.isEmpty() ? display.userArea : all.getUnion(display.userArea);
  return all;
}

// A stored zoom that is not a usable scale reads as automatic.
float UsableZoom(double zoom) {
  if (zoom == -1.0) return -1.0f;
  // NaN compares false with both limits, so without the isfinite test it would pass as a zoom. The
  // limits 0.5 and 2.0 themselves are accepted.
  if (!std::isfinite(zoom) || zoom < 0.5 || zoom > 2.0) return -1.0f;
  return static_cast<float>(zoom);
}

}  // namespace

// The global scale is read here, before setZoom can change it, so that automatic zoom has a value
// to return to.
MainComponent::MainComponent(CMixerAPI* api, juce::ApplicationCommandManager* commands)
    : api_(api), automaticScale_(juce::Desktop::getInstance().getGlobalScaleFactor()) {
  factory_ = std::make_unique<VornToolbarItemFactory>(this, api, commands);
  toolbar_ = std::make_unique<juce::Toolbar>();
  addAndMakeVisible(*toolbar_);
  toolbar_->addDefaultItems(*factory_);
  toolbar_->setColour(juce::Toolbar::backgroundColourId, juce::Colour(0xff555555));
  // Keeps plain pointers to controls the toolbar's items own. The casts rely on the factory making
  // these item types for these ids, and the toggle ids must be consecutive, in the order adapter,
  // record, play that LoadSettings uses.
  for (int i = 0; i < toolbar_->getNumItems(); ++i) {
    juce::ToolbarItemComponent* item = toolbar_->getItemComponent(i);
    const int id = toolbar_->getItemId(i);
    if (id == toolbar::kRateSelect) rateCombo_ = &static_cast<ComboBoxToolbarItem*>(item)->GetComboBox();
    if (id >= toolbar::kAdapter && id <= toolbar::kPlay)
      toggles_[static_cast<size_t>(id - toolbar::kAdapter)] = &static_cast<TextButtonToolbarItem*>(item)->GetButton();
  }

  tabs_ = std::make_unique<juce::TabbedComponent>(juce::TabbedButtonBar::TabsAtLeft);
  tabs_->setTabBarDepth(30);
  tabs_->setColour(juce::TabbedComponent::backgroundColourId, juce::Colour(0xff555555));
  tabs_->getTabbedButtonBar().addChangeListener(this);
  addAndMakeVisible(*tabs_);

  latency_ = std::make_unique<juce::Label>();
  latency_->setFont(InterfaceFont::Get());
  latency_->setJustificationType(juce::Justification::centred);
  latency_->setColour(juce::Label::backgroundColourId, juce::Colour(0x00000000));
  latency_->setColour(juce::Label::textColourId, juce::Colour(0xffffffff));
  addAndMakeVisible(*latency_);

  auto& seams = vorn::mixer::GetSeams();
  // The handle opened at start-up is used; Open opens one only when the client has none.
  const bool open = api_ != nullptr && api_->Open() == 0;
  if (open) {
    // Read once, so that all adapters are judged by the same flags.
    const vorn::mixer::ClassifyFlags flags = vorn::mixer::CurrentClassifyFlags();
    for (USHORT j = 0; j < CMixerAPI::kAdapterCount; ++j) {
      char name[CMixerAPI::kNameBufferSize];
      if (api_->GetAdapterLabel(j, name, sizeof name) != 0) continue;
      if (vorn::mixer::ClassifyAdapter(*api_, j, flags) != vorn::mixer::AdapterClass::Usable) continue;
      auto* viewport = new juce::Viewport();
      viewport->setScrollBarsShown(true, true, true, true);
      viewport->setScrollBarThickness(14);
      viewport->getVerticalScrollBar().setColour(juce::ScrollBar::thumbColourId, juce::Colour(0xff5a5a5a));
      viewport->getHorizontalScrollBar().setColour(juce::ScrollBar::thumbColourId, juce::Colour(0xff5a5a5a));
      // The viewport owns the MonitorSource and the tab component owns the viewport, so
      // tabs_.reset() frees both.
      viewport->setViewedComponent(new MonitorSource(this, api_, j), true);
      // The count before addTab is the index the new tab will get, so this must come first. If
      // only adapters 0 and 2 are usable, the table holds 0 and 2.
      adapterOfTab_[static_cast<size_t>(tabs_->getNumTabs())] = j;
      tabs_->addTab(name, juce::Colour(0xff3f3f3f), viewport, true);
    }
    // With no card to show, the client is closed and api_ cleared so that the destructor does not
    // close it again, and quitting is requested with return value -2. Pending messages then get up
    // to 50 ms, if an application is running.
    if (tabs_->getNumTabs() == 0) {
      api_->Close();
      api_ = nullptr;
      seams.setReturnValue(-2);
      seams.requestQuit();
      if (juce::MessageManager::getInstanceWithoutCreating() != nullptr && juce::JUCEApplicationBase::getInstance() != nullptr)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
      return;
    }
    tabs_->setCurrentTabIndex(0);
    MonitorSource* source = getCurrentMonitorSource();
    setSize(source->getWidth() + 32, source->getHeight() + 58);
  }
  // Set back by 300 ms to bring the first slow read forward.
  lastSlowRead_ = seams.milliseconds() - 300;
}

MainComponent::~MainComponent() {
  stopTimer();
  if (api_ != nullptr) api_->Close();
  latency_.reset();
  tabs_.reset();
  // The toolbar goes before the factory that made its items.
  toolbar_.reset();
  factory_.reset();
}

USHORT MainComponent::getSelectedAdapter() const {
  const int tab = tabs_->getCurrentTabIndex();
  // With no tab selected this gives 0, which a caller cannot tell from a real adapter 0.
  return tab < 0 ? 0 : adapterOfTab_[static_cast<size_t>(tab)];
}

int MainComponent::getNumTabs() const { return tabs_->getNumTabs(); }

MonitorSource* MainComponent::getMonitorSource(int tab) const {
  // An index out of range, or content of another type, ends as null through the casts, so callers
  // must test the result.
  auto* viewport = dynamic_cast<juce::Viewport*>(tabs_->getTabContentComponent(tab));
  return viewport == nullptr ? nullptr : dynamic_cast<MonitorSource*>(viewport->getViewedComponent());
}

MonitorSource* MainComponent::getCurrentMonitorSource() const {
  int tab = tabs_->getCurrentTabIndex();
  return tab < 0 ? nullptr : getMonitorSource(tab);
}

void MainComponent::paint(juce::Graphics& g) { g.fillAll(juce::Colour(0xff708090)); }

void MainComponent::resized() {
  const int w = getWidth(), h = getHeight();
  toolbar_->setBounds(0, 0, w, 30);
  tabs_->setBounds(0, 30, w, h - 30);
  // Takes off the 30 pixel tab strip at the left and the 30 pixel toolbar above: a 1032 x 858
  // component leaves 1002 x 828.
  if (auto* content = tabs_->getCurrentContentComponent()) content->setSize(w - 30, h - 30);
  // Lies over the right end of the toolbar, in front of it because it was added later.
  latency_->setBounds(w - 240, 3, 240, 27);
}

void MainComponent::changeListenerCallback(juce::ChangeBroadcaster*) {
  int tab = tabs_->getCurrentTabIndex();
  if (tab < 0) return;
  currentAdapter_ = adapterOfTab_[static_cast<size_t>(tab)];
  // The view switches and the zoom lay out only the tab in front, so another tab catches up when
  // it is chosen.
  if (MonitorSource* source = getMonitorSource(tab)) source->UpdateLayout(false);
}

void MainComponent::timerCallback() {
  auto& seams = vorn::mixer::GetSeams();
  if (api_ == nullptr) {
    seams.requestQuit();
    return;
  }
  int tab = tabs_->getCurrentTabIndex();
  MonitorSource* source = tab < 0 ? nullptr : getMonitorSource(tab);
  if (source == nullptr) return;
  const USHORT adapter = adapterOfTab_[static_cast<size_t>(tab)];
  // The first channel of the selected output pair: pair 3 gives channel 6.
  const USHORT channel = static_cast<USHORT>(2 * source->SelectedOutputPair());

  const juce::uint32 now = seams.milliseconds();
  USHORT control = CONTROL_FAST_SHARED_CONTROLS;
  // When due, the slow read takes the place of this tick's fast one, so a tick makes a single
  // shared-controls read.
  if (now - lastSlowRead_ >= kSlowInterval) {
    control = CONTROL_SLOW_SHARED_CONTROLS;
    lastSlowRead_ = now;
  }
  alignas(8) unsigned char block[SHARED_CONTROLS_SIZE];
  if (api_->GetControl(adapter, LINE_ADAPTER, LINE_NO_SOURCE, control, channel, block, sizeof block) != 0) {
    seams.requestQuit();
    return;
  }
  // The flag in the returned block decides whether the slow fields are used, not which control was
  // asked for.
  if (WordAt(block, offsetof(SharedControlsBlock, flags)) & SHARED_CONTROLS_SLOW_VALID) {
    if (rateCombo_ != nullptr) {
      const ULONG rate = WordAt(block, offsetof(SharedControlsBlock, clockRateSelect));
      // Combo ids are the table index plus one, so 48000 selects id 2. A rate outside the table
      // leaves the selection alone, and no notification is sent, so showing the rate does not act
      // like a user's choice.
      for (int i = 0; i < 6; ++i)
        if (kRates[i] == rate) rateCombo_->setSelectedId(i + 1, juce::dontSendNotification);
    }
    ShowLatency(block);
  }
  SharedControlsBlock shared;
  // Needs SharedControlsBlock to be no larger than SHARED_CONTROLS_SIZE.
  std::memcpy(&shared, block, sizeof shared);
  source->Update(shared);
}

void MainComponent::ShowLatency(const unsigned char* block) {
  const uint32_t play0 = WordAt(block, offsetof(SharedControlsBlock, playFormat));
  // Both play bits must be set as well as the view option; as soon as one is missing, the branch
  // below hides and empties the label.
  if (showLatency_ && (play0 & kPlayRunning) && (play0 & kPlayState2)) {
    ULONG latency = 0;
    const USHORT adapter = adapterOfTab_[static_cast<size_t>(tabs_->getCurrentTabIndex())];
    api_->GetControl(adapter, LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_DRV_PCI_LATENCY, 0, &latency, sizeof latency);
    const ULONG rate = WordAt(block, offsetof(SharedControlsBlock, clockRateSelect));
    if (!latency_->isVisible()) latency_->setVisible(true);
    latency_->setText(FormatLatency(latency, rate), juce::dontSendNotification);
  } else if (latency_->isVisible()) {
    latency_->setVisible(false);
    latency_->setText({}, juce::dontSendNotification);
  }
}

juce::String MainComponent::FormatLatency(ULONG latency, ULONG rate) {
  char text[96];
  // The reading is scaled as units of 512 ns. A latency of 1000 gives 512.0 us, and at 48000 Hz a
  // sample lasts about 20833 ns, so 24.6 samples. A rate of 0 makes the sample time infinite and
  // shows 0.0 samples.
  std::snprintf(text, sizeof text, "PCIe Latency: %4.1lf us %4.1lf Samples", latency * 512.0 / 1000.0,
                latency * 512.0 / (1e9 / static_cast<double>(rate)));
  return text;
}

void MainComponent::LoadSettings(juce::PropertiesFile& properties) {
  // The current values serve as defaults, so a missing key changes nothing.
  showAdapter_ = properties.getBoolValue("ShowAdapter", showAdapter_);
  showRecord_ = properties.getBoolValue("ShowRecord", showRecord_);
  showPlay_ = properties.getBoolValue("ShowPlay", showPlay_);
  setZoom(UsableZoom(properties.getDoubleValue("Zoom", zoom_)));
  // Same order as the ids behind toggles_. No notification is sent, since the members already hold
  // these values.
  const bool flags[] = {showAdapter_, showRecord_, showPlay_};
  for (size_t i = 0; i < toggles_.size(); ++i)
    if (toggles_[i] != nullptr) toggles_[i]->setToggleState(flags[i], juce::dontSendNotification);
  if (MonitorSource* source = getCurrentMonitorSource()) source->UpdateLayout(false);
  // Link states are loaded for each tab, whereas the layout above is redone just for the current
  // one.
  for (int i = 0; i < getNumTabs(); ++i)
    if (MonitorSource* source = getMonitorSource(i)) source->LoadLinkStates(properties);
}

void MainComponent::SaveSettings(juce::PropertiesFile& properties) {
  properties.setValue("ShowAdapter", showAdapter_);
  properties.setValue("ShowRecord", showRecord_);
  properties.setValue("ShowPlay", showPlay_);
  // Automatic zoom is stored as -1, which UsableZoom lets through on loading.
  properties.setValue("Zoom", zoom_);
  for (int i = 0; i < getNumTabs(); ++i)
    if (MonitorSource* source = getMonitorSource(i)) source->SaveLinkStates(properties);
}

void MainComponent::setZoom(float scale) {
  if (scale == zoom_) return;
  zoom_ = scale;
  // The test is exact because -1 is only a marker and is not a computed scale.
  const float factor = scale == -1.0f ? automaticScale_ : scale;
  if (juce::Desktop::getInstance().getGlobalScaleFactor() != factor)
    juce::Desktop::getInstance().setGlobalScaleFactor(factor);
  if (MonitorSource* source = getCurrentMonitorSource()) source->UpdateLayout(false);
}

void MainComponent::setShowAdapter(bool show) {
  showAdapter_ = show;
  if (MonitorSource* source = getCurrentMonitorSource()) source->UpdateLayout(false);
}

void MainComponent::setShowRecord(bool show) {
  showRecord_ = show;
  if (MonitorSource* source = getCurrentMonitorSource()) source->UpdateLayout(false);
}

void MainComponent::setShowPlay(bool show) {
  showPlay_ = show;
  if (MonitorSource* source = getCurrentMonitorSource()) source->UpdateLayout(false);
}

MainComponent::Fit MainComponent::FitToContent(int width, int height, juce::Rectangle<int> displays) {
  int w = width + 32;
  int h = height + 32;
  // Content wider than the displays needs a horizontal scroll bar, and 46 is 32 plus the bar's 14.
  // On 1920 x 1080, content of 1000 x 800 gives 1032 x 832 with limits 1046 x 898; a width of 2000
  // gives 1920 x 846 with limits 1934 x 912.
  if (w > displays.getWidth()) {
    w = displays.getWidth();
    h = height + 46;
  }
  h = std::min(h, displays.getHeight() - 28);
  return {w, h, w + 14, h + 66};
}

void MainComponent::fitToContent(int width, int height) {
  const Fit fit = FitToContent(width, height, AllUserAreas());
  setSize(fit.width, fit.height);
  // The limits belong to the enclosing window; without one only the component's own size changes.
  if (auto* window = findParentComponentOfClass<juce::ResizableWindow>())
    window->setResizeLimits(kMinWindowWidth, kMinWindowHeight, fit.maxWidth, fit.maxHeight);
}

void MainComponent::RestoreSceneElement(const juce::XmlElement& scene) {
  for (int i = 0; i < getNumTabs(); ++i) {
    // Cards are matched by adapter number written as text. The first child with that number is
    // used, and a tab without a match keeps its state.
    const juce::String card(adapterOfTab_[static_cast<size_t>(i)]);
    for (auto* child : scene.getChildIterator()) {
      if (child->hasAttribute("Card") && child->getStringAttribute("Card") == card) {
        if (MonitorSource* source = getMonitorSource(i)) source->RestoreCard(*child);
        break;
      }
    }
  }
}

void MainComponent::SaveSceneElement(juce::XmlElement& scene) {
  // Each tab adds its own child. Restoring looks at the Card attribute and not at this tag name.
  for (int i = 0; i < getNumTabs(); ++i)
    if (MonitorSource* source = getMonitorSource(i)) source->SaveCard(*scene.createNewChildElement("Adapter"));
}

void MainComponent::RestoreDefaults() {
  if (api_ == nullptr) return;
  // Reaches only the adapters that have a tab; those skipped at start are left as they are.
  for (int i = 0; i < getNumTabs(); ++i)
    api_->SetControl(adapterOfTab_[static_cast<size_t>(i)], LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_MIXER_RESTORE_SCENE, 0, 0);
}
