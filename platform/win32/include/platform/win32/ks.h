// Kernel streaming for programs: a pin created on an open filter.
#pragma once

#include <platform/ks.h>
#include <platform/win32/winreg.h>
#include <platform/wintypes.h>

// Creates a pin of the filter: `connect` is followed in memory by the data format (its
// FormatSize bytes). The pin is a handle of its own, closed with CloseHandle. Returns 0 or the
// Win32 error (the last error is set too). On a filter opened with FILE_FLAG_OVERLAPPED the pin
// takes overlapped requests too (stream writes and reads that complete later).
DWORD KsCreatePin(HANDLE filterHandle, PKSPIN_CONNECT connect, ACCESS_MASK desiredAccess, PHANDLE connectionHandle);
