// The card options dialog against device nodes of the kernel stand-in and the machine registry,
// driven by UI scripts.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <platform/clock.h>
#include <platform/kernel_host.h>
#include <platform/registry.h>
#include <platform/win32.h>
#include <platform/win32/ui_script.h>
#include <platform/win32/winuser.h>

#include "QMixerOptions.h"

namespace reg = vorn::registry;
namespace vk = vorn::kernel;
namespace ui = vorn::win32::ui;

namespace {

using Values = std::map<std::string, DWORD>;

// Gives each test a reset registry, clock and UI. A test plugs in cards with Plug, seeds their
// values with Store, drives the dialog with Run, and then compares the controls, the message boxes
// and the values left in the registry. The dialog helpers read dialog_, so they must come after
// Run.
class OptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reg::ResetMachine();
    vorn::clock::Reset();
    ui::Reset();
    vorn::win32::SetElevated(true);
    vorn::win32::ResetProcessToken();
    // Without a handler, a script that runs dry ends the process with code 3, as the end-to-end
    // test shows. Here the code and message are kept, and Run returns so that the test can go on.
    ui::SetEndHandler([this](int code, const std::string& message) { ends_.push_back({code, message}); });
  }
  void TearDown() override {
    // The handler holds a pointer to this fixture, so it must go before the fixture does.
    ui::SetEndHandler(nullptr);
    ui::Reset();
    for (PDEVICE_OBJECT pdo : pdos_) vk::RemoveDevice(pdo);
    vorn::win32::SetElevated(true);
    reg::ResetMachine();
  }
  // Plugs in a device with the hardware id; returns its instance id.
  std::u16string Plug(const std::string& hardwareId, ULONG slot = 0, bool unplug = false) {
    vk::PhysicalDeviceDesc desc;
    // The counter makes the instance id unique, so one hardware id can be plugged in again and
    // still get a node of its own.
    desc.instanceId = reg::FromUtf8(hardwareId + "\\4&0&" + std::to_string(next_));
    // The device number sits in the high word and counts from 1: the first card gets 0x00010000,
    // which the dialog lists as device 1, function 0.
    desc.address = static_cast<ULONG>(next_ + 1) << 16;
    desc.uiNumber = slot;
    ++next_;
    PDEVICE_OBJECT pdo = nullptr;
    EXPECT_EQ(vk::CreatePhysicalDevice(desc, &pdo), STATUS_SUCCESS);
    // Removing the device leaves its node in the registry, which is how a card that is installed
    // but absent looks. It stays out of pdos_, so it is not removed twice.
    if (unplug) vk::RemoveDevice(pdo);
    else pdos_.push_back(pdo);
    return desc.instanceId;
  }
  // Removes every device and its node, as a fresh machine has none.
  void ForgetDevices() {
    for (PDEVICE_OBJECT pdo : pdos_) vk::RemoveDevice(pdo);
    pdos_.clear();
    reg::KeyId pci;
    if (reg::Machine().OpenKey(reg::kRoot, u"\\REGISTRY\\MACHINE\\SYSTEM\\ControlSet001\\Enum\\PCI", &pci) ==
        reg::Status::Ok) {
      // Removed devices keep their nodes, and the dialog would still list them; deleting the PCI
      // branch clears these too.
      reg::Machine().DeleteTree(pci);
    }
  }
  // Returns the key of the card's Settings, or 0 when it does not exist and create is false.
  reg::KeyId SettingsKey(const std::u16string& instance, bool create) {
    reg::KeyId k = 0;
    std::u16string path = reg::layout::DeviceParametersKey(instance) + u"\\Settings";
    if (create) {
      reg::CreateResult r;
      reg::Machine().CreateKey(reg::kRoot, path, &r);
      k = r.key;
    } else if (reg::Machine().OpenKey(reg::kRoot, path, &k) != reg::Status::Ok) {
      k = 0;
    }
    return k;
  }
  void Store(const std::u16string& instance, const Values& values) {
    // Returning early keeps the Settings key from being created, so a row with no values really
    // tests a card without the key.
    if (values.empty()) return;
    reg::KeyId k = SettingsKey(instance, true);
    for (auto& [name, v] : values) reg::Machine().SetDword(k, reg::FromUtf8(name), v);
  }
  // The Settings values as stored; "(no key)" marks a missing sub-key.
  Values Stored(const std::u16string& instance) {
    reg::KeyId k = SettingsKey(instance, false);
    // The marker tells a missing key from one that exists but holds no values.
    if (!k) return {{"(no key)", 0}};
    Values out;
    reg::Value v;
    for (uint32_t i = 0; reg::Machine().EnumValue(k, i, &v) == reg::Status::Ok; ++i) {
      DWORD d = 0;
      // A value that is not four bytes long shows up as 0.
      if (v.data.size() == 4) memcpy(&d, v.data.data(), 4);
      out[reg::ToUtf8(v.name)] = d;
    }
    return out;
  }
  // Runs the program with the script; a script that does not close the dialog ends the run with
  // the dialog still there, so a test can look at it (dialog()).
  int Run(const std::string& script) {
    ui::SetScript("options.script", script);
    int code = qmixeroptions::Run(nullptr);
    // Taken after the program has returned; with a script that ran dry this is the dialog left
    // open.
    dialog_ = GetActiveWindow();
    return code;
  }
  std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    HWND list = GetDlgItem(dialog_, 1000);
    LRESULT n = SendMessageA(list, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; ++i) {
      char text[300] = {};
      SendMessageA(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(text));
      lines.push_back(text);
    }
    return lines;
  }
  std::string Text(int id) {
    char text[64] = {};
    GetDlgItemTextA(dialog_, id, text, sizeof text);
    return text;
  }
  std::vector<std::string> Boxes() {
    std::vector<std::string> boxes;
    for (const std::string& line : ui::Transcript()) {
      if (line.rfind("messagebox ", 0) == 0) boxes.push_back(line);
    }
    return boxes;
  }

  // Declared first, so it is set up before the other members and destroyed after them.
  reg::ScopedTestRoot root_;
  // The devices still plugged in, which TearDown and ForgetDevices have to remove.
  std::vector<PDEVICE_OBJECT> pdos_;
  // Not reset by ForgetDevices, so later cards in the same test get new ids and addresses.
  int next_ = 0;
  HWND dialog_ = nullptr;
  // One entry for each time the end handler was called: the exit code and the message.
  std::vector<std::pair<int, std::string>> ends_;
};

