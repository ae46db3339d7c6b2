// The remote program's combo box: the framework's combo box with the panels' own face (a dark
// bevelled box, an up/down arrow pair and the current text centred in the label font). Items,
// ids, selection, listeners and the popup menu stay the framework's. The box draws its text
// itself: its built-in label is never given a size and is not rebuilt when the look changes.
// Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class VornComboBox : public juce::ComboBox {
 public:
  explicit VornComboBox(const juce::String& name);
  ~VornComboBox() override;

  void lookAndFeelChanged() override;
  void paint(juce::Graphics& g) override;
  void resized() override;

  static constexpr juce::uint32 kTextColour = 0xffaeaeae;

 private:
  JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VornComboBox)
};
