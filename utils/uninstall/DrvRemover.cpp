/*
 * Removes an audio driver package from a Windows machine through a one-button dialog. Run checks
 * rights and system, closes the maker's programs and pumps messages; the button leads to
 * OnUninstall. That expands the carried INF and catalog files, runs the application INF, removes
 * the PCI devices and then deletes driver and package files. The order matters: the INF must be
 * written before it is run and is deleted at the end. Removal steps go on after an error and set
 * one shared flag, which picks the text of the done page.
 */
#include "DrvRemover.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

#include <platform/registry.h>
#include <platform/win32.h>
#include <platform/win32/cursor.h>
#include <platform/win32/winuser.h>

namespace drvremover {
namespace {

constexpr int IDD_MAIN = 100;
constexpr int IDC_WELCOME = 1001;
constexpr int IDC_INTRO = 1002;
constexpr int IDC_PRESS = 1004;
constexpr int IDC_MAIN_BUTTON = 1006;
constexpr int IDC_WORKING = 1009;
constexpr int IDC_DONE = 1010;

// Pages of the single dialog. SetUiState shows the controls that belong to a page and hides the
// rest.
constexpr int kStateWelcome = 0;
constexpr int kStateWorking = 1;
constexpr int kStateDone = 2;

constexpr char kDoneText[] = "The driver removal is complete.\n\nPlease restart your computer.";

HINSTANCE g_hInst = nullptr;
HWND g_hDlg = nullptr;
int g_UiState = kStateWelcome;
// Gives the main button its second meaning: once set, a press on it restarts Windows instead of
// removing anything.
bool g_bDone = false;
bool g_bIs64Bit = false;
// Set when a step after CopyFiles failed in this run: the done page then says so.
bool g_bStepFailed = false;
GetNativeSystemInfoProc g_pGetNativeSystemInfo = nullptr;

// Filled by FixFolders when the dialog opens. The company and driver folders end in a backslash,
// so file names are appended directly; the Windows and system folders are used with a backslash
// added.
char g_szWindowsDir[MAX_PATH];
char g_szSystemDir[MAX_PATH];
char g_szTempDir[MAX_PATH];
char g_szCompanyDir[MAX_PATH];
char g_szDriverDir[MAX_PATH];
// Room for a folder path of MAX_PATH plus "DrvSetup.log", 12 characters.
char g_szLogPath[MAX_PATH + 16];
char g_szDoneText[512];

FILE* g_pLog = nullptr;
// Limits the opening of the log to one try per run, so an unwritable folder does not cost a new
// attempt at each message.
bool g_bLogTried = false;

// The listed devices of the maker and their set. Every device found is listed: a machine with
// more cards than a fixed list holds must not keep some of them.
HDEVINFO g_hDevInfo = INVALID_HANDLE_VALUE;
// The entries refer to devices in g_hDevInfo and mean nothing without it, so the list is emptied
// whenever that set is destroyed.
std::vector<SP_DEVINFO_DATA> g_Devices;

std::string g_ProgramPathOverride;
// Waiting time for one window, not for all of them together.
UINT g_CloseTimeoutMs = 5000;
int g_DialogResource = IDD_MAIN;

struct Model {
  uint16_t id;
  const char* name;
};
// Used for log lines alone. Devices are picked by vendor id, so a card that is not in this table
// is removed too and logged as "Unknown!".
const Model kModels[] = {
    {0x0014, "Vorn KC-TB"},      {0x0016, "Vorn KC-TB3"},     {0x0020, "Pentra-A"},       {0x0021, "Pentra-B"},
    {0x0022, "Pentra-C"},        {0x0023, "Vorn Corla"},      {0x0024, "Vorn Digra"},     {0x0025, "Vorn Digra-SRC"},
    {0x0028, "Vorn Digrae"},     {0x0029, "Vorn Digrae-SRC"}, {0x0030, "Vorn Rovide-50"}, {0x0033, "Vorn Dezu4"},
    {0x0034, "Vorn Dezu2"},      {0x2614, "Vestra 16"},       {0x2714, "Vestra 8"},       {0x3114, "Kest-TB"},
    {0x3116, "Kest-TB3"},        {0x6014, "Vestra(n)-TB"},    {0x6016, "Vestra(n)-TB3"},
};

// Resource name -> file in the driver folder. DIFX64.DLL has none: it is carried and skipped.
struct Carried {
  const char* resource;
  const char* file;
};
// Resource names are compared without regard to case. A resource that is not listed is passed over
// without an error, so a new carried file needs an entry here to be written.
const Carried kCarried[] = {
    {"VORNWDM.INF", "VornWDM.Inf"},
    {"VORNWDM.CAT", "VornWDM.cat"},
    {"VORNAPPS.INF", "VornApps.Inf"},
    {"VORNAPPS.CAT", "VornApps.cat"},
};

// RemoveInstallerFiles deletes exactly these names. Another file left in the driver folder keeps
// the folder from being removed, and the run then ends as incomplete. The four files that
// CopyFiles writes are in the list as well.
const char* const kPackageFiles[] = {
    "VornMixer.exe", "KestRemote.exe",     "Orbiq.exe",    "QMixer.exe",   "VornApps.cat", "VornApps.Inf",
    "VornDemo.exe",  "VornTrayVolume.exe", "VornV264.Dll", "VornV264.sys", "VornWDM.cat",  "VornWDM.Dll",
    "VornWDM.Inf",   "VornWDM.sys",        "Register.exe", "DrvNotes.html",
};

// The buffer must hold MAX_PATH characters, since that size is assumed here. A full buffer is left
// as it is, and an empty path becomes a single backslash.
void AddBackslash(char* path) {
  size_t n = strlen(path);
  if (n == 0 || path[n - 1] != '\\') snprintf(path + n, MAX_PATH - n, "\\");
}

void ProgramPath(char* out, size_t size) {
  if (!g_ProgramPathOverride.empty()) {
    snprintf(out, size, "%s", g_ProgramPathOverride.c_str());
    return;
  }
  GetModuleFileNameA(nullptr, out, static_cast<DWORD>(size));
}

void LogMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogMessage(const char* format, ...) {
  // Callers log first and read the error afterwards: RunInf logs a failed open and UninstallApps
  // then asks GetLastError. The value is therefore saved here and put back at the end.
  DWORD lastError = GetLastError();
  if (!g_pLog && !g_bLogTried) {
    g_bLogTried = true;
    char path[MAX_PATH];
    ProgramPath(path, sizeof path);
    char* slash = strrchr(path, '\\');
    // Cuts the path after its last backslash, so the log lies beside the program:
    // C:\Tools\DrvRemover.exe gives C:\Tools\DrvSetup.log.
    if (slash) slash[1] = '\0';
    snprintf(g_szLogPath, sizeof g_szLogPath, "%sDrvSetup.log", slash ? path : "");
    std::string host = vorn::win32::DiskPath(g_szLogPath);
    if (!host.empty()) g_pLog = fopen(host.c_str(), "a+");  // append, created if absent
  }
  if (g_pLog) {
    // Longer messages are cut at 255 characters.
    char text[256];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    SYSTEMTIME t;
    GetLocalTime(&t);
    fprintf(g_pLog, "%04d-%02d-%02d %02d:%02d:%02d %s\n", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond,
            text);
    // Written out at once, so the log is complete up to the last message even if the program or
    // Windows stops.
    fflush(g_pLog);
  }
  SetLastError(lastError);
}

// Handles at most one waiting message and returns at once when there is none. The removal runs on
// the dialog's own thread, so these calls between steps are what lets the window repaint
// meanwhile.
void PumpMessage() {
  MSG msg;
  if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

// Enables or disables a privilege of the process; true when the last error is 0 afterwards.
bool SetPrivilege(const char* name, bool enable) {
  HANDLE token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return false;
  TOKEN_PRIVILEGES tp{};
  bool ok = false;
  if (LookupPrivilegeValueA(nullptr, name, &tp.Privileges[0].Luid)) {
    tp.PrivilegeCount = 1;
    tp.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
    // This call reports success even when the token does not hold the privilege. The last error
    // tells the difference, and it has to be read before CloseHandle can change it.
    AdjustTokenPrivileges(token, FALSE, &tp, sizeof tp, nullptr, nullptr);
    ok = GetLastError() == ERROR_SUCCESS;
  }
  CloseHandle(token);
  return ok;
}

// Holding both privileges is taken as proof of administrator rights. The test has an effect: it
// leaves the two privileges enabled for the later steps.
bool IsAdminstrator() { return SetPrivilege("SeLoadDriverPrivilege", true) && SetPrivilege(SE_SHUTDOWN_NAME_A, true); }

// The native call tells a 32-bit program the real processor under 64-bit Windows. Where the
// function does not exist the answer is 32-bit, and AMD64 is the one architecture that counts as
// 64-bit.
bool Is64Bit() {
  if (!g_pGetNativeSystemInfo) return false;
  SYSTEM_INFO si;
  g_pGetNativeSystemInfo(&si);
  return si.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64;
}

void RestartWindows() {
  if (!SetPrivilege(SE_SHUTDOWN_NAME_A, true)) return;
  // Planned, for an application's installation.
  if (!InitiateSystemShutdownExA(nullptr, nullptr, 0, FALSE, TRUE, 0x80040002UL)) {
    LogMessage("InitiateSystemShutdownEx FAILED! %08lx", static_cast<unsigned long>(GetLastError()));
  }
  SetPrivilege(SE_SHUTDOWN_NAME_A, false);
}

void SetUiState(int state) {
  g_UiState = state;
  auto show = [](int id, bool visible) { ShowWindow(GetDlgItem(g_hDlg, id), visible ? SW_SHOW : SW_HIDE); };
  show(IDC_WELCOME, state == kStateWelcome);
  show(IDC_INTRO, state == kStateWelcome);
  show(IDC_PRESS, state == kStateWelcome);
  show(IDC_WORKING, state == kStateWorking);
  // The text is put in before the control is shown. g_szDoneText must be ready by then, as
  // OnUninstall sees to.
  if (state == kStateDone) SetDlgItemTextA(g_hDlg, IDC_DONE, g_szDoneText);
  show(IDC_DONE, state == kStateDone);
  // Hidden while work is going on, because the messages pumped between steps could otherwise
  // deliver a second press.
  show(IDC_MAIN_BUTTON, state != kStateWorking);
  show(IDCANCEL, state == kStateWelcome);
  SetDlgItemTextA(g_hDlg, IDC_MAIN_BUTTON, state == kStateDone ? "Restart" : "Uninstall");
  PumpMessage();
}

// ---- Folders and versions ----------------------------------------------------------------------

// Creates a folder and the folders above it; the error of the last level (0 when it was made).
DWORD MakeFolder(const char* path) {
  DWORD error = 0;
  std::string p = path;
  for (size_t i = 2; i <= p.size(); ++i) {
    if (i != p.size() && p[i] != '\\') continue;
    if (i == p.size() && p.back() == '\\') break;
    error = CreateDirectoryA(p.substr(0, i).c_str(), nullptr) ? 0 : GetLastError();
  }
  return error;
}

void FixFolders() {
  GetWindowsDirectoryA(g_szWindowsDir, MAX_PATH);
  GetSystemDirectoryA(g_szSystemDir, MAX_PATH);
  GetTempPathA(MAX_PATH, g_szTempDir);
  DWORD error = MakeFolder(g_szTempDir);
  // A folder that exists already comes back as an error too, so it is let through without a
  // warning.
  if (error != 0 && error != ERROR_ACCESS_DENIED && error != ERROR_ALREADY_EXISTS) {
    MessageBoxA(g_hDlg, "Could not create the temporary directory!", g_szTempDir, MB_OK | MB_ICONWARNING);
  }
  g_szCompanyDir[0] = '\0';
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", 0, KEY_READ, &key) ==
      ERROR_SUCCESS) {
    DWORD type = 0, size = MAX_PATH - 1;
    if (RegQueryValueExA(key, "ProgramFilesDir", nullptr, &type, reinterpret_cast<LPBYTE>(g_szCompanyDir), &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ) {
      // A failed query may leave the buffer unusable, and another value type could hold unexpanded
      // variables. Both cases fall through to the default below.
      g_szCompanyDir[0] = '\0';
    }
    g_szCompanyDir[MAX_PATH - 1] = '\0';
    RegCloseKey(key);
  }
  // The drive is taken from the Windows folder: C:\Windows gives C:\Program Files.
  if (g_szCompanyDir[0] == '\0') snprintf(g_szCompanyDir, MAX_PATH, "%c:\\Program Files", g_szWindowsDir[0]);
  AddBackslash(g_szCompanyDir);
  size_t n = strlen(g_szCompanyDir);
  snprintf(g_szCompanyDir + n, MAX_PATH - n, "Vorn Audio Works");
  AddBackslash(g_szCompanyDir);
  MakeFolder(g_szCompanyDir);
  // The result is, for example, C:\Program Files\Vorn Audio Works\V2 Driver\. The folder has to
  // exist before CopyFiles expands the INF files into it.
  snprintf(g_szDriverDir, MAX_PATH, "%sV2 Driver", g_szCompanyDir);
  AddBackslash(g_szDriverDir);
  MakeFolder(g_szDriverDir);
}

// The FileVersion string of a file's version resource, under each translation it lists (the last
// one found wins); empty when there is none.
std::string FileVersion(const char* path) {
  std::u16string wide = vorn::registry::FromUtf8(path);
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeW(wide.c_str(), &handle);
  if (size == 0) return {};
  std::vector<BYTE> block(size);
  if (!GetFileVersionInfoW(wide.c_str(), handle, size, block.data())) return {};
  struct Translation {
    WORD language, codePage;
  };
  Translation* list = nullptr;
  UINT bytes = 0;
  std::string version;
  if (!VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", reinterpret_cast<LPVOID*>(&list), &bytes)) {
    return {};
  }
  for (UINT i = 0; i < bytes / sizeof(Translation); ++i) {
    char sub[64];
    // Language and code page make up the block name as eight hex digits: 0x0409 and 0x04b0 give
    // \StringFileInfo\040904b0\FileVersion.
    snprintf(sub, sizeof sub, "\\StringFileInfo\\%04x%04x\\FileVersion", list[i].language, list[i].codePage);
    std::u16string wsub = vorn::registry::FromUtf8(sub);
    char16_t* text = nullptr;
    UINT length = 0;
    if (VerQueryValueW(block.data(), wsub.c_str(), reinterpret_cast<LPVOID*>(&text), &length) && text) {
      // The length counts the closing zero, which must not end up in the string; a length of 0
      // gives an empty text.
      version = vorn::registry::ToUtf8(std::u16string(text, length > 0 ? length - 1 : 0));
    }
  }
  return version;
}

// The platform's driver files, in the order they are removed.
std::vector<std::string> DriverFiles(bool forReport) {
  std::vector<std::string> files;
  if (g_bIs64Bit) {
    files.push_back(std::string(g_szWindowsDir) + "\\SysWOW64\\VornWDM.dll");
    files.push_back(std::string(g_szSystemDir) + "\\VornV264.Dll");
    files.push_back(std::string(g_szSystemDir) + "\\Drivers\\VornV264.sys");
  } else {
    files.push_back(std::string(g_szSystemDir) + "\\VornWDM.dll");
    files.push_back(std::string(g_szSystemDir) + (forReport ? "\\Drivers\\VornWDM.sys" : "\\drivers\\VornWDM.sys"));
  }
  return files;
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Deletes a file; a file that cannot be deleted (and is there) marks the run as not complete.
bool RemoveFile(const std::string& path) {
  if (DeleteFileA(path.c_str())) {
    LogMessage("Removed %s", path.c_str());
    return true;
  }
  DWORD error = GetLastError();
  // A file that is not there needs no removal, so a second run, or one on a machine with part of
  // the package, can still end as complete.
  if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) g_bStepFailed = true;
  return false;
}

// ---- Carried files -----------------------------------------------------------------------------

void FixedPackageTime(FILETIME* out) {
  // The third member is the day of the week, which the conversion ignores. The time is meant as
  // local time, hence the second conversion to the UTC that file times use.
  SYSTEMTIME st{2024, 6, 0, 1, 12, 0, 0, 0};
  FILETIME local;
  SystemTimeToFileTime(&st, &local);
  LocalFileTimeToFileTime(&local, out);
}

// A step of the expansion failed: logged ("<log> Failure! [error] path") and shown in a warning box
// without owner ("<box> 'path'!", with the detail below it; caption "<caption> Failure! [error]").
bool ExpandFailed(const char* log, const char* box, const char* caption, DWORD error, const char* path,
                  const char* detail = nullptr) {
  // The error code comes in as a parameter because the callers close and delete files before they
  // get here, which can change the last error.
  LogMessage("%s Failure! [%08lx] %s", log, static_cast<unsigned long>(error), path);
  char text[MAX_PATH + 320], title[64];
  snprintf(text, sizeof text, detail ? "%s '%s'!\n\n%s" : "%s '%s'!", box, path, detail ? detail : "");
  snprintf(title, sizeof title, "%s Failure! [%08lx]", caption, static_cast<unsigned long>(error));
  MessageBoxA(nullptr, text, title, MB_OK | MB_ICONWARNING);
  // The fixed result lets a caller report and leave in one statement.
  return false;
}

// Takes one resource from memory to its place in the driver folder: the compressed bytes go to a
// temporary file, the LZ functions expand that into the target, and the target then gets the fixed
// package time.
bool ExpandPackageFile(const char* name, const void* bytes, DWORD size) {
  const char* file = nullptr;
  for (const Carried& c : kCarried) {
    if (strcasecmp(c.resource, name) == 0) file = c.file;
  }
  // An unlisted resource counts as done, so the enumeration goes on to the next one.
  if (!file) return true;
  char target[MAX_PATH];
  snprintf(target, sizeof target, "%s%s", g_szDriverDir, file);
  LogMessage("Writing %s to %s", name, target);

  char compressed[MAX_PATH];
  snprintf(compressed, sizeof compressed, "%s%s", g_szTempDir, name);
  size_t n = strlen(compressed);
  // The last character marks the compressed form: VORNWDM.INF is held as VORNWDM.IN$.
  if (n > 0) compressed[n - 1] = '$';
  // The compressed copy is made by this run alone (a file left there before is not taken) and
  // stays open, readable by others but neither writable nor removable, until it is expanded: no
  // one can put another file in its place meanwhile.
  DeleteFileA(compressed);
  HANDLE held = CreateFileA(compressed, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_TEMPORARY, nullptr);
  if (held == INVALID_HANDLE_VALUE) {
    return ExpandFailed("Source: CreateFile", "Unable to create compressed file", "Create File", GetLastError(), compressed);
  }
  auto dropCopy = [&] {
    // The handle does not share deletion, so the file can be deleted only after it is closed.
    CloseHandle(held);
    DeleteFileA(compressed);
  };
  DWORD written = 0;
  if (!WriteFile(held, bytes, size, &written, nullptr) || written != size) {
    // Read before dropCopy, whose own calls may replace the error.
    DWORD error = GetLastError();
    dropCopy();
    return ExpandFailed("WriteFile", "Unable to write compressed file", "Write File", error, compressed);
  }
  OFSTRUCT of;
  // held is still open with write access. A share mode that denied writing would clash with it and
  // the open would fail.
  INT source = LZOpenFileA(compressed, &of, OF_READ | OF_SHARE_DENY_NONE);
  if (source < 0) {
    DWORD error = GetLastError();
    dropCopy();
    return ExpandFailed("Source: LZOpenFile", "Unable to open source file", "File Open", error, compressed);
  }
  INT dest = LZOpenFileA(target, &of, OF_CREATE | OF_READWRITE | OF_SHARE_EXCLUSIVE);
  if (dest < 0) {
    DWORD error = GetLastError();
    LZClose(source);
    dropCopy();
    char system[256] = "";
    // The system's wording of the error is added below the message, since the reason for an
    // unwritable target is something the user may be able to act on.
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, system,
                   sizeof system, nullptr);
    return ExpandFailed("Destination: LZOpenFile", "Unable to open destination file", "File Open", error, target, system);
  }
  LONG result = LZCopy(source, dest);
  // The target must be closed before it is opened again below, where sharing is refused.
  LZClose(source);
  LZClose(dest);
  dropCopy();
  // A negative result is an LZ error code; otherwise it is the number of bytes written.
  if (result < 0) {
    char text[MAX_PATH + 64], caption[64];
    LogMessage("LZCopy Failure! [%ld] %s", static_cast<long>(result), target);
    snprintf(text, sizeof text, "Unable to expand file '%s'!", target);
    snprintf(caption, sizeof caption, "File Copy Failure! [%ld]", static_cast<long>(result));
    MessageBoxA(nullptr, text, caption, MB_OK | MB_ICONWARNING);
    return false;
  }
  // The file is already complete at this point, so a failure to set its time is logged and does
  // not count as a failed expansion.
  HANDLE h = CreateFileA(target, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    LogMessage("SetFileTime: CreateFile Failure! [%ld] %s", static_cast<long>(GetLastError()), target);
  } else {
    FILETIME stamp;
    FixedPackageTime(&stamp);
    SetFileTime(h, &stamp, &stamp, &stamp);
    CloseHandle(h);
  }
  return true;
}

// Loads a resource; logs and shows what failed.
const void* LoadPackageResource(const char* name, DWORD* size) {
  HRSRC found = FindResourceA(g_hInst, name, RT_RCDATA);
  if (!found) {
    LogMessage("FindResource FAILED!");
    MessageBoxA(nullptr, "Cannot Find Resource", name, MB_OK | MB_ICONWARNING);
    return nullptr;
  }
  HGLOBAL loaded = LoadResource(g_hInst, found);
  if (!loaded) {
    LogMessage("LoadResource FAILED!");
    MessageBoxA(nullptr, "Cannot Load Resource", nullptr, MB_OK | MB_ICONWARNING);
    return nullptr;
  }
  // The pointer leads into the loaded module itself, so the caller has nothing to free.
  const void* bytes = LockResource(loaded);
  if (!bytes) {
    LogMessage("LockResource FAILED!");
    MessageBoxA(nullptr, "Cannot Lock Resource", nullptr, MB_OK | MB_ICONWARNING);
    return nullptr;
  }
  *size = SizeofResource(g_hInst, found);
  return bytes;
}

// Callback of EnumResourceNamesA. TRUE asks for the next resource; FALSE stops the enumeration,
// which is how a failed file reaches CopyFiles.
BOOL ExpandResource(HMODULE, LPCSTR, LPSTR name, LONG_PTR) {
  if (strcasecmp(name, "DIFx32.Dll") == 0 || strcasecmp(name, "DIFx64.Dll") == 0) return TRUE;
  PumpMessage();
  DWORD size = 0;
  const void* bytes = LoadPackageResource(name, &size);
  if (!bytes) return FALSE;
  return ExpandPackageFile(name, bytes, size) ? TRUE : FALSE;
}

// Runs before anything is removed, so after a failure the user can return to the welcome page and
// try again.
bool CopyFiles() {
  LogMessage("CopyFiles");
  if (!EnumResourceNamesA(g_hInst, RT_RCDATA, ExpandResource, 0)) {
    char caption[64];
    snprintf(caption, sizeof caption, "EnumResourceNames Failed! [%08lx]", static_cast<unsigned long>(GetLastError()));
    MessageBoxA(g_hDlg, "Setup was unable to copy the files needed to install the driver.", caption,
                MB_OK | MB_ICONWARNING);
    return false;
  }
  return true;
}

// ---- The application INF -----------------------------------------------------------------------

bool IsOwnFile(const char* path) {
  char own[MAX_PATH];
  ProgramPath(own, sizeof own);
  return path && strcasecmp(path, own) == 0;
}

// Answers setup's questions without asking the user. Errors are skipped, not aborted, so that one
// file that cannot go does not keep the rest of the section from running.
UINT InfFileCallback(PVOID, UINT notification, UINT_PTR param1, UINT_PTR) {
  // Only file notifications carry a FILEPATHS structure here. The pointer is therefore followed
  // just in the cases that deal with files, and not in the default branch.
  const auto* paths = reinterpret_cast<const FILEPATHS_A*>(param1);
  auto names = [&](const char* label) {
    LogMessage("%s: %s to %s", label, paths && paths->Source ? paths->Source : "",
               paths && paths->Target ? paths->Target : "");
  };
  switch (notification) {
    case SPFILENOTIFY_DELETEERROR:
      names("SPFILENOTIFY_DELETEERROR");
      // The running program's own file goes at the next restart; anything else stays behind.
      if (!paths || !IsOwnFile(paths->Target)) g_bStepFailed = true;
      return FILEOP_SKIP;
    case SPFILENOTIFY_RENAMEERROR:
      names("SPFILENOTIFY_RENAMEERROR");
      g_bStepFailed = true;
      return FILEOP_SKIP;
    case SPFILENOTIFY_STARTCOPY:
      names("SPFILENOTIFY_STARTCOPY");
      return FILEOP_DOIT;
    case SPFILENOTIFY_COPYERROR:
      names("SPFILENOTIFY_COPYERROR");
      g_bStepFailed = true;
      return FILEOP_SKIP;
    case SPFILENOTIFY_NEEDNEWCABINET:
      LogMessage("SPFILENOTIFY_NEEDNEWCABINET");
      return 1;
    case SPFILENOTIFY_BACKUPERROR:
      names("SPFILENOTIFY_BACKUPERROR");
      return FILEOP_SKIP;
    default:
      // This test decides about logging alone. Number 25 gets the answer 1 silently, while 26 or
      // 40 is logged first and then gets the same answer.
      if (notification < 1 || notification > 32 || (notification >= 26 && notification <= 31)) {
        LogMessage("InfFileCallback Unknown Notification!");
      }
      return 1;
  }
}

bool RunInf(HWND owner, const char* path, const char* section) {
  UINT errorLine = 0;
  HINF inf = SetupOpenInfFileA(path, nullptr, INF_STYLE_WIN4, &errorLine);
  if (inf == INVALID_HANDLE_VALUE) {
    LogMessage("SetupOpenInfFile Failed! %08lx %u %s", static_cast<unsigned long>(GetLastError()), errorLine, path);
    return false;
  }
  // Registry entries of the INF that give a relative root are resolved under the current user's
  // key.
  BOOL ok = SetupInstallFromInfSectionA(owner, inf, section, SPINST_ALL, HKEY_CURRENT_USER, nullptr,
                                        SP_COPY_SOURCE_ABSOLUTE, InfFileCallback, nullptr, nullptr, nullptr);
  // Kept at once, because closing the INF may change it. It is set again before the return, since
  // the caller reads it from GetLastError.
  DWORD error = GetLastError();
  if (!ok) {
    LogMessage("SetupInstallFromInfSection Failed! %08lx %ld", static_cast<unsigned long>(error),
               static_cast<long>(vorn::win32::InfErrorLine()));
  }
  SetupCloseInfFile(inf);
  SetLastError(error);
  return ok;
}

// Three parts that do not depend on each other: the INF's uninstall section, the Quick Launch link
// of the current user, and the remover program in the company folder. Each is tried whatever
// became of the one before.
void UninstallApps() {
  LogMessage("UninstallApps");
  char path[MAX_PATH + 16];
  snprintf(path, sizeof path, "%sVornApps.Inf", g_szDriverDir);
  if (!RunInf(g_hDlg, path, "DefaultUninstall")) {
    unsigned long error = GetLastError();
    LogMessage("RunInf FAILED! %08lx %lu", error, error);
    g_bStepFailed = true;
  }
  HKEY key;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", 0,
                    KEY_READ, &key) == ERROR_SUCCESS) {
    char appData[MAX_PATH] = "";
    // One byte is held back so that the terminator set below always has room, as a registry string
    // need not end in a zero.
    DWORD type = 0, size = MAX_PATH - 1;
    if (RegQueryValueExA(key, "AppData", nullptr, &type, reinterpret_cast<LPBYTE>(appData), &size) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ)) {
      appData[MAX_PATH - 1] = '\0';
      char link[MAX_PATH];
      snprintf(link, sizeof link, "%s\\Microsoft\\Internet Explorer\\Quick Launch\\Vorn Mixer.lnk", appData);
      DeleteFileA(link);
      LogMessage("Removed %s", link);
    }
    RegCloseKey(key);
  }
  char self[MAX_PATH + 16];
  snprintf(self, sizeof self, "%sDrvRemover.exe", g_szCompanyDir);
  // A running program's file cannot be deleted, so Windows is told to delete it at the next start.
  // A null target means deletion.
  if (!MoveFileExA(self, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) {
    LogMessage("MoveFileEx FAILED! %08lx %s", static_cast<unsigned long>(GetLastError()), self);
    g_bStepFailed = true;
  }
}