TEST_F(OptionsTest, ListsTheMakersCardsWithModelLocationAndSlot) {
  Plug("PCI\\VEN_5652&DEV_0028", 3);
  Plug("PCI\\VEN_5652&DEV_0020", 0);
  Plug("PCI\\VEN_1234&DEV_0028", 4);     // another vendor
  Plug("PCI\\VEN_5652&DEV_0000", 5);     // device id 0
  Plug("PCI\\VEN_5652&DEV_12", 6);       // too short to carry a device id
  Plug("PCI\\VEN_5652&SUB_0028", 7);     // no "&DEV_" where the device id goes
  Plug("PCI\\VEN_5652&DEV_00G8", 8);     // not hexadecimal
  Plug("pci\\ven_5652&dev_0034", 9, true);  // installed, not plugged in this run
  // An empty script runs dry as soon as the dialog waits for input, so Run gives -1 and leaves the
  // dialog open to be looked at.
  EXPECT_EQ(Run(""), -1);
  ASSERT_EQ(ends_.size(), 1u);
  EXPECT_EQ(ends_[0].first, 3);
  // In the order of the device nodes' names.
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         "Unknown! at (PCI bus 0, device 2, function 0)",
                         "Vorn Digrae at (PCI bus 0, device 1, function 0) in PCI Slot 3",
                         "Vorn Dezu2 at (PCI bus 0, device 8, function 0) in PCI Slot 9",
                     }));
  // Centred on the desktop and topmost.
  RECT r;
  GetWindowRect(dialog_, &r);
  // Each half is rounded by itself, which matters for odd sizes: a width of 401 gives 640 - 200 =
  // 440, while (1280 - 401) / 2 would give 439.
  EXPECT_EQ(r.left, 1280 / 2 - (r.right - r.left) / 2);
  EXPECT_EQ(r.top, 1024 / 2 - (r.bottom - r.top) / 2);
  EXPECT_TRUE(GetWindowLongPtrA(dialog_, GWL_EXSTYLE) & WS_EX_TOPMOST);
  EXPECT_NE(GetClassLongPtrA(dialog_, GCLP_HICON), 0u);
  std::vector<std::string> t = ui::Transcript();
  ASSERT_FALSE(t.empty());
  EXPECT_EQ(t[0].rfind("window \"Vorn Driver Options\"", 0), 0u) << t[0];
}

