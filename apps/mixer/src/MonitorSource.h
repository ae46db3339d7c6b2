// One adapter tab of the mixer window: the adapter panel on the left and, to its right, the input,
// play and output strips stacked from top to bottom. The tab owns the four panes, lays them out by
// the view flags, hands them the polled block, and moves the strips' link masks in and out of
// menu scenes and the properties file.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include <vorn_shared_controls.h>
#include <platform/wintypes.h>

class Adapter;
class CMixerAPI;
class MainComponent;
class MonitorSourceInputs;
class MonitorSourcePlay;
class MonitorSourceOutputs;

class MonitorSource : public juce::Component {
 public:
  MonitorSource(MainComponent* main, CMixerAPI* api, USHORT adapter);
  ~MonitorSource() override;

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

  // The output pair the output strips have selected (its left line is 2 x this).
  int SelectedOutputPair() const;
  USHORT Adapter() const { return adapter_; }

  // The panes.
  ::Adapter* GetAdapterPanel() const { return adapterPanel_.get(); }
  MonitorSourceInputs* GetInputs() const { return inputs_.get(); }
  MonitorSourcePlay* GetPlay() const { return play_.get(); }
  MonitorSourceOutputs* GetOutputs() const { return outputs_.get(); }

  // Blocks handed in so far.
  int updates = 0;

  void paint(juce::Graphics&) override {}
  void resized() override { UpdateLayout(true); }

 private:
  struct ViewFlags {
    bool adapter, record, play;
  };
  ViewFlags Flags() const;

  MainComponent* main_;
  CMixerAPI* api_;
  USHORT adapter_;
  std::unique_ptr<::Adapter> adapterPanel_;
  std::unique_ptr<MonitorSourceInputs> inputs_;
  std::unique_ptr<MonitorSourcePlay> play_;
  std::unique_ptr<MonitorSourceOutputs> outputs_;
  int inputHeight_, playHeight_, outputHeight_, outputWidth_;
};
