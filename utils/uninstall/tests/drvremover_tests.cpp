// The uninstaller in one process: start-up branches, closing programs by window title, the
// carried files' expansion and its failures, the folder rules, and a whole removal against
// device nodes of the kernel stand-in, driven by UI scripts.
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/wait.h>

#include <memory>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <platform/clock.h>
#include <platform/kernel_host.h>
#include <platform/registry.h>
#include <platform/win32.h>
#include <platform/win32/ui_script.h>
#include <platform/win32/winuser.h>

#include "DrvRemover.h"
#include "child_process.h"

namespace fs = std::filesystem;
namespace reg = vorn::registry;
namespace vk = vorn::kernel;
namespace ui = vorn::win32::ui;

namespace {

// These two are host paths relative to the test root, with forward slashes and a closing slash, so
// a file name can be appended directly. kDriver is the driver folder again in Windows form, as the
// log lines and message boxes spell it.
const char kCompany[] = "C/Program Files/Vorn Audio Works/";
const char kDriverFolder[] = "C/Program Files/Vorn Audio Works/V2 Driver/";
const std::string kDriver = "C:\\Program Files\\Vorn Audio Works\\V2 Driver\\";

// A transcript's message box line.
std::string Box(const std::string& text, const std::string& caption, unsigned style) {
  std::string out = "messagebox \"";
  // Escaping keeps a box whose text has several lines on one transcript line. A line feed becomes
  // a backslash and an n, and each backslash of a path is doubled, so expected texts are passed in
  // unescaped.
  auto escape = [](const std::string& s) {
    std::string e;
    for (char c : s) {
      if (c == '\n') e += "\\n";
      else if (c == '\r') e += "\\r";
      else if (c == '"') e += "\\\"";
      else if (c == '\\') e += "\\\\";
      else e += c;
    }
    return e;
  };
  char tail[32];
  // The tail opens with the quote that closes the caption. MB_ICONWARNING, for example, gives
  // style 0x00000030; with eight digits the tail needs 19 bytes including its null, well within
  // 32.
  snprintf(tail, sizeof tail, "\" style 0x%08X", style);
  return out + escape(text) + "\" caption \"" + escape(caption) + tail;
}

// GetTempPathA ends its result with a backslash, so callers append a file name without adding a
// separator.
std::string TempFolder() {
  char temp[MAX_PATH];
  GetTempPathA(sizeof temp, temp);
  return temp;
}

// Runs the uninstaller inside the test process against a simulated machine. The machine's state is
// set through free functions and outlasts a fixture object, so SetUp establishes a known state and
// TearDown puts it back for the next test. Tests arrange files, devices and faults, call Run with
// a UI script, then inspect the log, the transcript, the dialog and the disk.
class DrvRemoverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reg::ResetMachine();
    vorn::clock::Reset();
    ui::Reset();
    vorn::win32::SetElevated(true);
    vorn::win32::ResetProcessToken();
    vorn::win32::SetPrivilegeHeld(u"SeLoadDriverPrivilege", true);
    vorn::win32::ResetSystemInfo();
    vorn::win32::ResetFileFaults();
    vorn::win32::ResetResourceFaults();
    // Log() reads DrvSetup.log from the same folder as this program path, which is one level above
    // the driver folder that a complete removal deletes.
    drvremover::SetProgramPath("C:\\Program Files\\Vorn Audio Works\\DrvRemover.exe");
    // 100 is the dialog that opens normally; the start-up test passes another number to make its
    // creation fail.
    drvremover::SetDialogResource(100);
    drvremover::SetCloseTimeout(5000);
    fs::create_directories(Host(kCompany));
    // Records each end the script engine reports. Tests that leave the dialog open expect one
    // entry, which shows that the script ran dry there instead of the program closing itself.
    ui::SetEndHandler([this](int code, const std::string& message) { ends_.push_back({code, message}); });
  }
  void TearDown() override {
    // The handler captures this, so it has to be detached before the fixture is destroyed.
    ui::SetEndHandler(nullptr);
    ui::Reset();
    // Covers every node that Plug created, including cards whose registry keys the run has already
    // removed.
    for (PDEVICE_OBJECT pdo : pdos_) vk::RemoveDevice(pdo);
    vorn::win32::ResetSystemInfo();
    vorn::win32::ResetFileFaults();
    vorn::win32::ResetResourceFaults();
    vorn::win32::SetElevated(true);
    reg::ResetMachine();
  }
  std::string Host(const std::string& rest) { return root_.Path() + "/" + rest; }
  void Touch(const std::string& rest) {
    // An ofstream creates a file but not its folders, so the parents have to exist first.
    fs::create_directories(fs::path(Host(rest)).parent_path());
    std::ofstream(Host(rest)) << "x";
  }
  // Adds a device node and returns its instance id. The counter next_ makes both id and address
  // unique: the first call gives an id ending in 4&0&0 and address 0x00010000, which the log shows
  // as device 1, function 0. The counter keeps rising within a test, so table rows can plug in the
  // same hardware id again.
  std::u16string Plug(const std::string& hardwareId, ULONG slot) {
    vk::PhysicalDeviceDesc desc;
    desc.instanceId = reg::FromUtf8(hardwareId + "\\4&0&" + std::to_string(next_));
    desc.address = static_cast<ULONG>(next_ + 1) << 16;
    desc.uiNumber = slot;
    ++next_;
    PDEVICE_OBJECT pdo = nullptr;
    EXPECT_EQ(vk::CreatePhysicalDevice(desc, &pdo), STATUS_SUCCESS);
    pdos_.push_back(pdo);
    return desc.instanceId;
  }
  bool KeyExists(const std::u16string& path) {
    reg::KeyId k;
    return reg::Machine().OpenKey(reg::kRoot, path, &k) == reg::Status::Ok;
  }
  int Run(const std::string& script) {
    // The script has to be in place before the program starts, because Run does not return until
    // the dialog is finished or the script has run dry.
    ui::SetScript("drvremover.script", script);
    return drvremover::Run(nullptr);
  }
  // The log's messages without their time stamps.
  std::vector<std::string> Log() {
    // A line longer than 20 characters with a dash at index 4 is taken as stamped and loses its
    // first 20 characters. Others, such as later lines of a message with line breaks, stay whole.
    // A log that does not exist gives an empty list.
    std::ifstream in(Host(std::string(kCompany) + "DrvSetup.log"));
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(line.size() > 20 && line[4] == '-' ? line.substr(20) : line);
    return lines;
  }
  bool Logged(const std::string& message) {
    std::vector<std::string> log = Log();
    // Compares whole lines, so a message that merely begins with the given text does not count.
    return std::find(log.begin(), log.end(), message) != log.end();
  }
  std::vector<std::string> Boxes() {
    std::vector<std::string> boxes;
    for (const std::string& line : ui::Transcript()) {
      if (line.rfind("messagebox ", 0) == 0) boxes.push_back(line);
    }
    return boxes;
  }
  std::string Text(int id) {
    // The zeroed buffer makes a control that cannot be found read as an empty string. The text is
    // taken from the active window after Run has returned, so the dialog must still be open.
    char text[512] = {};
    GetDlgItemTextA(GetActiveWindow(), id, text, sizeof text);
    return text;
  }
  // A control that does not exist counts as hidden, and one inside a hidden dialog does too,
  // because IsWindowVisible also looks at the parents.
  bool Shown(int id) { return IsWindowVisible(GetDlgItem(GetActiveWindow(), id)); }

  reg::ScopedTestRoot root_;
  std::vector<PDEVICE_OBJECT> pdos_;
  int next_ = 0;
  std::vector<std::pair<int, std::string>> ends_;
};

