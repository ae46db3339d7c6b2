// The tray volume program: its tables and steps, the hot-key sets in the registry, and the
// program driven by UI scripts against a mixer device served in the test process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <fake_mixer_device.h>
#include <platform/clock.h>
#include <platform/mixerapi/libraries.h>
#include <platform/registry.h>
#include <platform/win32/hotkeys.h>
#include <platform/win32/libraries.h>
#include <platform/win32/process.h>
#include <platform/win32/shellapi.h>
#include <platform/win32/ui_script.h>
#include <platform/win32/winreg.h>
#include <vorn_ids.h>

#include "TrayVolume.h"

namespace ui = vorn::win32::ui;
using trayvolume::HotKeySet;

namespace {

TEST(VolumeTable, IndexAndValueAtTheEdges) {
  // The index is that of the first entry not below the value. Entry 10 is 714, so 700 and 714 both
  // give 10 while 715 gives 11. Values below 0 or above 65535 take the first or the last entry.
  struct {
    LONG value;
    int index;
  } indexes[] = {{-5, 0}, {0, 0}, {1, 1}, {2, 1}, {3, 2}, {700, 10}, {714, 10}, {715, 11}, {65534, 139}, {65535, 139},
                 {70000, 139}};
  for (auto& c : indexes) EXPECT_EQ(trayvolume::VolumeTableIndex(c.value), c.index) << c.value;
  // An index outside the table is brought to its nearest end: -1 reads entry 0, and 140 and 1000
  // read entry 139.
  struct {
    int index;
    DWORD value;
  } values[] = {{-1, 0}, {0, 0}, {9, 655}, {10, 714}, {139, 65535}, {140, 65535}, {1000, 65535}};
  for (auto& c : values) EXPECT_EQ(trayvolume::VolumeTableValue(c.index), c.value) << c.index;
  // The entries must rise strictly. The lookup by value depends on the order, and two equal
  // neighbours would make a key press that changes nothing.
  for (int i = 1; i < trayvolume::kTableSize; ++i) EXPECT_LT(trayvolume::VolumeTable[i - 1], trayvolume::VolumeTable[i]);
}

TEST(VolumeSteps, EachKindOfControl) {
  using trayvolume::kStepDown;
  using trayvolume::kStepMax;
  using trayvolume::kStepUp;
  // The starting value need not be an entry of the table. 700 is looked up as entry 10 (714), so a
  // step down gives entry 9, 655, and a step up gives entry 11, 759. At both ends the value stays
  // where it is.
  struct {
    DWORD value;
    LONG step;
    DWORD result;
  } volume[] = {{0, kStepUp, 2}, {2, kStepDown, 0}, {0, kStepDown, 0}, {65535, kStepUp, 65535},
                {700, kStepDown, 655}, {700, kStepUp, 759}, {1234, kStepMax, 65535}};
  for (auto& c : volume) EXPECT_EQ(trayvolume::StepVolumeValue(c.value, c.step), c.result) << c.value << " " << c.step;
  // Gain moves by one unit between -960 and the maximum passed in. A value under the floor is
  // brought to the floor before the step, so -2000 goes up to -959 and not to -1999.
  struct {
    LONG value, maximum, step, result;
  } gain[] = {{-960, 0, kStepUp, -959}, {0, 0, kStepUp, 0},       {-960, 0, kStepDown, -960},
              {-2000, 0, kStepUp, -959}, {-300, 0, kStepMax, 0}, {-300, 60, kStepDown, -301}};
  for (auto& c : gain) EXPECT_EQ(trayvolume::StepGainValue(c.value, c.maximum, c.step), c.result) << c.value;
  // An attenuation control stays within 0 .. 80: down from 79 (or from a stray 182) gives 80.
  struct {
    // The number runs against the loudness here: a step up lowers it and the maximum key sets 0.
    // The stray 182 is first limited to 80, hence 79 after one step up.
    LONG value, step, result;
  } attenuation[] = {{79, kStepDown, 80}, {80, kStepDown, 80}, {182, kStepUp, 79}, {182, kStepDown, 80},
                     {0, kStepUp, 0},     {40, kStepMax, 0},   {40, kStepUp, 39}};
  for (auto& c : attenuation) EXPECT_EQ(trayvolume::StepAttenuationValue(c.value, c.step), c.result) << c.value;
}

TEST(KeyNames, DigitsLettersAndVirtualKeys) {
  // Codes 0, 91 and 255 have no name, and their text still ends with the space that follows the
  // number.
  struct {
    DWORD code;
    const char* name;
  } cases[] = {{48, "Key 48 '0'"},          {65, "Key 65 'A'"},         {90, "Key 90 'Z'"},
               {8, "Key 8 VK_BACK"},        {32, "Key 32 VK_SPACE"},    {47, "Key 47 VK_HELP"},
               {96, "Key 96 VK_NUMPAD0"},   {111, "Key 111 VK_DIVIDE"}, {112, "Key 112 VK_F1"},
               {135, "Key 135 VK_F24"},     {160, "Key 160 VK_LSHIFT"}, {183, "Key 183 VK_LAUNCH_APP2"},
               {0, "Key 0 "},               {91, "Key 91 "},            {255, "Key 255 "}};
  for (auto& c : cases) EXPECT_EQ(trayvolume::KeyName(c.code), c.name);
}

TEST(HotKeyIds, OnlyTheSixteenOfTheSets) {
  // An id is 1018 + 100 * set + function, both counted from 0, so the last one is 1018 + 300 + 3 =
  // 1321.
  for (int s = 0; s < 4; ++s) {
    for (int f = 0; f < 4; ++f) EXPECT_TRUE(trayvolume::IsHotKeyId(trayvolume::HotKeyId(s, f)));
  }
  // These lie just outside the valid blocks: 1017 and 1022 on either side of set 0, 1117 right
  // before set 1 and 1418 where a fifth set would begin.
  for (WPARAM id : {0u, 1000u, 1017u, 1022u, 1418u, 1117u, 999u}) EXPECT_FALSE(trayvolume::IsHotKeyId(id)) << id;
}

// Runs the tray program inside the test process. Registry, clock, UI script, hot keys and
// libraries are state of the whole process, so SetUp puts them back before a test. The test and
// the served device share one fake mixer, which lets a test preset control values and read what
// the program wrote.
class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vorn::registry::ResetMachine();
    vorn::clock::Reset();
    ui::Reset();
    vorn::win32::ClearHotKeys();
    vorn::win32::ClearStartedProcesses();
    // Calls of the end handler are collected instead of acted on. The tests expect an empty list
    // after a run that went as scripted.
    ui::SetEndHandler([this](int code, const std::string& message) { ends_.push_back({code, message}); });
    vorn::mixerapi::InstallLibraries();
    vorn::win32::ResetLibraries();
    vorn::win32::SetLibraryAvailable("VornWDM.Dll", true);
    // The variable may be inherited from the shell or left by a test that stopped early.
    unsetenv("VORN_WINMM_MIXERS");
    fake_ = std::make_shared<FakeMixerDevice>();
    device_ = std::make_unique<vorn::win32::ScopedInProcessDevice>("PxMixer0", fake_);
  }
  void TearDown() override {
    // The device is withdrawn before the libraries are reset, the reverse of the order in SetUp.
    device_.reset();
    vorn::win32::ResetLibraries();
    vorn::win32::ClearHotKeys();
    ui::SetEndHandler(nullptr);
    ui::Reset();
  }
  // A card at adapter 0: model, firmware, eight outputs with levels and mutes.
  void AddCard(USHORT model, ULONG firmware, ULONG level) {
    // Tests that call this again for another model first remove the card at adapter 0.
    fake_->AddCard(0, {model, 1, 2, 0});
    Set(LINE_ADAPTER, CONTROL_NUMBER_OF_OUTPUTS, 8);
    Set(LINE_ADAPTER, CONTROL_FIRMWAREREV, firmware);
    for (USHORT line = 0; line < 8; ++line) {
      // Levels are stored as unsigned words; a gain of -960 goes in as its two's complement and
      // Get casts it back.
      Set(line, CONTROL_VOLUME, level);
      Set(line, CONTROL_MUTE, 0);
    }
  }
  void Set(USHORT line, USHORT control, ULONG value) {
    fake_->SetControlValue({0, line, LINE_NO_SOURCE, control, 0}, value);
  }
  LONG Get(USHORT line, USHORT control) {
    // A control that has no value reads as 0xDEAD, 57005, which matches none of the levels or mute
    // states expected in these tests.
    return static_cast<LONG>(fake_->ControlValue({0, line, LINE_NO_SOURCE, control, 0}).value_or(0xDEAD));
  }
  static HotKeySet ActiveSet(DWORD mask, DWORD mixer = 0) {
    HotKeySet s{};
    s.active = 1;
    s.mixerIndex = mixer;
    s.channelMask = mask;
    return s;
  }
  void StoreSet(int index, const void* data, DWORD size, DWORD type = REG_BINARY) {
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Vorn\\TrayVolume", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The value names count from 1 while the tests count sets from 0: index 0 is stored as "Set
    // 1".
    std::string name = "Set " + std::to_string(index + 1);
    RegSetValueExA(key, name.c_str(), 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(key);
  }
  HotKeySet StoredSet(int index) {
    // The array is not initialised, so ReadSets has to fill all four sets, also those without a
    // stored value.
    HotKeySet sets[4];
    trayvolume::ReadSets(sets);
    return sets[index];
  }
  int Run(const std::string& script) {
    // The script must be in place before the program starts, because Run returns only after the
    // program has ended.
    ui::SetScript("tray.script", script);
    return trayvolume::Run(nullptr);
  }
  bool TranscriptHas(const std::string& text) {
    for (const std::string& line : ui::Transcript()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  vorn::registry::ScopedTestRoot root_;
  std::shared_ptr<FakeMixerDevice> fake_;
  std::unique_ptr<vorn::win32::ScopedInProcessDevice> device_;
  std::vector<std::pair<int, std::string>> ends_;
};

TEST_F(TrayTest, StepsReachTheCardForEachKindOfLine) {
  struct Case {
    const char* name;
    USHORT model;
    ULONG firmware;
    LONG level, step, expected;
  } cases[] = {
      {"volume (Pentra-A)", 0x20, 12, 700, trayvolume::kStepDown, 655},
      {"gain fader (Dezu4)", 0x33, 1, static_cast<LONG>(-960), trayvolume::kStepUp, -959},
      {"gain fader at the top", 0x33, 1, 0, trayvolume::kStepUp, 0},
      {"attenuation (Digrae, old firmware)", 0x28, 4, 79, trayvolume::kStepDown, 80},
      {"attenuation, maximum key", 0x28, 4, 30, trayvolume::kStepMax, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The card of the previous case is removed so that model and firmware, which decide the kind
    // of control, are those of this case.
    fake_->RemoveCard(0);
    AddCard(c.model, c.firmware, static_cast<ULONG>(c.level));
    // StepVolume closes the mixer when it is done, so a new one is built for each case.
    CMixer mixer;
    ASSERT_TRUE(mixer.IsLoaded());
    EXPECT_TRUE(trayvolume::StepVolume(mixer, 0, 0x5, c.step));
    EXPECT_EQ(Get(0, CONTROL_VOLUME), c.expected);
    EXPECT_EQ(Get(1, CONTROL_VOLUME), c.level) << "not selected";
    EXPECT_EQ(Get(2, CONTROL_VOLUME), c.expected);
    EXPECT_FALSE(mixer.IsLoaded()) << "closed after the step";
  }
}

TEST_F(TrayTest, StepsStopAtALineWithoutControlsAndAMissingDeviceIsIgnored) {
  AddCard(0x20, 12, 700);
  CMixer mixer;
  // Line 2's level cannot be read: line 0 is stepped, line 3 keeps its value.
  fake_->Fail({IOCTL_MIXER_GET_CONTROL, FakeMixerDevice::Address{0, 2, LINE_NO_SOURCE, CONTROL_VOLUME, 0}, {}},
              STATUS_UNSUCCESSFUL);
  EXPECT_TRUE(trayvolume::StepVolume(mixer, 0, 0xD, trayvolume::kStepUp));
  EXPECT_EQ(Get(0, CONTROL_VOLUME), 759);
  EXPECT_EQ(Get(2, CONTROL_VOLUME), 700);
  EXPECT_EQ(Get(3, CONTROL_VOLUME), 700);
  fake_->ClearFailures();
  // A line beyond the card's eight ends the step too.
  EXPECT_TRUE(trayvolume::StepVolume(mixer, 0, (1u << 9) | (1u << 10), trayvolume::kStepUp));
  EXPECT_FALSE(trayvolume::StepVolume(mixer, 2, 1, trayvolume::kStepUp)) << "mixer index 2 of one device";
  EXPECT_FALSE(trayvolume::ToggleMute(mixer, 5, 1));
}

TEST_F(TrayTest, MuteFollowsTheFirstSelectedLine) {
  AddCard(0x20, 12, 700);
  Set(1, CONTROL_MUTE, 0);
  Set(3, CONTROL_MUTE, 1);
  CMixer mixer;
  EXPECT_TRUE(trayvolume::ToggleMute(mixer, 0, (1u << 1) | (1u << 3)));
  EXPECT_EQ(Get(1, CONTROL_MUTE), 1);
  EXPECT_EQ(Get(3, CONTROL_MUTE), 1);
  EXPECT_TRUE(trayvolume::ToggleMute(mixer, 0, (1u << 1) | (1u << 3)));
  EXPECT_EQ(Get(1, CONTROL_MUTE), 0);
  EXPECT_EQ(Get(3, CONTROL_MUTE), 0);
}

TEST_F(TrayTest, OnlyAFortyFourByteBinaryValueIsASet) {
  HotKeySet good = ActiveSet(0x3);
  good.keys[1] = 'U';
  StoreSet(0, &good, sizeof good);
  // A set is eleven 32-bit words, 44 bytes. One byte less, one byte more and a text value are all
  // refused, and a refused set must come back as zeros.
  StoreSet(1, &good, sizeof good - 1);
  unsigned char longer[45] = {1};
  StoreSet(2, longer, sizeof longer);
  StoreSet(3, "text value", 11, REG_SZ);
  HotKeySet sets[4];
  trayvolume::ReadSets(sets);
  // Comparing the raw bytes covers every field of the set at once, modifiers included.
  EXPECT_EQ(std::memcmp(&sets[0], &good, sizeof good), 0);
  HotKeySet zero{};
  for (int s = 1; s < 4; ++s) EXPECT_EQ(std::memcmp(&sets[s], &zero, sizeof zero), 0) << s;
}

TEST_F(TrayTest, NoCardOfTheMakersEndsTheProgramAtOnce) {
  vorn::win32::SetLibraryAvailable("VornWDM.Dll", false);
  setenv("VORN_WINMM_MIXERS", "Other Audio:1:7", 1);
  // The program gives up with 1 before it shows anything: the transcript is empty and the end
  // handler was not called.
  EXPECT_EQ(Run(""), 1);
  unsetenv("VORN_WINMM_MIXERS");
  EXPECT_TRUE(ui::Transcript().empty());
  EXPECT_TRUE(ends_.empty());
}

TEST_F(TrayTest, HotKeysStepTheCardAndTheMenuEndsTheProgram) {
  AddCard(0x20, 12, 700);
  HotKeySet set = ActiveSet(0x3);
  set.keys[0] = 'M';
  set.modifiers[0] = MOD_CONTROL | MOD_ALT;
  set.keys[1] = 'U';
  set.modifiers[1] = MOD_CONTROL;
  set.keys[2] = 'D';
  set.modifiers[2] = MOD_CONTROL;
  set.keys[3] = 'Q';
  set.modifiers[3] = 0;
  StoreSet(0, &set, sizeof set);
  HotKeySet inactive = set;
  inactive.active = 0;
  inactive.channelMask = 0x4;
  for (int f = 0; f < 4; ++f) inactive.keys[f] = 'A' + f;
  StoreSet(1, &inactive, sizeof inactive);
  // The level goes 700, 759, one entry higher, and back to 759; then "q" mutes both lines. The
  // last two lines of the script open the icon's menu and leave through it.
  EXPECT_EQ(Run("key Ctrl+u\n"
                "key Ctrl+u\n"
                "key Ctrl+d\n"
                "key q\n"
                "key a\n"
                "rclick 1\n"
                "click \"Exit\"\n"),
            0);
  // The text after << is evaluated only when the check fails, so ends_[0] is not touched while the
  // list is empty.
  EXPECT_TRUE(ends_.empty()) << ends_[0].second;
  EXPECT_EQ(Get(0, CONTROL_VOLUME), 759);
  EXPECT_EQ(Get(1, CONTROL_VOLUME), 759);
  EXPECT_EQ(Get(2, CONTROL_VOLUME), 700);
  EXPECT_EQ(Get(0, CONTROL_MUTE), 1);
  EXPECT_EQ(Get(1, CONTROL_MUTE), 1);
  EXPECT_TRUE(vorn::win32::RegisteredHotKeys().empty()) << "unregistered at the end";
  EXPECT_TRUE(vorn::win32::TrayIcons().empty()) << "icon removed at the end";
}

TEST_F(TrayTest, AStrayHotKeyIdAndAMissingDeviceAreIgnored) {
  AddCard(0x20, 12, 700);
  HotKeySet set = ActiveSet(0x1, 2);  // a device that is not there
  set.keys[1] = 'U';
  StoreSet(0, &set, sizeof set);
  // A press on the missing device leaves the program running.
  EXPECT_EQ(Run("key u\nrclick 1\nclick \"Exit\"\n"), 0);
  EXPECT_TRUE(ends_.empty()) << ends_[0].second;
  EXPECT_EQ(Get(0, CONTROL_VOLUME), 700);

  // Ids other than the sixteen name no set, even when they decode to one beyond the four.
  CMixer mixer;
  trayvolume::State& p = trayvolume::Program();
  // Program() is one state for the whole process, so it is emptied before it is set up by hand.
  p = trayvolume::State();
  p.mixer = &mixer;
  for (int s = 0; s < 4; ++s) p.sets[s] = ActiveSet(0x1);
  // By the id formula 1418 would be set 4 and 5018 set 40, both outside the array of four, so the
  // id has to be checked before it is used as an index.
  for (WPARAM id : {1418u, 5018u, 1022u, 918u, 2u}) trayvolume::TrayWndProc(nullptr, WM_HOTKEY, id, 0);
  EXPECT_EQ(Get(0, CONTROL_VOLUME), 700);
  // 1318 is set 3, function 0, the maximum key: the level jumps from 700 to 65535.
  trayvolume::TrayWndProc(nullptr, WM_HOTKEY, 1318, 0);
  EXPECT_EQ(Get(0, CONTROL_VOLUME), 65535);
  // The state holds the address of the local mixer, so it is emptied before the mixer goes out of
  // scope.
  p = trayvolume::State();
}

TEST_F(TrayTest, OnlyActiveSetsWithKeysAreRegisteredAndTakenKeysAreSkipped) {
  trayvolume::State& p = trayvolume::Program();
  p = trayvolume::State();
  // No real window is needed; the number only has to serve as a handle that is not null.
  p.window = reinterpret_cast<HWND>(0x1234);
  p.sets[0] = ActiveSet(1);
  p.sets[0].keys[0] = 'A';  // no modifier
  p.sets[0].keys[1] = 0;    // no key: never registered
  p.sets[0].keys[2] = 'C';
  p.sets[0].modifiers[2] = MOD_SHIFT | MOD_CONTROL;
  p.sets[0].keys[3] = 'T';  // taken by another program
  p.sets[1] = p.sets[0];
  p.sets[1].active = 0;
  // 'T' is taken beforehand, so registering the fourth key fails. The others must still be
  // registered and the program must still count as registered.
  vorn::win32::ReserveHotKey(0, 'T');
  trayvolume::RegisterHotKeys();
  auto keys = vorn::win32::RegisteredHotKeys();
  // Two of four keys remain: 1018 for 'A' and 1020 for 'C'. 1019 has no key, 1021 is taken, and
  // set 1 is not active.
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].id, 1018);
  EXPECT_EQ(keys[0].modifiers, 0u);
  EXPECT_EQ(keys[0].vk, static_cast<UINT>('A'));
  EXPECT_EQ(keys[1].id, 1020);
  EXPECT_EQ(keys[1].modifiers, static_cast<UINT>(MOD_SHIFT | MOD_CONTROL));
  EXPECT_TRUE(p.registered);
  trayvolume::UnregisterHotKeys();
  EXPECT_TRUE(vorn::win32::RegisteredHotKeys().empty());
  p = trayvolume::State();
}

TEST_F(TrayTest, ChannelClicksWithShiftAndCtrl) {
  AddCard(0x20, 12, 700);
  // Buttons 1002 to 1017 stand for channels 1 to 16, bits 0 to 15 of the mask. Shift acts on an
  // odd-even pair and Ctrl on all sixteen; the state of the clicked button before the click
  // decides between lighting and clearing.
  struct Case {
    const char* name;
    DWORD before;
    const char* clicks;
    DWORD after;
  } cases[] = {
      {"Shift on an unlit channel 3 lights 3 and 4", 0x0, "hold Shift\nclick 1004\nrelease Shift\n", 0xC},
      {"Shift on a lit channel 4 clears 4 and 3", 0xC, "hold Shift\nclick 1005\nrelease Shift\n", 0x0},
      {"Ctrl on a lit channel clears all", 0x8421, "hold Ctrl\nclick 1002\nrelease Ctrl\n", 0x0},
      {"Ctrl on an unlit channel lights all", 0x1, "hold Ctrl\nclick 1017\nrelease Ctrl\n", 0xFFFF},
      {"a plain click toggles one", 0x1, "click 1002\nclick 1003\n", 0x2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui::Reset();
    ends_.clear();
    HotKeySet set = ActiveSet(c.before);
    StoreSet(0, &set, sizeof set);
    // The mask is checked in the registry after the program has ended, so each case also covers
    // storing the set.
    EXPECT_EQ(Run(std::string("rclick 1\nclick \"Volume Control Settings...\"\n") + c.clicks +
                  "close\nrclick 1\nclick \"Exit\"\n"),
              0);
    EXPECT_TRUE(ends_.empty()) << ends_[0].second;
    EXPECT_EQ(StoredSet(0).channelMask, c.after);
  }
}

TEST_F(TrayTest, TheSettingsDialogSwitchesSetsAndChoosesTheMixer) {
  AddCard(0x20, 12, 700);
  fake_->AddCard(1, {0x33, 1, 3, 0});
  EXPECT_EQ(Run("rclick 1\n"
                "click \"Volume Control Settings...\"\n"
                "click 1100\n"          // set 2 active
                "click 1001\n"          // set 1's mixer: the popup of devices
                "click \"Vorn Card 2\"\n"
                "close\n"
                "rclick 1\n"
                "click \"Exit\"\n"),
            0);
  EXPECT_TRUE(ends_.empty()) << ends_[0].second;
  EXPECT_EQ(StoredSet(1).active, 1);
  // "Vorn Card 2" is the second device, stored as index 1. The click on 1100 changed set 2 alone,
  // which had no stored value and so started from zeros.
  EXPECT_EQ(StoredSet(0).mixerIndex, 1u);
  EXPECT_TRUE(TranscriptHas("\"Vorn Volume Settings\""));
}

TEST_F(TrayTest, TheLearnDialogStoresTheKeyAndItsModifiers) {
  AddCard(0x20, 12, 700);
  HotKeySet set = ActiveSet(0x1);
  set.keys[1] = 'U';
  StoreSet(0, &set, sizeof set);
  // Had "u" stepped the card while learning, the level would have gone 700, 759 and then 714 with
  // Alt+k. The expected 655 is one single step down from 700.
  EXPECT_EQ(Run("rclick 1\n"
                "click \"Volume Control Settings...\"\n"
                "click 1020\n"          // Learn: Vol Dn of set 1
                "key u\n"               // the hot key is off while learning: only learnt
                "key Alt+k\n"
                "snapshot " + ::testing::TempDir() + "learn.snapshot\n"
                "close\n"
                "close\n"
                "key Alt+k\n"           // the new key steps down
                "rclick 1\n"
                "click \"Exit\"\n"),
            0);
  EXPECT_TRUE(ends_.empty()) << ends_[0].second;
  HotKeySet stored = StoredSet(0);
  // The later key replaces the earlier one: "u" is learnt first and then overwritten by Alt+k.
  EXPECT_EQ(stored.keys[2], static_cast<DWORD>('K'));
  EXPECT_EQ(stored.modifiers[2], static_cast<DWORD>(MOD_ALT));
  EXPECT_EQ(stored.keys[1], static_cast<DWORD>('U'));
  EXPECT_EQ(Get(0, CONTROL_VOLUME), 655);
  EXPECT_TRUE(TranscriptHas("\"Learn Key Sequence\""));
}

TEST_F(TrayTest, ADoubleClickStartsTheMixerProgram) {
  AddCard(0x20, 12, 700);
  // The start fails in this machine and brings up a message box, so the script must answer OK
  // before it can go on to the icon's menu.
  EXPECT_EQ(Run("dblclick 1\nanswer OK\nrclick 1\nclick \"Exit\"\n"), 0);
  EXPECT_TRUE(ends_.empty()) << ends_[0].second;
  auto started = vorn::win32::StartedProcesses();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].application, "C:\\Program Files\\Vorn Audio Works\\VornMixer.exe");
  EXPECT_FALSE(started[0].started);
  EXPECT_TRUE(TranscriptHas("\"Unable to start Vorn Mixer!\""));
  EXPECT_TRUE(TranscriptHas("\"CreateProcess FAILED\""));
}

}  // namespace