// ---- Devices -----------------------------------------------------------------------------------

DWORD GetNumberOfDevices() {
  LogMessage("GetNumberOfDevices");
  g_Devices.clear();
  if (g_hDevInfo != INVALID_HANDLE_VALUE) SetupDiDestroyDeviceInfoList(g_hDevInfo);
  // Without the flag for present devices the set also holds cards that were installed once and are
  // no longer in the machine, so their entries are removed too.
  g_hDevInfo = SetupDiGetClassDevsA(nullptr, "PCI", nullptr, DIGCF_ALLCLASSES);
  if (g_hDevInfo == INVALID_HANDLE_VALUE) {
    LogMessage("SetupDiGetClassDevs FAILED! %08lx", static_cast<unsigned long>(GetLastError()));
    g_bStepFailed = true;
  }
  char prefix[16];
  // "PCI\VEN_" and four hex digits make 12 characters, the length compared below.
  snprintf(prefix, sizeof prefix, "PCI\\VEN_%04X", kVendorId);
  // The limit ends the loop if the enumeration keeps failing with some other error, because such
  // an index is skipped and not taken as the end.
  for (DWORD index = 0; g_hDevInfo != INVALID_HANDLE_VALUE && index < 4096; ++index) {
    SP_DEVINFO_DATA data{};
    data.cbSize = sizeof data;
    if (!SetupDiEnumDeviceInfo(g_hDevInfo, index, &data)) {
      unsigned long error = GetLastError();
      if (error == ERROR_NO_MORE_ITEMS) break;
      LogMessage("SetupDiEnumDeviceInfo %lu Failed %08lx %lu", static_cast<unsigned long>(index), error, error);
      continue;
    }
    // The property is a list of strings, and as a C string just the first is seen. The buffer
    // starts as zeros and one byte is held back, so it stays terminated.
    char hardwareId[256] = "";
    if (!SetupDiGetDeviceRegistryPropertyA(g_hDevInfo, &data, SPDRP_HARDWAREID, nullptr,
                                           reinterpret_cast<BYTE*>(hardwareId), sizeof hardwareId - 1, nullptr) ||
        strncasecmp(hardwareId, prefix, 12) != 0) {
      continue;
    }
    // Added before the device id is parsed: a card whose id cannot be read is still removed.
    g_Devices.push_back(data);
    uint16_t deviceId = 0;
    DeviceIdFromHardwareId(hardwareId, &deviceId);  // an id it does not carry is logged as "Unknown!"
    char location[256] = "";
    SetupDiGetDeviceRegistryPropertyA(g_hDevInfo, &data, SPDRP_LOCATION_INFORMATION, nullptr,
                                      reinterpret_cast<BYTE*>(location), sizeof location - 1, nullptr);
    DWORD slot = 0;
    if (!SetupDiGetDeviceRegistryPropertyA(g_hDevInfo, &data, SPDRP_UI_NUMBER, nullptr, reinterpret_cast<BYTE*>(&slot),
                                           sizeof slot, nullptr)) {
      // 0 stands for no slot number, and the log line then leaves the slot out.
      slot = 0;
    }
    if (slot != 0) {
      LogMessage("%s at (%s) in PCI Slot %lu", ModelName(deviceId), location, static_cast<unsigned long>(slot));
    } else {
      LogMessage("%s at (%s)", ModelName(deviceId), location);
    }
  }
  LogMessage("GetNumberOfDevices Complete %lu", static_cast<unsigned long>(g_Devices.size()));
  return static_cast<DWORD>(g_Devices.size());
}

