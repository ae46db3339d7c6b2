// The mixer window's two menus, "Mixer" and "Settings", built from command items each time one
// opens. The Settings menu shows sections only for the hardware of the selected tab's card: the
// attached converter (with its logo header), the expansion-port module and, by model and
// firmware, the card's advanced settings.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <platform/wintypes.h>

class CMixerAPI;

// The converter section's header: the family logo, painted unscaled at x 25.
class CustomMenuComponent : public juce::PopupMenu::CustomComponent {
 public:
  CustomMenuComponent();
  void getIdealSize(int& width, int& height) override;
  void paint(juce::Graphics& g) override;

 private:
  juce::Image logo_;
};

namespace menus {
juce::StringArray MenuBarNames();
juce::PopupMenu MixerMenu(juce::ApplicationCommandManager* commands);
juce::PopupMenu SettingsMenu(juce::ApplicationCommandManager* commands, CMixerAPI* api, USHORT adapter);
}  // namespace menus
