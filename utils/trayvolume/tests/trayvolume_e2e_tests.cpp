// End to end: VornTrayVolume against the machine. A scripted hot key steps a Pentra-A's output
// volume, read back with vornctl; another program ends the tray program with WM_CLOSE.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <platform/registry.h>
#include <platform/win32/winreg.h>
#include <platform/win32/winuser.h>

#include "TrayVolume.h"
#include "child_process.h"
#include "host_process.h"

namespace {

using vorn::hostlink::test::ChildProcess;
using vorn::hostlink::test::TempDir;

// The output is read to its end before the wait, so a child that fills the pipe is not stuck
// writing while the test waits for it to exit.
std::string Output(const std::vector<std::string>& argv) {
  ChildProcess p(argv);
  std::string out = p.ReadAll();
  p.Wait();
  return out;
}

class TrayEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VORN_ROOT", root_.path().c_str(), 1);
    vorn::registry::ResetMachine();
    // The maker's mixer package is installed: its library is in the system folder.
    std::string system = root_.path() + "/C/Windows/System32";
    ASSERT_EQ(std::system(("mkdir -p '" + system + "'").c_str()), 0);
    // An empty file is enough for the setup here. The stream is a temporary, so the file is closed
    // again by the end of the statement.
    std::ofstream(system + "/VornWDM.Dll") << "";
    ASSERT_TRUE(host_.Start(root_.path(), {"--card", "Pentra-A"}));
  }
  void TearDown() override {
    EXPECT_EQ(host_.Stop(), 0);
    unsetenv("VORN_UI_SCRIPT");
    vorn::registry::ResetMachine();
  }
  void StoreSet(const trayvolume::HotKeySet& set) {
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Vorn\\TrayVolume", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key, "Set 1", 0, REG_BINARY, reinterpret_cast<const BYTE*>(&set), sizeof set);
    RegCloseKey(key);
  }
  std::string Get(const char* line, const char* control) {
    return Output({VORNCTL, "get", "0", line, "LINE_NO_SOURCE", control, "0"});
  }

  // Declared before host_, so it is destroyed after it and the folder outlasts the host that was
  // started on it.
  TempDir root_;
  vornhost::test::HostProcess host_;
};

TEST_F(TrayEndToEnd, AScriptedHotKeyStepsTheCardsVolume) {
  trayvolume::HotKeySet set{};
  set.active = 1;
  set.channelMask = 0x3;
  // Index 2 of the set is the step down and index 3 the mute, as the checks after the run show.
  set.keys[2] = 'D';
  set.modifiers[2] = 2;  // Ctrl
  set.keys[3] = 'M';
  set.modifiers[3] = 2;
  StoreSet(set);
  ASSERT_EQ(Get("LINE_OUT_1", "CONTROL_VOLUME"), "65535\n");

  std::string script = root_.path() + "/tray.script";
  std::ofstream(script) << "key Ctrl+d\nkey Ctrl+d\nkey Ctrl+m\nrclick 1\nclick \"Exit\"\n";
  setenv("VORN_UI_SCRIPT", script.c_str(), 1);
  ChildProcess tray({TRAYVOLUME});
  int status = tray.Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Two presses from 65535, entry 139 of the volume table, lead to entry 137, which is 61633. Mask
  // 0x3 selects the first two outputs, so the third keeps its level.
  EXPECT_EQ(Get("LINE_OUT_1", "CONTROL_VOLUME"), "61633\n");
  EXPECT_EQ(Get("LINE_OUT_2", "CONTROL_VOLUME"), "61633\n");
  EXPECT_EQ(Get("LINE_OUT_3", "CONTROL_VOLUME"), "65535\n");
  EXPECT_EQ(Get("LINE_OUT_1", "CONTROL_MUTE"), "1\n");
}

TEST_F(TrayEndToEnd, WmCloseFromAnotherProgramEndsIt) {
  // Without a script nothing clicks "Exit", so the program stays up until the message below
  // arrives.
  unsetenv("VORN_UI_SCRIPT");
  ChildProcess tray({TRAYVOLUME});
  HWND found = nullptr;
  // The window appears some time after the process starts, so the list is searched up to 1000
  // times with 10 ms between tries, about ten seconds.
  for (int i = 0; i < 1000 && !found; ++i) {
    EnumWindows(
        [](HWND h, LPARAM out) -> BOOL {
          char title[64] = {};
          GetWindowTextA(h, title, sizeof title);
          if (std::string(title) != "VornTrayVolume.exe") return TRUE;
          *reinterpret_cast<HWND*>(out) = h;
          // FALSE ends the enumeration at the first match; the TRUE above passes on to the next
          // window.
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&found));
    if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(found, nullptr) << "the tray program's window is not in the machine's list";
  EXPECT_TRUE(PostMessageW(found, WM_CLOSE, 0, 0));
  int status = tray.Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