void UninstallDriverDevices() {
  LogMessage("UninstallDriverDevices");
  GetNumberOfDevices();
  for (SP_DEVINFO_DATA& data : g_Devices) {
    // The driver's registry key is reached through the device, so it is deleted while the device
    // is still there.
    if (!SetupDiDeleteDevRegKey(g_hDevInfo, &data, DICS_FLAG_GLOBAL, 0, DIREG_DRV)) {
      DWORD error = GetLastError();
      LogMessage("SetupDiDeleteDevRegKey FAILED! %08lx", static_cast<unsigned long>(error));
      // A device without a driver key had no driver set up, which is no failure of the removal.
      if (error != static_cast<DWORD>(ERROR_KEY_DOES_NOT_EXIST)) g_bStepFailed = true;
    }
    if (!SetupDiRemoveDevice(g_hDevInfo, &data)) {
      LogMessage("SetupDiRemoveDevice FAILED! %08lx", static_cast<unsigned long>(GetLastError()));
      g_bStepFailed = true;
    }
    Sleep(100);
  }
  // The list is emptied before the set that its entries refer to is destroyed.
  g_Devices.clear();
  if (g_hDevInfo != INVALID_HANDLE_VALUE) SetupDiDestroyDeviceInfoList(g_hDevInfo);
  g_hDevInfo = INVALID_HANDLE_VALUE;
}

