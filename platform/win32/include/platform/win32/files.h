// Files and folders over the machine root's drive tree: CreateFile on disk paths, ReadFile,
// WriteFile, file times, DeleteFile, CreateDirectory, RemoveDirectory, MoveFileEx (with delay until
// reboot), the Windows, system and temporary folders, local time and system error texts.
//
// - Paths are drive or host paths as platform/win32/paths.h maps them; "\??\C:\..." is taken as
//   "C:\...". Components match without regard to case.
// - Sharing is kept between the handles of this process, as Windows keeps it between all
//   handles: an open that conflicts with an open handle's access or sharing fails with
//   ERROR_SHARING_VIOLATION, and a file open without FILE_SHARE_DELETE cannot be deleted or
//   renamed. CREATE_NEW never follows a link and never takes an existing file.
// - A running program's own file cannot be deleted (ERROR_ACCESS_DENIED), as on Windows: any
//   process of this machine whose image is the file holds it.
// - MoveFileEx with MOVEFILE_DELAY_UNTIL_REBOOT appends the pair to the REG_MULTI_SZ value
//   PendingFileRenameOperations of HKLM\SYSTEM\CurrentControlSet\Control\Session Manager (needs an
//   elevated run); the machine carries the pairs out when it next starts (vornhost calls
//   CarryOutPendingFileRenames), as Windows does at boot.
// - The Windows folder is the value SystemRoot of HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion
//   when set, else "C:\Windows"; the temporary folder is
//   "C:\Users\<user>\AppData\Local\Temp\" (the user as GetUserName gives it).
#pragma once

#include <string>

#include <platform/win32/errors.h>
#include <platform/win32/fileapi.h>
#include <platform/win32/modules.h>
#include <platform/wintypes.h>

#ifndef MAX_PATH
#define MAX_PATH 260
#endif

#define ERROR_FILE_EXISTS 80L
#define ERROR_DIR_NOT_EMPTY 145L
#define ERROR_SHARING_VIOLATION 32L
#define ERROR_HANDLE_EOF 38L
#define ERROR_WRITE_FAULT 29L
#define ERROR_READ_FAULT 30L
#define ERROR_DISK_FULL 112L
#define ERROR_DIRECTORY 267L

#define FILE_ATTRIBUTE_TEMPORARY_FLAG 0x00000100UL
#ifndef FILE_ATTRIBUTE_TEMPORARY
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100UL
#endif
#define FILE_FLAG_DELETE_ON_CLOSE 0x04000000UL

#define MOVEFILE_REPLACE_EXISTING 0x00000001UL
#define MOVEFILE_COPY_ALLOWED 0x00000002UL
#define MOVEFILE_DELAY_UNTIL_REBOOT 0x00000004UL
#define MOVEFILE_WRITE_THROUGH 0x00000008UL

typedef struct _FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
} FILETIME, *PFILETIME, *LPFILETIME;

typedef struct _SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
} SYSTEMTIME, *PSYSTEMTIME, *LPSYSTEMTIME;

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped);
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped);
DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh);
// Creation times are kept beside the file (the host's file systems do not all keep one).
BOOL SetFileTime(HANDLE hFile, const FILETIME* lpCreationTime, const FILETIME* lpLastAccessTime,
                 const FILETIME* lpLastWriteTime);
BOOL GetFileTime(HANDLE hFile, LPFILETIME lpCreationTime, LPFILETIME lpLastAccessTime, LPFILETIME lpLastWriteTime);

BOOL DeleteFileA(LPCSTR lpFileName);
BOOL DeleteFileW(LPCWSTR lpFileName);
BOOL CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);
BOOL CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);
BOOL RemoveDirectoryA(LPCSTR lpPathName);
BOOL RemoveDirectoryW(LPCWSTR lpPathName);
// A null or empty new name deletes (with MOVEFILE_DELAY_UNTIL_REBOOT: at the next start).
BOOL MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags);
BOOL MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags);
BOOL CopyFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists);
DWORD GetFileAttributesA(LPCSTR lpFileName);

// Folders, without a trailing backslash except the temporary folder's (as Windows gives them).
// The result is the length without the null; when the buffer is too small, the size it needs.
UINT GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize);
UINT GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize);
DWORD GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer);
DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);

void GetLocalTime(LPSYSTEMTIME lpSystemTime);
void GetSystemTime(LPSYSTEMTIME lpSystemTime);
BOOL SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime);
BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime);
BOOL LocalFileTimeToFileTime(const FILETIME* lpLocalFileTime, LPFILETIME lpFileTime);

#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200UL
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000UL
// The system's text for an error number (FORMAT_MESSAGE_FROM_SYSTEM), ending in "\r\n"; 0 with
// ERROR_MR_MID_NOT_FOUND for a number it has no text for.
DWORD FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId, LPSTR lpBuffer,
                     DWORD nSize, void* Arguments);

namespace vorn::win32 {

// The host path of a Windows path ("\??\" taken off); empty for one this machine cannot map.
std::string DiskPath(const std::string& windowsPath);

// Opens a disk file for CreateFile (what deviceio.cpp hands over for a path that is not a
// device's).
HANDLE OpenDiskFile(const std::string& path, DWORD access, DWORD share, DWORD disposition, DWORD flags);

// The machine start: carries out the pending renames and deletions in order and clears the
// value. A pair whose source is gone is passed over. Returns how many were carried out.
int CarryOutPendingFileRenames();

// Failures for tests: after `skip` calls pass, the next `count` calls of the operation on a path
// ending (without regard to case) in `pathSuffix` fail with `error` (count < 0: every one). An
// empty suffix matches any path. Clear with ResetFileFaults.
enum class FileOp { Create, Write, Read, Delete, CreateDirectory, SetTime };
void InjectFileFault(FileOp op, const std::string& pathSuffix, DWORD error, int count = 1, int skip = 0);
void ResetFileFaults();

}  // namespace vorn::win32
