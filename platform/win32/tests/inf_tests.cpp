// The INF engine: reading INFs (errors with their lines), and installing and uninstalling a
// section's files, registry entries and start-menu items, with the queue callback's say.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <platform/registry.h>
#include <platform/win32.h>

namespace fs = std::filesystem;
namespace reg = vorn::registry;

namespace {

// Runs a sample INF through the Setup API on a scratch machine root and checks the files, registry
// values and shortcuts that result. SetUp writes the INF and its source files to C:\Media, Run
// opens the INF, carries out one section and closes it, and Listen, the queue callback, appends
// each notification to the caller's vector of Heard. Value reads the registry back as text.
// DefaultUninstall undoes DefaultInstall, so the uninstall test runs them in that order, while
// further tests write small broken INFs and check the error and its line.
const char kInf[] = R"([Version]
Signature = "$Windows NT$"   ; an application INF
Class = Media

[DestinationDirs]
AppFiles = 16422, %VWK%
DefaultDestDir = 11

[DefaultInstall]
CopyFiles = AppFiles, @Extra.dll
AddReg = Uninst
ProfileItems = PI.Group, PI.App, PI.Tray

[DefaultUninstall]
DelFiles = AppFiles
DelReg = UninstDel
ProfileItems = PI.AppDel, PI.TrayDel, PI.GroupDel

[AppFiles]
App.exe
Tool.exe,ToolSource.exe

[Uninst]
HKLM, %UNINST%\Vorn, DisplayName, , "%VWK% ""Driver"""
HKLM, %UNINST%\Vorn, UninstallString, 0, "%16422%\%VWK%\App.exe"
HKLM, %UNINST%\Vorn, NoModify, 0x10001, 1
HKLM, %UNINST%\Vorn\Sub, , 0x10
HKCU, Software\Vorn, Paths, 0x10000, "a", "b"

[UninstDel]
HKLM, %UNINST%\Vorn

[PI.Group]
Name = %VWK%
Flags = 4

[PI.App]
Name = App
SubDir = %VWK%
CmdLine = 16422, %VWK%, App.exe
IconPath = %11%\shell32.dll
IconIndex = 131

[PI.Tray]
Name = "Tray"
SubDir = Startup
CmdLine = 16422, %VWK%, Tool.exe

[PI.AppDel]
Name = App
SubDir = %VWK%
Flags = 2

[PI.TrayDel]
Name = Tray
SubDir = Startup
Flags = 2

[PI.GroupDel]
Name = %VWK%
Flags = 6

[Strings]
VWK = "Vorn Audio Works"
UNINST = "SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall"
)";

// One notification of the file queue. The paths stay empty for codes that do not concern a single
// file.
struct Heard {
  UINT code;
  std::string target, source;
};

UINT Listen(PVOID context, UINT code, UINT_PTR p1, UINT_PTR) {
  auto* heard = static_cast<std::vector<Heard>*>(context);
  Heard h{code, "", ""};
  // The first parameter points to a FILEPATHS_A only for these codes; reading it as one for
  // another code would follow an unrelated value. Either path may be null and is then kept as an
  // empty string.
  if (code == SPFILENOTIFY_STARTCOPY || code == SPFILENOTIFY_ENDCOPY || code == SPFILENOTIFY_COPYERROR ||
      code == SPFILENOTIFY_STARTDELETE || code == SPFILENOTIFY_ENDDELETE || code == SPFILENOTIFY_DELETEERROR) {
    auto* paths = reinterpret_cast<FILEPATHS_A*>(p1);
    h.target = paths->Target ? paths->Target : "";
    h.source = paths->Source ? paths->Source : "";
  }
  heard->push_back(h);
  // A file that fails is skipped, so the queue goes on with the next one and the section can still
  // succeed.
  return code == SPFILENOTIFY_DELETEERROR || code == SPFILENOTIFY_COPYERROR ? FILEOP_SKIP : FILEOP_DOIT;
}