// Each row breaks one start-up condition and expects one message box, one matching log line, the
// usual closing lines and exit code 0.
TEST_F(DrvRemoverTest, StartUpBranchesThatEndTheProgram) {
  struct Row {
    const char* name;
    std::function<void()> arrange;
    const char* logged;
    std::string box;
  } rows[] = {
      {"not an administrator", [] { vorn::win32::SetPrivilegeHeld(u"SeLoadDriverPrivilege", false); },
       "IsAdminstrator FALSE!",
       Box("You must have Adminstrator privileges to run this program!\n\nPlease relaunch this application using "
           "\"Run as administrator\".",
           "No Administrator Privileges", MB_ICONERROR)},
      {"version unreadable", [] { vorn::win32::SetVersionFailure(ERROR_INVALID_FUNCTION); }, "GetVersionEx FAILED!",
       Box("GetVersionEx Failed!", "Error", MB_ICONWARNING)},
      {"not an NT system", [] { vorn::win32::SetPlatformId(VER_PLATFORM_WIN32_WINDOWS); },
       "VER_PLATFORM_WIN32_WINDOWS FAILED!", Box("This program does not support Windows 95/98/ME", "Error", MB_ICONERROR)},
      {"dialog not created", [] { drvremover::SetDialogResource(4242); }, "CreateDialog FAILED!",
       Box("Unable to display main dialog!", "Error", MB_OK)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // SetUp runs once for the whole table, so every row clears the log and resets the machine
    // itself; otherwise lines and failures of the previous row would show up in this one.
    fs::remove(Host(std::string(kCompany) + "DrvSetup.log"));
    ui::Reset();
    vorn::win32::ResetSystemInfo();
    vorn::win32::SetPrivilegeHeld(u"SeLoadDriverPrivilege", true);
    vorn::win32::ResetProcessToken();
    drvremover::SetDialogResource(100);
    // Comes after the resets, which would otherwise undo the condition being arranged.
    row.arrange();
    EXPECT_EQ(Run("answer OK\n"), 0);
    EXPECT_EQ(Boxes(), std::vector<std::string>{row.box});
    std::vector<std::string> log = Log();
    // Guards the indexing below, which reads the first line and the last two.
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log[0].rfind("Vorn Driver Uninstall Built: ", 0), 0u) << log[0];
    EXPECT_NE(log[0].find(" Version 2.1.0.0"), std::string::npos) << log[0];
    EXPECT_TRUE(Logged(row.logged));
    EXPECT_EQ(log[log.size() - 2], "Exiting");
    EXPECT_EQ(log.back(), std::string(77, '*'));
  }
  // What a run that gets going reports before its dialog.
  EXPECT_TRUE(Logged("VER_PLATFORM_WIN32_NT 10.0 Build 19045 "));
  // These checks read the log of the last row. Its only failure is the creation of the dialog, so
  // the system report before that point is complete.
  EXPECT_TRUE(Logged("m_bWindows10 TRUE"));
  // Model, level and sizes depend on the machine running the test, so only the fixed parts of the
  // lines are compared.
  bool processor = false, memory = false;
  for (const std::string& l : Log()) {
    processor |= l.rfind("Processor: ", 0) == 0 && l.find(" AMD64 Level ") != std::string::npos;
    memory |= l.rfind("Memory: Phys ", 0) == 0;
  }
  EXPECT_TRUE(processor);
  EXPECT_TRUE(memory);
}

