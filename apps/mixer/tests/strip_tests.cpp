// The strips' rules without a window: the fader and pan law both ways, the level text, the input
// names, labels and lock lamps by model, the source menu, the output pairs' names, the link masks
// and the frame. Panes are built over a fake card device.
#include <gtest/gtest.h>

#include <algorithm>

#include <juce_gui_basics/juce_gui_basics.h>

#include <vorn_shared_controls.h>

#include "Adapter.h"
#include "InputSources.h"
#include "MainComponent.h"
#include "MonitorSource.h"
#include "MonitorSourceInputs.h"
#include "MonitorSourceOutputs.h"
#include "MonitorSourcePlay.h"
#include "StripPane.h"
#include "mixer_test_support.h"

namespace {

using strips::ApplyPanLaw;
using strips::FormatDecibels;
using strips::ReadPanLaw;

// Holds modifier keys for one scope.
struct ScopedModifiers {
  // The modifiers are one static value shared by the whole process. The destructor sets them to
  // none instead of restoring what was there before, so two of these scopes must not be nested.
  explicit ScopedModifiers(int flags) { juce::ModifierKeys::currentModifiers = juce::ModifierKeys(flags); }
  ~ScopedModifiers() { juce::ModifierKeys::currentModifiers = juce::ModifierKeys(); }
};

// "id:text" per item, "*" when ticked, "[title: ...]" for a sub-menu.
juce::String Describe(const juce::PopupMenu& menu) {
  juce::StringArray items;
  for (juce::PopupMenu::MenuItemIterator it(menu); it.next();) {
    const auto& item = it.getItem();
    // A sub-menu item is written by its title and its recursive contents. Its own id and tick are
    // left out, so a tick on the parent item would not show in the expected strings.
    if (item.subMenu != nullptr)
      items.add("[" + item.text + ": " + Describe(*item.subMenu) + "]");
    else
      items.add(juce::String(item.itemID) + ":" + item.text + (item.isTicked ? "*" : ""));
  }
  return items.joinIntoString(", ");
}

class Strips : public MixerTest {
 protected:
  // Puts a card of this model in slot 0 with its output count. Call it before a pane or client is
  // built, since the panes take their names and sizes from the card while they are constructed.
  void Card(USHORT model, ULONG outputs) {
    AddCard(0, model);
    SetValue(0, LINE_ADAPTER, CONTROL_NUMBER_OF_OUTPUTS, outputs);
  }
  void TearDown() override {
    // Clears the process-wide modifiers even when a test stops early, so that a held Ctrl cannot
    // leak into the next test.
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys();
    MixerTest::TearDown();
  }
};

}  // namespace

// The fader is in dB and the gains are in tenths of a dB. The side panned away from falls in a
// straight line from the fader's gain to -960 at pan 128: fader 0.0 with pan -64 gives 64/128 of
// 960, so right is -480. The result is coarser than a tenth: fader 12.0 with pan 1 works out at
// 120 - 1080/128, about 111.6, and 110 is expected.
TEST(StripRules, PanLawFromFaderAndKnob) {
  struct Row {
    double fader, pan;
    LONG left, right;
    const char* text;
  } rows[] = {
      {0.0, -64, 0, -480, "0.0"},      {0.0, -128, 0, -960, "0.0"},  {0.0, -1, 0, -10, "0.0"},
      {0.0, 64, -480, 0, "0.0"},       {12.0, 1, 110, 120, "12.0"},  {12.0, 0, 120, 120, "12.0"},
      {-60.0, 0, -960, -960, "off"},   {-60.0, -40, -960, -960, "off"},
      {-59.5, 0, -595, -595, "-59.5"}, {-0.5, 0, -5, -5, "-0.5"},    {2.5, 0, 25, 25, "2.5"},
  };
  for (const Row& row : rows) {
    const strips::PanLaw law = ApplyPanLaw(row.fader, row.pan);
    EXPECT_EQ(law.left, row.left) << row.fader << " " << row.pan;
    EXPECT_EQ(law.right, row.right) << row.fader << " " << row.pan;
    // The text comes from the law's own gain, not from either side. At fader 12.0 with pan 1 the
    // left gain is 110 but the level still reads 12.0.
    EXPECT_EQ(FormatDecibels(law.gain), row.text) << row.fader;
  }
}

