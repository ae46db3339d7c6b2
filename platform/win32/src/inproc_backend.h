// The built-in backends of the device I/O calls: the in-process devices (asked first) and the
// devices of the machine host (asked last).
#pragma once

#include <platform/win32/devices.h>

namespace vorn::win32 {

DeviceBackend& InProcessBackend();
DeviceBackend& HostBackend();

}  // namespace vorn::win32
