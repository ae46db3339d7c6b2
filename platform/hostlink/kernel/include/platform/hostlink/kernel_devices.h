// The kernel stand-in's devices, reached by programs: over the host link from other processes
// (vornhost), or in this process (the Win32 stand-in's in-process mode, for integration tests
// that run the driver and a program together).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <platform/hostlink/server.h>
#include <platform/win32/devices.h>

namespace vorn::hostlink {

// Serves the kernel's devices through a host-link server: device "X" is the kernel's symbolic
// link \??\X. Each connection is one file of the device, opened on behalf of a kernel process
// that stands for the program at the other end (one per program, while it has files open).
class KernelDeviceProvider : public DeviceProvider {
 public:
  NTSTATUS Open(const std::string& name, const Peer& peer, DWORD access, DWORD share,
                std::unique_ptr<ServedFile>* file) override;
};

// Publishes a socket for every symbolic link of the kernel and withdraws the sockets whose link
// has gone. Returns the names now published.
std::vector<std::string> PublishSymbolicLinks(Server& server);

// The Win32 device I/O calls reach the kernel's devices of this process: "\\.\X" opens \??\X.
class KernelDeviceBackend : public win32::DeviceBackend {
 public:
  NTSTATUS Open(const std::string& name, DWORD access, DWORD share, std::unique_ptr<win32::DeviceFile>* file) override;
};

// Adds a KernelDeviceBackend to the Win32 calls for the life of a scope.
class ScopedKernelDevices {
 public:
  ScopedKernelDevices() { win32::AddDeviceBackend(&backend_); }
  ~ScopedKernelDevices() { win32::RemoveDeviceBackend(&backend_); }
  ScopedKernelDevices(const ScopedKernelDevices&) = delete;
  ScopedKernelDevices& operator=(const ScopedKernelDevices&) = delete;

 private:
  KernelDeviceBackend backend_;
};

}  // namespace vorn::hostlink
