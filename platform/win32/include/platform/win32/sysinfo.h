// What a program asks of the system: the version (GetVersionEx), the processor
// (GetNativeSystemInfo, which kernel32 hands out through GetProcAddress, and GetSystemInfo), the
// memory (GlobalMemoryStatusEx), and the user and computer names.
//
// The version is the machine's: the values CurrentMajorVersionNumber, CurrentMinorVersionNumber
// (REG_DWORD), CurrentBuildNumber and CSDVersion (REG_SZ) of
// HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion, else 10.0 build 19045 without a service
// pack. The computer name is the value ComputerName of
// HKLM\SYSTEM\CurrentControlSet\Control\ComputerName\ComputerName, else "VORN-PC"; the user is the
// host's user. The processor is this host's (AMD64 on x86-64) and its count; memory is the
// host's (/proc/meminfo).
#pragma once

#include <platform/win32/errors.h>
#include <platform/win32/modules.h>
#include <platform/wintypes.h>

#define ERROR_BUFFER_OVERFLOW 111L

#define VER_PLATFORM_WIN32s 0
#define VER_PLATFORM_WIN32_WINDOWS 1
#define VER_PLATFORM_WIN32_NT 2

#define PROCESSOR_ARCHITECTURE_INTEL 0
#define PROCESSOR_ARCHITECTURE_ARM 5
#define PROCESSOR_ARCHITECTURE_IA64 6
#define PROCESSOR_ARCHITECTURE_AMD64 9
#define PROCESSOR_ARCHITECTURE_ARM64 12
#define PROCESSOR_ARCHITECTURE_UNKNOWN 0xFFFF

typedef struct _OSVERSIONINFOEXA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
} OSVERSIONINFOEXA, *LPOSVERSIONINFOEXA;

typedef struct _OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
} OSVERSIONINFOA, *LPOSVERSIONINFOA;

typedef struct _SYSTEM_INFO {
  WORD wProcessorArchitecture;
  WORD wReserved;
  DWORD dwPageSize;
  LPVOID lpMinimumApplicationAddress;
  LPVOID lpMaximumApplicationAddress;
  DWORD_PTR dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
} SYSTEM_INFO, *LPSYSTEM_INFO;

typedef struct _MEMORYSTATUSEX {
  DWORD dwLength;
  DWORD dwMemoryLoad;
  ULONGLONG ullTotalPhys;
  ULONGLONG ullAvailPhys;
  ULONGLONG ullTotalPageFile;
  ULONGLONG ullAvailPageFile;
  ULONGLONG ullTotalVirtual;
  ULONGLONG ullAvailVirtual;
  ULONGLONG ullAvailExtendedVirtual;
} MEMORYSTATUSEX, *LPMEMORYSTATUSEX;

// dwOSVersionInfoSize must be the size of OSVERSIONINFOA or OSVERSIONINFOEXA
// (ERROR_INVALID_PARAMETER otherwise).
BOOL GetVersionExA(LPOSVERSIONINFOA lpVersionInformation);
void GetSystemInfo(LPSYSTEM_INFO lpSystemInfo);
// kernel32's "GetNativeSystemInfo", as GetProcAddress hands it out.
typedef void (*GetNativeSystemInfoProc)(LPSYSTEM_INFO lpSystemInfo);
// dwLength must be sizeof(MEMORYSTATUSEX).
BOOL GlobalMemoryStatusEx(LPMEMORYSTATUSEX lpBuffer);
#define UNLEN 256
#define MAX_COMPUTERNAME_LENGTH 15
BOOL GetUserNameA(LPSTR lpBuffer, LPDWORD pcbBuffer);
BOOL GetComputerNameA(LPSTR lpBuffer, LPDWORD nSize);
// Suspends the calling thread (real time).
void Sleep(DWORD dwMilliseconds);

namespace vorn::win32 {

// kernel32's exports of this area by name (for GetProcAddress); null for a name it lacks.
FARPROC SystemInfoExport(const char* name);

// For tests. GetVersionEx fails with `error` (ERROR_SUCCESS: it works); the platform it reports;
// whether kernel32 exports GetNativeSystemInfo; the native architecture it reports.
void SetVersionFailure(DWORD error);
void SetPlatformId(DWORD platformId);
void SetNativeSystemInfoExported(bool exported);
void SetNativeArchitecture(WORD architecture);
void ResetSystemInfo();

}  // namespace vorn::win32
