// End to end: the package installed by vornsetup into a machine with three cards, removed by
// DrvRemover run from its installed place, and the restart that takes the uninstaller itself.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <platform/registry.h>

#include "child_process.h"
#include "host_process.h"

namespace fs = std::filesystem;
namespace reg = vorn::registry;

namespace {

using vorn::hostlink::test::ChildProcess;
using vorn::hostlink::test::TempDir;

// The output is read to its end before the wait, so a child with much to print is not left blocked
// on a full pipe.
std::string Devices() {
  ChildProcess ctl({VORNCTL, "devices"});
  std::string out = ctl.ReadAll();
  ctl.Wait();
  return out;
}

// A line longer than 20 characters with '-' as its fifth loses its first 20, the time stamp, so
// tests can compare bare messages; other lines stay whole.
std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line.size() > 20 && line[4] == '-' ? line.substr(20) : line);
  return lines;
}

// Whole lines are compared, so "GetNumberOfDevices" does not also count "GetNumberOfDevices
// Complete 3".
int Count(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

// The maker's cards' nodes under Enum\PCI (their instance keys).
std::vector<std::string> MakersNodes() {
  // Setup, host and remover change the registry from their own processes, so the reset comes
  // before each look at it.
  reg::ResetMachine();
  std::vector<std::string> nodes;
  reg::KeyId pci;
  // If the PCI key cannot be opened the list is empty, the same answer as when no card has a node.
  if (reg::Machine().OpenKey(reg::kRoot, u"\\REGISTRY\\MACHINE\\SYSTEM\\ControlSet001\\Enum\\PCI", &pci) != reg::Status::Ok) {
    return nodes;
  }
  std::u16string name;
  for (uint32_t i = 0; reg::Machine().EnumKey(pci, i, &name) == reg::Status::Ok; ++i) {
    // With position 0, rfind can match only at the start of the name, so this is a case-sensitive
    // prefix test on the vendor id.
    if (reg::ToUtf8(name).rfind("VEN_5652", 0) != 0) continue;
    reg::KeyId device;
    std::u16string instance;
    reg::Machine().OpenKey(pci, name, &device);
    // Two cards of one model would share a device key and differ by instance, so nodes are counted
    // at this level.
    for (uint32_t j = 0; reg::Machine().EnumKey(device, j, &instance) == reg::Status::Ok; ++j) {
      nodes.push_back(reg::ToUtf8(name + u"\\" + instance));
    }
  }
  return nodes;
}

// Any status but Ok counts as absent.
bool KeyExists(const std::u16string& path) {
  reg::ResetMachine();
  reg::KeyId k;
  return reg::Machine().OpenKey(reg::kRoot, path, &k) == reg::Status::Ok;
}

// Runs the installed remover with its dialog driven by the script, and returns its exit code, or
// -1 if it did not exit normally.
int RunRemover(const std::string& root, const std::string& script) {
  std::string scriptFile = root + "/remover.script";
  // The temporary stream closes at the end of this statement, so the script is fully on disk
  // before the remover starts.
  std::ofstream(scriptFile) << script;
  setenv("VORN_UI_SCRIPT", scriptFile.c_str(), 1);
  ChildProcess remover({root + "/C/Program Files/Vorn Audio Works/DrvRemover.exe"});
  int status = remover.Wait();
  // Cleared so that programs started later do not inherit this script.
  unsetenv("VORN_UI_SCRIPT");
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(DrvRemoverEndToEnd, InstallUninstallAndTheRestartTakesTheUninstallerToo) {
  TempDir root;
  // Set before the first child starts, because setup, remover and the device listing inherit it
  // and must all work on the same machine root.
  setenv("VORN_ROOT", root.path().c_str(), 1);
  const std::string company = root.path() + "/C/Program Files/Vorn Audio Works/";
  const std::string programs = root.path() + "/C/ProgramData/Microsoft/Windows/Start Menu/Programs/";
  const std::u16string uninstallKey =
      u"\\REGISTRY\\MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VornWDM";
  // Ends in three zeros; adding a digit completes a four-digit driver key, so "2" gives "\0002".
  const std::u16string classKey =
      u"\\REGISTRY\\MACHINE\\SYSTEM\\ControlSet001\\Control\\Class\\{4d36e96c-e325-11ce-bfc1-08002be10318}\\000";

  {
    ChildProcess setup({VORNSETUP, "--program", std::string("DrvRemover.exe=") + DRVREMOVER});
    std::string out = setup.ReadAll();
    int status = setup.Wait();
    // Fatal, since every later check depends on a completed installation.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  }
  for (const char* f : {"DrvRemover.exe", "VornMixer.exe", "QKBH32.Dll", "V2 Driver/VornWDM.Inf", "V2 Driver/VornV264.sys"}) {
    EXPECT_TRUE(fs::exists(company + f)) << f;
  }
  EXPECT_TRUE(fs::exists(programs + "Vorn Audio Works/Uninstall Vorn Driver.lnk"));
  EXPECT_TRUE(fs::exists(programs + "Startup/Vorn Tray Volume.lnk"));
  EXPECT_TRUE(fs::exists(root.path() + "/C/Windows/System32/Drivers/VornV264.sys"));
  EXPECT_TRUE(KeyExists(uninstallKey));

  // The host starts after the installation and stays up through both remover runs, so the restart
  // asked for in the second is seen on this same object.
  vornhost::test::HostProcess host;
  ASSERT_TRUE(host.Start(root.path(), {"--card", "Pentra-A", "--card", "Digrae", "--card", "Dezu2"}));
  EXPECT_EQ(MakersNodes().size(), 3u);
  for (const char* n : {"0", "1", "2"}) EXPECT_TRUE(KeyExists(classKey + reg::FromUtf8(n))) << n;

  // Uninstall, then leave without restarting: everything but the running uninstaller is gone.
  EXPECT_EQ(RunRemover(root.path(), "click \"Uninstall\"\nclose\n"), 0);
  EXPECT_EQ(MakersNodes(), std::vector<std::string>{});
  for (const char* n : {"0", "1", "2"}) EXPECT_FALSE(KeyExists(classKey + reg::FromUtf8(n))) << n;
  // Removed cards are still listed, with their state changed, so the test looks for "removed" and
  // not for missing lines.
  std::string devices = Devices();
  EXPECT_NE(devices.find("card 0 Pentra-A (0x0020): removed"), std::string::npos) << devices;
  EXPECT_NE(devices.find("card 2 Dezu2 (0x0034): removed"), std::string::npos) << devices;
  EXPECT_EQ(devices.find("PxMixer"), std::string::npos) << devices;
  EXPECT_FALSE(KeyExists(uninstallKey));
  EXPECT_FALSE(fs::exists(programs + "Vorn Audio Works"));
  EXPECT_FALSE(fs::exists(programs + "Startup/Vorn Tray Volume.lnk"));
  for (const char* f : {"VornMixer.exe", "QKBH32.Dll", "V2 Driver"}) EXPECT_FALSE(fs::exists(company + f)) << f;
  EXPECT_FALSE(fs::exists(root.path() + "/C/Windows/System32/Drivers/VornV264.sys"));
  EXPECT_FALSE(fs::exists(root.path() + "/C/Windows/SysWOW64/VornWDM.dll"));
  EXPECT_TRUE(fs::exists(company + "DrvRemover.exe"));  // running: it goes at the next start

  std::vector<std::string> log = Lines(company + "DrvSetup.log");
  for (const char* step : {"OnUninstall", "CopyFiles", "UninstallApps", "UninstallDriverDevices", "GetNumberOfDevices",
                           "GetNumberOfDevices Complete 3", "RemoveV2DriverFiles", "RemoveInstallerFiles",
                           "OnUninstall Complete"}) {
    EXPECT_EQ(Count(log, step), 1) << step;
  }
  std::string all;
  for (const std::string& l : log) all += l + "\n";
  EXPECT_EQ(Count(log, "Pentra-A at (PCI bus 1, device 0, function 0) in PCI Slot 1"), 1) << all;
  // The running program cannot be deleted yet, so this one error is expected; it does not contain
  // "FAILED" and so passes the loop below.
  EXPECT_EQ(Count(log, "SPFILENOTIFY_DELETEERROR:  to C:\\Program Files\\Vorn Audio Works\\DrvRemover.exe"), 1);
  EXPECT_EQ(Count(log, "C:\\Windows\\System32\\Drivers\\VornV264.sys Installed. Version 2.1.0.0"), 1);
  for (const std::string& line : log) EXPECT_EQ(line.find("FAILED"), std::string::npos) << line;

  // Run again, press Uninstall (nothing is left to remove) and Restart: the machine restarts and
  // carries out the uninstaller's own deletion.
  EXPECT_EQ(RunRemover(root.path(), "click \"Uninstall\"\nclick \"Restart\"\nclose\n"), 0);
  std::string line;
  // Skips whatever the host prints before it is ready again. An empty line also ends the loop, and
  // the assertion after it then fails the test.
  do {
    line = host.ReadLine();
  } while (!line.empty() && line != "ready");
  ASSERT_EQ(line, "ready");
  // Checked only after "ready", because the deletion is carried out during the restart.
  EXPECT_FALSE(fs::exists(company + "DrvRemover.exe"));
  EXPECT_TRUE(fs::exists(company + "DrvSetup.log"));
  log = Lines(company + "DrvSetup.log");
  // The first run logged 3 and was closed without restarting, so one match here and one below can
  // come only from the second run, even if the log still holds the first run's lines.
  EXPECT_EQ(Count(log, "GetNumberOfDevices Complete 0"), 1);
  EXPECT_EQ(Count(log, "Restarting Windows..."), 1);
  EXPECT_EQ(host.Stop(), 0);
}

}  // namespace
