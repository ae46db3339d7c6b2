// The Win32 stand-in's in-process mode with a driver running on the kernel stand-in in the same
// process: CreateFileW("\\.\X") reaches the driver's device (through its symbolic link) as a
// create request, DeviceIoControl as a buffered device-control request, CancelIo cancels the
// handle's pending requests, and CloseHandle sends the cleanup (pending requests are then
// cancelled) and, once no request is left, the close.
#pragma once

#include <platform/kernel_host.h>

namespace vorn::kernel_win32 {

// Adds the kernel's devices as a Win32 device backend until the returned object goes; requests go
// out on behalf of one program process of the kernel stand-in (user mappings land in it).
class ScopedKernelDevices {
 public:
  explicit ScopedKernelDevices(const char* programName = "program");
  ~ScopedKernelDevices();
  ScopedKernelDevices(const ScopedKernelDevices&) = delete;
  ScopedKernelDevices& operator=(const ScopedKernelDevices&) = delete;
  PEPROCESS Process() const { return process_; }

 private:
  class Backend;
  Backend* backend_;
  PEPROCESS process_;
};

}  // namespace vorn::kernel_win32
