/*
 * Builds the menu bar's two menus out of command ids; the command manager supplies each item's
 * text, tick and enabled state. Submenus are mostly runs of consecutive ids, so the numbers here
 * must agree with the command table. SettingsMenu asks the driver client which hardware the card
 * has and adds sections accordingly.
 */
#include "MixerMenus.h"

#include <cstdio>

#include <client/MixerAPI.h>
#include <widgets/Images.h>

CustomMenuComponent::CustomMenuComponent() : juce::PopupMenu::CustomComponent(true) {
  logo_ = VornImages::Get(VornImage::VestraLogo);
}

// Without a valid logo the item asks for no space, and paint draws nothing.
void CustomMenuComponent::getIdealSize(int& width, int& height) {
  width = logo_.isValid() ? logo_.getWidth() : 0;
  height = logo_.isValid() ? logo_.getHeight() : 0;
}

void CustomMenuComponent::paint(juce::Graphics& g) {
  if (g.isClipEmpty() || !logo_.isValid()) return;
  g.drawImageAt(logo_, 25, 0);
}

namespace menus {

namespace {
// Both ends are included, and each id between them must be a registered command.
void Range(juce::PopupMenu& menu, juce::ApplicationCommandManager* commands, int first, int last) {
  for (int id = first; id <= last; ++id) menu.addCommandItem(commands, id);
}
juce::PopupMenu Sub(juce::ApplicationCommandManager* commands, int first, int last) {
  juce::PopupMenu sub;
  Range(sub, commands, first, last);
  return sub;
}
}  // namespace

juce::StringArray MenuBarNames() { return {"Mixer", "Settings"}; }

juce::PopupMenu MixerMenu(juce::ApplicationCommandManager* commands) {
  juce::PopupMenu menu;
  menu.addCommandItem(commands, 0x200000);
  menu.addSeparator();
  menu.addCommandItem(commands, 0x200001);
  menu.addCommandItem(commands, 0x200002);
  menu.addSeparator();
  menu.addCommandItem(commands, 0x200005);
  menu.addSeparator();
  menu.addCommandItem(commands, 0x1001);
  return menu;
}

juce::PopupMenu SettingsMenu(juce::ApplicationCommandManager* commands, CMixerAPI* api, USHORT adapter) {
  juce::PopupMenu menu;
  menu.addCommandItem(commands, 0x200011);
  menu.addSubMenu("Zoom", Sub(commands, 0x200020, 0x200027));
  // Without a client the hardware is unknown, so the menu ends after the window's own settings.
  if (api == nullptr) return menu;
  const USHORT m = api->GetDeviceId(adapter);
  // The converter test below looks at the low byte, while the dual-wire test further down compares
  // the whole id.
  const int low = m & 0xFF;

  if (api->IsVestra(adapter) && low != 0x14 && low != 0x16) {
    menu.addSeparator();
    // The result id 1 lies below the command ids, the lowest of which is 0x1001, so it cannot be
    // taken for a command.
    menu.addCustomItem(1, std::make_unique<CustomMenuComponent>(), nullptr);
    menu.addSubMenu("Vestra Sample Rate", Sub(commands, 0x200100, 0x200105));
    menu.addSubMenu("Vestra Sync Source", Sub(commands, 0x200110, 0x200116));
    menu.addCommandItem(commands, 0x200120);
    menu.addSubMenu("To Analog Out", Sub(commands, 0x200210, 0x200213));
    menu.addSubMenu("To Digital Out", Sub(commands, 0x200220, 0x200223));
    if (api->HasAnalogTrim(adapter)) {
      const bool vestra8 = api->IsVestra8(adapter);
      for (int g = 0; g < 8; ++g) {
        // Drops groups 2, 3, 6 and 7, which leaves channels 1-4 and 5-8 for both In and Out.
        if (vestra8 && (g % 4) >= 2) continue;
        char name[40];
        // Groups 0 to 3 are inputs and 4 to 7 outputs, four channels each: g = 6 gives "Analog Out
        // 9-12 Trim" with ids 0x200360 and 0x200361.
        std::snprintf(name, sizeof name, "Analog %s %d-%d Trim", g < 4 ? "In" : "Out", 4 * (g % 4) + 1,
                      4 * (g % 4) + 4);
        menu.addSubMenu(name, Sub(commands, 0x200300 + 16 * g, 0x200301 + 16 * g));
      }
    }
  }
  if (api->HasVlAdat(adapter)) {
    menu.addSeparator();
    menu.addSubMenu("ADAT Clock Source", Sub(commands, 0x200400, 0x200403));
  }
  if (api->HasVlAes(adapter)) {
    menu.addSeparator();
    menu.addSubMenu("VL-AES Clock Source", Sub(commands, 0x200500, 0x200504));
    // The blocks lie 16 ids apart: p = 2 takes 0x200520 and 0x200521 here, and 0x200620 to
    // 0x200622 in the SRC loop.
    for (int p = 1; p <= 4; ++p)
      menu.addSubMenu("VL-AES Digital I/O " + juce::String(p) + " Format",
                      Sub(commands, 0x200500 + 16 * p, 0x200501 + 16 * p));
    for (int p = 1; p <= 4; ++p)
      menu.addSubMenu("VL-AES Digital In " + juce::String(p) + " SRC",
                      Sub(commands, 0x200600 + 16 * p, 0x200602 + 16 * p));
  }
  menu.addSeparator();
  menu.addSubMenu("ASIO Buffer Size", Sub(commands, 0x201040, 0x201048));

  juce::PopupMenu advanced;
  advanced.addCommandItem(commands, 0x201200);
  advanced.addCommandItem(commands, 0x201400);
  // Dual Wire In and Out are offered for these three device ids alone.
  if (m == 0x28 || m == 0x29 || m == 0x30) {
    advanced.addCommandItem(commands, 0x201001);
    advanced.addCommandItem(commands, 0x201002);
  }
  advanced.addSubMenu("Record Dither Type", Sub(commands, 0x201010, 0x201011));
  advanced.addCommandItem(commands, 0x201020);
  if (api->IsFirmwareSupported(adapter)) advanced.addSubMenu("Hardware Payload Size", Sub(commands, 0x201030, 0x201035));
  advanced.addCommandItem(commands, 0x201080);
  advanced.addCommandItem(commands, 0x201100);
  menu.addSubMenu("Advanced", advanced);
  return menu;
}

}  // namespace menus
