// vornsetup: the setup program's stand-in. Installs the Version 2 driver package into a machine
// root as the maker's setup program does: the driver files in the system folders, the driver
// package in the company folder's "V2 Driver", and the applications through the application
// INF's DefaultInstall (program files, start-menu items, the entry in the list of installed
// programs). The account that runs it is the machine's administrator: it holds the privilege to
// load drivers.
//
//   vornsetup [--root DIR] [--program NAME=PATH]...
//
// Each of the INF's ten program files comes from --program when given (for example
// DrvRemover.exe=build/utils/uninstall/DrvRemover), else a placeholder is installed.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <platform/registry.h>
#include <platform/win32.h>

namespace fs = std::filesystem;

namespace {

const char kUsage[] =
    "usage: vornsetup [--root DIR] [--program NAME=PATH]...\n"
    "  Installs the Vorn Version 2 driver package into the machine root (default: $VORN_ROOT).\n"
    "  --program NAME=PATH  install the program file NAME (as the application INF names it) from PATH\n";

// The program files the stage must hold before the INF runs. main looks each name up among the
// --program options with an exact, case-sensitive match, and goes through the same list again to
// clear the stage.
const char* const kProgramFiles[] = {"VornMixer.exe", "KestRemote.exe", "Orbiq.exe",     "QMixerOptions.exe",
                                     "VornTrayVolume.exe", "Register.exe", "VornDemo.exe", "DrvNotes.html",
                                     "DrvRemover.exe", "QKBH32.Dll"};

// Copies a resource of this program by its stated size, not up to a zero byte, so binary data such
// as a catalog comes out whole. When the resource is not found, *out is left as it was.
bool Carried(const char* resource, std::string* out) {
  HRSRC found = FindResourceA(nullptr, resource, RT_RCDATA);
  if (!found) return false;
  const char* bytes = static_cast<const char*>(LockResource(LoadResource(nullptr, found)));
  out->assign(bytes, SizeofResource(nullptr, found));
  return true;
}

// Replaces a file that is already there, so a repeated installation overwrites the earlier one. A
// write that stored fewer bytes than asked counts as failed. The folder must exist: callers run
// MakeFolders first.
bool WriteWindowsFile(const std::string& path, const std::string& bytes) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) && written == bytes.size();
  CloseHandle(h);
  return ok;
}

// Creates the parents from the top down, then the folder itself: C:\Windows\Temp is tried as C:,
// C:\Windows and C:\Windows\Temp. Results are ignored because a folder that exists also makes the
// call fail; one that is really missing shows up when a file is written into it.
void MakeFolders(const std::string& folder) {
  for (size_t i = 2; i <= folder.size(); ++i) {
    if (i == folder.size() || folder[i] == '\\') CreateDirectoryA(folder.substr(0, i).c_str(), nullptr);
  }
}

// A driver binary: a minimal image whose version resource names it.
std::string DriverImage(const std::string& name, const std::string& description) {
  vorn::win32::VersionInfo info;
  // Major number in the high half, minor in the low: 0x00020001 is 2.1, the same version as the
  // strings below. Change them together.
  info.fileVersionMS = (2u << 16) | 1;
  info.fileVersionLS = 0;
  info.productVersionMS = info.fileVersionMS;
  // The comparison is case-sensitive: VornV264.sys becomes a driver, VornV264.Dll a DLL.
  info.fileType = name.size() > 4 && name.substr(name.size() - 4) == ".sys" ? VFT_DRV : VFT_DLL;
  vorn::win32::VersionInfo::StringTable table;
  table.strings = {{u"CompanyName", u"Vorn Audio Works"},
                   {u"FileDescription", vorn::registry::FromUtf8(description)},
                   {u"FileVersion", u"2.1.0.0"},
                   {u"OriginalFilename", vorn::registry::FromUtf8(name)},
                   {u"ProductName", u"Vorn Version 2 Driver"},
                   {u"ProductVersion", u"2.1.0.0"}};
  info.tables.push_back(table);
  info.translations = {{0x0409, 0x04B0}};
  std::vector<uint8_t> pe = vorn::win32::BuildPeWithVersion(vorn::win32::BuildVersionBlock(info));
  return std::string(pe.begin(), pe.end());
}

// Called by the INF installation for each step. param1 is read as a pair of paths just in the two
// notifications handled here, which carry one. A file that cannot be copied is reported and
// skipped, so the rest of the section still runs.
UINT Progress(PVOID, UINT notification, UINT_PTR param1, UINT_PTR) {
  const auto* paths = reinterpret_cast<const FILEPATHS_A*>(param1);
  if (notification == SPFILENOTIFY_COPYERROR) {
    std::fprintf(stderr, "vornsetup: cannot copy %s to %s (error %u)\n", paths->Source, paths->Target, paths->Win32Error);
    return FILEOP_SKIP;
  }
  if (notification == SPFILENOTIFY_STARTCOPY) std::printf("copy %s\n", paths->Target);
  return FILEOP_DOIT;
}

}  // namespace

