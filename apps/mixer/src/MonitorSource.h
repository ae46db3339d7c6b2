// One adapter tab of the mixer window. The panes (adapter panel, input, play and output strips)
// are not here yet: the tab keeps the strips' link masks, takes the polled block and lays itself
// out at a fixed content size, with the calls the main component makes.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vorn_shared_controls.h>
#include <platform/wintypes.h>

class CMixerAPI;
class MainComponent;

class MonitorSource : public juce::Component {
 public:
  static constexpr int kContentWidth = 991;
  static constexpr int kContentHeight = 865;

  MonitorSource(MainComponent* main, CMixerAPI* api, USHORT adapter);

  // The polled block, on every tick.
  void Update(const SharedControlsBlock& block);
  // Lays the panes out; unless called from resized, fits the tab and the main component to them.
  void UpdateLayout(bool fromResized);

  // Menu scenes: the link masks, then the card's controls.
  void RestoreCard(const juce::XmlElement& element);
  void SaveCard(juce::XmlElement& element);
  // The link masks under "InputsLinkState<n>", "PlaysLinkState<n>", "OutputsLinkState<n>".
  void LoadLinkStates(juce::PropertiesFile& properties);
  void SaveLinkStates(juce::PropertiesFile& properties);

  // The output pair the output strips show (its left line is 2 x this).
  int SelectedOutputPair() const { return 0; }
  USHORT Adapter() const { return adapter_; }

  // Link masks of the input, play and output strips; bit i = pair i linked, -1 all linked.
  LONG inputsLinkState = -1;
  LONG playsLinkState = -1;
  LONG outputsLinkState = -1;
  // Blocks handed in so far.
  int updates = 0;

  void paint(juce::Graphics&) override {}
  void resized() override { UpdateLayout(true); }

 private:
  MainComponent* main_;
  CMixerAPI* api_;
  USHORT adapter_;
};
