// How the device I/O calls reach a device. A device path "\\.\<name>" is looked up first among
// the devices registered in this process (the in-process mode, used by unit and integration tests
// that run a device in the same process), then in each added backend in turn, and last among the
// devices the machine host serves under $VORN_ROOT/run/dev (platform/hostlink). A backend hands
// out DeviceFile objects; the Win32 calls own them through their handles.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <platform/ntstatus.h>
#include <platform/wintypes.h>

namespace vorn::win32 {

// One open file of a device.
class DeviceFile {
 public:
  virtual ~DeviceFile() = default;

  // Sends a device-control request and waits for its completion. On a success or warning status
  // the backend has written at most outLength output bytes to `out` and *information is the byte
  // count the device reported; on an error status nothing was written and *information is 0.
  virtual NTSTATUS DeviceControl(ULONG code, const void* in, ULONG inLength, void* out,
                                 ULONG outLength, ULONG_PTR* information) = 0;

  // Sends a request without waiting for it (an overlapped request). `done` runs once with the
  // result, the output (success and warning statuses) written to `out` (which stays valid until
  // then); it may run before Start returns, on this thread or another. *id names the request for
  // CancelRequest (0: it cannot be cancelled alone). A backend without it sends and waits.
  virtual void Start(ULONG code, const void* in, ULONG inLength, void* out, ULONG outLength,
                     std::function<void(NTSTATUS status, ULONG_PTR information)> done, uint64_t* id) {
    *id = 0;
    ULONG_PTR information = 0;
    NTSTATUS status = DeviceControl(code, in, inLength, out, outLength, &information);
    done(status, information);
  }
  // Cancels the one request Start named `id` (CancelIoEx with its OVERLAPPED).
  virtual void CancelRequest(uint64_t id) { (void)id; }

  // Cancels the file's pending requests (CancelIo); they end with the device's cancelled status.
  virtual void CancelAll() {}

  // The handle was closed (the device's cleanup); requests already running may still complete.
  virtual void Cleanup() {}

  // No request is running any more and none will come (the device's close). Called once. A
  // failure says the device never saw the close (its host went away first).
  virtual NTSTATUS Close() { return STATUS_SUCCESS; }

  // Opens a file of the same device relative to this one (a kernel-streaming pin on its filter),
  // `name` its name relative to this file (bytes as they are).
  virtual NTSTATUS OpenRelated(const void* name, size_t nameBytes, DWORD access, std::unique_ptr<DeviceFile>* file) {
    (void)name, (void)nameBytes, (void)access, (void)file;
    return STATUS_INVALID_DEVICE_REQUEST;
  }
};

class DeviceBackend {
 public:
  virtual ~DeviceBackend() = default;

  // Opens device `name` (the path without "\\.\"). A backend that has no such device returns
  // STATUS_OBJECT_NAME_NOT_FOUND, so that the next one is asked; any other failure is final.
  virtual NTSTATUS Open(const std::string& name, DWORD access, DWORD share,
                        std::unique_ptr<DeviceFile>* file) = 0;
};

// Backends are asked in the order they were added, after the in-process devices. The caller keeps
// the backend alive until it is removed.
void AddDeviceBackend(DeviceBackend* backend);
void RemoveDeviceBackend(DeviceBackend* backend);

// ---- In-process mode -------------------------------------------------------------------------

// What a device knows of one open file: how it was opened, and a slot for the device's own
// per-file record.
struct InProcessFile {
  ULONG_PTR id = 0;  // unique per open, never reused
  DWORD access = 0;
  DWORD share = 0;
  void* context = nullptr;
};

// A device served in this process. Device control works like a buffered request: the handler gets
// one buffer of max(in, out) bytes holding the input (the rest zero), returns a status and the
// byte count of its output in *information. Handlers complete synchronously and may be called from
// several threads at once.
class InProcessDevice {
 public:
  virtual ~InProcessDevice() = default;
  virtual NTSTATUS Create(InProcessFile& /*file*/) { return STATUS_SUCCESS; }
  // After the handle is closed and its last request has returned. The status is only recorded by
  // the device: closing a handle cannot fail.
  virtual NTSTATUS Close(InProcessFile& /*file*/) { return STATUS_SUCCESS; }
  virtual NTSTATUS DeviceControl(InProcessFile& file, ULONG code, void* buffer, ULONG inLength,
                                 ULONG outLength, ULONG_PTR* information) = 0;
};

// Makes `device` reachable as "\\.\<name>" in this process. STATUS_OBJECT_NAME_COLLISION when
// the name is taken (names compare without regard to case).
NTSTATUS RegisterInProcessDevice(const std::string& name, std::shared_ptr<InProcessDevice> device);

// Removes the name; files already open on the device keep working until they are closed.
void UnregisterInProcessDevice(const std::string& name);

// Registers a device for the life of a scope (tests).
class ScopedInProcessDevice {
 public:
  ScopedInProcessDevice(std::string name, std::shared_ptr<InProcessDevice> device);
  ~ScopedInProcessDevice();
  ScopedInProcessDevice(const ScopedInProcessDevice&) = delete;
  ScopedInProcessDevice& operator=(const ScopedInProcessDevice&) = delete;
  NTSTATUS status() const { return status_; }

 private:
  std::string name_;
  NTSTATUS status_;
};

}  // namespace vorn::win32