// Reads the whole command line before it touches the machine root, so a bad argument changes
// nothing there. Bad arguments exit with 2, a failed installation with 1.
int main(int argc, char** argv) {
  std::map<std::string, std::string> programs;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::printf("%s", kUsage);
      return 0;
    }
    // An option that comes last, without its value, fails this test and is reported below as an
    // unknown argument.
    if ((arg == "--root" || arg == "--program") && i + 1 < argc) {
      std::string value = argv[++i];
      if (arg == "--root") {
        // Replaces an inherited VORN_ROOT, and has to happen before MachineRootPath() is asked
        // after the loop.
        setenv("VORN_ROOT", value.c_str(), 1);
        continue;
      }
      size_t eq = value.find('=');
      if (eq == std::string::npos || eq == 0) {
        std::fprintf(stderr, "vornsetup: --program needs NAME=PATH, not '%s'\n", value.c_str());
        return 2;
      }
      // The first '=' splits the argument, so a path may contain more of them. A name given twice
      // keeps its last path.
      programs[value.substr(0, eq)] = fs::absolute(value.substr(eq + 1)).string();
      continue;
    }
    std::fprintf(stderr, "vornsetup: unknown argument '%s'\n%s", arg.c_str(), kUsage);
    return 2;
  }
  std::string root = vorn::registry::MachineRootPath(), error;
  // Comes before the folder, file and registry calls below, which work inside this root.
  if (!vorn::registry::PrepareMachineRoot(root, &error)) {
    std::fprintf(stderr, "vornsetup: the machine root %s %s\n", root.c_str(), error.c_str());
    return 1;
  }
  vorn::win32::SetPrivilegeHeld(u"SeLoadDriverPrivilege", true);

  char windows[MAX_PATH], system[MAX_PATH], temp[MAX_PATH];
  GetWindowsDirectoryA(windows, sizeof windows);
  GetSystemDirectoryA(system, sizeof system);
  GetTempPathA(sizeof temp, temp);
  MakeFolders(temp);
  // The user's folders the shell names.
  char user[UNLEN + 1];
  DWORD size = sizeof user;
  GetUserNameA(user, &size);
  // The first two characters of the Windows folder are its drive: C:\Windows gives
  // C:\Users\NAME\AppData\Roaming. The quick-launch folder is built from this path at the end.
  std::string appData = std::string(windows, 2) + "\\Users\\" + user + "\\AppData\\Roaming";
  HKEY key;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", 0,
                      nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) == ERROR_SUCCESS) {
    // The length of a REG_SZ value includes its closing zero, hence the + 1.
    RegSetValueExA(key, "AppData", 0, REG_SZ, reinterpret_cast<const BYTE*>(appData.c_str()),
                   static_cast<DWORD>(appData.size() + 1));
    RegCloseKey(key);
  }

  // The driver files.
  struct DriverFile {
    // The list serves twice: for the system folders here and for the copies in the driver folder
    // later.
    std::string path, description;
  } driverFiles[] = {
      {std::string(system) + "\\Drivers\\VornV264.sys", "Vorn Version 2 driver"},
      {std::string(system) + "\\VornV264.Dll", "ASIO Vorn (64-bit)"},
      {std::string(windows) + "\\SysWOW64\\VornWDM.dll", "ASIO Vorn (32-bit)"},
  };
  for (const DriverFile& f : driverFiles) {
    MakeFolders(f.path.substr(0, f.path.rfind('\\')));
    std::string name = f.path.substr(f.path.rfind('\\') + 1);
    if (!WriteWindowsFile(f.path, DriverImage(name, f.description))) {
      std::fprintf(stderr, "vornsetup: cannot write %s (error %u)\n", f.path.c_str(), static_cast<unsigned>(GetLastError()));
      return 1;
    }
    std::printf("driver %s\n", f.path.c_str());
  }

  // The source of the installation: the carried INFs and catalogs and the program files.
  std::string stage = std::string(windows) + "\\Temp\\VornSetup";
  MakeFolders(stage);
  const char* const carried[][2] = {{"VORNAPPS.INF", "VornApps.Inf"}, {"VORNAPPS.CAT", "VornApps.cat"},
                                    {"VORNWDM.INF", "VornWDM.Inf"},   {"VORNWDM.CAT", "VornWDM.cat"}};
  // Keeps the carried bytes under their installed names, for the second copy in the driver folder.
  std::map<std::string, std::string> package;
  for (const auto& c : carried) {
    std::string bytes;
    if (!Carried(c[0], &bytes) || !WriteWindowsFile(stage + "\\" + c[1], bytes)) {
      std::fprintf(stderr, "vornsetup: cannot stage %s\n", c[1]);
      return 1;
    }
    package[c[1]] = bytes;
  }
  // A program that was asked for but cannot be read stops the installation, while one not given
  // gets a short text in its place, so the INF finds a source for each name.
  for (const char* name : kProgramFiles) {
    std::string target = stage + "\\" + name;
    auto given = programs.find(name);
    if (given != programs.end()) {
      if (!CopyFileA(given->second.c_str(), target.c_str(), FALSE)) {
        std::fprintf(stderr, "vornsetup: cannot read %s (error %u)\n", given->second.c_str(),
                     static_cast<unsigned>(GetLastError()));
        return 1;
      }
    } else {
      WriteWindowsFile(target, std::string("placeholder of ") + name + "\n");
    }
  }

  // The applications, as the maker's setup program runs the application INF.
  std::string inf = stage + "\\VornApps.Inf";
  UINT line = 0;
  // A syntax error in the INF puts its line number into line, which the message below prints.
  HINF h = SetupOpenInfFileA(inf.c_str(), nullptr, INF_STYLE_WIN4, &line);
  if (h == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "vornsetup: %s: error %08x at line %u\n", inf.c_str(), static_cast<unsigned>(GetLastError()), line);
    return 1;
  }
  // The stage is the source root of the copies, and HKEY_CURRENT_USER the root for the INF's
  // relative registry entries. Progress gets a null context, which it does not use.
  BOOL ok = SetupInstallFromInfSectionA(nullptr, h, "DefaultInstall", SPINST_ALL, HKEY_CURRENT_USER, stage.c_str(),
                                        SP_COPY_SOURCE_ABSOLUTE, Progress, nullptr, nullptr, nullptr);
  // Taken before SetupCloseInfFile, which may change the last error.
  DWORD installError = GetLastError();
  SetupCloseInfFile(h);
  if (!ok) {
    std::fprintf(stderr, "vornsetup: DefaultInstall failed: error %08x at line %u\n", static_cast<unsigned>(installError),
                 vorn::win32::InfErrorLine());
    return 1;
  }

  // The driver package in the company folder, and the mixer's quick-launch item.
  char programFiles[MAX_PATH] = "";
  // Used when the registry has no usable ProgramFilesDir: the folder on the Windows drive.
  std::string company = std::string(windows, 2) + "\\Program Files\\Vorn Audio Works";
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", 0, KEY_READ, &key) ==
      ERROR_SUCCESS) {
    // One byte less than the zero-filled buffer, so the text stays terminated even when the stored
    // value has no closing zero. A type other than REG_SZ keeps the default above.
    DWORD type = 0, length = sizeof programFiles - 1;
    if (RegQueryValueExA(key, "ProgramFilesDir", nullptr, &type, reinterpret_cast<LPBYTE>(programFiles), &length) ==
            ERROR_SUCCESS &&
        type == REG_SZ) {
      company = std::string(programFiles) + "\\Vorn Audio Works";
    }
    RegCloseKey(key);
  }
  std::string driverFolder = company + "\\V2 Driver";
  MakeFolders(driverFolder);
  for (auto& [name, bytes] : package) WriteWindowsFile(driverFolder + "\\" + name, bytes);
  for (const DriverFile& f : driverFiles) {
    std::string name = f.path.substr(f.path.rfind('\\') + 1);
    // Built again from the same name and description as the file in the system folders; the copy
    // leaves out the path.
    WriteWindowsFile(driverFolder + "\\" + name, DriverImage(name, f.description));
  }
  // The source is the staged file, so this has to run before the stage is cleared.
  CopyFileA((stage + "\\DrvNotes.html").c_str(), (driverFolder + "\\DrvNotes.html").c_str(), FALSE);
  std::string quickLaunch = appData + "\\Microsoft\\Internet Explorer\\Quick Launch";
  MakeFolders(quickLaunch);
  // Plain text that names its target; it uses the company folder found above, so the item follows
  // ProgramFilesDir.
  WriteWindowsFile(quickLaunch + "\\Vorn Mixer.lnk", "[Link]\r\nTarget=" + company + "\\VornMixer.exe\r\n");

  // RemoveDirectoryA removes just an empty folder, so the staged files go first. A file newly
  // added to the stage needs its own deletion here.
  for (const char* name : kProgramFiles) DeleteFileA((stage + "\\" + name).c_str());
  for (const auto& c : carried) DeleteFileA((stage + "\\" + c[1]).c_str());
  RemoveDirectoryA(stage.c_str());
  std::printf("installed\n");
  return 0;
}
