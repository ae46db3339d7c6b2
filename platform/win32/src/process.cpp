/*
 * Starts programs by passing CreateProcessA on to ShellExecuteW, and records each attempt that
 * gets past the argument check, whether it succeeds or not. The records collect in a list that
 * callers can copy or clear, and also go to a log file when VORN_ROOT is set. One mutex guards
 * both.
 */
#include <platform/win32/process.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <platform/registry.h>
#include <platform/win32/shell.h>

namespace {

std::mutex mu;
std::vector<vorn::win32::StartedProcess> started;

// Call with mu held, so that lines from several threads keep their order. An unset root or a file
// that cannot be opened skips the line silently; a success reads "started", the application and 0.
void Log(const vorn::win32::StartedProcess& p) {
  const char* root = std::getenv("VORN_ROOT");
  if (root == nullptr || *root == 0) return;
  std::string path = std::string(root) + "/run/processes.log";
  if (FILE* f = std::fopen(path.c_str(), "a")) {
    std::fprintf(f, "%s %s %lu\n", p.started ? "started" : "failed", p.application.c_str(),
                 static_cast<unsigned long>(p.error));
    std::fclose(f);
  }
}

}  // namespace

BOOL CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine, void*, void*, BOOL, DWORD, LPVOID,
                    LPCSTR lpCurrentDirectory, LPSTARTUPINFOA lpStartupInfo,
                    LPPROCESS_INFORMATION lpProcessInformation) {
  if ((lpApplicationName == nullptr && lpCommandLine == nullptr) || lpStartupInfo == nullptr ||
      lpProcessInformation == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Cleared before the start, so a failed call leaves no old handles in the structure.
  std::memset(lpProcessInformation, 0, sizeof *lpProcessInformation);
  vorn::win32::StartedProcess record;
  record.application = lpApplicationName ? lpApplicationName : lpCommandLine;
  std::u16string file = vorn::registry::FromUtf8(record.application);
  // Both wide strings are locals because ShellExecuteW gets pointers into them. Without a
  // directory it gets null, not an empty string.
  std::u16string directory = lpCurrentDirectory ? vorn::registry::FromUtf8(lpCurrentDirectory) : u"";
  HINSTANCE result = ShellExecuteW(nullptr, nullptr, reinterpret_cast<LPCWSTR>(file.c_str()), nullptr,
                                   lpCurrentDirectory ? reinterpret_cast<LPCWSTR>(directory.c_str()) : nullptr,
                                   SW_SHOWNORMAL);
  uintptr_t code = reinterpret_cast<uintptr_t>(result);
  // ShellExecuteW reports success by a value above 32; a smaller one is the error code. A result
  // of 2 thus becomes a failed record with error 2, which is also set as the last error.
  record.started = code > 32;
  record.error = record.started ? 0 : static_cast<DWORD>(code);
  {
    std::lock_guard<std::mutex> lock(mu);
    started.push_back(record);
    Log(record);
  }
  if (!record.started) {
    SetLastError(record.error);
    return FALSE;
  }
  return TRUE;
}

namespace vorn::win32 {

// Returns a copy, so later starts or a clear do not change the caller's list.
std::vector<StartedProcess> StartedProcesses() {
  std::lock_guard<std::mutex> lock(mu);
  return started;
}

void ClearStartedProcesses() {
  std::lock_guard<std::mutex> lock(mu);
  started.clear();
}

}  // namespace vorn::win32