class Inf : public ::testing::Test {
 protected:
  void SetUp() override {
    vorn::win32::SetElevated(true);
    fs::create_directories(Host("C/Media"));
    Write("C/Media/app.inf", kInf);
    for (const char* f : {"App.exe", "ToolSource.exe", "Extra.dll"}) Write(std::string("C/Media/") + f, f);
  }
  std::string Host(const std::string& rest) { return root_.Path() + "/" + rest; }
  void Write(const std::string& rest, const std::string& text) {
    fs::create_directories(fs::path(Host(rest)).parent_path());
    std::ofstream(Host(rest), std::ios::binary) << text;
  }
  BOOL Run(const char* section, std::vector<Heard>* heard, const char* inf = "C:\\Media\\app.inf") {
    UINT line = 0;
    HINF h = SetupOpenInfFileA(inf, nullptr, INF_STYLE_WIN4, &line);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    BOOL ok = SetupInstallFromInfSectionA(nullptr, h, section, SPINST_ALL, HKEY_CURRENT_USER, "C:\\Media",
                                          SP_COPY_SOURCE_ABSOLUTE, Listen, heard, nullptr, nullptr);
    // Kept across SetupCloseInfFile, which may change the last error, so that callers of Run can
    // read the install's own error.
    DWORD error = GetLastError();
    SetupCloseInfFile(h);
    SetLastError(error);
    return ok;
  }
  // Gives registry data as text that a test can compare. "(no key)" and "(no value)" tell the two
  // kinds of absence apart, and DWORDs come out in decimal. In a multi-string each NUL becomes a
  // bar: a and b are stored as a, NUL, b, NUL, NUL and come out as "a|b||".
  std::string Value(HKEY root, const char* key, const char* name) {
    HKEY k;
    if (RegOpenKeyExA(root, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return "(no key)";
    char data[256] = {};
    DWORD type = 0, size = sizeof data;
    LONG s = RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<LPBYTE>(data), &size);
    RegCloseKey(k);
    if (s != ERROR_SUCCESS) return "(no value)";
    if (type == REG_DWORD) return std::to_string(*reinterpret_cast<DWORD*>(data));
    if (type == REG_MULTI_SZ) {
      std::string out(data, size);
      for (char& c : out) c = c ? c : '|';
      return out;
    }
    return data;
  }
  reg::ScopedTestRoot root_;
};

const char kPrograms[] = "C/ProgramData/Microsoft/Windows/Start Menu/Programs";
const char kUninst[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Vorn";

TEST_F(Inf, InstallCopiesWritesTheRegistryAndMakesStartMenuItems) {
  std::vector<Heard> heard;
  ASSERT_TRUE(Run("DefaultInstall", &heard)) << std::hex << GetLastError();
  // Directory id 16422 resolves to C:\Program Files here, and %VWK% supplies the folder below it.
  const std::string programs = Host("C/Program Files/Vorn Audio Works/");
  EXPECT_TRUE(fs::exists(programs + "App.exe"));
  EXPECT_TRUE(fs::exists(programs + "Tool.exe"));
  // @Extra.dll names a single file and no section, so no entry of its own in DestinationDirs can
  // apply to it.
  EXPECT_TRUE(fs::exists(Host("C/Windows/System32/Extra.dll")));  // DefaultDestDir 11
  std::vector<std::string> copies;
  for (const Heard& h : heard) {
    if (h.code == SPFILENOTIFY_STARTCOPY) copies.push_back(h.source + " -> " + h.target);
  }
  // Copies follow the order of the INF. In "Tool.exe,ToolSource.exe" the target name comes first,
  // so ToolSource.exe arrives as Tool.exe.
  EXPECT_EQ(copies, (std::vector<std::string>{
                        "C:\\Media\\App.exe -> C:\\Program Files\\Vorn Audio Works\\App.exe",
                        "C:\\Media\\ToolSource.exe -> C:\\Program Files\\Vorn Audio Works\\Tool.exe",
                        "C:\\Media\\Extra.dll -> C:\\Windows\\System32\\Extra.dll",
                    }));
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(heard.front().code, static_cast<UINT>(SPFILENOTIFY_STARTQUEUE));
  EXPECT_EQ(heard.back().code, static_cast<UINT>(SPFILENOTIFY_ENDQUEUE));

  // Inside a quoted field a doubled quote stands for one, so ""Driver"" keeps a single pair.
  EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, kUninst, "DisplayName"), "Vorn Audio Works \"Driver\"");
  EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, kUninst, "NoModify"), "1");
  EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, kUninst, "UninstallString"), "C:\\Program Files\\Vorn Audio Works\\App.exe");
  EXPECT_EQ(Value(HKEY_CURRENT_USER, "Software\\Vorn", "Paths"), "a|b||");
  // "(no value)" instead of "(no key)" is the point: the entry with flag 0x10 creates the key and
  // writes nothing in it.
  EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, (std::string(kUninst) + "\\Sub").c_str(), "x"), "(no value)");

  // The shortcut is read as plain text, one Name=Value pair to a line, each ended by CR LF.
  std::ifstream link(Host(std::string(kPrograms) + "/Vorn Audio Works/App.lnk"));
  std::string text((std::istreambuf_iterator<char>(link)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("Target=C:\\Program Files\\Vorn Audio Works\\App.exe\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("IconIndex=131\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("IconPath=C:\\Windows\\System32\\shell32.dll\r\n"), std::string::npos) << text;
  EXPECT_TRUE(fs::exists(Host(std::string(kPrograms) + "/Startup/Tray.lnk")));
}

TEST_F(Inf, UninstallRemovesWhatTheInstallMadeAndSkipsAFileThatIsHeld) {
  std::vector<Heard> heard;
  ASSERT_TRUE(Run("DefaultInstall", &heard));
  heard.clear();
  // The handle does not share deletion, so Tool.exe cannot be deleted during the uninstall. Listen
  // answers the error with a skip, and the run still succeeds.
  HANDLE held = CreateFileA("C:\\Program Files\\Vorn Audio Works\\Tool.exe", GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(Run("DefaultUninstall", &heard)) << std::hex << GetLastError();
  CloseHandle(held);
  std::vector<std::string> errors;
  for (const Heard& h : heard) {
    if (h.code == SPFILENOTIFY_DELETEERROR) errors.push_back(h.target);
  }
  EXPECT_EQ(errors, std::vector<std::string>{"C:\\Program Files\\Vorn Audio Works\\Tool.exe"});
  EXPECT_FALSE(fs::exists(Host("C/Program Files/Vorn Audio Works/App.exe")));
  EXPECT_TRUE(fs::exists(Host("C/Program Files/Vorn Audio Works/Tool.exe")));
  // The UninstDel entry names a key without a value, which removes the whole key.
  EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, kUninst, "DisplayName"), "(no key)");
  // The group can go because its item is removed first: PI.AppDel stands before PI.GroupDel in
  // ProfileItems.
  EXPECT_FALSE(fs::exists(Host(std::string(kPrograms) + "/Vorn Audio Works")));
  EXPECT_FALSE(fs::exists(Host(std::string(kPrograms) + "/Startup/Tray.lnk")));
  // A second run finds nothing to do and is no error.
  heard.clear();
  EXPECT_TRUE(Run("DefaultUninstall", &heard));
}