// Another program with one top-level window (user32_peer); a hung one takes no messages.
struct Peer {
  Peer(const std::string& title, bool hung)
      : process(hung ? std::vector<std::string>{USER32_PEER, title, "hung"} : std::vector<std::string>{USER32_PEER, title}) {
    // Waits until the peer has reported its window, so the window exists once the constructor
    // returns. The handle is a decimal number after a six-character label.
    std::string line = process.ReadLine();
    window = reinterpret_cast<HWND>(static_cast<uintptr_t>(std::stoull(line.substr(6))));
  }
  vorn::hostlink::test::ChildProcess process;
  HWND window = nullptr;
};

TEST_F(DrvRemoverTest, ClosesTheWindowsWhoseTitlesBeginWithThePrefix) {
  drvremover::SetCloseTimeout(3000);  // the bound; generous for a loaded machine
  struct Row {
    const char* title;
    bool hung, closed;
  } rows[] = {
      {"Vorn Mixer", false, true},
      {"Other Program", false, false},
      {"vorn mixer (lower case)", false, false},  // the prefix is compared with its case
      {"Vorn Mixer hung", true, false},            // left, not waited for without end
      {"Vorn Mixer - Scene 2", false, true},
      {"Vorn Mix", false, false},                  // shorter than the prefix
  };
  std::vector<std::unique_ptr<Peer>> peers;
  // All six windows are open before the single call, so it has to pass over the hung one and the
  // strangers and still close both matching windows.
  for (const Row& row : rows) peers.push_back(std::make_unique<Peer>(row.title, row.hung));
  drvremover::CloseWindowsByTitle("Vorn Mixer");
  for (size_t i = 0; i < peers.size(); ++i) {
    SCOPED_TRACE(rows[i].title);
    if (rows[i].closed) {
      // Wait blocks until the peer exits, so a window that was wrongly left open would hold the
      // test here.
      int status = peers[i]->process.Wait();
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 5);  // its window was destroyed
    } else {
      EXPECT_TRUE(IsWindow(peers[i]->window));
      // WM_CLOSE is only queued, and a hung peer never takes it from the queue, so its input is
      // closed as well.
      PostMessageA(peers[i]->window, WM_CLOSE, 0, 0);
      peers[i]->process.CloseInput();
    }
  }
  // 000005b4 is 1460, ERROR_TIMEOUT. The hung window gives the only log line; windows that closed
  // or did not match are not logged.
  EXPECT_EQ(Log(), std::vector<std::string>{"CloseWindowsByTitle: \"Vorn Mixer hung\" did not close [000005b4]"});
}

