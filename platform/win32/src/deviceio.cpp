#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include <platform/win32/devices.h>
#include <platform/win32/fileapi.h>
#include <platform/win32/files.h>
#include <platform/win32/handles.h>
#include <platform/win32/synchapi.h>
#include <platform/registry.h>

#include "inproc_backend.h"
#include "synch_internal.h"

namespace vorn::win32 {
namespace {

// A handle on an open device file.
class DeviceHandle : public HandleObject {
 public:
  DeviceHandle(std::unique_ptr<DeviceFile> file, DWORD flags) : file_(std::move(file)), flags_(flags) {}
  ~DeviceHandle() override { Release(); }
  void OnHandleClosed() override { file_->Cleanup(); }
  // The device's close, once: from CloseHandle when no other call holds the handle, else when
  // the last of them returns.
  DWORD Release() override {
    if (released_.exchange(true)) return 0;
    NTSTATUS status = file_->Close();
    return NT_SUCCESS(status) ? 0 : ErrorFromStatus(status);
  }
  DeviceFile& file() { return *file_; }
  DWORD flags() const { return flags_; }

  // Overlapped requests not completed yet, by their OVERLAPPED, with the id the file gave them.
  std::mutex mu;
  std::condition_variable completed;
  std::map<LPOVERLAPPED, uint64_t> outstanding;

 private:
  std::unique_ptr<DeviceFile> file_;
  DWORD flags_;
  std::atomic<bool> released_{false};
};

struct Backends {
  std::mutex lock;
  std::vector<DeviceBackend*> list;
};

Backends& TheBackends() {
  static Backends* backends = new Backends;
  return *backends;
}

HANDLE Fail(DWORD error) {
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

HANDLE OpenDevice(const std::string& path, DWORD access, DWORD share, DWORD flags) {
  static const char kDevicePrefix[] = "\\\\.\\";
  if (path.compare(0, sizeof kDevicePrefix - 1, kDevicePrefix) != 0) return Fail(ERROR_PATH_NOT_FOUND);
  std::string name = path.substr(sizeof kDevicePrefix - 1);
  if (name.empty() || name.find('\\') != std::string::npos) return Fail(ERROR_FILE_NOT_FOUND);

  std::vector<DeviceBackend*> order{&InProcessBackend()};
  {
    Backends& backends = TheBackends();
    std::lock_guard<std::mutex> guard(backends.lock);
    order.insert(order.end(), backends.list.begin(), backends.list.end());
  }
  order.push_back(&HostBackend());
  for (DeviceBackend* backend : order) {
    std::unique_ptr<DeviceFile> file;
    NTSTATUS status = backend->Open(name, access, share, &file);
    if (status == STATUS_OBJECT_NAME_NOT_FOUND) continue;
    if (!NT_SUCCESS(status) || file == nullptr) {
      return Fail(NT_SUCCESS(status) ? ERROR_GEN_FAILURE : ErrorFromStatus(status));
    }
    return InsertHandle(std::make_shared<DeviceHandle>(std::move(file), flags));
  }
  return Fail(ERROR_FILE_NOT_FOUND);
}

}  // namespace

HANDLE OpenRelatedDevice(HANDLE related, const void* name, size_t nameBytes, DWORD access) {
  std::shared_ptr<DeviceHandle> device = LookupHandleAs<DeviceHandle>(related);
  if (device == nullptr) return Fail(ERROR_INVALID_HANDLE);
  std::unique_ptr<DeviceFile> file;
  NTSTATUS status = device->file().OpenRelated(name, nameBytes, access, &file);
  if (!NT_SUCCESS(status) || file == nullptr) return Fail(NT_SUCCESS(status) ? ERROR_GEN_FAILURE : ErrorFromStatus(status));
  // A pin opened on a filter handle that takes overlapped requests takes them too.
  return InsertHandle(std::make_shared<DeviceHandle>(std::move(file), device->flags() & FILE_FLAG_OVERLAPPED));
}

void AddDeviceBackend(DeviceBackend* backend) {
  Backends& backends = TheBackends();
  std::lock_guard<std::mutex> guard(backends.lock);
  backends.list.push_back(backend);
}

void RemoveDeviceBackend(DeviceBackend* backend) {
  Backends& backends = TheBackends();
  std::lock_guard<std::mutex> guard(backends.lock);
  backends.list.erase(std::remove(backends.list.begin(), backends.list.end(), backend),
                      backends.list.end());
}

}  // namespace vorn::win32

using vorn::win32::DeviceHandle;

HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
  if (lpFileName == nullptr) return vorn::win32::Fail(ERROR_INVALID_PARAMETER);
  return CreateFileA(vorn::registry::ToUtf8(lpFileName).c_str(), dwDesiredAccess, dwShareMode, lpSecurityAttributes,
                     dwCreationDisposition, dwFlagsAndAttributes, hTemplateFile);
}

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES /*lpSecurityAttributes*/, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE /*hTemplateFile*/) {
  if (lpFileName == nullptr) return vorn::win32::Fail(ERROR_INVALID_PARAMETER);
  // Anything but "\\.\<device>" is a file on disk (platform/win32/files.h).
  if (strncmp(lpFileName, "\\\\.\\", 4) != 0) {
    return vorn::win32::OpenDiskFile(lpFileName, dwDesiredAccess, dwShareMode, dwCreationDisposition,
                                     dwFlagsAndAttributes);
  }
  return vorn::win32::OpenDevice(lpFileName, dwDesiredAccess, dwShareMode, dwFlagsAndAttributes);
}