TEST_F(Inf, ReadingErrorsNameTheirLines) {
  struct Row {
    const char* name;
    std::string text;
    DWORD error;
    UINT line;
  } rows[] = {
      {"value before any section", "Signature=\"$Windows NT$\"\n[Version]\n", ERROR_EXPECTED_SECTION_NAME, 1},
      {"unclosed section name", "[Version]\nSignature=\"$Windows NT$\"\n\n[Broken\n", ERROR_BAD_SECTION_NAME_LINE, 4},
      {"unclosed quote", "[Version]\nSignature=\"$Windows NT$\"\n[S]\nA=\"open\n", ERROR_GENERAL_SYNTAX, 4},
      {"continued line", "[Version]\nSignature=\"$Windows NT$\"\n[S]\nA=\"a\\\n b\n", ERROR_GENERAL_SYNTAX, 4},
      {"no NT signature", "[Version]\nSignature=\"$Windows 95$\"\n", ERROR_WRONG_INF_STYLE, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Write("C/Media/bad.inf", row.text);
    // Starts at a value no row expects, so the 0 of the last row shows that the call writes the
    // line even when the error belongs to none.
    UINT line = 99;
    EXPECT_EQ(SetupOpenInfFileA("C:\\Media\\bad.inf", nullptr, INF_STYLE_WIN4, &line), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), row.error);
    EXPECT_EQ(line, row.line);
  }
  UINT line = 0;
  EXPECT_EQ(SetupOpenInfFileA("C:\\Media\\none.inf", nullptr, INF_STYLE_WIN4, &line), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(Inf, InstallErrorsNameTheirLines) {
  struct Row {
    const char* name;
    std::string section;
    const char* run;
    DWORD error;
    UINT line;
  } rows[] = {
      {"missing file section", "[Go]\nCopyFiles = Nowhere\n", "Go", ERROR_SECTION_NOT_FOUND, 6},
      {"unknown registry root", "[Go]\nAddReg = R\n[R]\nHKXX, Software\\V, a, , b\n", "Go", ERROR_INVALID_DATA, 8},
      {"unknown directory id", "[Go]\nProfileItems = P\n[P]\nName = x\nCmdLine = 4242, , a.exe\n", "Go",
       ERROR_INVALID_DATA, 9},
      {"missing install section", "", "Nope", ERROR_SECTION_NOT_FOUND, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Write("C/Media/err.inf", "[Version]\nSignature=\"$Windows NT$\"\n[DestinationDirs]\nDefaultDestDir=11\n" + row.section);
    std::vector<Heard> heard;
    EXPECT_FALSE(Run(row.run, &heard, "C:\\Media\\err.inf"));
    EXPECT_EQ(GetLastError(), row.error);
    // Read after Run has closed the INF, so the line must outlast the handle.
    EXPECT_EQ(vorn::win32::InfErrorLine(), row.line);
  }
}

TEST_F(Inf, ACallbackThatAbortsStopsTheInstall) {
  HINF h = SetupOpenInfFileA("C:\\Media\\app.inf", nullptr, INF_STYLE_WIN4, nullptr);
  // The lambda captures nothing, so it converts to the plain function pointer the call needs. It
  // aborts at the first copy.
  auto abort = [](PVOID, UINT code, UINT_PTR, UINT_PTR) -> UINT { return code == SPFILENOTIFY_STARTCOPY ? FILEOP_ABORT : FILEOP_DOIT; };
  EXPECT_FALSE(SetupInstallFromInfSectionA(nullptr, h, "DefaultInstall", SPINST_ALL, nullptr, "C:\\Media", 0, abort,
                                           nullptr, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANCELLED));
  SetupCloseInfFile(h);
  EXPECT_FALSE(fs::exists(Host("C/Program Files/Vorn Audio Works/App.exe")));
  // The abort ends the whole section and not just the copying: the AddReg key is missing as well.
  EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, kUninst, "DisplayName"), "(no key)");
}

}  // namespace