TEST_F(DrvRemoverTest, TheCompanyFolderFollowsProgramFilesDirOrTheWindowsDrive) {
  struct Row {
    const char* name;
    const char* programFilesDir;  // null: no value
    const char* systemRoot;       // null: as it is
    const char* driverFolder;     // host path under the root
  } rows[] = {
      {"value set", "E:\\Apps", nullptr, "E/Apps/Vorn Audio Works/V2 Driver"},
      {"value with a trailing backslash", "F:\\Apps\\", nullptr, "F/Apps/Vorn Audio Works/V2 Driver"},
      {"no value, Windows on D:", nullptr, "D:\\Windows", "D/Program Files/Vorn Audio Works/V2 Driver"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ui::Reset();
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion", 0, nullptr, 0,
                              KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    if (row.programFilesDir) {
      // The size of a REG_SZ value includes the terminating null, hence the added one.
      RegSetValueExA(key, "ProgramFilesDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(row.programFilesDir),
                     static_cast<DWORD>(strlen(row.programFilesDir) + 1));
    } else {
      // The previous row left its own ProgramFilesDir behind, and the fallback to the Windows
      // drive is reached only when the value is absent.
      RegDeleteValueA(key, "ProgramFilesDir");
    }
    RegCloseKey(key);
    if (row.systemRoot) {
      ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0, nullptr, 0,
                                KEY_SET_VALUE, nullptr, &key, nullptr),
                ERROR_SUCCESS);
      RegSetValueExA(key, "SystemRoot", 0, REG_SZ, reinterpret_cast<const BYTE*>(row.systemRoot),
                     static_cast<DWORD>(strlen(row.systemRoot) + 1));
      RegCloseKey(key);
    }
    Run("");  // the dialog's initialisation fixes the folders; the script runs dry at once
    // A drive letter is a top-level folder under the test root, so E:\Apps is found at E/Apps. The
    // empty script presses nothing, so the folder must come from the initialisation alone.
    EXPECT_TRUE(fs::is_directory(Host(row.driverFolder)));
  }
}

// The package as the setup program leaves it, with cards in the machine.
class InstalledTest : public DrvRemoverTest {
 protected:
  // The base class has to run first, since it resets the machine these files are placed on. The
  // files hold a single character, because the tests look only at whether they exist.
  void SetUp() override {
    DrvRemoverTest::SetUp();
    for (const char* f : kDriverFiles) Touch(f);
    for (const char* f : {"VornMixer.exe", "VornV264.sys", "VornWDM.Inf", "DrvNotes.html"}) {
      Touch(std::string(kDriverFolder) + f);
    }
  }
  void ExpectDriverFilesGone() {
    for (const char* f : kDriverFiles) EXPECT_FALSE(fs::exists(Host(f))) << f;
  }
  // Files under the temporary folder whose names end in '$' (compressed copies).
  std::vector<std::string> CompressedCopies() {
    std::vector<std::string> found;
    // The recursive iterator throws on a folder that is absent, so no user folder simply means no
    // copies.
    if (!fs::exists(Host("C/Users"))) return found;
    for (const auto& e : fs::recursive_directory_iterator(Host("C/Users"))) {
      if (e.path().string().back() == '$') found.push_back(e.path().string());
    }
    return found;
  }
  // SysWOW64 holds the 32-bit DLL on 64-bit Windows and System32 the native one, so the removal
  // has to reach both. SetUp and the final check share this list.
  static constexpr const char* kDriverFiles[] = {"C/Windows/SysWOW64/VornWDM.dll", "C/Windows/System32/VornV264.Dll",
                                                 "C/Windows/System32/Drivers/VornV264.sys"};
};