void RemoveV2DriverFiles() {
  LogMessage("RemoveV2DriverFiles");
  for (const std::string& file : DriverFiles(false)) RemoveFile(file);
}

void RemoveInstallerFiles() {
  LogMessage("RemoveInstallerFiles");
  for (const char* file : kPackageFiles) RemoveFile(std::string(g_szDriverDir) + file);
  // Works on an empty folder only, so it has to come after the files. A folder that is already
  // gone is no failure.
  if (RemoveDirectoryA(g_szDriverDir)) {
    LogMessage("Removed Directory %s", g_szDriverDir);
  } else if (GetLastError() != ERROR_FILE_NOT_FOUND && GetLastError() != ERROR_PATH_NOT_FOUND) {
    g_bStepFailed = true;
  }
}

// Handles the main button in both its roles. The whole removal runs inside this one call, so the
// dialog reacts in between only through PumpMessage.
void OnUninstall() {
  LogMessage("OnUninstall");
  if (g_bDone) {
    LogMessage("Restarting Windows...");
    RestartWindows();
    return;
  }
  HCURSOR previous = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
  SetUiState(kStateWorking);
  if (!CopyFiles()) {
    // Back to the welcome page, which shows the button again for another try. Nothing has been
    // removed yet.
    SetUiState(kStateWelcome);
    SetCursor(previous);
    return;
  }
  // Cleared after the copying, so the done page speaks of the removal steps alone and not of an
  // earlier run.
  g_bStepFailed = false;
  PumpMessage();
  UninstallApps();
  PumpMessage();
  // The devices go before the driver files, so that the files are deleted after the cards have let
  // go of them.
  UninstallDriverDevices();
  PumpMessage();
  RemoveV2DriverFiles();
  PumpMessage();
  PumpMessage();
  RemoveInstallerFiles();
  PumpMessage();
  if (g_bStepFailed) {
    // Not every item went: the page must not say the removal is complete.
    snprintf(g_szDoneText, sizeof g_szDoneText,
             "Some items could not be removed.\n\nPlease see the log file %s, then restart your computer.", g_szLogPath);
    LogMessage("Some items could not be removed");
  } else {
    snprintf(g_szDoneText, sizeof g_szDoneText, "%s", kDoneText);
  }
  SetUiState(kStateDone);
  SetCursor(previous);
  g_bDone = true;
  LogMessage("OnUninstall Complete");
}

