/*
 * Answers the Win32 version, system, memory, user name and computer name queries from the
 * registry, sysconf, /proc and the password database. Registry values only replace defaults, so
 * missing or mistyped ones still leave an answer. Four atomics let callers force a version
 * failure, a platform id, a native architecture or the absence of the GetNativeSystemInfo export,
 * and ResetSystemInfo restores the defaults. The atomics are independent, so a reader racing a
 * reset can see old and new settings mixed.
 */
#include <platform/win32/sysinfo.h>

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstring>
#include <string>

#include <platform/registry.h>

namespace {

namespace reg = vorn::registry;

// ERROR_SUCCESS is zero and means no forced failure; any other value becomes GetVersionExA's last
// error.
std::atomic<DWORD> gVersionFailure{ERROR_SUCCESS};
std::atomic<DWORD> gPlatformId{VER_PLATFORM_WIN32_NT};
std::atomic<bool> gNativeExported{true};
std::atomic<int> gNativeArchitecture{-1};  // -1: the host's

bool ReadValue(const char16_t* key, const char16_t* name, reg::Value* v) {
  reg::KeyId k;
  return reg::Machine().OpenKey(reg::kRoot, key, &k) == reg::Status::Ok &&
         reg::Machine().QueryValue(k, name, v) == reg::Status::Ok;
}

// Leaves *out alone on a missing value, a wrong type or a size other than four bytes, so callers
// set their default first and ignore the result.
bool ReadDword(const char16_t* key, const char16_t* name, DWORD* out) {
  reg::Value v;
  if (!ReadValue(key, name, &v) || v.type != reg::kRegDword || v.data.size() != 4) return false;
  memcpy(out, v.data.data(), 4);
  return true;
}

bool ReadString(const char16_t* key, const char16_t* name, std::string* out) {
  reg::Value v;
  if (!ReadValue(key, name, &v) || (v.type != reg::kRegSz && v.type != reg::kRegExpandSz)) return false;
  // The halving drops an odd trailing byte, and stored terminators are cut so they do not end up
  // in the result. REG_EXPAND_SZ text is returned unexpanded.
  std::u16string s(v.data.size() / 2, u'\0');
  memcpy(s.data(), v.data.data(), s.size() * 2);
  while (!s.empty() && s.back() == u'\0') s.pop_back();
  *out = reg::ToUtf8(s);
  return true;
}

constexpr char16_t kCurrentVersion[] = u"\\REGISTRY\\MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

WORD HostArchitecture() {
#if defined(__x86_64__)
  return PROCESSOR_ARCHITECTURE_AMD64;
#elif defined(__aarch64__)
  return PROCESSOR_ARCHITECTURE_ARM64;
#else
  return PROCESSOR_ARCHITECTURE_UNKNOWN;
#endif
}

void FillSystemInfo(LPSYSTEM_INFO info, bool native) {
  if (!info) return;
  memset(info, 0, sizeof *info);
  int forced = gNativeArchitecture.load();
  // The forced value applies to the native query only; GetSystemInfo still reports the
  // architecture this code was built for.
  info->wProcessorArchitecture = native && forced >= 0 ? static_cast<WORD>(forced) : HostArchitecture();
  info->dwPageSize = static_cast<DWORD>(sysconf(_SC_PAGESIZE));
  info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(0x10000);
  info->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(0x7FFFFFFEFFFFULL);
  long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  info->dwNumberOfProcessors = static_cast<DWORD>(cpus > 0 ? cpus : 1);
  // One bit per processor: 4 give 0xF. From 64 on the mask is all ones, because shifting a 64-bit
  // value by 64 is undefined.
  info->dwActiveProcessorMask = info->dwNumberOfProcessors >= 64 ? ~0ULL : ((1ULL << info->dwNumberOfProcessors) - 1);
  info->dwProcessorType = 8664;
  info->dwAllocationGranularity = 0x10000;
  // Family and model/stepping as the processor reports them.
  unsigned family = 6, model = 0, stepping = 0;
  if (FILE* f = fopen("/proc/cpuinfo", "r")) {
    char line[256];
    // The defaults above remain for what is not found. "model name" lines fail the match at the
    // colon, and the loop stops at the first stepping line, so the figures are the first
    // processor's.
    while (fgets(line, sizeof line, f)) {
      if (sscanf(line, "cpu family : %u", &family) == 1) continue;
      if (sscanf(line, "model : %u", &model) == 1) continue;
      if (sscanf(line, "stepping : %u", &stepping) == 1) break;
    }
    fclose(f);
  }
  info->wProcessorLevel = static_cast<WORD>(family);
  // Model 158 and stepping 10 give 0x9E0A.
  info->wProcessorRevision = static_cast<WORD>(((model & 0xFF) << 8) | (stepping & 0xFF));
}

void NativeSystemInfo(LPSYSTEM_INFO info) { FillSystemInfo(info, true); }

}  // namespace

