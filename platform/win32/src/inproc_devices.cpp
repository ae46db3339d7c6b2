/*
 * Keeps a table of device objects that live in this process and opens files on them.
 * RegisterInProcessDevice fills the table; Open finds a device by its folded name, asks its Create
 * for consent and wraps it in a DeviceFile that forwards control and close calls. The registry
 * lock covers only the table, so a device's Create, DeviceControl and Close run without it. An
 * open file shares ownership of its device, so unregistering a name stops new opens but leaves
 * open files working.
 */
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include <platform/win32/devices.h>

#include "inproc_backend.h"

namespace vorn::win32 {
namespace {

std::string Folded(const std::string& name) {
  std::string folded = name;
  for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return folded;
}

struct Registry {
  std::mutex lock;
  std::map<std::string, std::shared_ptr<InProcessDevice>> devices;  // by folded name
};

// Allocated once and not freed, so destructors that run at program exit can still unregister their
// devices.
Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

std::atomic<ULONG_PTR> nextFileId{1};

class InProcessDeviceFile : public DeviceFile {
 public:
  InProcessDeviceFile(std::shared_ptr<InProcessDevice> device, InProcessFile file)
      : device_(std::move(device)), file_(file) {}

  NTSTATUS DeviceControl(ULONG code, const void* in, ULONG inLength, void* out, ULONG outLength,
                         ULONG_PTR* information) override {
    // One buffer for input and output, as the buffered method gives a driver.
    std::vector<unsigned char> buffer(std::max(inLength, outLength), 0);
    // A zero length skips the copy, as memcpy must not be given a null pointer even for zero
    // bytes.
    if (inLength != 0) std::memcpy(buffer.data(), in, inLength);
    ULONG_PTR reported = 0;
    NTSTATUS status = device_->DeviceControl(file_, code, buffer.data(), inLength, outLength, &reported);
    // Errors and pending calls hand back no data. A warning status passes this test, so its
    // partial output still reaches the caller.
    if (NT_ERROR(status) || status == STATUS_PENDING) {
      *information = 0;
      return status;
    }
    // With outLength 16 and 40 bytes reported, 16 are copied while *information still says 40.
    ULONG_PTR copied = std::min<ULONG_PTR>(reported, outLength);
    if (copied != 0) std::memcpy(out, buffer.data(), copied);
    *information = reported;
    return status;
  }

  NTSTATUS Close() override {
    device_->Close(file_);  // recorded by the device only: closing a handle cannot fail
    return STATUS_SUCCESS;
  }

 private:
  std::shared_ptr<InProcessDevice> device_;
  InProcessFile file_;
};

class Backend : public DeviceBackend {
 public:
  NTSTATUS Open(const std::string& name, DWORD access, DWORD share,
                std::unique_ptr<DeviceFile>* file) override {
    std::shared_ptr<InProcessDevice> device;
    {
      Registry& registry = TheRegistry();
      std::lock_guard<std::mutex> guard(registry.lock);
      auto it = registry.devices.find(Folded(name));
      if (it == registry.devices.end()) return STATUS_OBJECT_NAME_NOT_FOUND;
      // This copy keeps the device alive once the lock is gone, even if its name is unregistered
      // before Create runs.
      device = it->second;
    }
    InProcessFile record;
    record.id = nextFileId++;
    record.access = access;
    record.share = share;
    NTSTATUS status = device->Create(record);
    // A refused open makes no file object, so the device gets no Close for this record; its id is
    // used up all the same.
    if (!NT_SUCCESS(status)) return status;
    *file = std::make_unique<InProcessDeviceFile>(std::move(device), record);
    return STATUS_SUCCESS;
  }
};

}  // namespace

DeviceBackend& InProcessBackend() {
  static Backend backend;
  return backend;
}

NTSTATUS RegisterInProcessDevice(const std::string& name, std::shared_ptr<InProcessDevice> device) {
  if (name.empty() || device == nullptr) return STATUS_INVALID_PARAMETER;
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  // emplace leaves an existing entry alone, so a second name differing only in case is a
  // collision.
  bool added = registry.devices.emplace(Folded(name), std::move(device)).second;
  return added ? STATUS_SUCCESS : STATUS_OBJECT_NAME_COLLISION;
}

void UnregisterInProcessDevice(const std::string& name) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  registry.devices.erase(Folded(name));
}

ScopedInProcessDevice::ScopedInProcessDevice(std::string name, std::shared_ptr<InProcessDevice> device)
    : name_(std::move(name)), status_(RegisterInProcessDevice(name_, std::move(device))) {}

ScopedInProcessDevice::~ScopedInProcessDevice() {
  // After a collision the name belongs to another registration, which must not be removed here.
  if (NT_SUCCESS(status_)) UnregisterInProcessDevice(name_);
}

}  // namespace vorn::win32