// The way back: the louder side is the fader's gain, and the pan is the drop to the other side as
// a share of the distance to -960, times 128. For 110 and 120 that is 10/1080 * 128, about 1.2, so
// pan 1 with gain 120. Both sides at -960 leave no distance to divide by and count as off.
// Clamping to -960..120 comes first, so 200 and 120 become equal and read as Center.
TEST(StripRules, PanLawReadBackFromReportedGains) {
  struct Row {
    int left, right;
    bool off;
    int pan;
    const char* tooltip;
    int gain;
  } rows[] = {
      {-480, 0, false, 64, "64R", 0},
      {0, -480, false, -64, "-64L", 0},
      {0, 0, false, 0, "Center", 0},
      {-595, -595, false, 0, "Center", -595},
      {110, 120, false, 1, "1R", 120},  // +12.0 with pan +1
      {-960, -960, true, 0, "", -960},
      {-960, 0, false, 128, "128R", 0},
      // Out of the fader's range, as a driver may report: clamped first, never divided by zero.
      {-960, -961, true, 0, "", -960},
      {-964, -960, true, 0, "", -960},
      {-2000, 0, false, 128, "128R", 0},
      {200, 120, false, 0, "Center", 120},
      {-960, 32767, false, 128, "128R", 120},
  };
  for (const Row& row : rows) {
    const strips::CrosspointView view = ReadPanLaw(row.left, row.right);
    EXPECT_EQ(view.off, row.off) << row.left << " " << row.right;
    // For a crosspoint that is off only the flag is compared. The pan, tooltip and gain in those
    // rows are not checked.
    if (row.off) continue;
    EXPECT_EQ(view.pan, row.pan) << row.left << " " << row.right;
    EXPECT_EQ(view.tooltip, row.tooltip) << row.left << " " << row.right;
    EXPECT_EQ(view.gain, row.gain) << row.left << " " << row.right;
  }
}

TEST(StripRules, FormatDecibels) {
  // Values are tenths of a dB. The text turns to "off" at -700, while -699 still prints as a
  // number. There is no upper limit here: 1000 prints as 100.0 although the fader's gain ends at
  // 120.
  const std::pair<int, const char*> rows[] = {{0, "0.0"},      {-5, "-0.5"}, {120, "12.0"}, {-699, "-69.9"},
                                              {-700, "off"},   {-720, "off"}, {-960, "off"}, {5, "0.5"},
                                              {-100, "-10.0"}, {1000, "100.0"}};
  for (const auto& [gain, text] : rows) EXPECT_EQ(FormatDecibels(gain), text) << gain;
}