// Each row plugs in one card with given stored values, runs a script and checks what is shown. It
// then compares the whole Settings key, so a write that was not asked for fails the row as well.
TEST_F(OptionsTest, ShowingAndChangingACardsOptions) {
  // stored is what the registry holds before the run. topology, midi and shown are the expected
  // states of controls 1001, 1002 and 1003, and after is the expected Settings key.
  struct Row {
    const char* name;
    const char* device;
    Values stored;
    const char* script;
    bool topology, midi;
    const char* shown;
    Values after;
  };
  // What Stored returns for a missing key: merely showing a card must not create it.
  const Values none{{"(no key)", 0}};
  // The wave count runs from 1 to a limit: 8 without DeviceCount, 4 when DeviceCount is 8, while
  // 24 lets a stored 12 stand. Typed 20 becomes 8; typed 0 or "abc" becomes 1. A stored value over
  // the limit is corrected in the registry too, but a default is only shown: DeviceCount 8 alone
  // shows 4 and stores no NumWaveDevices. Without a stored MIDI value, 0020 shows it on and 0028
  // off.
  const Row rows[] = {
      {"no Settings, first generation", "0020", {}, "", true, true, "8", none},
      {"no Settings, later card", "0028", {}, "", true, false, "8", none},
      {"stored 12 is corrected", "0028", {{"NumWaveDevices", 12}}, "", true, false, "8", {{"NumWaveDevices", 8}}},
      {"stored values shown", "0021", {{"Topology", 0}, {"MIDI", 0}, {"NumWaveDevices", 3}}, "", false, false, "3",
       {{"Topology", 0}, {"MIDI", 0}, {"NumWaveDevices", 3}}},
      {"typed 20", "0028", {}, "type 1003 \"20\"", true, false, "8", {{"NumWaveDevices", 8}}},
      {"typed a non-number", "0028", {}, "type 1003 \"abc\"", true, false, "1", {{"NumWaveDevices", 1}}},
      {"typed 0", "0028", {}, "type 1003 \"0\"", true, false, "1", {{"NumWaveDevices", 1}}},
      {"typed 8 is kept", "0028", {}, "type 1003 \"8\"", true, false, "8", {{"NumWaveDevices", 8}}},
      {"first Topology click", "0028", {}, "click 1001", false, false, "8", {{"Topology", 0}}},
      {"MIDI click", "0028", {}, "click 1002", true, true, "8", {{"MIDI", 1}}},
      {"DeviceCount 8", "0028", {{"DeviceCount", 8}}, "", true, false, "4", {{"DeviceCount", 8}}},
      {"DeviceCount 24", "0028", {{"DeviceCount", 24}, {"NumWaveDevices", 12}}, "", true, false, "12",
       {{"DeviceCount", 24}, {"NumWaveDevices", 12}}},
      {"up-down down", "0028", {}, "click 1009 down", true, false, "7", {{"NumWaveDevices", 7}}},
      {"up-down up at the top", "0028", {}, "click 1009 up", true, false, "8", none},
      {"arrow keys on the edit", "0028", {}, "type 1003 \"5\"\nkey Up", true, false, "6", {{"NumWaveDevices", 6}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ui::Reset();
    ends_.clear();
    // The previous row's card would otherwise stay in the list, and the dialog could show that one
    // instead.
    ForgetDevices();
    std::u16string card = Plug(std::string("PCI\\VEN_5652&DEV_") + row.device, 1);
    Store(card, row.stored);
    Run(row.script);
    ASSERT_EQ(ends_.size(), 1u);
    EXPECT_EQ(ends_[0].first, 3) << ends_[0].second;
    EXPECT_EQ(IsDlgButtonChecked(dialog_, 1001) == BST_CHECKED, row.topology);
    EXPECT_EQ(IsDlgButtonChecked(dialog_, 1002) == BST_CHECKED, row.midi);
    EXPECT_EQ(Text(1003), row.shown);
    Values after = row.after;
    EXPECT_EQ(Stored(card), after);
    EXPECT_TRUE(Boxes().empty());
    // The channel mode is never shown.
    for (int id : {1004, 1005, 1006, 1007}) EXPECT_FALSE(IsWindowVisible(GetDlgItem(dialog_, id)));
  }
}

TEST_F(OptionsTest, DeviceCountEightChecksTheHiddenSixteenRadioAndLimitsTheEdit) {
  std::u16string card = Plug("PCI\\VEN_5652&DEV_0028", 1);
  Store(card, {{"DeviceCount", 8}});
  // The limit is 4 here, so the typed 7 must come out as 4 in the edit, and in the registry as
  // well.
  Run("type 1003 \"7\"");
  EXPECT_EQ(IsDlgButtonChecked(dialog_, 1005), static_cast<UINT>(BST_CHECKED));
  int lo = 0, hi = 0;
  // The up-down control writes its limits through the two pointers.
  SendDlgItemMessageA(dialog_, 1009, UDM_GETRANGE32, reinterpret_cast<WPARAM>(&lo), reinterpret_cast<LPARAM>(&hi));
  EXPECT_EQ(lo, 1);
  EXPECT_EQ(hi, 4);
  EXPECT_EQ(Text(1003), "4");
  EXPECT_EQ(Stored(card), (Values{{"DeviceCount", 8}, {"NumWaveDevices", 4}}));
}

TEST_F(OptionsTest, SelectingAnotherCardShowsAndWritesItsOwnOptions) {
  std::u16string a = Plug("PCI\\VEN_5652&DEV_0020", 1);
  std::u16string b = Plug("PCI\\VEN_5652&DEV_0033", 2);
  Store(b, {{"Topology", 0}, {"NumWaveDevices", 5}});
  // Row 0 is card a and row 1 is card b, by node name. The click turns b's stored Topology from 0
  // to 1 and the typed 2 replaces its 5. Going back to a must write nothing there: a still has no
  // Settings key afterwards.
  Run("select 1000 1\nclick 1001\ntype 1003 \"2\"\nselect 1000 0\n");
  EXPECT_EQ(Stored(b), (Values{{"Topology", 1}, {"NumWaveDevices", 2}}));
  EXPECT_EQ(Stored(a), (Values{{"(no key)", 0}}));
  EXPECT_EQ(IsDlgButtonChecked(dialog_, 1002), static_cast<UINT>(BST_CHECKED));  // card a, first generation
  EXPECT_EQ(Text(1003), "8");
}

TEST_F(OptionsTest, TheFirst256CardsAreListedAndUsable) {
  std::vector<std::u16string> cards;
  for (int i = 0; i < 257; ++i) {
    // The ids run from 0100 to 0200. The card at index 255 has id 01FF and is the last one listed;
    // the one at index 256 has id 0200 and must be left out and untouched.
    char id[40];
    snprintf(id, sizeof id, "PCI\\VEN_5652&DEV_%04X", 0x100 + i);
    cards.push_back(Plug(id, 0));
  }
  Run("select 1000 255\nclick 1001\n");
  EXPECT_EQ(Lines().size(), 256u);
  // Enumeration follows the node names, which sort as the ids do here.
  EXPECT_EQ(Stored(cards[255]), (Values{{"Topology", 0}}));
  EXPECT_EQ(Stored(cards[256]), (Values{{"(no key)", 0}}));
}

TEST_F(OptionsTest, ADeviceKeyThatCannotBeOpenedShowsNothingAndReportsWrites) {
  struct Row {
    const char* name;
    bool deleteKey;
    bool elevated;
  };
  // In the first case the card's parameters key is gone altogether; in the second it is there and
  // can be read, but not written without elevation.
  for (const Row& row : {Row{"key gone", true, true}, Row{"not elevated", false, false}}) {
    SCOPED_TRACE(row.name);
    ui::Reset();
    ends_.clear();
    ForgetDevices();
    std::u16string card = Plug("PCI\\VEN_5652&DEV_0028", 1);
    // Stored as off, so that a box checked by the click differs from the registry and a write that
    // got through would be seen.
    Store(card, {{"Topology", 0}});
    if (row.deleteKey) {
      reg::KeyId k;
      ASSERT_EQ(reg::Machine().OpenKey(reg::kRoot, reg::layout::DeviceParametersKey(card), &k), reg::Status::Ok);
      reg::Machine().DeleteTree(k);
    }
    vorn::win32::SetElevated(row.elevated);
    // Only the two clicks are followed by an answer: the typed 3 fails to be stored as well, but
    // brings up no message box.
    Run("type 1003 \"3\"\nclick 1001\nanswer OK\nclick 1002\nanswer OK\n");
    vorn::win32::SetElevated(true);
    EXPECT_EQ(Boxes(), (std::vector<std::string>{
                           "messagebox \"OnBnClickedTopologyDriver: SetupDiOpenDevRegKey Failed!\" caption \"Error\" "
                           "style 0x00000030",
                           "messagebox \"OnBnClickedMIDIDriver: SetupDiOpenDevRegKey Failed!\" caption \"Error\" "
                           "style 0x00000030"}));
    if (row.deleteKey) {
      EXPECT_EQ(Stored(card), (Values{{"(no key)", 0}}));
      // The box starts unchecked because no options could be read, and the click checks it.
      EXPECT_EQ(IsDlgButtonChecked(dialog_, 1001), static_cast<UINT>(BST_CHECKED));  // clicked; nothing was shown
    } else {
      EXPECT_EQ(Stored(card), (Values{{"Topology", 0}}));  // shown (read) but not written
      // The stored 0 was shown as unchecked; the click changed the box but not the registry.
      EXPECT_EQ(IsDlgButtonChecked(dialog_, 1001), static_cast<UINT>(BST_CHECKED));
    }
    ASSERT_EQ(ends_.size(), 1u);
    EXPECT_EQ(ends_[0].first, 3);
  }
}

TEST_F(OptionsTest, NoCardsLeavesOnlyCloseAndRestart) {
  // With no card selected, neither the click nor the typed number may bring up an error.
  Run("click 1001\ntype 1003 \"4\"\n");
  EXPECT_TRUE(Lines().empty());
  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(ends_.size(), 1u);
}

TEST_F(OptionsTest, CloseButtonEscapeAndSystemCloseEndWithZero) {
  Plug("PCI\\VEN_5652&DEV_0028", 1);
  // Control 2 is the Close button, and Enter closes the dialog even after a click on a checkbox.
  // The end handler stays silent in all four cases, because the dialog is gone before the script
  // runs dry.
  for (const char* script : {"click 2", "key Escape", "close", "click 1001\nkey Enter"}) {
    ui::Reset();
    ends_.clear();
    EXPECT_EQ(Run(script), 0) << script;
    EXPECT_TRUE(ends_.empty()) << script;
    EXPECT_EQ(ui::Transcript().back(), "closed \"Vorn Driver Options\"");
  }
}

TEST_F(OptionsTest, RestartWindowsAsksForARestartUnderTheShutdownPrivilege) {
  Plug("PCI\\VEN_5652&DEV_0028", 1);
  vorn::win32::SetPrivilegeHeld(u"SeShutdownPrivilege", false);
  // The refused restart leaves the dialog usable, so the second click can still close it with code
  // 0.
  EXPECT_EQ(Run("click 1008\nclick 2\n"), 0);
  EXPECT_TRUE(vorn::win32::RecordedShutdowns().empty());
  EXPECT_TRUE(Boxes().empty());  // not reported

  vorn::win32::SetPrivilegeHeld(u"SeShutdownPrivilege", true);
  ui::Reset();
  EXPECT_EQ(Run("click \"Restart Windows\"\nclick 2\n"), 0);
  auto recorded = vorn::win32::RecordedShutdowns();
  // Exactly one entry also confirms that the first run, without the privilege, added none.
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_TRUE(recorded[0].reboot);
  EXPECT_FALSE(recorded[0].forceAppsClosed);
  EXPECT_EQ(recorded[0].timeout, 0u);
  // The privilege is held but must be switched off again after the request, and the token handle
  // closed.
  EXPECT_FALSE(vorn::win32::PrivilegeEnabled(u"SeShutdownPrivilege"));
  EXPECT_EQ(vorn::win32::OpenTokenHandles(), 0);
}

TEST(OptionsIds, DeviceIdsFromHardwareIds) {
  // Letter case does not matter and text may follow the four digits, but fewer digits or another
  // separator give 0. The same 0 comes back for a real device id of 0000, so callers cannot tell
  // the two apart.
  const std::pair<const char*, uint16_t> rows[] = {
      {"PCI\\VEN_5652&DEV_0028", 0x28},
      {"pci\\ven_5652&dev_002a&SUBSYS_00000000", 0x2A},
      {"PCI\\VEN_5652&DEV_0000", 0},
      {"PCI\\VEN_5652&DEV_28", 0},
      {"PCI\\VEN_5652", 0},
      {"PCI\\VEN_5652XDEV_0028", 0},
      {"PCI\\VEN_1234&DEV_0028", 0},
      {"", 0},
  };
  for (auto& [id, expected] : rows) EXPECT_EQ(qmixeroptions::DeviceIdFromHardwareId(id), expected) << id;
  EXPECT_STREQ(qmixeroptions::ModelName(0x34), "Vorn Dezu2");
  // A card can be listed without having a name: 0020 is a valid device id, yet the table has no
  // entry for it.
  EXPECT_STREQ(qmixeroptions::ModelName(0x20), "Unknown!");
  EXPECT_STREQ(qmixeroptions::ModelName(0x6032), "Vestra(n)-USB");
}

}  // namespace
