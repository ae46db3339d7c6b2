// The built-in backends of the device I/O calls: the in-process devices (asked first) and the
// devices of the machine host (asked last).
#pragma once

#include <platform/win32/devices.h>

namespace vorn::win32 {

DeviceBackend& InProcessBackend();
DeviceBackend& HostBackend();

// A handle to a file opened relative to the device file of `related` (INVALID_HANDLE_VALUE with
// the last error set when it cannot be opened).
HANDLE OpenRelatedDevice(HANDLE related, const void* name, size_t nameBytes, DWORD access);

}  // namespace vorn::win32