// The full name and the short button label follow separate rules and may disagree for the same
// source. Model 0x34 has no name for source 16 but labels it VIn1, and 0x6016 names source 0 but
// leaves its label empty. A change to one does not carry over to the other.
TEST(StripRules, SourceNamesAndLabelsByModel) {
  struct Row {
    USHORT model, client, converter;
    // Channel counts as used by the 0x6014 rows: 16 analog and 16 digital make sources 0 to 15
    // analog and 16 to 31 digital, and 32 is past the end.
    int analog, digital;
    bool adat, aes;
    // Counted from zero, with analog sources first where the model has them. Digital sources run
    // in left and right pairs: on 0x33, source 7 less 4 analog inputs is 3, which is the right
    // half of pair 2.
    USHORT src;
    const char* name;
    const char* label;
  } rows[] = {
      {0x34, 0x34, 0, 0, 0, false, false, 0, "Analog In 1", "AIn1"},
      {0x34, 0x34, 0, 0, 0, false, false, 2, "Digital In 1 Left", "DI1L"},
      {0x34, 0x34, 0, 0, 0, false, false, 3, "Digital In 1 Right", "DI1R"},
      {0x34, 0x34, 0, 0, 0, false, false, 4, "-", "-"},
      {0x34, 0x34, 0, 0, 0, false, false, 16, "-", "VIn1"},
      {0x34, 0x34, 0, 0, 0, false, false, 65535, "-", "-"},
      {0x33, 0x33, 0, 0, 0, false, false, 3, "Analog In 4", "AIn4"},
      {0x33, 0x33, 0, 0, 0, false, false, 7, "Digital In 2 Right", "DI2R"},
      {0x33, 0x33, 0, 0, 0, false, false, 8, "-", "-"},
      {0x2714, 0x2714, 0x27, 0, 0, false, false, 7, "Analog In 8", "AIn8"},
      {0x2714, 0x2714, 0x27, 0, 0, false, false, 15, "Digital In 4 Right", "DI4R"},
      {0x2714, 0x2714, 0x27, 0, 0, false, false, 16, "-", "DI1L"},
      {0x2614, 0x2614, 0x26, 0, 0, false, false, 15, "Analog In 16", "AIn16"},
      {0x2614, 0x2614, 0x26, 0, 0, false, false, 31, "Digital In 8 Right", "DI8R"},
      {0x2614, 0x2614, 0x26, 0, 0, false, false, 32, "-", "-"},
      {0x6014, 0x6014, 0x60, 16, 16, false, false, 15, "Analog In 16", "AIn16"},
      {0x6014, 0x6014, 0x60, 16, 16, false, false, 16, "Digital In 1 Left", "DI1L"},
      {0x6014, 0x6014, 0x60, 16, 16, false, false, 32, "-", ""},
      {0x6016, 0x6016, 0x60, 0, 0, false, false, 0, "Digital In 1 Left", ""},
      {0x28, 0x28, 0x26, 0, 0, false, false, 15, "Analog In 16", "AIn16"},
      {0x28, 0x28, 0x27, 0, 0, false, false, 7, "Analog In 8", "AIn8"},
      {0x28, 0x28, 0x27, 0, 0, false, false, 8, "Digital In 5 Left", "DI5L"},
      {0x29, 0x29, 0x60, 0, 0, false, false, 0, "Digital In 1 Left", "AIn1"},
      {0x28, 0x28, 0, 0, 0, false, false, 3, "Digital In 2 Right", "DI2R"},
      {0x28, 0x28, 0, 0, 0, false, false, 16, "Vlink In 1", "VIn1"},
      {0x28, 0x28, 0, 0, 0, true, false, 17, "ADAT In 2", "VIn2"},
      {0x28, 0x28, 0, 0, 0, false, true, 17, "VL-AES In 1 Right", "dI1R"},
      {0x28, 0x28, 0, 0, 0, false, true, 31, "VL-AES In 8 Right", "dI8R"},
      {0x28, 0x28, 0, 0, 0, false, false, 32, "Digital In 17 Left", "-"},
      {0x30, 0x30, 0, 0, 0, false, false, 32, "AES50 In 1", "50.1"},
      {0x30, 0x30, 0, 0, 0, false, false, 79, "AES50 In 48", "50.48"},
      {0x14, 0x14, 0, 0, 0, false, false, 16, "Digital In 9 Left", "DI1L"},
      {0x20, 0x20, 0, 0, 0, false, false, 5, "Digital In 3 Right", "DI3R"},
      {0, 0, 0, 0, 0, false, false, 0, "Digital In 1 Left", "DI1L"},  // a failed model read
  };
  for (const Row& row : rows) {
    // The fields are filled in by hand, so the naming rules run without a card or a client.
    InputSources s;
    s.model = row.model;
    s.clientModel = row.client;
    s.converter = row.converter;
    s.analog = row.analog;
    s.digital = row.digital;
    s.vlAdat = row.adat;
    s.vlAes = row.aes;
    EXPECT_EQ(s.Name(row.src), row.name) << std::hex << row.model << std::dec << " src " << row.src;
    EXPECT_EQ(s.Label(row.src), row.label) << std::hex << row.model << std::dec << " src " << row.src;
  }

  InputSources dezu2;
  dezu2.model = 0x34;
  EXPECT_EQ(dezu2.Tooltip(0, 0), "Analog In 1");
  EXPECT_EQ(dezu2.Tooltip(2, 2), "Digital In 1 Left\n\nGreen: Digital Input Locked\nRed: Digital Input Unlocked");
  InputSources bridge;
  bridge.model = 0x2614;
  // The second argument is the source that gets named: 3 gives Analog In 4, whatever the 20 in
  // front of it. The lamp legend is added to the digital source above, but not to this analog one
  // or to the Vlink one below.
  EXPECT_EQ(bridge.Tooltip(20, 3), "Analog In 4");
  InputSources digrae;
  digrae.model = 0x28;
  EXPECT_EQ(digrae.Tooltip(20, 16), "Vlink In 1");
}

// State 2 is locked, 1 is unlocked and 0 means the source has no lock to show. The status fields
// have opposite senses: in digitalInStatus zero means locked, while in the converter's mask a set
// bit means locked. With the mask at 1, source 8 of a 0x2714 is locked and source 10, the next
// pair, is not.
TEST(StripRules, SourceLockStates) {
  SharedControlsBlock block{};
  block.digitalInStatus[0] = 0;  // receiver 1 locked
  block.digitalInStatus[1] = 1;  // receiver 2 without lock
  block.converterDigitalInStatus = 0x1;
  // Entries 4 and 5 serve the Vlink sources from 16 up. With ADAT each entry covers eight sources,
  // so 16 is locked and 24 is not. With AES the lock changes with the pair, so 18 is already
  // unlocked.
  block.vlinkDigitalInStatus[4] = 0;
  block.vlinkDigitalInStatus[5] = 0x10;
  struct Row {
    USHORT model;
    bool adat, aes;
    USHORT src;
    int state;
  } rows[] = {
      {0x2714, false, false, 0, 0},  {0x2714, false, false, 8, 2},  {0x2714, false, false, 10, 1},
      {0x2614, false, false, 15, 0}, {0x2614, false, false, 16, 2}, {0x2614, false, false, 18, 1},
      {0x6014, false, false, 20, 0}, {0x14, false, false, 2, 0},    {0x34, false, false, 2, 2},
      {0x34, false, false, 1, 0},    {0x34, false, false, 4, 0},    {0x33, false, false, 6, 1},
      {0x33, false, false, 8, 0},    {0x28, false, false, 0, 2},    {0x28, false, false, 3, 1},
      {0x28, true, false, 16, 2},    {0x28, true, false, 24, 1},    {0x28, true, false, 32, 0},
      {0x28, false, true, 16, 2},    {0x28, false, true, 18, 1},    {0x28, false, true, 24, 0},
      {0x28, false, false, 16, 0},   {0x20, false, false, 2, 1},
  };
  for (const Row& row : rows) {
    InputSources s;
    s.model = row.model;
    s.vlAdat = row.adat;
    s.vlAes = row.aes;
    EXPECT_EQ(s.LockState(row.src, block, 1, 0), row.state) << std::hex << row.model << std::dec << " src " << row.src;
  }
}

