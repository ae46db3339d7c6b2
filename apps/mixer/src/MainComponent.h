// The content of the mixer window: a toolbar and one tab per card this program shows, each a
// MonitorSource in a scrolling viewport. It owns the driver poll (timerCallback, called by the
// main window every 16 ms): it reads the selected card's shared-controls block, shows the rate
// and the PCIe latency, and hands the block to the tab. It keeps the view flags and the zoom.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

#include <platform/wintypes.h>

class CMixerAPI;
class MonitorSource;
class VornToolbarItemFactory;

class MainComponent : public juce::Component, public juce::ChangeListener, public juce::Timer {
 public:
  // What fitToContent gives for a content size within a display area.
  struct Fit {
    int width, height;          // this component's size
    int maxWidth, maxHeight;    // the window's largest size
  };
  static constexpr int kMinWindowWidth = 145;
  static constexpr int kMinWindowHeight = 331;
  static constexpr juce::uint32 kSlowInterval = 250;

  // commands: the window's command manager the toolbar's icon buttons trigger through.
  explicit MainComponent(CMixerAPI* api, juce::ApplicationCommandManager* commands = nullptr);
  ~MainComponent() override;

  void paint(juce::Graphics& g) override;
  void resized() override;
  void changeListenerCallback(juce::ChangeBroadcaster* source) override;
  // The poll.
  void timerCallback() override;

  void LoadSettings(juce::PropertiesFile& properties);
  void SaveSettings(juce::PropertiesFile& properties);

  void setZoom(float scale);
  float getZoom() const { return zoom_; }
  float getAutomaticScale() const { return automaticScale_; }
  void setShowAdapter(bool show);
  void setShowRecord(bool show);
  void setShowPlay(bool show);
  bool getShowAdapter() const { return showAdapter_; }
  bool getShowRecord() const { return showRecord_; }
  bool getShowPlay() const { return showPlay_; }
  void setShowLatency(bool show) { showLatency_ = show; }
  bool getShowLatency() const { return showLatency_; }

  void fitToContent(int width, int height);
  static Fit FitToContent(int width, int height, juce::Rectangle<int> displays);

  void RestoreSceneElement(const juce::XmlElement& scene);
  void SaveSceneElement(juce::XmlElement& scene);
  void RestoreDefaults();

  // Tabs and their adapters.
  int getNumTabs() const;
  USHORT getAdapterOfTab(int tab) const { return adapterOfTab_[static_cast<size_t>(tab)]; }
  USHORT getCurrentAdapter() const { return currentAdapter_; }
  // The adapter of the selected tab (0 with no tab): what the commands and the toolbar act on.
  USHORT getSelectedAdapter() const;
  juce::TabbedComponent& getTabs() { return *tabs_; }
  MonitorSource* getMonitorSource(int tab) const;
  MonitorSource* getCurrentMonitorSource() const;
  const juce::Label& getLatencyLabel() const { return *latency_; }
  juce::Toolbar& getToolbar() { return *toolbar_; }
  juce::ComboBox* getRateCombo() const { return rateCombo_; }
  juce::Button* getViewToggle(int i) const { return toggles_[static_cast<size_t>(i)]; }

  // "PCIe Latency: %4.1lf us %4.1lf Samples" for a latency in 512 ns units at a rate in Hz.
  static juce::String FormatLatency(ULONG latency, ULONG rate);

 private:
  void ShowLatency(const unsigned char* block);

  CMixerAPI* api_;
  USHORT currentAdapter_ = 0xFFFF;
  juce::uint32 lastSlowRead_ = 0;
  bool showAdapter_ = true;
  bool showRecord_ = true;
  bool showPlay_ = true;
  float automaticScale_;
  float zoom_ = -1.0f;
  bool showLatency_ = false;
  std::unique_ptr<juce::Toolbar> toolbar_;
  std::unique_ptr<juce::TabbedComponent> tabs_;
  std::unique_ptr<juce::Label> latency_;
  std::unique_ptr<VornToolbarItemFactory> factory_;
  juce::ComboBox* rateCombo_ = nullptr;
  std::array<juce::Button*, 3> toggles_{};  // adapter, record, play
  std::array<USHORT, 8> adapterOfTab_{};
};
