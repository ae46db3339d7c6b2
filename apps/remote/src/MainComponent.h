// The remote main window's content: the toolbar across the top and one page per connected Kest
// (tabs from two pages on), each showing the Routing view (its routing page) or the RTA view (its
// analyser panel). It keeps the toolbar's connection-status picture and rate box in step with the
// current page's converter, shows a Thunderbolt card's PCIe DMA completion latency on request,
// switches the converter's remote mode with the view, and keeps its view settings in the
// properties file. The window calls its refresh (timerCallback) directly; its timer never runs.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <memory>

#include "KestListOwner.h"
#include "MetersRTA.h"
#include "MonitorSource.h"
#include "RemoteToolbar.h"

class CMidiDevice;
class MainAppWindow;

class MainComponent : public juce::Component, public juce::ChangeListener, public juce::Timer, public KestListOwner {
 public:
  static constexpr int kMaxPages = 8;
  static constexpr uint8_t kRtaView = 1;
  static constexpr uint8_t kRoutingView = 2;
  static constexpr uint8_t kNoView = 3;
  static constexpr uint8_t kNoConnection = 255;
  static constexpr double kMinimumRefreshMs = 2.0;

  explicit MainComponent(MainAppWindow* window);
  ~MainComponent() override;

  // The refresh: status picture, rate box, latency text, then every page's view.
  void timerCallback() override;
  void changeListenerCallback(juce::ChangeBroadcaster* source) override;
  void SetView(uint8_t view);
  void SetShowAdapter(bool show);
  void SetShowQSlot(bool show);
  void SetLatencyDisplay(bool show) { latencyDisplay_ = show; }
  void RestoreViewSettings(juce::PropertiesFile& properties);
  void SaveViewSettings(juce::PropertiesFile& properties);
  // Device command 1 to each page's converter in page order, each re-read in full before the next.
  void RestoreDefaults();
  // Scene files (RemoteScene.cpp): the view flags and one "Kest" element per page under the root.
  void SaveScene(juce::XmlElement& root);
  void RestoreScene(const juce::XmlElement& root);

  void resized() override;
  void paint(juce::Graphics& g) override;

  MainAppWindow* GetWindow() const { return window_; }
  // The page's converter: the window's Kest list entry at the page's index, or null.
  CMidiDevice* GetConverter(int page) const;
  // KestListOwner: what the analyser panels ask.
  CMidiDevice* GetKest(int index) override { return GetConverter(index); }
  juce::Component* GetMainWindowComponent() override;
  int GetPageCount() const { return pageCount_; }
  int GetCurrentPage() const { return currentPage_; }
  uint8_t GetView() const { return view_; }
  bool GetShowAdapter() const { return showAdapter_; }
  bool GetShowQSlot() const { return showQSlot_; }
  bool GetLatencyDisplay() const { return latencyDisplay_; }
  uint8_t GetLastConnectionShown() const { return lastConnection_; }

  // The children, for the commands, the panes and tests.
  juce::Toolbar* GetToolbar() const { return toolbar_.get(); }
  juce::TabbedComponent* GetTabs() const { return tabs_.get(); }
  juce::Label* GetLatencyLabel() const { return latencyLabel_.get(); }
  juce::Viewport* GetViewport(int page) const { return viewports_[static_cast<size_t>(page)].get(); }
  MonitorSource* GetRoutingPage(int page) const { return routing_[static_cast<size_t>(page)].get(); }
  MetersRTA* GetRtaPanel(int page) const { return rta_[static_cast<size_t>(page)].get(); }
  juce::ComboBox* GetRateBox() const { return rateBox_; }
  juce::Button* GetRoutingButton() const { return routingButton_; }
  juce::Button* GetRtaButton() const { return rtaButton_; }
  juce::Button* GetAdapterButton() const { return adapterButton_; }
  juce::Button* GetQSlotButton() const { return qslotButton_; }
  juce::ImageButton* GetStatusButton() const { return statusButton_; }

  // "PCIe Latency: %4.1lf us %4.1lf Samples" for a latency count (units of 512 ns) at a rate index.
  static juce::String LatencyText(uint32_t count, int rateIndex);

 private:
  void ShowStatus(uint8_t kind, bool connected);
  void UpdateLatency(CMidiDevice* converter, uint8_t kind);
  void HideLatency();
  void LayOutRoutingPage(int page);
  void RefreshPage(int page);
  int SelectedTab() const;

  MainAppWindow* window_;
  uint8_t pageCount_ = 0;
  uint8_t currentPage_ = 0;
  uint8_t lastConnection_ = kNoConnection;
  uint8_t view_ = kNoView;
  bool showAdapter_ = true;
  bool showQSlot_ = false;
  bool latencyDisplay_ = false;
  double lastRefresh_ = -1.0e9;
  std::unique_ptr<juce::Toolbar> toolbar_;
  std::unique_ptr<juce::TabbedComponent> tabs_;
  VornToolbarItemFactory factory_;
  std::unique_ptr<juce::Label> latencyLabel_;
  std::array<std::unique_ptr<juce::Viewport>, kMaxPages> viewports_;
  std::array<std::unique_ptr<MetersRTA>, kMaxPages> rta_;
  std::array<std::unique_ptr<MonitorSource>, kMaxPages> routing_;
  juce::ComboBox* rateBox_ = nullptr;
  juce::Button* routingButton_ = nullptr;
  juce::Button* rtaButton_ = nullptr;
  juce::Button* adapterButton_ = nullptr;
  juce::Button* qslotButton_ = nullptr;
  juce::ImageButton* statusButton_ = nullptr;
};
