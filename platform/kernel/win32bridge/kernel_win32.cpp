/*
 * Carries Win32 device calls across to kernel file objects. Opening a name adds the device prefix
 * and opens it for the one process made in the constructor; on failure the status goes back and no
 * file is set. The resulting object forwards control, cancel and cleanup to the kernel file, which
 * cleanup closes.
 */
#include "platform/kernel_win32.h"

#include <platform/registry.h>
#include <platform/win32/devices.h>

#include <cstring>

namespace vorn::kernel_win32 {

namespace {

class KernelFile : public win32::DeviceFile {
 public:
  explicit KernelFile(std::shared_ptr<kernel::File> file) : file_(std::move(file)) {}
  NTSTATUS DeviceControl(ULONG code, const void* in, ULONG inLength, void* out, ULONG outLength,
                         ULONG_PTR* information) override {
    return file_->DeviceControl(code, in, inLength, out, outLength, information);
  }
  void CancelAll() override { file_->CancelAll(); }
  void Cleanup() override { file_->Close(); }
  void Close() override {}  // the kernel sends the close once the last request has finished

 private:
  std::shared_ptr<kernel::File> file_;
};

}  // namespace

class ScopedKernelDevices::Backend : public win32::DeviceBackend {
 public:
  explicit Backend(PEPROCESS process) : process_(process) {}
  NTSTATUS Open(const std::string& name, DWORD, DWORD, std::unique_ptr<win32::DeviceFile>* file) override {
    std::shared_ptr<kernel::File> f;
    NTSTATUS s = kernel::OpenFile(u"\\\\.\\" + registry::FromUtf8(name), &f, process_);
    if (NT_SUCCESS(s)) *file = std::make_unique<KernelFile>(std::move(f));
    return s;
  }

 private:
  PEPROCESS process_;
};

ScopedKernelDevices::ScopedKernelDevices(const char* programName)
    : process_(kernel::CreateProcess(programName ? programName : "program")) {
  backend_ = new Backend(process_);
  win32::AddDeviceBackend(backend_);
}

ScopedKernelDevices::~ScopedKernelDevices() {
  // The backend is taken out of use before it is deleted, and the process goes last because the
  // backend holds it for its opens.
  win32::RemoveDeviceBackend(backend_);
  delete backend_;
  kernel::DeleteProcess(process_);
}

}  // namespace vorn::kernel_win32
