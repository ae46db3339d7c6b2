// The mixer menus without a window: the sections the Settings menu shows per card, converter
// and expansion module, the firmware rule, and the items' ticks from the commands.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <vorn_ids.h>
#include <vorn_models.h>

#include "MainComponent.h"
#include "MixerCommands.h"
#include "MixerMenus.h"
#include "mixer_test_support.h"

namespace {

namespace models = vorn::models;

// The window's part as command target: the commands over a main component.
class Target : public juce::ApplicationCommandTarget {
 public:
  explicit Target(MixerCommands& c) : commands(c) {}
  // Ends the search for a target here, as there is nothing behind this one.
  juce::ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }
  void getAllCommands(juce::Array<juce::CommandID>& ids) override { commands.getAllCommands(ids); }
  void getCommandInfo(juce::CommandID id, juce::ApplicationCommandInfo& info) override {
    commands.getCommandInfo(id, info);
  }
  bool perform(const InvocationInfo& invocation) override { return commands.perform(invocation); }
  // Only a reference, so the commands must outlive this object; Release resets the target before
  // them.
  MixerCommands& commands;
};

// Top-level entries: sub-menus as "[name]", items by text with "*" when ticked, "-" separators,
// "(logo)" for the header.
juce::String Describe(const juce::PopupMenu& menu, bool deep = false) {
  // The iterator stays on one level, and deeper levels are reached only through the recursion when
  // `deep` is set. The "(off)" mark is added to plain items alone, so a disabled sub-menu looks
  // like an enabled one.
  juce::StringArray items;
  for (juce::PopupMenu::MenuItemIterator it(menu); it.next();) {
    const auto& item = it.getItem();
    if (item.isSeparator)
      items.add("-");
    else if (item.customComponent != nullptr)
      items.add("(logo)");
    else if (item.subMenu != nullptr)
      items.add("[" + item.text + (deep ? ": " + Describe(*item.subMenu, true) : juce::String()) + "]");
    else
      items.add(item.text + (item.isTicked ? "*" : "") + (item.isEnabled ? "" : "(off)"));
  }
  return items.joinIntoString(", ");
}

class Menus : public MixerTest {
 protected:
  // A menu for adapter 0 of a model, with the converter id and port-2 module it reports.
  juce::PopupMenu Settings(USHORT model, ULONG converter = 0, ULONG module = 0, long firmware = -1) {
    // Lets a test call Settings once per table row: the objects of the row before must be gone
    // before their card is removed.
    Release();
    device->RemoveCard(0);
    AddCard(0, model);
    SetValue(0, LINE_VESTRA, CONTROL_DEVICEID, converter);
    SetValue(0, LINE_VLINK, CONTROL_VL2_DEVICEID, module);
    // A Digrae needs firmware 9 or later to get a tab.
    if (firmware < 0 && (model & 0xFF) == 0x28) firmware = 9;
    // A negative number means that no firmware value is set at all, which is different from a card
    // reporting 0.
    if (firmware >= 0) SetValue(0, LINE_ADAPTER, CONTROL_FIRMWAREREV, static_cast<ULONG>(firmware));
    client = std::make_unique<CMixerAPI>();
    // Opened only now that the card and its values are in place, because the main component below
    // builds its tabs from them.
    client->Open();
    main = std::make_unique<MainComponent>(client.get());
    commands = std::make_unique<MixerCommands>(nullptr, main.get(), client.get());
    target = std::make_unique<Target>(*commands);
    manager = std::make_unique<juce::ApplicationCommandManager>();
    // The manager knows an id's name and keys only once it is registered. Ticks and enabled states
    // are asked of the first target whenever an item is added, so both calls must come before the
    // menu is built.
    manager->registerAllCommandsForTarget(target.get());
    manager->setFirstCommandTarget(target.get());
    return menus::SettingsMenu(manager.get(), client.get(), 0);
  }
  // The main component closes its client when it goes: everything goes before the client.
  void Release() {
    // Each object points to one reset after it: the manager to the target, the target to the
    // commands, the commands to the main component, and that to the client.
    manager.reset();
    target.reset();
    commands.reset();
    main.reset();
    client.reset();
  }
  void TearDown() override {
    Release();
    MixerTest::TearDown();
  }
  // Returns a copy of the sub-menu. A missing name is recorded as a failure and gives an empty
  // menu, so the caller's comparison still runs.
  static juce::PopupMenu SubMenu(const juce::PopupMenu& menu, const juce::String& name) {
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
      if (it.getItem().subMenu != nullptr && it.getItem().text == name) return *it.getItem().subMenu;
    ADD_FAILURE() << "no sub-menu " << name;
    return {};
  }

  std::unique_ptr<CMixerAPI> client;
  std::unique_ptr<MainComponent> main;
  std::unique_ptr<MixerCommands> commands;
  std::unique_ptr<Target> target;
  std::unique_ptr<juce::ApplicationCommandManager> manager;
};

}  // namespace

TEST_F(Menus, MixerMenuAndNames) {
  // The menu returned is not needed; the call is made for the command manager it sets up.
  Settings(models::kDezu2);
  EXPECT_EQ(menus::MenuBarNames().joinIntoString(","), "Mixer,Settings");
  EXPECT_EQ(Describe(menus::MixerMenu(manager.get())),
            "Restore Defaults, -, Open Scene..., Save Scene..., -, About..., -, Exit");
}

