// The in-process devices as a backend of the device I/O calls.
#pragma once

#include <platform/win32/devices.h>

namespace vorn::win32 {

DeviceBackend& InProcessBackend();

}  // namespace vorn::win32
