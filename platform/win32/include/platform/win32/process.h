// Starting programs with CreateProcess, and the Windows folder.
//
// CreateProcessA starts the program named by lpApplicationName (a drive path maps into the
// machine root's C/ tree, platform/win32/paths.h) detached, as ShellExecuteW does, and records
// every attempt: in this process (StartedProcesses) and, with VORN_ROOT set, as one line in
// $VORN_ROOT/run/processes.log. The process and thread handles it returns are null: nothing here
// waits for a started program.
#pragma once

#include <string>
#include <vector>

#include <platform/win32/errors.h>
#include <platform/wintypes.h>

#define NORMAL_PRIORITY_CLASS 0x00000020UL

typedef struct _STARTUPINFOA {
  DWORD cb;
  LPSTR lpReserved;
  LPSTR lpDesktop;
  LPSTR lpTitle;
  DWORD dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute, dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput, hStdOutput, hStdError;
} STARTUPINFOA, *LPSTARTUPINFOA;

typedef struct _PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
} PROCESS_INFORMATION, *LPPROCESS_INFORMATION;

BOOL CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine, void* lpProcessAttributes,
                    void* lpThreadAttributes, BOOL bInheritHandles, DWORD dwCreationFlags, LPVOID lpEnvironment,
                    LPCSTR lpCurrentDirectory, LPSTARTUPINFOA lpStartupInfo,
                    LPPROCESS_INFORMATION lpProcessInformation);

namespace vorn::win32 {

struct StartedProcess {
  std::string application;  // as given
  bool started = false;
  DWORD error = 0;
};
std::vector<StartedProcess> StartedProcesses();
void ClearStartedProcesses();

}  // namespace vorn::win32