// An item's id is the source number plus one, because a menu result of 0 means it was dismissed.
// Current source 2 therefore ticks item 3. The highest value reported is a source number, not an
// id, so a menu ending at item 32 reports 31.
TEST_F(Strips, SourceMenuIdsAndSubMenusByModel) {
  struct Row {
    USHORT model;
    ULONG outputs;
    std::optional<ULONG> port2;  // CONTROL_VL2_DEVICEID, when the card answers it
    ULONG current;
    const char* menu;
    int highest;
  } rows[] = {
      {0x34, 4, {}, 2, "1:Analog In 1, 2:Analog In 2, 3:Digital In 1 Left*, 4:Digital In 1 Right", 3},
      {0x2614, 16, {}, 0,
       "1:Analog In 1*, 2:Analog In 2, 3:Analog In 3, 4:Analog In 4, 5:Analog In 5, 6:Analog In 6, "
       "7:Analog In 7, 8:Analog In 8, 9:Analog In 9, 10:Analog In 10, 11:Analog In 11, 12:Analog In 12, "
       "13:Analog In 13, 14:Analog In 14, 15:Analog In 15, 16:Analog In 16, [Digital In: 17:Digital In 1 Left, "
       "18:Digital In 1 Right, 19:Digital In 2 Left, 20:Digital In 2 Right, 21:Digital In 3 Left, "
       "22:Digital In 3 Right, 23:Digital In 4 Left, 24:Digital In 4 Right, 25:Digital In 5 Left, "
       "26:Digital In 5 Right, 27:Digital In 6 Left, 28:Digital In 6 Right, 29:Digital In 7 Left, "
       "30:Digital In 7 Right, 31:Digital In 8 Left, 32:Digital In 8 Right]",
       31},
      {0x28, 2, 0, 17, "1:Digital In 1 Left, 2:Digital In 1 Right, [Vlink: 3:Digital In 2 Left, "
       "4:Digital In 2 Right, 5:Digital In 3 Left, 6:Digital In 3 Right, 7:Digital In 4 Left, 8:Digital In 4 Right, "
       "9:Digital In 5 Left, 10:Digital In 5 Right, 11:Digital In 6 Left, 12:Digital In 6 Right, "
       "13:Digital In 7 Left, 14:Digital In 7 Right, 15:Digital In 8 Left, 16:Digital In 8 Right, 17:Vlink In 1, "
       "18:Vlink In 2*, 19:Vlink In 3, 20:Vlink In 4, 21:Vlink In 5, 22:Vlink In 6, 23:Vlink In 7, 24:Vlink In 8, "
       "25:Vlink In 9, 26:Vlink In 10, 27:Vlink In 11, 28:Vlink In 12, 29:Vlink In 13, 30:Vlink In 14, "
       "31:Vlink In 15, 32:Vlink In 16]",
       31},
  };
  for (const Row& row : rows) {
    // Each row replaces the card in slot 0 and only then opens a new client, so nothing read from
    // the previous row's card is carried over.
    device->RemoveCard(0);
    Card(row.model, row.outputs);
    if (row.port2) SetValue(0, LINE_VLINK, CONTROL_VL2_DEVICEID, *row.port2);
    // Channel 0 is the left side of the first record line, so this is the source the menu for
    // channel 0 has to tick.
    SetAt(0, LINE_RECORD_0, LINE_NO_SOURCE, CONTROL_SOURCE_LEFT, 0, static_cast<LONG>(row.current));
    CMixerAPI client;
    ASSERT_EQ(client.Open(), 0);
    MonitorSourceInputs inputs(&client, 0);
    // Starts at -1, which is no source number, so the check fails if the menu builder leaves it
    // unset.
    int highest = -1;
    EXPECT_EQ(Describe(inputs.BuildSourceMenu(0, &highest)), row.menu) << std::hex << row.model;
    EXPECT_EQ(highest, row.highest) << std::hex << row.model;
  }
}

