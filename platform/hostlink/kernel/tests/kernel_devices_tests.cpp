// A small kernel driver's device reached through the Win32 calls in this process and through the
// host link.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include <platform/clock.h>
#include <platform/hostlink/client.h>
#include <platform/hostlink/kernel_devices.h>
#include <platform/kernel_host.h>
#include <platform/registry.h>
#include <platform/win32.h>

namespace vk = vorn::kernel;
using namespace vorn::hostlink;

namespace {

constexpr ULONG kEcho = CTL_CODE(FILE_DEVICE_SOUND, 0x300, METHOD_BUFFERED, FILE_READ_ACCESS);
constexpr ULONG kPend = CTL_CODE(FILE_DEVICE_SOUND, 0x301, METHOD_BUFFERED, FILE_READ_ACCESS);

// One control device "\Device\Relay" with the link "\DosDevices\RelayDev": echoes its input (a
// warning when the input's first byte is 1), or queues a request until it is cancelled.
struct Driver {
  std::mutex mu;
  std::condition_variable changed;
  std::vector<int> majors;
  int queued = 0;
  std::vector<std::string> processes;  // of the creates
  LIST_ENTRY queue;
  PDEVICE_OBJECT device = nullptr;
} gDrv;

void Note(int major) {
  std::lock_guard<std::mutex> lock(gDrv.mu);
  gDrv.majors.push_back(major);
  gDrv.changed.notify_all();
}

void CancelQueued(PDEVICE_OBJECT, PIRP irp) {
  RemoveEntryList(&irp->Tail.Overlay.ListEntry);
  IoReleaseCancelSpinLock(irp->CancelIrql);
  {
    std::lock_guard<std::mutex> lock(gDrv.mu);
    --gDrv.queued;
  }
  irp->IoStatus.Status = STATUS_CANCELLED;
  irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
}

NTSTATUS Dispatch(PDEVICE_OBJECT, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  Note(stack->MajorFunction);
  NTSTATUS s = STATUS_SUCCESS;
  irp->IoStatus.Information = 0;
  if (stack->MajorFunction == IRP_MJ_CREATE) {
    std::lock_guard<std::mutex> lock(gDrv.mu);
    gDrv.processes.push_back(vk::ProcessName(PsGetCurrentProcess()));
  }
  if (stack->MajorFunction == IRP_MJ_DEVICE_CONTROL) {
    auto& p = stack->Parameters.DeviceIoControl;
    auto* buffer = static_cast<UCHAR*>(irp->AssociatedIrp.SystemBuffer);
    if (p.IoControlCode == kEcho) {
      if (p.InputBufferLength >= 1 && buffer[0] == 1) s = STATUS_BUFFER_OVERFLOW;
      irp->IoStatus.Information = std::min(p.InputBufferLength, p.OutputBufferLength);
    } else if (p.IoControlCode == kPend) {
      KIRQL irql;
      IoAcquireCancelSpinLock(&irql);
      IoSetCancelRoutine(irp, CancelQueued);
      InsertTailList(&gDrv.queue, &irp->Tail.Overlay.ListEntry);
      IoMarkIrpPending(irp);
      IoReleaseCancelSpinLock(irql);
      std::lock_guard<std::mutex> lock(gDrv.mu);
      ++gDrv.queued;
      gDrv.changed.notify_all();
      return STATUS_PENDING;
    } else {
      s = STATUS_INVALID_DEVICE_REQUEST;
    }
  }
  irp->IoStatus.Status = s;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return s;
}

NTSTATUS RelayEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  InitializeListHead(&gDrv.queue);
  for (int mj : {IRP_MJ_CREATE, IRP_MJ_CLEANUP, IRP_MJ_CLOSE, IRP_MJ_DEVICE_CONTROL}) driver->MajorFunction[mj] = Dispatch;
  UNICODE_STRING name = RTL_CONSTANT_STRING(u"\\Device\\Relay");
  UNICODE_STRING link = RTL_CONSTANT_STRING(u"\\DosDevices\\RelayDev");
  NTSTATUS s = IoCreateDevice(driver, 0, &name, FILE_DEVICE_SOUND, 0, FALSE, &gDrv.device);
  if (!NT_SUCCESS(s)) return s;
  IoCreateSymbolicLink(&link, &name);
  gDrv.device->Flags |= DO_BUFFERED_IO;
  gDrv.device->Flags &= ~DO_DEVICE_INITIALIZING;
  return STATUS_SUCCESS;
}

class KernelDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    vorn::clock::Reset();
    vk::TakeViolations();
    {
      std::lock_guard<std::mutex> lock(gDrv.mu);
      gDrv.majors.clear();
      gDrv.processes.clear();
      gDrv.queued = 0;
    }
    ASSERT_EQ(vk::LoadDriver(u"Relay", RelayEntry, &driver_), STATUS_SUCCESS);
  }
  void TearDown() override {
    UNICODE_STRING link = RTL_CONSTANT_STRING(u"\\DosDevices\\RelayDev");
    IoDeleteSymbolicLink(&link);
    IoDeleteDevice(gDrv.device);
    vk::UnloadDriver(driver_);
    EXPECT_EQ(vk::ReportLeftovers(), 0u);
    for (auto& v : vk::TakeViolations()) ADD_FAILURE() << v.rule << ": " << v.detail;
  }
  template <typename Pred>
  void WaitFor(Pred pred) {
    std::unique_lock<std::mutex> lock(gDrv.mu);
    gDrv.changed.wait(lock, pred);
  }
  std::vector<int> Majors() {
    std::lock_guard<std::mutex> lock(gDrv.mu);
    return gDrv.majors;
  }

  vorn::registry::ScopedTestRoot root_;
  PDRIVER_OBJECT driver_ = nullptr;
};

}  // namespace

TEST_F(KernelDevices, Win32CallsReachTheDriverInThisProcess) {
  ScopedKernelDevices devices;
  HANDLE h = CreateFileA("\\\\.\\relaydev", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  UCHAR in[3] = {1, 2, 3}, out[3] = {};
  DWORD returned;
  EXPECT_FALSE(DeviceIoControl(h, kEcho, in, 3, out, 3, &returned, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_EQ(returned, 3u);
  EXPECT_EQ(out[2], 3);

  BOOL ok = TRUE;
  DWORD error = 0;
  std::thread t([&] {
    DWORD r;
    ok = DeviceIoControl(h, kPend, nullptr, 0, nullptr, 0, &r, nullptr);
    error = GetLastError();
  });
  WaitFor([] { return gDrv.queued == 1; });
  EXPECT_TRUE(CancelIo(h));
  t.join();
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(Majors(), (std::vector<int>{IRP_MJ_CREATE, IRP_MJ_DEVICE_CONTROL, IRP_MJ_DEVICE_CONTROL,
                                        IRP_MJ_CLEANUP, IRP_MJ_CLOSE}));
}

TEST_F(KernelDevices, TheHostServesEachSymbolicLinkAndClosesWhatProgramsLeave) {
  KernelDeviceProvider provider;
  Server server(DeviceDirectory(root_.Path()), provider);
  ASSERT_TRUE(server.Start());
  EXPECT_EQ(PublishSymbolicLinks(server), std::vector<std::string>{"RelayDev"});

  std::shared_ptr<ClientFile> file;
  ASSERT_EQ(ClientFile::Open(DeviceDirectory(root_.Path()), "RelayDev", 0, 0, &file), STATUS_SUCCESS);
  UCHAR in[4] = {5, 6, 7, 8}, out[4] = {};
  ULONG_PTR information;
  EXPECT_EQ(file->DeviceControl(kEcho, in, 4, out, 4, &information), STATUS_SUCCESS);
  EXPECT_EQ(information, 4u);
  EXPECT_EQ(out[3], 8);
  EXPECT_EQ(file->DeviceControl(0x1234, in, 4, out, 4, &information), STATUS_INVALID_DEVICE_REQUEST);

  // A pending request ends when the program's handle closes.
  NTSTATUS pended = STATUS_SUCCESS;
  std::thread t([&] {
    ULONG_PTR info;
    pended = file->DeviceControl(kPend, nullptr, 0, nullptr, 0, &info);
  });
  WaitFor([] { return gDrv.queued == 1; });
  file->Cleanup();
  t.join();
  EXPECT_EQ(pended, STATUS_CANCELLED);
  file->Close();
  server.WaitForConnectionCount(0);
  EXPECT_EQ(Majors().back(), IRP_MJ_CLOSE);
  EXPECT_EQ(gDrv.processes, std::vector<std::string>{"pid " + std::to_string(getpid())});

  // A link the driver deletes is withdrawn.
  UNICODE_STRING link = RTL_CONSTANT_STRING(u"\\DosDevices\\RelayDev");
  IoDeleteSymbolicLink(&link);
  EXPECT_TRUE(PublishSymbolicLinks(server).empty());
  EXPECT_EQ(ClientFile::Open(DeviceDirectory(root_.Path()), "RelayDev", 0, 0, &file), STATUS_OBJECT_NAME_NOT_FOUND);
  server.Stop();
}