BOOL GetVersionExA(LPOSVERSIONINFOA info) {
  // The size tells which of two structures the caller passed; the extended fields further down are
  // written only for the larger one, as the smaller has no room for them.
  if (!info || (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA) &&
                info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXA))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (DWORD error = gVersionFailure.load()) {
    SetLastError(error);
    return FALSE;
  }
  DWORD major = 10, minor = 0, build = 19045;
  ReadDword(kCurrentVersion, u"CurrentMajorVersionNumber", &major);
  ReadDword(kCurrentVersion, u"CurrentMinorVersionNumber", &minor);
  std::string text;
  if (ReadString(kCurrentVersion, u"CurrentBuildNumber", &text)) build = static_cast<DWORD>(strtoul(text.c_str(), nullptr, 10));
  std::string csd;
  ReadString(kCurrentVersion, u"CSDVersion", &csd);
  info->dwMajorVersion = major;
  info->dwMinorVersion = minor;
  info->dwBuildNumber = build;
  info->dwPlatformId = gPlatformId.load();
  snprintf(info->szCSDVersion, sizeof info->szCSDVersion, "%s", csd.c_str());
  if (info->dwOSVersionInfoSize == sizeof(OSVERSIONINFOEXA)) {
    auto* ex = reinterpret_cast<LPOSVERSIONINFOEXA>(info);
    unsigned sp = 0;
    // "Service Pack 2" gives 2; empty or other text leaves 0.
    sscanf(csd.c_str(), "Service Pack %u", &sp);
    ex->wServicePackMajor = static_cast<WORD>(sp);
    ex->wServicePackMinor = 0;
    ex->wSuiteMask = 0x100;  // single user
    ex->wProductType = 1;    // workstation
    ex->wReserved = 0;
  }
  return TRUE;
}

void GetSystemInfo(LPSYSTEM_INFO info) { FillSystemInfo(info, false); }

BOOL GlobalMemoryStatusEx(LPMEMORYSTATUSEX m) {
  if (!m || m->dwLength != sizeof(MEMORYSTATUSEX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  unsigned long long total = 0, available = 0, swapTotal = 0, swapFree = 0;
  if (FILE* f = fopen("/proc/meminfo", "r")) {
    char line[256];
    unsigned long long kb;
    while (fgets(line, sizeof line, f)) {
      if (sscanf(line, "MemTotal: %llu kB", &kb) == 1) total = kb * 1024;
      else if (sscanf(line, "MemAvailable: %llu kB", &kb) == 1) available = kb * 1024;
      else if (sscanf(line, "SwapTotal: %llu kB", &kb) == 1) swapTotal = kb * 1024;
      else if (sscanf(line, "SwapFree: %llu kB", &kb) == 1) swapFree = kb * 1024;
    }
    fclose(f);
  }
  // 16 GiB in total with 4 GiB available gives 100 - 25 = 75. A zero total, as when /proc/meminfo
  // cannot be read, gives 0 instead of a division by zero.
  m->dwMemoryLoad = total ? static_cast<DWORD>(100 - available * 100 / total) : 0;
  m->ullTotalPhys = total;
  m->ullAvailPhys = available;
  // The page file's figures count physical memory as Windows's commit limit does.
  m->ullTotalPageFile = total + swapTotal;
  m->ullAvailPageFile = available + swapFree;
  m->ullTotalVirtual = 0x7FFFFFFE0000ULL;
  m->ullAvailVirtual = 0x7FFFFFFE0000ULL;
  m->ullAvailExtendedVirtual = 0;
  return TRUE;
}

namespace {
// On a short buffer the needed size is reported with the terminator, whatever countNull says; on
// success the two modes differ. For "User" a short buffer yields 5 either way, a sufficient one
// yields 5 with countNull and 4 without.
BOOL CopyName(const std::string& name, LPSTR buffer, LPDWORD size, bool countNull) {
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!buffer || *size <= name.size()) {
    *size = static_cast<DWORD>(name.size() + 1);
    SetLastError(countNull ? ERROR_INSUFFICIENT_BUFFER : ERROR_BUFFER_OVERFLOW);
    return FALSE;
  }
  memcpy(buffer, name.c_str(), name.size() + 1);
  *size = static_cast<DWORD>(name.size() + (countNull ? 1 : 0));
  return TRUE;
}
}  // namespace

BOOL GetUserNameA(LPSTR buffer, LPDWORD size) {
  std::string name;
  // Goes by the real user id, not by the environment.
  if (passwd* pw = getpwuid(getuid()); pw && pw->pw_name) name = pw->pw_name;
  if (name.empty()) name = "User";
  return CopyName(name, buffer, size, true);
}

BOOL GetComputerNameA(LPSTR buffer, LPDWORD size) {
  std::string name = "VORN-PC";
  ReadString(u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName", u"ComputerName",
             &name);
  return CopyName(name, buffer, size, false);
}

void Sleep(DWORD dwMilliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds)); }

namespace vorn::win32 {

// The name has to match exactly, including case, and the export can be switched off to look like a
// system without it. The pointer must be cast back to a function taking LPSYSTEM_INFO before it is
// called.
FARPROC SystemInfoExport(const char* name) {
  if (name && gNativeExported.load() && strcmp(name, "GetNativeSystemInfo") == 0) {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&NativeSystemInfo));
  }
  return nullptr;
}

void SetVersionFailure(DWORD error) { gVersionFailure = error; }
void SetPlatformId(DWORD platformId) { gPlatformId = platformId; }
void SetNativeSystemInfoExported(bool exported) { gNativeExported = exported; }
// A WORD is never negative, so this cannot bring back -1; ResetSystemInfo does.
void SetNativeArchitecture(WORD architecture) { gNativeArchitecture = architecture; }
void ResetSystemInfo() {
  gVersionFailure = ERROR_SUCCESS;
  gPlatformId = VER_PLATFORM_WIN32_NT;
  gNativeExported = true;
  gNativeArchitecture = -1;
}

}  // namespace vorn::win32
