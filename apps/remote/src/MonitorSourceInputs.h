// The Sources pane of a routing page: the converter's input mix as seen from the selected output
// pair. For now the pane's link flags and scene element on an empty pane of its first size.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "MixerPane.h"

class MonitorSourceInputs : public MixerPane {
 public:
  explicit MonitorSourceInputs(MonitorSource* page);
  ~MonitorSourceInputs() override;

  void Refresh();
  // The left output channel of the edited output pair (low 8 bits used).
  void SetSelectedOutput(int channel) { selectedOutput = static_cast<uint16_t>(channel); }
  uint16_t GetSelectedOutput() const { return selectedOutput; }
  // Appends "SourcesPane" with its "Link" mask to the converter's scene element.
  void SaveScene(juce::XmlElement& element);

  void sliderValueChanged(juce::Slider*) override {}
  void buttonClicked(juce::Button*) override {}
  void paint(juce::Graphics&) override {}

 private:
  uint16_t selectedOutput = 0;
};
