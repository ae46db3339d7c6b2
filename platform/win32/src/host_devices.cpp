// The devices of the machine host, reached through the host link.
#include <platform/hostlink/client.h>
#include <platform/registry.h>

#include "inproc_backend.h"

namespace vorn::win32 {
namespace {

// Adapts a hostlink::ClientFile to the DeviceFile interface. Requests go straight to the client
// file and its statuses come back unchanged, so the shared reference is the only state here.
class HostDeviceFile : public DeviceFile {
 public:
  explicit HostDeviceFile(std::shared_ptr<hostlink::ClientFile> file) : file_(std::move(file)) {}

  NTSTATUS DeviceControl(ULONG code, const void* in, ULONG inLength, void* out, ULONG outLength,
                         ULONG_PTR* information) override {
    return file_->DeviceControl(code, in, inLength, out, outLength, information);
  }
  // The id comes from the client file, and CancelRequest hands it back there as it is.
  void Start(ULONG code, const void* in, ULONG inLength, void* out, ULONG outLength,
             std::function<void(NTSTATUS, ULONG_PTR)> done, uint64_t* id) override {
    file_->Start(code, in, inLength, out, outLength, std::move(done), id);
  }
  void CancelRequest(uint64_t id) override { file_->CancelRequest(id); }
  void CancelAll() override { file_->CancelAll(); }
  void Cleanup() override { file_->Cleanup(); }
  NTSTATUS Close() override { return file_->Close(); }
  // Opens a name relative to this file. The result is wrapped in the same class, so it can open
  // related files in turn. On failure *file is left untouched.
  NTSTATUS OpenRelated(const void* name, size_t nameBytes, DWORD access, std::unique_ptr<DeviceFile>* file) override {
    std::shared_ptr<hostlink::ClientFile> client;
    NTSTATUS status = hostlink::ClientFile::OpenRelated(*file_, name, nameBytes, access, &client);
    if (NT_SUCCESS(status)) *file = std::make_unique<HostDeviceFile>(std::move(client));
    return status;
  }

 private:
  std::shared_ptr<hostlink::ClientFile> file_;
};

class Backend : public DeviceBackend {
 public:
  // The device directory is worked out from the machine registry root on each open, so the backend
  // itself holds no state.
  NTSTATUS Open(const std::string& name, DWORD access, DWORD share, std::unique_ptr<DeviceFile>* file) override {
    std::shared_ptr<hostlink::ClientFile> client;
    NTSTATUS status = hostlink::ClientFile::Open(hostlink::DeviceDirectory(registry::MachineRootPath()), name, access,
                                                 share, &client);
    if (!NT_SUCCESS(status)) return status;
    *file = std::make_unique<HostDeviceFile>(std::move(client));
    return STATUS_SUCCESS;
  }
};

}  // namespace

// Built on the first call and shared by later ones. Callers get a reference and must not delete
// it.
DeviceBackend& HostBackend() {
  static Backend backend;
  return backend;
}

}  // namespace vorn::win32