INT_PTR DialogProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_INITDIALOG: {
      g_hDlg = hDlg;
      char title[128];
      snprintf(title, sizeof title, "Vorn Driver Uninstall: Version %s", kPackageVersion);
      SetWindowTextA(hDlg, title);
      // The order counts: DriverFiles below needs both the platform flag and the folders that
      // FixFolders fills.
      g_bIs64Bit = Is64Bit();
      LogMessage(g_bIs64Bit ? "Is64Bit TRUE" : "Is64Bit FALSE");
      FixFolders();
      for (const std::string& file : DriverFiles(true)) {
        if (Exists(file)) LogMessage("%s Installed. Version %s", file.c_str(), FileVersion(file.c_str()).c_str());
      }
      SetUiState(kStateWelcome);
      return TRUE;
    }
    case WM_COMMAND:
      // A control's own message carries its window handle in lParam, while a menu or an
      // accelerator sends 0 there.
      if (LOWORD(wParam) == IDC_MAIN_BUTTON && lParam != 0) {
        OnUninstall();
        return TRUE;
      }
      if (LOWORD(wParam) == IDCANCEL) {
        LogMessage("User Pressed CANCEL");
        // The dialog is modeless, so it is left by ending the message loop in Run and not by
        // EndDialog.
        PostQuitMessage(0);
        return TRUE;
      }
      return FALSE;
    case WM_SYSCOMMAND:
      // Windows uses the low four bits of the command for itself, so they are masked off before
      // the comparison.
      if ((wParam & 0xFFF0) == SC_CLOSE) {
        PostQuitMessage(0);
        return TRUE;
      }
      return FALSE;
    case WM_DESTROY:
      PostQuitMessage(0);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