TEST_F(InstalledTest, UninstallRemovesEveryCardAndTheFilesThenRestartRestartsOnly) {
  std::vector<std::u16string> cards;
  // More of the maker's cards than a list of 32 holds: all of them go.
  for (int i = 0; i < 34; ++i) cards.push_back(Plug(i % 2 ? "PCI\\VEN_5652&DEV_0028" : "PCI\\VEN_5652&DEV_0020", i + 1));
  // Lower case shows that the vendor match ignores case. Slot 0 leaves the slot out of the log
  // line, unlike slot 1 of the first card.
  cards.push_back(Plug("pci\\ven_5652&dev_001A", 0));  // an id the table does not have
  // Has a device number of the maker's cards under another vendor, so it must survive and stay out
  // of the count.
  std::u16string other = Plug("PCI\\VEN_1234&DEV_0020", 5);
  EXPECT_EQ(Run("click \"Uninstall\"\nclick \"Restart\"\n"), 0);
  ASSERT_EQ(ends_.size(), 1u);  // ran dry on the done page, after the restart was asked for

  EXPECT_TRUE(Shown(1010));
  EXPECT_FALSE(Shown(1009));
  EXPECT_FALSE(Shown(1001));
  // Control 2 is IDCANCEL: once the removal is done there is nothing left to cancel.
  EXPECT_FALSE(Shown(2));
  EXPECT_EQ(Text(1006), "Restart");
  EXPECT_EQ(Text(1010), "The driver removal is complete.\n\nPlease restart your computer.");
  for (const std::u16string& id : cards) EXPECT_FALSE(KeyExists(reg::layout::DeviceInstanceKey(id)));
  EXPECT_TRUE(KeyExists(reg::layout::DeviceInstanceKey(other)));
  ExpectDriverFilesGone();
  EXPECT_FALSE(fs::exists(Host(kDriverFolder)));
  EXPECT_EQ(CompressedCopies(), std::vector<std::string>{});

  std::vector<std::string> log = Log();
  // Gives the index of the first line equal to the text, or log.size() if there is none. A missing
  // left-hand line therefore fails its comparison, and the final comparison with end proves that
  // the restart line itself is present.
  auto at = [&](const std::string& line) { return std::find(log.begin(), log.end(), line) - log.begin(); };
  const long end = static_cast<long>(log.size());
  EXPECT_LT(at("Is64Bit TRUE"), at("OnUninstall"));
  EXPECT_LT(at("CopyFiles"), at("Writing VORNAPPS.CAT to " + kDriver + "VornApps.cat"));
  EXPECT_LT(at("Writing VORNAPPS.INF to " + kDriver + "VornApps.Inf"), at("Writing VORNWDM.INF to " + kDriver + "VornWDM.Inf"));
  EXPECT_LT(at("UninstallApps"), at("UninstallDriverDevices"));
  EXPECT_LT(at("Pentra-A at (PCI bus 0, device 1, function 0) in PCI Slot 1"), at("GetNumberOfDevices Complete 35"));
  // The 35 are the 34 cards from the loop plus the one with the unknown id. That one was plugged
  // in last of them and so has device number 35.
  EXPECT_LT(at("Unknown! at (PCI bus 0, device 35, function 0)"), at("GetNumberOfDevices Complete 35"));
  EXPECT_EQ(at("GetNumberOfDevices Complete 35") + 1, at("RemoveV2DriverFiles"));
  EXPECT_LT(at("Removed C:\\Windows\\System32\\Drivers\\VornV264.sys"), at("RemoveInstallerFiles"));
  // The files have to go first, because a folder can be removed only when it is empty.
  EXPECT_LT(at("Removed " + kDriver + "VornMixer.exe"), at("Removed Directory " + kDriver));
  EXPECT_LT(at("Removed Directory " + kDriver), at("OnUninstall Complete"));
  EXPECT_LT(at("OnUninstall Complete"), at("Restarting Windows..."));
  EXPECT_LT(at("Restarting Windows..."), end);
  EXPECT_EQ(std::count(log.begin(), log.end(), "CopyFiles"), 1);  // the restart repeats nothing
  for (const std::string& l : log) EXPECT_EQ(l.find("DIFX64"), std::string::npos) << l;  // carried, never written

  auto shutdown = vorn::win32::PendingShutdown();
  // Stops here if no restart was requested, since the lines below dereference the optional.
  ASSERT_TRUE(shutdown.has_value());
  EXPECT_TRUE(shutdown->reboot);
  EXPECT_EQ(shutdown->timeout, 0u);
  EXPECT_FALSE(shutdown->forceAppsClosed);
  EXPECT_FALSE(vorn::win32::PrivilegeEnabled(SE_SHUTDOWN_NAME));  // given back after the request
}