namespace {

// An OVERLAPPED's status word: written by the thread that completes the request, read by others.
NTSTATUS StatusOf(const OVERLAPPED* o) {
  return static_cast<NTSTATUS>(static_cast<LONG>(__atomic_load_n(&o->Internal, __ATOMIC_ACQUIRE)));
}

// The result of a finished request as the Win32 calls report it.
BOOL Report(NTSTATUS status, DWORD code, ULONG_PTR information, DWORD outLength, LPDWORD bytes) {
  if (NT_ERROR(status) || status == STATUS_PENDING) {
    SetLastError(vorn::win32::ErrorFromStatus(status));
    return FALSE;
  }
  if (bytes != nullptr) {
    // A METHOD_NEITHER request's count is the device's own: with ERROR_MORE_DATA it tells how
    // large a buffer the value needs (a kernel-streaming size query).
    const bool neither = (code & 3) == 3;
    *bytes = static_cast<DWORD>(neither ? information : std::min<ULONG_PTR>(information, outLength));
  }
  if (NT_WARNING(status)) {
    SetLastError(vorn::win32::ErrorFromStatus(status));
    return FALSE;
  }
  return TRUE;
}

// A request on a handle opened with FILE_FLAG_OVERLAPPED: started, and answered at once when it
// completed at once, else with ERROR_IO_PENDING; at its completion the OVERLAPPED gets the status
// and count and its event is set.
BOOL StartOverlapped(const std::shared_ptr<DeviceHandle>& device, DWORD code, LPVOID in, DWORD inLength, LPVOID out,
                     DWORD outLength, LPDWORD bytes, LPOVERLAPPED overlapped) {
  std::shared_ptr<vorn::sharedobj::Event> event;
  if (overlapped->hEvent != nullptr) {
    event = vorn::win32::EventOfHandle(overlapped->hEvent);
    if (event == nullptr) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    event->Reset();
  }
  {
    std::lock_guard<std::mutex> lock(device->mu);
    if (device->outstanding.count(overlapped) != 0) {
      SetLastError(ERROR_INVALID_PARAMETER);  // the OVERLAPPED of a request still pending
      return FALSE;
    }
    device->outstanding[overlapped] = 0;
  }
  overlapped->InternalHigh = 0;
  __atomic_store_n(&overlapped->Internal, static_cast<ULONG_PTR>(static_cast<LONG>(STATUS_PENDING)), __ATOMIC_RELEASE);
  auto done = [device, overlapped, event](NTSTATUS status, ULONG_PTR information) {
    overlapped->InternalHigh = NT_ERROR(status) ? 0 : information;
    if (event != nullptr) event->Set();
    __atomic_store_n(&overlapped->Internal, static_cast<ULONG_PTR>(static_cast<LONG>(status)), __ATOMIC_RELEASE);
    {
      // After this the caller may reuse or free the OVERLAPPED: it is only a key here.
      std::lock_guard<std::mutex> lock(device->mu);
      device->outstanding.erase(overlapped);
    }
    device->completed.notify_all();
  };
  uint64_t id = 0;
  device->file().Start(code, in, inLength, out, outLength, std::move(done), &id);
  {
    std::lock_guard<std::mutex> lock(device->mu);
    auto it = device->outstanding.find(overlapped);
    if (it != device->outstanding.end()) {
      it->second = id;
      SetLastError(ERROR_IO_PENDING);
      return FALSE;
    }
  }
  return Report(StatusOf(overlapped), code, overlapped->InternalHigh, outLength, bytes);
}

}  // namespace

BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                     LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                     LPOVERLAPPED lpOverlapped) {
  if (lpBytesReturned != nullptr) *lpBytesReturned = 0;
  std::shared_ptr<DeviceHandle> device = vorn::win32::LookupHandleAs<DeviceHandle>(hDevice);
  if (device == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if ((lpInBuffer == nullptr && nInBufferSize != 0) || (lpOutBuffer == nullptr && nOutBufferSize != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (lpOverlapped != nullptr && (device->flags() & FILE_FLAG_OVERLAPPED) != 0) {
    return StartOverlapped(device, dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer, nOutBufferSize,
                           lpBytesReturned, lpOverlapped);
  }

  ULONG_PTR information = 0;
  NTSTATUS status = device->file().DeviceControl(dwIoControlCode, lpInBuffer, nInBufferSize,
                                                 lpOutBuffer, nOutBufferSize, &information);
  if (lpOverlapped != nullptr) {
    // A handle without FILE_FLAG_OVERLAPPED: the request ran to its end; the OVERLAPPED says so.
    lpOverlapped->InternalHigh = NT_ERROR(status) ? 0 : information;
    lpOverlapped->Internal = static_cast<ULONG_PTR>(static_cast<LONG>(status));
    if (lpOverlapped->hEvent != nullptr) SetEvent(lpOverlapped->hEvent);
  }
  return Report(status, dwIoControlCode, information, nOutBufferSize, lpBytesReturned);
}

BOOL GetOverlappedResult(HANDLE hFile, LPOVERLAPPED lpOverlapped, LPDWORD lpNumberOfBytesTransferred, BOOL bWait) {
  std::shared_ptr<DeviceHandle> device = vorn::win32::LookupHandleAs<DeviceHandle>(hFile);
  if (device == nullptr || lpOverlapped == nullptr) {
    SetLastError(device == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (StatusOf(lpOverlapped) == STATUS_PENDING) {
    if (!bWait) {
      SetLastError(ERROR_IO_INCOMPLETE);
      return FALSE;
    }
    std::unique_lock<std::mutex> lock(device->mu);
    device->completed.wait(lock, [&] { return StatusOf(lpOverlapped) != STATUS_PENDING; });
  }
  NTSTATUS status = StatusOf(lpOverlapped);
  if (lpNumberOfBytesTransferred != nullptr) *lpNumberOfBytesTransferred = static_cast<DWORD>(lpOverlapped->InternalHigh);
  if (NT_ERROR(status) || NT_WARNING(status)) {
    SetLastError(vorn::win32::ErrorFromStatus(status));
    return FALSE;
  }
  return TRUE;
}

BOOL CancelIo(HANDLE hFile) {
  std::shared_ptr<DeviceHandle> device = vorn::win32::LookupHandleAs<DeviceHandle>(hFile);
  if (device == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  device->file().CancelAll();
  return TRUE;
}

BOOL CancelIoEx(HANDLE hFile, LPOVERLAPPED lpOverlapped) {
  if (lpOverlapped == nullptr) return CancelIo(hFile);
  std::shared_ptr<DeviceHandle> device = vorn::win32::LookupHandleAs<DeviceHandle>(hFile);
  if (device == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  uint64_t id;
  {
    std::lock_guard<std::mutex> lock(device->mu);
    auto it = device->outstanding.find(lpOverlapped);
    if (it == device->outstanding.end()) {
      SetLastError(ERROR_NOT_FOUND);
      return FALSE;
    }
    id = it->second;
  }
  device->file().CancelRequest(id);
  return TRUE;
}

BOOL CloseHandle(HANDLE hObject) {
  std::shared_ptr<vorn::win32::HandleObject> object = vorn::win32::RemoveHandle(hObject);
  if (object == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  object->OnHandleClosed();
  // With no call of another thread inside it, the object's close runs now, and a close that did
  // not reach its device (the host died first) is reported.
  if (object.use_count() == 1) {
    if (DWORD error = object->Release()) {
      SetLastError(error);
      return FALSE;
    }
  }
  return TRUE;
}
