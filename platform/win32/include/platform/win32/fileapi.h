// Win32 file and device I/O: opening \\.\<device>, device-control requests, closing handles.
#pragma once

#include <platform/win32/errors.h>
#include <platform/wintypes.h>

#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)

// Access rights.
#define GENERIC_READ 0x80000000UL
#define GENERIC_WRITE 0x40000000UL
#define GENERIC_EXECUTE 0x20000000UL
#define GENERIC_ALL 0x10000000UL

// Sharing.
#define FILE_SHARE_READ 0x00000001UL
#define FILE_SHARE_WRITE 0x00000002UL
#define FILE_SHARE_DELETE 0x00000004UL

// Creation dispositions.
#define CREATE_NEW 1UL
#define CREATE_ALWAYS 2UL
#define OPEN_EXISTING 3UL
#define OPEN_ALWAYS 4UL
#define TRUNCATE_EXISTING 5UL

// Attributes and flags.
#define FILE_ATTRIBUTE_NORMAL 0x00000080UL
#define FILE_FLAG_OVERLAPPED 0x40000000UL

typedef struct _SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *PSECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

// State of an asynchronous request.
typedef struct _OVERLAPPED {
  ULONG_PTR Internal;
  ULONG_PTR InternalHigh;
  union {
    struct {
      DWORD Offset;
      DWORD OffsetHigh;
    } s;
    PVOID Pointer;
  } u;
  HANDLE hEvent;
} OVERLAPPED, *LPOVERLAPPED;

// Opens a device by its path "\\.\<name>". Device names are compared without regard to case.
// Other paths are files on disk (platform/win32/files.h).
HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);

// Sends one device-control request and waits for it. Success: TRUE, the output copied back.
// A warning status (for example a partly filled output): FALSE with the output copied back and the
// status's error. An error status: FALSE, nothing copied, *lpBytesReturned 0.
// With an OVERLAPPED on a handle opened with FILE_FLAG_OVERLAPPED the request is started: its
// event is reset, and a request that does not complete at once gives FALSE with ERROR_IO_PENDING;
// when it completes, the output lands in lpOutBuffer (which must stay valid until then), the
// OVERLAPPED's Internal and InternalHigh get the status and count, and its event is set. On
// another handle the request runs to its end and the OVERLAPPED says so.
BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                     LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                     LPOVERLAPPED lpOverlapped);

// Cancels every pending request of the handle, whichever thread sent it (as CancelIoEx with no
// OVERLAPPED does); each ends with ERROR_OPERATION_ABORTED. TRUE when the handle is a device's.
BOOL CancelIo(HANDLE hFile);
// With an OVERLAPPED: cancels that one request (FALSE with ERROR_NOT_FOUND when it is not pending).
BOOL CancelIoEx(HANDLE hFile, LPOVERLAPPED lpOverlapped);

// The result of an overlapped request: with bWait it waits for the completion, else a request
// still pending gives FALSE with ERROR_IO_INCOMPLETE. Reported as DeviceIoControl reports it
// (a cancelled request: ERROR_OPERATION_ABORTED).
BOOL GetOverlappedResult(HANDLE hFile, LPOVERLAPPED lpOverlapped, LPDWORD lpNumberOfBytesTransferred, BOOL bWait);

BOOL CloseHandle(HANDLE hObject);