TEST_F(Strips, RovideMenuHasTheAes50SubMenusAfterAnEmptyModuleMenu) {
  Card(0x30, 32);
  SetValue(0, LINE_VLINK, CONTROL_VL2_DEVICEID, 1);
  FailControl(0, LINE_RECORD_0 + 1, CONTROL_SOURCE_RIGHT);  // a failed read ticks item 1
  MonitorSourceInputs inputs(&api, 0);
  int highest = 0;
  juce::PopupMenu menu = inputs.BuildSourceMenu(3, &highest);
  EXPECT_EQ(highest, 79);
  juce::StringArray subMenus;
  int ticked = 0;
  // This walks the top level only, so a tick inside a sub-menu would not be noticed here. Item 1
  // lies at the top level.
  for (juce::PopupMenu::MenuItemIterator it(menu); it.next();) {
    const auto& item = it.getItem();
    if (item.isTicked) ticked = item.itemID;
    if (item.subMenu == nullptr) continue;
    // Zero stands for "no item seen yet", which works because ids start at 1. An empty sub-menu
    // therefore reads "0 0-0", as the ADAT one does.
    int first = 0, last = 0, count = 0;
    for (juce::PopupMenu::MenuItemIterator sub(*item.subMenu); sub.next(); ++count) {
      if (first == 0) first = sub.getItem().itemID;
      last = sub.getItem().itemID;
    }
    subMenus.add(item.text + " " + juce::String(count) + " " + juce::String(first) + "-" + juce::String(last));
  }
  EXPECT_EQ(ticked, 1);
  EXPECT_EQ(subMenus.joinIntoString("|"), "ADAT 0 0-0|AES50 01-16 16 33-48|AES50 17-32 16 49-64|AES50 33-48 16 65-80");
  // Source 16 still has a name although the ADAT sub-menu offers no items. Naming a source and
  // offering it in the menu are separate matters.
  EXPECT_EQ(inputs.GetSourceName(16), "ADAT In 1");
}

// A plain choice sends the id minus one to the clicked channel. With Ctrl, each following channel
// gets the next source, until the channels or the offered sources run out. Item 3 on channel 0 of
// a 0x34 sends 2 and 3 and then stops, as 4 is above the highest value, so channels 2 and 3 keep
// their sources.
TEST_F(Strips, ChoosingASourceSendsItAndCtrlFillsOnlyInputsTheMenuOffers) {
  struct Row {
    USHORT model;
    ULONG outputs;
    int channel, chosenId;
    bool ctrl;
    std::vector<std::pair<int, LONG>> sent;  // channel, value
    const char* label;
  } rows[] = {
      {0x34, 4, 0, 3, false, {{0, 2}}, "DI1L"},
      {0x34, 4, 0, 3, true, {{0, 2}, {1, 3}}, "DI1L"},                    // no value 4 for channel 2
      {0x14, 32, 0, 31, true, {{0, 30}, {1, 31}}, "DI8L"},                // stops at the last source, 31
      {0x34, 4, 2, 1, true, {{2, 0}, {3, 1}}, "AIn1"},                    // channels before 2 untouched
      {0x34, 4, 1, 0, true, {}, ""},                                       // dismissed
  };
  for (const Row& row : rows) {
    device->RemoveCard(0);
    Card(row.model, row.outputs);
    CMixerAPI client;
    ASSERT_EQ(client.Open(), 0);
    MonitorSourceInputs inputs(&client, 0);
    // The caption is blanked so that a match afterwards proves the click wrote it. For the
    // dismissed menu it has to stay blank.
    inputs.GetSourceButton(row.channel)->setButtonText("");
    // Stands in for the popup and returns the chosen id at once. It holds this pass's pane and row
    // by reference, so it may only be called before the pass ends.
    vorn::mixer::GetSeams().showMenu = [&](const juce::PopupMenu&, juce::Component* target) {
      EXPECT_EQ(target, inputs.GetSourceButton(row.channel));
      return row.chosenId;
    };
    // Drops what was written while the pane was built, so that the log holds only the click's own
    // writes.
    device->ClearLog();
    ScopedModifiers keys(row.ctrl ? juce::ModifierKeys::ctrlModifier : 0);
    inputs.buttonClicked(inputs.GetSourceButton(row.channel));
    std::vector<Set> expected;
    for (auto [c, v] : row.sent)
      expected.push_back({static_cast<USHORT>(LINE_RECORD_0 + c / 2), LINE_NO_SOURCE,
                          static_cast<USHORT>((c & 1) ? CONTROL_SOURCE_RIGHT : CONTROL_SOURCE_LEFT), 0, v});
    EXPECT_EQ(Sets(), expected) << std::hex << row.model << std::dec << " channel " << row.channel;
    EXPECT_EQ(inputs.GetSourceButton(row.channel)->getButtonText(), row.label);
  }
}

