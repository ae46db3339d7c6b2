// Win32 events and waits. An event is an object shared with other programs and with the
// machine's kernel (platform/shared_event.h): a named one ("X", "Global\X" or "Local\X") is the
// kernel's "\BaseNamedObjects\X"; an unnamed one reaches the kernel when a program passes its
// handle in a request. Time-outs are in milliseconds of real time.
#pragma once

#include <platform/ntstatus.h>
#include <platform/win32/fileapi.h>
#include <platform/wintypes.h>

#define INFINITE 0xFFFFFFFFUL
#define WAIT_OBJECT_0 0x00000000UL
#define WAIT_ABANDONED_0 0x00000080UL
#define WAIT_TIMEOUT 0x00000102UL
#define WAIT_FAILED 0xFFFFFFFFUL
#define MAXIMUM_WAIT_OBJECTS 64
#ifndef SYNCHRONIZE
#define SYNCHRONIZE 0x00100000L
#endif
#define EVENT_MODIFY_STATE 0x0002
#define EVENT_ALL_ACCESS 0x1F0003

// A new event, or the existing one of that name (GetLastError() ERROR_ALREADY_EXISTS, its type
// and state kept). NULL on failure.
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName);
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState, LPCSTR lpName);
// The existing event of that name; NULL with ERROR_FILE_NOT_FOUND when there is none.
HANDLE OpenEventW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName);
HANDLE OpenEventA(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName);
BOOL SetEvent(HANDLE hEvent);
BOOL ResetEvent(HANDLE hEvent);

// WAIT_OBJECT_0 (+ index for any of several), WAIT_TIMEOUT, or WAIT_FAILED with the error
// (ERROR_INVALID_HANDLE for a handle that is not an event, ERROR_INVALID_PARAMETER for a count
// of 0 or above MAXIMUM_WAIT_OBJECTS).
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds);

namespace vorn::win32 {
// A new descriptor of the shared file behind an event handle of this process (the kernel takes
// a program's event so). STATUS_INVALID_HANDLE when the handle is not an open event.
NTSTATUS DuplicateEventFile(HANDLE handle, int* fd);
}  // namespace vorn::win32