TEST_F(Menus, SettingsSectionsPerCard) {
  // Each expected text is the fixed start, the row's `middle` and this tail, so a row lists only
  // what its card adds.
  const juce::String tail = "-, [ASIO Buffer Size], [Advanced]";
  const juce::String converter =
      "-, (logo), [Vestra Sample Rate], [Vestra Sync Source], " + juce::String::fromUTF8("Vestra Cadenzo\xe2\x84\xa2") +
      ", [To Analog Out], [To Digital Out]";
  // The converter id decides the number of trim groups: 0x26 has four for inputs and four for
  // outputs, 0x27 two of each. Module 1 adds one clock section, module 2 a clock section and four
  // formats and four SRC entries. With both ids 0 the middle stays empty.
  struct Row {
    USHORT model;
    ULONG converter, module;
    juce::String middle;
  } rows[] = {
      {models::kDezu2, 0, 0, ""},
      {models::kDigrae, 0x26, 0,
       converter + ", [Analog In 1-4 Trim], [Analog In 5-8 Trim], [Analog In 9-12 Trim], [Analog In 13-16 Trim], "
                   "[Analog Out 1-4 Trim], [Analog Out 5-8 Trim], [Analog Out 9-12 Trim], [Analog Out 13-16 Trim], "},
      {models::kDigrae, 0x27, 0,
       converter + ", [Analog In 1-4 Trim], [Analog In 5-8 Trim], [Analog Out 1-4 Trim], [Analog Out 5-8 Trim], "},
      {models::kVestra16Tb, 0, 0, ""},  // behind a Thunderbolt card: no converter section
      {models::kDigrae, 0, 1, "-, [ADAT Clock Source], "},
      {models::kDigrae, 0, 2,
       "-, [VL-AES Clock Source], [VL-AES Digital I/O 1 Format], [VL-AES Digital I/O 2 Format], "
       "[VL-AES Digital I/O 3 Format], [VL-AES Digital I/O 4 Format], [VL-AES Digital In 1 SRC], "
       "[VL-AES Digital In 2 SRC], [VL-AES Digital In 3 SRC], [VL-AES Digital In 4 SRC], "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(juce::String::toHexString(row.model) + " " + juce::String(row.converter));
    const juce::PopupMenu menu = Settings(row.model, row.converter, row.module);
    EXPECT_EQ(Describe(menu), "Always On Top, [Zoom], " + row.middle + tail);
  }
}

TEST_F(Menus, AdvancedFollowsModelAndFirmware) {
  // Firmware 13 and 14 of the same model pin the edge at which the payload sizes appear. The
  // dual-wire items come with that model only, and the Vestra row has the payload sizes at
  // firmware 6 already.
  struct Row {
    USHORT model;
    long firmware;
    const char* advanced;
  } rows[] = {
      {models::kDigrae, 13,
       "Adapter Settings..., Driver Options...(off), Dual Wire In, Dual Wire Out, [Record Dither Type], "
       "Allow Clock Change if Active, Show PCIe DMA Completion Latency, Mixer Lock"},
      {models::kDigrae, 14,
       "Adapter Settings..., Driver Options...(off), Dual Wire In, Dual Wire Out, [Record Dither Type], "
       "Allow Clock Change if Active, [Hardware Payload Size], Show PCIe DMA Completion Latency, Mixer Lock"},
      {models::kDezu2, 1,
       "Adapter Settings..., Driver Options...(off), [Record Dither Type], Allow Clock Change if Active, "
       "Show PCIe DMA Completion Latency, Mixer Lock"},
      {models::kVestra16Tb, 6,
       "Adapter Settings..., Driver Options...(off), [Record Dither Type], Allow Clock Change if Active, "
       "[Hardware Payload Size], Show PCIe DMA Completion Latency, Mixer Lock"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.advanced);
    // Converter and module are 0 throughout, so the differences come from model and firmware
    // alone.
    const juce::PopupMenu menu = Settings(row.model, 0, 0, row.firmware);
    EXPECT_EQ(Describe(SubMenu(menu, "Advanced")), row.advanced);
  }
}

TEST_F(Menus, ItemsShowTheCommandsTicks) {
  const juce::PopupMenu menu = Settings(models::kDigrae, 0x26);
  SetValue(0, LINE_VESTRA, CONTROL_CLOCKSOURCE, 6);
  SetValue(0, LINE_ADAPTER, CONTROL_DRV_ASIO_BUFFERSIZE, 512);
  // A menu item keeps the tick it had when it was added. The values were written after the first
  // menu was built, so only a new one can show them.
  const juce::PopupMenu again = menus::SettingsMenu(manager.get(), client.get(), 0);
  EXPECT_EQ(Describe(SubMenu(again, "Vestra Sync Source")),
            "Internal, External, External/2, External/4*, AES A, AES B, QSlot");
  EXPECT_EQ(Describe(SubMenu(again, "ASIO Buffer Size")), "32, 64, 128, 256, 512*, 1024, 2048, 4096, 8192");
  // Nothing was set for this trim, so its first choice carries the tick.
  EXPECT_EQ(Describe(SubMenu(again, "Analog Out 13-16 Trim")), "+4 dBu*, -10 dBV");
  EXPECT_EQ(Describe(SubMenu(again, "Zoom")), "Auto*, 50%, 75%, 100%, 125%, 150%, 175%, 200%");
}

TEST(MenuLogo, HeaderTakesTheLogoSize) {
  CustomMenuComponent logo;
  int w = 0, h = 0;
  // Both sizes are handed back through references and start at 0, so a call that leaves them alone
  // fails the checks.
  logo.getIdealSize(w, h);
  EXPECT_EQ(w, 150);
  EXPECT_EQ(h, 24);
}