// The vendor part fills characters 0 to 11, "&DEV_" 12 to 16 and the four digits 17 to 20, so at
// least 21 characters are needed. "0033" is built up as 0, 0, 3, 3 * 16 + 3 = 0x33. The output is
// written only on success.
bool DeviceIdFromHardwareId(const char* hardwareId, uint16_t* deviceId) {
  char prefix[16];
  snprintf(prefix, sizeof prefix, "PCI\\VEN_%04X", kVendorId);
  if (!hardwareId || strncasecmp(hardwareId, prefix, 12) != 0) return false;
  if (strlen(hardwareId) < 21 || strncasecmp(hardwareId + 12, "&DEV_", 5) != 0) return false;
  uint16_t id = 0;
  for (int i = 17; i < 21; ++i) {
    // The cast is needed because a negative char is not a valid argument for the character
    // functions.
    if (!isxdigit(static_cast<unsigned char>(hardwareId[i]))) return false;
    char c = static_cast<char>(toupper(static_cast<unsigned char>(hardwareId[i])));
    id = static_cast<uint16_t>(id * 16 + (c <= '9' ? c - '0' : c - 'A' + 10));
  }
  *deviceId = id;
  return true;
}

// Returns a fixed string and never null, so the result can go straight into a log line.
const char* ModelName(uint16_t deviceId) {
  for (const Model& m : kModels) {
    if (m.id == deviceId) return m.name;
  }
  return "Unknown!";
}