// Pair p covers outputs 2p+1 and 2p+2, so pair 7 reads 15 and 16. Digital pairs are numbered from
// 1 again after the analog ones: 24 analog channels on a 0x6014 fill pairs 0 to 11, 16 digital
// ones fill 12 to 19, and pair 20 has no output.
TEST(StripRules, OutputPairNamesByModel) {
  struct Row {
    USHORT model, converter;
    int analog, digital, pair;
    const char* text;
  } rows[] = {
      {0x34, 0, 0, 0, 0, "1  AOut  2"},      {0x34, 0, 0, 0, 1, "Digital Out 1"}, {0x34, 0, 0, 0, 2, "-"},
      {0x33, 0, 0, 0, 1, "3  AOut  4"},      {0x33, 0, 0, 0, 3, "Digital Out 2"}, {0x33, 0, 0, 0, 4, "-"},
      {0x2714, 0x27, 0, 0, 3, "7  AOut  8"}, {0x2714, 0x27, 0, 0, 4, "Digital Out 1"},
      {0x2714, 0x27, 0, 0, 8, "-"},          {0x2614, 0x26, 0, 0, 7, "15  AOut  16"},
      {0x2614, 0x26, 0, 0, 8, "Digital Out 1"}, {0x2614, 0x26, 0, 0, 15, "Digital Out 8"},
      {0x2614, 0x26, 0, 0, 16, "-"},         {0x6014, 0x60, 24, 16, 11, "23  AOut  24"},
      {0x6014, 0x60, 24, 16, 12, "Digital Out 1"}, {0x6014, 0x60, 24, 16, 19, "Digital Out 8"},
      {0x6014, 0x60, 24, 16, 20, "-"},       {0x28, 0x27, 0, 0, 3, "7  AOut  8"},
      {0x28, 0x27, 0, 0, 4, "Digital Out 1"}, {0x28, 0x26, 0, 0, 8, "Digital Out 1"},
      {0x28, 0, 0, 0, 0, "Digital Out 1"},   {0x14, 0, 0, 0, 15, "Digital Out 16"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(MonitorSourceOutputs::NameOfPair(row.pair, row.model, row.converter, row.analog, row.digital).text,
              row.text)
        << std::hex << row.model << std::dec << " pair " << row.pair;
  EXPECT_EQ(MonitorSourceOutputs::NameOfPair(0, 0x34, 0, 0, 0).tooltip, "Analog Out 1+2\n\nClick to select current output.");
  EXPECT_EQ(MonitorSourceOutputs::NameOfPair(1, 0x34, 0, 0, 0).tooltip,
            "Digital Out 1 Left+Right\n\nClick to select current output.");
  // A pair without a physical output gets this sentence alone, without the hint about clicking.
  EXPECT_EQ(MonitorSourceOutputs::NameOfPair(2, 0x34, 0, 0, 0).tooltip,
            "These channels do not route to any physical output.");
}

TEST_F(Strips, OutputPaneNamesItsLampsFromTheCard) {
  Card(0x28, 32);
  // The converter decides where the analog outputs end, here after pair 7. It has to be set before
  // the pane is built, as the lamps are named then.
  SetValue(0, LINE_VESTRA, CONTROL_DEVICEID, 0x26);
  MonitorSourceOutputs outputs(nullptr, &api, 0);
  EXPECT_EQ(outputs.GetSelectLamp(7)->getButtonText(), "15  AOut  16");
  EXPECT_EQ(outputs.GetSelectLamp(8)->getButtonText(), "Digital Out 1");
  EXPECT_EQ(outputs.getWidth(), 48 * 32 + 3);
  // Each line's overload flag is cleared as its strip is built.
  const auto sets = Sets();
  // An assertion rather than an expectation, because the next line reads element 31. The exact
  // count also shows that building the pane writes nothing else.
  ASSERT_EQ(sets.size(), 32u);
  EXPECT_EQ(sets[31], (Set{static_cast<USHORT>(LINE_OUT_1 + 31), LINE_NO_SOURCE, CONTROL_OVERLOAD, 0, 0}));
}

// Each bit stands for one pair, with pair 0 in the lowest bit. Bits beyond the card's pairs are
// dropped: with four pairs 0xF0 becomes 0, 0x7FFFFFF3 becomes 3 and -1 becomes 0xF.
TEST_F(Strips, LinkMasks) {
  Card(0x33, 8);  // four pairs
  MonitorSourceInputs inputs(&api, 0);
  struct Row {
    LONG mask, result;
  } rows[] = {{-1, 0xF}, {0, 0}, {5, 5}, {0xF0, 0}, {0x7FFFFFF3, 3}};
  for (const Row& row : rows) {
    inputs.ApplyLinkMask(row.mask);
    EXPECT_EQ(inputs.GetLinkMask(), row.result) << row.mask;
    for (int p = 0; p < 4; ++p)
      EXPECT_EQ(inputs.GetLinkButton(p)->getToggleState(), ((row.result >> p) & 1) != 0) << row.mask << " pair " << p;
  }

  // The properties: unsigned decimal under the pane's key; a missing key links every pair.
  juce::PropertiesFile::Options options;
  juce::PropertiesFile file(home_.Folder().getChildFile("links.xml"), options);
  // 6 is binary 0110, so pairs 1 and 2 are linked.
  inputs.ApplyLinkMask(6);
  inputs.SaveLinkStates(file);
  EXPECT_EQ(file.getValue("InputsLinkState0"), "6");
  file.removeValue("InputsLinkState0");
  inputs.LoadLinkStates(file);
  EXPECT_EQ(inputs.GetLinkMask(), 0xF);
  // A stored zero means no links and must not be taken for a missing key, which links every pair.
  file.setValue("InputsLinkState0", "0");
  inputs.LoadLinkStates(file);
  EXPECT_EQ(inputs.GetLinkMask(), 0);
}

TEST_F(Strips, FramePixels) {
  for (ULONG n : {2u, 32u}) {
    device->RemoveCard(0);
    Card(0x28, n);
    CMixerAPI client;
    ASSERT_EQ(client.Open(), 0);
    MonitorSourcePlay play(&client, 0);
    const int w = play.getWidth(), h = play.getHeight();
    ASSERT_EQ(w, 48 * static_cast<int>(n) + 7);
    ASSERT_EQ(h, 285);
    // The image starts fully transparent, so a pixel that reads 0 later is one the pane did not
    // paint.
    juce::Image image(juce::Image::ARGB, w, h, true);
    {
      // The graphics context ends with this block, before any pixel is read, so that all drawing
      // has reached the image.
      juce::Graphics g(image);
      play.paint(g);  // the pane's own lines, without its widgets
    }
    auto at = [&](int x, int y) { return image.getPixelAt(x, y).getARGB(); };
    // The loop includes n / 2 because n / 2 pairs have one more separator than pairs. For two
    // outputs they start at x = 0 and 96, each three pixels wide in three shades.
    for (ULONG k = 0; k <= n / 2; ++k) {
      const int x = 96 * static_cast<int>(k);
      EXPECT_EQ(at(x, h / 2), 0xff4f4f4fu) << n << " separator " << k;
      EXPECT_EQ(at(x + 1, h / 2), 0xff000000u) << n << " separator " << k;
      EXPECT_EQ(at(x + 2, h / 2), 0xff5a5a5au) << n << " separator " << k;
    }
    EXPECT_EQ(at(48, h / 2), 0u) << n;  // no background between the separators
    // x = 50 lies between two separators, so only the horizontal edges show: two rows at the top
    // and two at the bottom.
    EXPECT_EQ(at(50, 0), 0xff000000u);
    EXPECT_EQ(at(50, 1), 0xff5a5a5au);
    EXPECT_EQ(at(50, h - 2), 0xff000000u);
    EXPECT_EQ(at(50, h - 1), 0xff5a5a5au);
    // In the corner the separator's colour wins over the top edge's black, so the separators have
    // to be drawn after that edge.
    EXPECT_EQ(at(0, 0), 0xff4f4f4fu);
    EXPECT_EQ(at(96 * static_cast<int>(n / 2) + 2, 0), 0xff5a5a5au) << n;  // the last line runs the full height
    EXPECT_EQ(at(96 * static_cast<int>(n / 2) + 3, h / 2), 0u) << n;
  }
}

// With 24 analog and 16 digital channels, source 24 is the first digital one, 39 the last and 40
// the first past the end. The outputs split at pair 24 / 2 = 12. The card has only 16 pairs, so
// the last lamp, 15, is Digital Out 4.
TEST_F(Strips, VestraNCountsNameTheInputsAndOutputPairs) {
  Card(0x6014, 32);
  SetValue(0, LINE_VESTRA, CONTROL_DEVICEID, 0x60);
  SetValue(0, LINE_VESTRA, CONTROL_N_INFO, 0x600);  // 24 analog channels, 16 digital
  MonitorSourceInputs inputs(&api, 0);
  EXPECT_EQ(inputs.GetSourceLabel(23), "AIn24");
  EXPECT_EQ(inputs.GetSourceLabel(24), "DI1L");
  EXPECT_EQ(inputs.GetSourceLabel(39), "DI8R");
  EXPECT_EQ(inputs.GetSourceLabel(40), "");
  EXPECT_EQ(inputs.GetSourceName(40), "-");
  MonitorSourceOutputs outputs(nullptr, &api, 0);
  EXPECT_EQ(outputs.GetSelectLamp(11)->getButtonText(), "23  AOut  24");
  EXPECT_EQ(outputs.GetSelectLamp(12)->getButtonText(), "Digital Out 1");
  EXPECT_EQ(outputs.GetSelectLamp(15)->getButtonText(), "Digital Out 4");
}

TEST_F(Strips, PlayMetersOnlyWhereTheCardHasThem) {
  Card(0x33, 4);
  {
    // The first pane lives in its own block and is gone before the meter control is added. Its
    // faders already have the positions they keep when meters are present.
    MonitorSourcePlay play(&api, 0);
    EXPECT_FALSE(play.HasPlayMeters());
    EXPECT_EQ(play.GetMeter(0), nullptr);
    EXPECT_EQ(play.GetFader(3)->getBounds(), juce::Rectangle<int>(48 * 3 + 24, 63, 24, 177));
    EXPECT_EQ(play.GetFader(3)->getExplicitFocusOrder(), 0x303);
  }
  // Setting the control makes the card answer it. The value is 0, so the meters depend on the
  // control being there and not on its reading. A new pane is built afterwards to pick this up.
  device->SetControlValue({0, LINE_OUT_1, LINE_PLAY_0, CONTROL_PEAKMETER, 0}, 0);
  MonitorSourcePlay play(&api, 0);
  ASSERT_TRUE(play.HasPlayMeters());
  EXPECT_EQ(play.GetMeter(3)->getBounds(), juce::Rectangle<int>(48 * 3 + 6, 82, 14, 136));
  EXPECT_EQ(play.GetMeter(3)->getExplicitFocusOrder(), 3);
  EXPECT_EQ(play.GetFader(3)->getBounds(), juce::Rectangle<int>(48 * 3 + 24, 63, 24, 177));
  EXPECT_EQ(play.GetStatusLamp(1)->getButtonText(), "Play 03+04");
  // Lamp 1 belongs to channels 3 and 4. It starts at 99, just right of the three-pixel separator
  // at 96, and its 93 pixels end where the next separator begins at 192.
  EXPECT_EQ(play.GetStatusLamp(1)->getBounds(), juce::Rectangle<int>(48 * 3 - 45, 261, 93, 22));
}

// The shown panes stack from the top in the order inputs, play, outputs, and a hidden one leaves
// no gap. All three give 306 + 285 + 248 = 839; without the inputs it is 533. The outputs have no
// flag here and stay in each layout.
TEST_F(Strips, TabLayoutFollowsTheViewFlags) {
  Card(0x34, 4);
  MainComponent main(&api);
  MonitorSource& tab = *main.getCurrentMonitorSource();
  const int ow = 48 * 4 + 3;
  struct Row {
    bool adapter, record, play;
    juce::Rectangle<int> inputs, play_, outputs;
    int height;
  } rows[] = {
      {true, true, true, {0, 0, ow, 306}, {0, 306, ow, 285}, {0, 591, ow, 248}, 839},
      {true, false, true, {}, {0, 0, ow, 285}, {0, 285, ow, 248}, 533},
      {false, false, false, {}, {}, {0, 0, ow, 248}, 248},
  };
  // The adapter panel (218 wide) takes the left column while it is shown.
  const int panelHeight = tab.GetAdapterPanel()->getHeight();
  for (const Row& row : rows) {
    main.setShowAdapter(row.adapter);
    main.setShowRecord(row.record);
    main.setShowPlay(row.play);
    const int m = row.adapter ? 218 : 0;
    EXPECT_EQ(tab.GetAdapterPanel()->isVisible(), row.adapter);
    EXPECT_EQ(tab.GetInputs()->isVisible(), row.record);
    EXPECT_EQ(tab.GetPlay()->isVisible(), row.play);
    // A hidden pane's bounds are not compared, since the layout promises nothing about them.
    if (row.record) {
      EXPECT_EQ(tab.GetInputs()->getBounds(), row.inputs.translated(m, 0));
    }
    if (row.play) {
      EXPECT_EQ(tab.GetPlay()->getBounds(), row.play_.translated(m, 0));
    }
    EXPECT_EQ(tab.GetOutputs()->getBounds(), row.outputs.translated(m, 0));
    // The tab is as tall as the taller of the strips and the adapter panel, and a hidden panel
    // does not count.
    EXPECT_EQ(tab.getHeight(), std::max(row.height, row.adapter ? panelHeight : 0));
    EXPECT_EQ(tab.getWidth(), ow + m);
  }

  // An adapter panel taller than the strips shown: the tab takes its height, the strips move right.
  tab.GetAdapterPanel()->setSize(300, 1000);
  main.setShowAdapter(true);
  EXPECT_EQ(tab.GetOutputs()->getPosition(), juce::Point<int>(300, 0));
  EXPECT_EQ(tab.getHeight(), 1000);
  EXPECT_EQ(tab.getWidth(), 300 + ow);
  main.setShowRecord(true);
  main.setShowPlay(true);
  // All strips together need 839, which is still less than the panel's 1000, so the height does
  // not change until the panel is hidden.
  EXPECT_EQ(tab.getHeight(), 1000);
  EXPECT_EQ(tab.GetInputs()->getPosition(), juce::Point<int>(300, 0));
  main.setShowAdapter(false);
  EXPECT_FALSE(tab.GetAdapterPanel()->isVisible());
  EXPECT_EQ(tab.getHeight(), 839);
  EXPECT_EQ(tab.GetInputs()->getPosition(), juce::Point<int>(0, 0));
}