TEST_F(InstalledTest, AStepThatFailsIsNamedOnTheDonePage) {
  // The application catalog cannot be deleted: it stays, and so does its folder.
  vorn::win32::InjectFileFault(vorn::win32::FileOp::Delete, "\\VornApps.cat", ERROR_ACCESS_DENIED);
  EXPECT_EQ(Run("click \"Uninstall\"\n"), 0);
  EXPECT_EQ(ends_.size(), 1u);  // ran dry on the done page
  EXPECT_EQ(Text(1010), "Some items could not be removed.\n\nPlease see the log file "
                        "C:\\Program Files\\Vorn Audio Works\\DrvSetup.log, then restart your computer.");
  EXPECT_TRUE(Logged("Some items could not be removed"));
  EXPECT_TRUE(Logged("OnUninstall Complete"));
  EXPECT_FALSE(Logged("Removed Directory " + kDriver));
  // One failed deletion does not stop the rest: the driver files are still removed.
  ExpectDriverFilesGone();
  // The expanded file carries the package's time stamp in all three times.
  SYSTEMTIME st{2024, 6, 0, 1, 12, 0, 0, 0};
  // The file can be examined only because its deletion failed above. The stamp is noon local time,
  // while file times are kept in UTC, hence the conversion before comparing.
  FILETIME local, stamp;
  SystemTimeToFileTime(&st, &local);
  LocalFileTimeToFileTime(&local, &stamp);
  HANDLE h = CreateFileA((kDriver + "VornApps.cat").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  FILETIME times[3];
  ASSERT_TRUE(GetFileTime(h, &times[0], &times[1], &times[2]));
  CloseHandle(h);
  // In order: creation, last access and last write.
  for (const FILETIME& t : times) {
    EXPECT_EQ(t.dwHighDateTime, stamp.dwHighDateTime);
    EXPECT_EQ(t.dwLowDateTime, stamp.dwLowDateTime);
  }
}

// Each row makes one step of the expansion fail on the first press, then presses again without the
// fault. The first press must stop before anything is removed, and the second must run to the done
// page.
TEST_F(InstalledTest, EachCopyFailureShowsItsBoxAndASecondPressStartsAgain) {
  // The compressed copy has the carried file's name with its last letter replaced by a dollar
  // sign, so VORNAPPS.INF becomes VORNAPPS.IN$.
  const std::string copy = TempFolder() + "VORNAPPS.IN$";
  const std::string target = kDriver + "VornApps.Inf";
  // The general box that follows a specific one. 00003b02 is 15106, ERROR_RESOURCE_ENUM_USER_STOP:
  // the failing file ended the enumeration, and that is the error the enumeration then reports.
  const std::string stopped = Box("Setup was unable to copy the files needed to install the driver.",
                                  "EnumResourceNames Failed! [00003b02]", MB_ICONWARNING);
  struct Row {
    const char* name;
    std::function<void()> inject;
    std::string logged;
    // Boxes in the order shown: the failing step, then the general one. The last row has just the
    // general box with 00000714, which is 1812, since the enumeration itself fails before any file
    // is handled.
    std::vector<std::string> boxes;
  } rows[] = {
      {"compressed copy not created",
       [] { vorn::win32::InjectFileFault(vorn::win32::FileOp::Create, "VORNAPPS.IN$", ERROR_ACCESS_DENIED); },
       "Source: CreateFile Failure! [00000005] " + copy,
       {Box("Unable to create compressed file '" + copy + "'!", "Create File Failure! [00000005]", MB_ICONWARNING), stopped}},
      {"compressed copy not written",
       [] { vorn::win32::InjectFileFault(vorn::win32::FileOp::Write, "VORNAPPS.IN$", ERROR_DISK_FULL); },
       "WriteFile Failure! [00000070] " + copy,
       {Box("Unable to write compressed file '" + copy + "'!", "Write File Failure! [00000070]", MB_ICONWARNING), stopped}},
      {"compressed copy not opened",
       [] { vorn::win32::InjectFileFault(vorn::win32::FileOp::Create, "VORNAPPS.IN$", ERROR_SHARING_VIOLATION, 1, 1); },
       "Source: LZOpenFile Failure! [00000020] " + copy,
       {Box("Unable to open source file '" + copy + "'!", "File Open Failure! [00000020]", MB_ICONWARNING), stopped}},
      {"target not opened",
       [] { vorn::win32::InjectFileFault(vorn::win32::FileOp::Create, "\\VornApps.Inf", ERROR_ACCESS_DENIED); },
       "Destination: LZOpenFile Failure! [00000005] " + target,
       {Box("Unable to open destination file '" + target + "'!\n\nAccess is denied.\r\n", "File Open Failure! [00000005]",
            MB_ICONWARNING),
        stopped}},
      {"resource not found",
       [] { vorn::win32::InjectResourceFault(vorn::win32::ResourceStep::Find, "VORNAPPS.CAT", ERROR_RESOURCE_NAME_NOT_FOUND); },
       "FindResource FAILED!", {Box("Cannot Find Resource", "VORNAPPS.CAT", MB_ICONWARNING), stopped}},
      {"resource not loaded",
       [] { vorn::win32::InjectResourceFault(vorn::win32::ResourceStep::Load, "", ERROR_NOT_ENOUGH_MEMORY); },
       "LoadResource FAILED!", {Box("Cannot Load Resource", "Error", MB_ICONWARNING), stopped}},
      {"resource not locked",
       [] { vorn::win32::InjectResourceFault(vorn::win32::ResourceStep::Lock, "", ERROR_NOT_ENOUGH_MEMORY); },
       "LockResource FAILED!", {Box("Cannot Lock Resource", "Error", MB_ICONWARNING), stopped}},
      {"enumeration failed",
       [] { vorn::win32::InjectResourceFault(vorn::win32::ResourceStep::Enumerate, "", ERROR_RESOURCE_DATA_NOT_FOUND); },
       "CopyFiles",
       {Box("Setup was unable to copy the files needed to install the driver.", "EnumResourceNames Failed! [00000714]",
            MB_ICONWARNING)}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ui::Reset();
    // The vector would otherwise grow from row to row. ui::Reset leaves the end handler attached,
    // so each row still adds its own entry.
    ends_.clear();
    fs::remove(Host(std::string(kCompany) + "DrvSetup.log"));
    // The second press of the previous row removed the driver folder, so it is made again with a
    // file to delete.
    Touch(std::string(kDriverFolder) + "VornMixer.exe");
    row.inject();
    std::string script = "click \"Uninstall\"\n";
    // One answer for each expected box, so the next click reaches the dialog only after the boxes
    // are gone.
    for (size_t i = 0; i < row.boxes.size(); ++i) script += "answer OK\n";
    script += "click \"Uninstall\"\n";  // the second press, with the fault gone
    EXPECT_EQ(Run(script), 0);
    EXPECT_EQ(ends_.size(), 1u);  // ran dry on the done page
    EXPECT_EQ(Boxes(), row.boxes);
    EXPECT_TRUE(Logged(row.logged));
    std::vector<std::string> log = Log();
    // Two presses were logged but the removal began once. The count takes whole lines, so
    // "OnUninstall Complete" is not included.
    EXPECT_EQ(std::count(log.begin(), log.end(), "OnUninstall"), 2);
    EXPECT_EQ(std::count(log.begin(), log.end(), "UninstallApps"), 1);
    EXPECT_TRUE(Logged("OnUninstall Complete"));
    EXPECT_EQ(Text(1006), "Restart");
    // Neither the failed press nor the complete one may leave a compressed copy in the temporary
    // folder.
    EXPECT_EQ(CompressedCopies(), std::vector<std::string>{});
  }
}

TEST_F(InstalledTest, ADamagedCarriedFileGivesTheExpansionBoxWithTheLzError) {
  static std::vector<uint8_t> damaged;
  HRSRC found = FindResourceA(nullptr, "VORNAPPS.INF", RT_RCDATA);
  auto* bytes = static_cast<const uint8_t*>(LockResource(LoadResource(nullptr, found)));
  // The first half keeps the header, so the file still opens and the failure comes during
  // expansion. The -3 in the box is LZERROR_READ.
  damaged.assign(bytes, bytes + SizeofResource(nullptr, found) / 2);  // cut short
  vorn::win32::ReplaceResourceForTest("VORNAPPS.INF", damaged.data(), damaged.size());
  EXPECT_EQ(Run("click \"Uninstall\"\nanswer OK\nanswer OK\nclick \"Cancel\"\n"), 0);
  // Restored before the checks, so that later tests expand the whole file again.
  vorn::win32::ReplaceResourceForTest("VORNAPPS.INF", bytes, SizeofResource(nullptr, found));
  const std::string target = kDriver + "VornApps.Inf";
  EXPECT_EQ(Boxes(), (std::vector<std::string>{
                         Box("Unable to expand file '" + target + "'!", "File Copy Failure! [-3]", MB_ICONWARNING),
                         Box("Setup was unable to copy the files needed to install the driver.",
                             "EnumResourceNames Failed! [00003b02]", MB_ICONWARNING),
                     }));
  EXPECT_TRUE(Logged("LZCopy Failure! [-3] " + target));
  EXPECT_TRUE(Logged("User Pressed CANCEL"));
  EXPECT_FALSE(Logged("UninstallApps"));  // nothing was removed
  EXPECT_TRUE(fs::exists(Host(std::string(kDriverFolder) + "VornMixer.exe")));
}

TEST_F(InstalledTest, AnApplicationInfThatDoesNotOpenIsLoggedAndTheRunGoesOn) {
  // Static storage lets the lambdas in the table use this without capturing it.
  static std::vector<uint8_t> broken;
  std::string text = "[Version]\r\nSignature=\"$Windows NT$\"\r\n[DefaultUninstall\r\n";
  // The compressed format stores the last letter of the original name, which the dollar sign
  // replaces; for an INF that is F.
  broken = vorn::win32::CompressSzdd(std::vector<uint8_t>(text.begin(), text.end()), 'F');
  HRSRC found = FindResourceA(nullptr, "VORNAPPS.INF", RT_RCDATA);
  const auto* good = static_cast<const unsigned char*>(LockResource(LoadResource(nullptr, found)));
  // Taken before any replacement, so the original bytes and size can be put back after each run.
  const DWORD goodSize = SizeofResource(nullptr, found);
  struct Row {
    const char* name;
    std::function<void()> arrange;
    std::string logged;
  } rows[] = {
      {"not readable",
       [] { vorn::win32::InjectFileFault(vorn::win32::FileOp::Create, "\\VornApps.Inf", ERROR_ACCESS_DENIED, 1, 2); },
       "SetupOpenInfFile Failed! 00000005 0 " + kDriver + "VornApps.Inf"},
      {"a section name left open",
       [] { vorn::win32::ReplaceResourceForTest("VORNAPPS.INF", broken.data(), broken.size()); },
       "SetupOpenInfFile Failed! e0000001 3 " + kDriver + "VornApps.Inf"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ui::Reset();
    fs::remove(Host(std::string(kCompany) + "DrvSetup.log"));
    // A new card for each row, because the previous run removed the last one.
    std::u16string card = Plug("PCI\\VEN_5652&DEV_0033", 1);
    row.arrange();
    EXPECT_EQ(Run("click \"Uninstall\"\n"), 0);
    vorn::win32::ReplaceResourceForTest("VORNAPPS.INF", good, goodSize);
    EXPECT_TRUE(Logged(row.logged));
    std::vector<std::string> log = Log();
    bool runInf = false;
    // Only the start of this line is compared; what follows the prefix is left open.
    for (const std::string& l : log) runInf |= l.rfind("RunInf FAILED! ", 0) == 0;
    EXPECT_TRUE(runInf);
    EXPECT_FALSE(KeyExists(reg::layout::DeviceInstanceKey(card)));  // the run went on
    EXPECT_TRUE(Logged("OnUninstall Complete"));
    // The run finishes, but the INF that did not open still counts as a failed step on the done
    // page.
    EXPECT_EQ(Text(1010).rfind("Some items could not be removed.", 0), 0u) << Text(1010);
  }
}

}  // namespace