// Asks each top-level window whose title begins with the prefix, case included, to close. The
// enumeration serves just to get the first window; from there the walk follows the window order.
void CloseWindowsByTitle(const char* prefix) {
  size_t length = strlen(prefix);
  HWND first = nullptr;
  EnumWindows([](HWND hwnd, LPARAM param) -> BOOL {
    *reinterpret_cast<HWND*>(param) = hwnd;
    return FALSE;
  }, reinterpret_cast<LPARAM>(&first));
  for (HWND hwnd = first; hwnd;) {
    // Fetched before the close message, as the window may no longer exist afterwards to ask for
    // its neighbour.
    HWND next = GetWindow(hwnd, GW_HWNDNEXT);
    char title[256] = "";
    if (GetWindowTextA(hwnd, title, sizeof title) > 0 && strncmp(title, prefix, length) == 0) {
      // A program that does not answer is not waited for without end.
      DWORD_PTR result = 0;
      // (A window that went while closing is closed, whatever the answer.)
      if (!SendMessageTimeoutA(hwnd, WM_CLOSE, 0, 0, SMTO_ABORTIFHUNG, g_CloseTimeoutMs, &result) && IsWindow(hwnd)) {
        LogMessage("CloseWindowsByTitle: \"%s\" did not close [%08lx]", title, static_cast<unsigned long>(GetLastError()));
      }
    }
    hwnd = next;
  }
}

// To be called before Run, whose first log message already uses this path to place the log file.
void SetProgramPath(const std::string& windowsPath) { g_ProgramPathOverride = windowsPath; }
void SetCloseTimeout(unsigned milliseconds) { g_CloseTimeoutMs = milliseconds; }
void SetDialogResource(int id) { g_DialogResource = id; }

