// The converter's Adapter pane on the left of its routing page: sample clock, lock status,
// measured rates, reference levels and digital I/O. For now an empty pane of its final size.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class MonitorSource;

class Adapter : public juce::Component {
 public:
  explicit Adapter(MonitorSource* page);
  ~Adapter() override;

  // Sets every control from the register image.
  void Refresh();
  // Appends "AdapterPane" to the converter's scene element / applies that child of it.
  void SaveScene(juce::XmlElement& element);
  void RestoreScene(const juce::XmlElement& element);

  void paint(juce::Graphics&) override {}
  void resized() override {}

 private:
  MonitorSource* page;
};