// Runs the program once from start to end and returns 0 however it went; the outcome is found in
// the dialog and the log. The globals of an earlier run are set back first.
int Run(HINSTANCE instance) {
  g_hInst = instance;
  g_hDlg = nullptr;
  g_UiState = kStateWelcome;
  g_bDone = false;
  g_bStepFailed = false;
  g_bLogTried = false;
  // Looked up at run time so that the program still starts on a Windows without this function. The
  // pointer is then null and GetSystemInfo is used further down.
  g_pGetNativeSystemInfo =
      reinterpret_cast<GetNativeSystemInfoProc>(GetProcAddress(GetModuleHandleA("kernel32"), "GetNativeSystemInfo"));
  LogMessage("Vorn Driver Uninstall Built: %s %s Version %s", __DATE__, __TIME__, kPackageVersion);
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_WIN95_CLASSES};
  InitCommonControlsEx(&icc);

  // The body is a lambda so that each early return still reaches the last log line and the closing
  // of the log file.
  [&] {
    if (!IsAdminstrator()) {
      LogMessage("IsAdminstrator FALSE!");
      MessageBoxA(nullptr,
                  "You must have Adminstrator privileges to run this program!\n\n"
                  "Please relaunch this application using \"Run as administrator\".",
                  "No Administrator Privileges", MB_OK | MB_ICONERROR);
      return;
    }
    char text[256];
    DWORD size = sizeof text;
    if (GetUserNameA(text, &size)) LogMessage("User Name: %s", text);
    size = sizeof text;
    if (GetComputerNameA(text, &size)) LogMessage("Computer Name: %s", text);
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Microsoft\\MS Setup (ACME)\\User Info", 0, KEY_READ, &key) ==
        ERROR_SUCCESS) {
      DWORD type = 0;
      // One byte is held back for the terminator: size is at most 255 on success, which is the
      // last index of text.
      size = sizeof text - 1;
      if (RegQueryValueExA(key, "DefName", nullptr, &type, reinterpret_cast<LPBYTE>(text), &size) == ERROR_SUCCESS) {
        text[std::min<DWORD>(size, sizeof text - 1)] = '\0';
        LogMessage("User: %s", text);
      }
      size = sizeof text - 1;
      if (RegQueryValueExA(key, "DefCompany", nullptr, &type, reinterpret_cast<LPBYTE>(text), &size) == ERROR_SUCCESS) {
        text[std::min<DWORD>(size, sizeof text - 1)] = '\0';
        LogMessage("Company: %s", text);
      }
      RegCloseKey(key);
    }
    OSVERSIONINFOEXA version{};
    version.dwOSVersionInfoSize = sizeof version;
    if (!GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&version))) {
      LogMessage("GetVersionEx FAILED!");
      MessageBoxA(nullptr, "GetVersionEx Failed!", nullptr, MB_OK | MB_ICONWARNING);
      return;
    }
    if (version.dwPlatformId != VER_PLATFORM_WIN32_NT) {
      LogMessage("VER_PLATFORM_WIN32_WINDOWS FAILED!");
      MessageBoxA(nullptr, "This program does not support Windows 95/98/ME", nullptr, MB_OK | MB_ICONERROR);
      return;
    }
    LogMessage("VER_PLATFORM_WIN32_NT %lu.%lu Build %lu %s", static_cast<unsigned long>(version.dwMajorVersion),
               static_cast<unsigned long>(version.dwMinorVersion), static_cast<unsigned long>(version.dwBuildNumber),
               version.szCSDVersion);
    if (version.dwMajorVersion == 10) LogMessage("m_bWindows10 TRUE");
    SYSTEM_INFO si;
    if (g_pGetNativeSystemInfo) g_pGetNativeSystemInfo(&si);
    else GetSystemInfo(&si);
    static const char* const kArchitectures[] = {"Intel", "MIPS", "Alpha", "PPC",  "SHX",          "ARM",
                                                 "IA64",  "ALPHA64", "MSIL", "AMD64", "IA32_ON_WIN64"};
    // The table has 11 names. Architecture 9 gives "AMD64", while 12 lies outside it and is logged
    // as "Unknown".
    const char* architecture = si.wProcessorArchitecture < 11 ? kArchitectures[si.wProcessorArchitecture] : "Unknown";
    LogMessage("Processor: %lu %s Level %d Rev %04x", static_cast<unsigned long>(si.dwNumberOfProcessors), architecture,
               si.wProcessorLevel, si.wProcessorRevision);
    MEMORYSTATUSEX memory{};
    memory.dwLength = sizeof memory;
    if (GlobalMemoryStatusEx(&memory)) {
      // Given in KB, because unsigned long has 32 bits on Windows: 8 GB is 8589934592 bytes and
      // would not fit, but 8388608 KB does.
      LogMessage("Memory: Phys %lu Avail %lu Page %lu Avail %lu", static_cast<unsigned long>(memory.ullTotalPhys / 1024),
                 static_cast<unsigned long>(memory.ullAvailPhys / 1024),
                 static_cast<unsigned long>(memory.ullTotalPageFile / 1024),
                 static_cast<unsigned long>(memory.ullAvailPageFile / 1024));
    }
    // These programs come from the package, and files of a running program cannot be deleted, so
    // they are asked to close before the dialog opens.
    CloseWindowsByTitle("Vorn Vestra Remote Control");
    CloseWindowsByTitle("Vorn Mixer");
    CloseWindowsByTitle("VornTrayVolume.exe");

    HWND dlg = CreateDialogParamA(instance, MAKEINTRESOURCEA(g_DialogResource), nullptr, DialogProc, 0);
    if (!dlg) {
      LogMessage("CreateDialog FAILED!");
      MessageBoxA(nullptr, "Unable to display main dialog!", nullptr, MB_OK);
      return;
    }
    ShowWindow(dlg, SW_SHOW);
    UpdateWindow(dlg);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0)) {
      // A modeless dialog gets its Tab, Enter and Escape handling from this call; messages it has
      // dealt with must not be dispatched again.
      if (!IsDialogMessageA(dlg, &msg)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
      }
    }
  }();

  LogMessage("Exiting\n*****************************************************************************");
  if (g_pLog) fclose(g_pLog);
  g_pLog = nullptr;
  // Together with the null file pointer this lets a later run open the log again.
  g_bLogTried = false;
  return 0;
}

}  // namespace drvremover
