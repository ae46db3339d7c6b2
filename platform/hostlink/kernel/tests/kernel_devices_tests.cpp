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

#include "child_process.h"

namespace vk = vorn::kernel;
using namespace vorn::hostlink;

namespace {

constexpr ULONG kEcho = CTL_CODE(FILE_DEVICE_SOUND, 0x300, METHOD_BUFFERED, FILE_READ_ACCESS);
constexpr ULONG kPend = CTL_CODE(FILE_DEVICE_SOUND, 0x301, METHOD_BUFFERED, FILE_READ_ACCESS);
// Maps 5000 bytes of contiguous memory from byte 100 on into the caller (output: the address);
// the first mapped byte holds 0x5A. kMapSmall maps a 64-byte pool block; kUnmap unmaps the address
// of its input.
constexpr ULONG kMap = CTL_CODE(FILE_DEVICE_SOUND, 0x302, METHOD_BUFFERED, FILE_READ_ACCESS);
constexpr ULONG kMapSmall = CTL_CODE(FILE_DEVICE_SOUND, 0x303, METHOD_BUFFERED, FILE_READ_ACCESS);
constexpr ULONG kUnmap = CTL_CODE(FILE_DEVICE_SOUND, 0x304, METHOD_BUFFERED, FILE_READ_ACCESS);
// Creates the named event \BaseNamedObjects\RelayEvent (cleared); sets the event of the program's
// handle in its input.
constexpr ULONG kEventCreate = CTL_CODE(FILE_DEVICE_SOUND, 0x305, METHOD_BUFFERED, FILE_READ_ACCESS);
constexpr ULONG kEventSignal = CTL_CODE(FILE_DEVICE_SOUND, 0x306, METHOD_BUFFERED, FILE_READ_ACCESS);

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
  // The mapped memory (one mapping at a time): unmapped at the file's close unless keepView.
  uint8_t* memory = nullptr;
  PMDL mdl = nullptr;
  PVOID view = nullptr;
  bool keepView = false;
  PKEVENT named = nullptr;
  HANDLE namedHandle = nullptr;
} gDrv;

// Maps `length` bytes at `at` into the calling process, as a driver does (under exception
// protection); the status.
NTSTATUS MapIntoCaller(void* at, ULONG length, PVOID* user) {
  gDrv.mdl = IoAllocateMdl(at, length, FALSE, FALSE, nullptr);
  MmBuildMdlForNonPagedPool(gDrv.mdl);
  NTSTATUS status = STATUS_SUCCESS;
  vk::TryExcept([&] { *user = MmMapLockedPagesSpecifyCache(gDrv.mdl, UserMode, MmCached, nullptr, FALSE, NormalPagePriority); },
                [&](NTSTATUS) { status = STATUS_INSUFFICIENT_RESOURCES; });
  if (!NT_SUCCESS(status)) {
    IoFreeMdl(gDrv.mdl);
    gDrv.mdl = nullptr;
  }
  return status;
}

void FreeMapped() {
  if (gDrv.mdl != nullptr) IoFreeMdl(gDrv.mdl);
  if (gDrv.memory != nullptr) MmFreeContiguousMemory(gDrv.memory);
  gDrv.mdl = nullptr;
  gDrv.memory = nullptr;
}

void Note(int major) {
  std::lock_guard<std::mutex> lock(gDrv.mu);
  gDrv.majors.push_back(major);
  gDrv.changed.notify_all();
}

// Completes the oldest queued request with an 8-byte answer; false when none is queued.
bool CompleteQueued() {
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  PIRP irp = nullptr;
  if (!IsListEmpty(&gDrv.queue)) {
    irp = CONTAINING_RECORD(gDrv.queue.Flink, IRP, Tail.Overlay.ListEntry);
    RemoveEntryList(&irp->Tail.Overlay.ListEntry);
    IoSetCancelRoutine(irp, nullptr);
  }
  IoReleaseCancelSpinLock(irql);
  if (irp == nullptr) return false;
  {
    std::lock_guard<std::mutex> lock(gDrv.mu);
    --gDrv.queued;
  }
  const uint64_t answer = 0x1122334455667788ull;
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  irp->IoStatus.Information = 0;
  if (stack->Parameters.DeviceIoControl.OutputBufferLength >= 8) {
    memcpy(irp->AssociatedIrp.SystemBuffer, &answer, 8);
    irp->IoStatus.Information = 8;
  }
  irp->IoStatus.Status = STATUS_SUCCESS;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return true;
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
  // The close unmaps what the file mapped (in the caller's context, as a close from the program).
  if (stack->MajorFunction == IRP_MJ_CLOSE && gDrv.view != nullptr && !gDrv.keepView) {
    MmUnmapLockedPages(gDrv.view, gDrv.mdl);
    gDrv.view = nullptr;
  }
  if (stack->MajorFunction == IRP_MJ_DEVICE_CONTROL) {
    auto& p = stack->Parameters.DeviceIoControl;
    auto* buffer = static_cast<UCHAR*>(irp->AssociatedIrp.SystemBuffer);
    if (p.IoControlCode == kMap && p.OutputBufferLength >= 8 && gDrv.mdl == nullptr) {
      PHYSICAL_ADDRESS highest;
      highest.QuadPart = 0xFFFFFFFF;
      gDrv.memory = static_cast<uint8_t*>(MmAllocateContiguousMemory(2 * PAGE_SIZE, highest));
      gDrv.memory[100] = 0x5A;
      s = MapIntoCaller(gDrv.memory + 100, 5000, &gDrv.view);
      if (NT_SUCCESS(s)) {
        uint64_t address = reinterpret_cast<uintptr_t>(gDrv.view);
        memcpy(buffer, &address, 8);
        irp->IoStatus.Information = 8;
      } else {
        FreeMapped();
      }
    } else if (p.IoControlCode == kMapSmall && gDrv.view == nullptr) {
      FreeMapped();
      void* block = ExAllocatePoolZero(NonPagedPoolNx, 64, 'Smal');
      PVOID user = nullptr;
      s = MapIntoCaller(block, 64, &user);
      ExFreePool(block);
      FreeMapped();
      if (NT_SUCCESS(s)) s = STATUS_UNSUCCESSFUL;  // a view of a block that shares its page
    } else if (p.IoControlCode == kUnmap && p.InputBufferLength >= 8) {
      uint64_t address;
      memcpy(&address, buffer, 8);
      MmUnmapLockedPages(reinterpret_cast<PVOID>(address), gDrv.mdl);
      gDrv.view = nullptr;
    } else if (p.IoControlCode == kEventCreate) {
      if (gDrv.named == nullptr) {
        UNICODE_STRING name = RTL_CONSTANT_STRING(u"\\BaseNamedObjects\\RelayEvent");
        gDrv.named = IoCreateNotificationEvent(&name, &gDrv.namedHandle);
      }
      KeClearEvent(gDrv.named);
    } else if (p.IoControlCode == kEventSignal && p.InputBufferLength >= 8) {
      uint64_t handle;
      memcpy(&handle, buffer, 8);
      PVOID object = nullptr;
      s = ObReferenceObjectByHandle(reinterpret_cast<HANDLE>(handle), EVENT_MODIFY_STATE, ExEventObjectType, UserMode,
                                    &object, nullptr);
      if (NT_SUCCESS(s)) {
        KeSetEvent(static_cast<PKEVENT>(object), IO_NO_INCREMENT, FALSE);
        ObDereferenceObject(object);
      }
    } else if (p.IoControlCode == kEcho) {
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
      gDrv.keepView = false;
    }
    ASSERT_EQ(vk::LoadDriver(u"Relay", RelayEntry, &driver_), STATUS_SUCCESS);
  }
  void TearDown() override {
    UNICODE_STRING link = RTL_CONSTANT_STRING(u"\\DosDevices\\RelayDev");
    IoDeleteSymbolicLink(&link);
    IoDeleteDevice(gDrv.device);
    vk::UnloadDriver(driver_);
    FreeMapped();
    if (gDrv.namedHandle != nullptr) ZwClose(gDrv.namedHandle);
    gDrv.named = nullptr;
    gDrv.namedHandle = nullptr;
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

// A program that runs the commands of relay_program.cpp on the host serving this test's root.
class RelayProgram {
 public:
  explicit RelayProgram(const std::string& root) : child_({VORN_RELAY_PROGRAM, DeviceDirectory(root)}) {
    open_ = child_.Started() && child_.ReadLine() == "open";
  }
  bool Open() const { return open_; }
  std::string Ask(const std::string& line) {
    std::string text = line + "\n";
    if (write(child_.InputFd(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) return {};
    return child_.ReadLine();
  }
  static std::string Hex(uint64_t v) {
    char b[32];
    snprintf(b, sizeof b, "%llx", static_cast<unsigned long long>(v));
    return b;
  }
  vorn::hostlink::test::ChildProcess& Child() { return child_; }

 private:
  vorn::hostlink::test::ChildProcess child_;
  bool open_ = false;
};

class ServedKernelDevices : public KernelDevices {
 protected:
  void SetUp() override {
    KernelDevices::SetUp();
    server_ = std::make_unique<Server>(DeviceDirectory(root_.Path()), provider_);
    ASSERT_TRUE(server_->Start());
    PublishSymbolicLinks(*server_);
  }
  void TearDown() override {
    server_->Stop();
    KernelDevices::TearDown();
  }
  KernelDeviceProvider provider_;
  std::unique_ptr<Server> server_;
};

// A program maps the driver's contiguous memory: a view of the same pages at an address of its
// own, gone after the unmap; memory that shares its page with other pool cannot be shown to it.
TEST_F(ServedKernelDevices, AProgramSeesDriverMemoryThroughAViewOfItsOwn) {
  RelayProgram program(root_.Path());
  ASSERT_TRUE(program.Open());
  const std::string address = program.Ask("map " + RelayProgram::Hex(kMap));
  ASSERT_EQ(address.find("error"), std::string::npos) << address;
  const uint64_t user = std::stoull(address, nullptr, 16);
  EXPECT_NE(user, reinterpret_cast<uintptr_t>(gDrv.memory + 100)) << "a host address handed out";
  EXPECT_EQ(user % PAGE_SIZE, 100u);
  EXPECT_EQ(program.Ask("peek " + address), "5a");
  EXPECT_EQ(program.Ask("poke " + RelayProgram::Hex(user + 4999) + " 77"), "ok");
  EXPECT_EQ(gDrv.memory[100 + 4999], 0x77);
  gDrv.memory[101] = 0x33;
  EXPECT_EQ(program.Ask("peek " + RelayProgram::Hex(user + 1)), "33");
  EXPECT_EQ(vk::UserMappingCount(), 1u);
  EXPECT_EQ(program.Ask("views"), "1");

  EXPECT_EQ(program.Ask("unmap " + RelayProgram::Hex(kUnmap) + " " + address), "00000000");
  EXPECT_EQ(program.Ask("mapped " + address), "no");
  EXPECT_EQ(program.Ask("views"), "0");
  EXPECT_EQ(vk::UserMappingCount(), 0u);

  EXPECT_EQ(program.Ask("map " + RelayProgram::Hex(kMapSmall)), "error c000009a");
  EXPECT_EQ(vk::UserMappingCount(), 0u);
}

// A program killed with a view: the close in its context unmaps it without asking anyone; a
// view the driver keeps past the process's end is dropped with it, and its later unmap accepted.
TEST_F(ServedKernelDevices, AKilledProgramsViewsAreDropped) {
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "unmapped later" : "unmapped at the close");
    gDrv.keepView = keep;
    {
      RelayProgram program(root_.Path());
      ASSERT_TRUE(program.Open());
      ASSERT_EQ(program.Ask("map " + RelayProgram::Hex(kMap)).find("error"), std::string::npos);
      EXPECT_EQ(vk::UserMappingCount(), 1u);
      program.Child().Kill();
      program.Child().Wait();
      server_->WaitForConnectionCount(0);
    }
    EXPECT_EQ(vk::UserMappingCount(), keep ? 1u : 0u);
    if (keep) MmUnmapLockedPages(gDrv.view, gDrv.mdl);
    gDrv.view = nullptr;
    EXPECT_EQ(vk::UserMappingCount(), 0u);
    FreeMapped();
    EXPECT_EQ(vk::ViolationCount(), 0u);
  }
}

// One event, set on either side: the driver's named event wakes a program's wait and the
// program's set wakes the kernel's; both waits end at their time-outs; a program's own unnamed
// event reaches the driver through the handle it passes.
TEST_F(ServedKernelDevices, EventsAreSharedBetweenTheKernelAndAProgram) {
  RelayProgram program(root_.Path());
  ASSERT_TRUE(program.Open());
  EXPECT_EQ(program.Ask("openevent RelayEvent"), "error 2");
  ASSERT_EQ(program.Ask("call " + RelayProgram::Hex(kEventCreate) + " 0"), "00000000 0");
  const std::string h = program.Ask("openevent RelayEvent");
  ASSERT_EQ(h.find("error"), std::string::npos) << h;
  EXPECT_EQ(program.Ask("wait " + h + " 0"), "102");
  EXPECT_EQ(program.Ask("wait " + h + " 14"), "102");  // 20 ms

  // The kernel sets, the program's wait ends.
  std::string line = "wait " + h + " ffffffff\n";
  ASSERT_EQ(write(program.Child().InputFd(), line.data(), line.size()), static_cast<ssize_t>(line.size()));
  KeSetEvent(gDrv.named, IO_NO_INCREMENT, FALSE);
  EXPECT_EQ(program.Child().ReadLine(), "0");

  // The program sets, the kernel's wait ends; a kernel wait with a time-out ends at it.
  KeClearEvent(gDrv.named);
  LARGE_INTEGER timeout;
  timeout.QuadPart = -10 * 10000;  // 10 ms of machine time
  NTSTATUS timed = STATUS_PENDING;
  std::thread waiter([&] { timed = KeWaitForSingleObject(gDrv.named, Executive, KernelMode, FALSE, &timeout); });
  while (vorn::clock::NextDue() == UINT64_MAX) std::this_thread::yield();
  vorn::clock::Advance(10 * 1000 * 1000);
  waiter.join();
  EXPECT_EQ(timed, STATUS_TIMEOUT);
  NTSTATUS woken = STATUS_PENDING;
  std::thread kernelWaiter([&] { woken = KeWaitForSingleObject(gDrv.named, Executive, KernelMode, FALSE, nullptr); });
  EXPECT_EQ(program.Ask("set " + h), "ok");
  kernelWaiter.join();
  EXPECT_EQ(woken, STATUS_SUCCESS);
  EXPECT_EQ(KeReadStateEvent(gDrv.named), 1);

  const std::string own = program.Ask("event");
  EXPECT_EQ(program.Ask("call " + RelayProgram::Hex(kEventSignal) + " " + own), "00000000 0");
  EXPECT_EQ(program.Ask("wait " + own + " 0"), "0");
  EXPECT_EQ(program.Ask("call " + RelayProgram::Hex(kEventSignal) + " 1234"), "c0000008 0");
}

// A request on an overlapped handle pends (ERROR_IO_PENDING, its result incomplete), completes
// (its event set, the output in the program's buffer), and one of two pending requests is
// cancelled alone.
TEST_F(ServedKernelDevices, OverlappedRequestsPendCompleteAndAreCancelledOneByOne) {
  RelayProgram program(root_.Path());
  ASSERT_TRUE(program.Open());
  ASSERT_EQ(program.Ask("ovopen"), "ok");
  const std::string pend = RelayProgram::Hex(kPend);
  EXPECT_EQ(program.Ask("ovstart 0 " + pend), "pending");
  WaitFor([] { return gDrv.queued == 1; });
  EXPECT_EQ(program.Ask("ovresult 0 0"), "0 996");  // ERROR_IO_INCOMPLETE
  EXPECT_EQ(program.Ask("ovwait 0 0"), "102");
  EXPECT_TRUE(CompleteQueued());
  EXPECT_EQ(program.Ask("ovwait 0 ffffffff"), "0");
  EXPECT_EQ(program.Ask("ovresult 0 1"), "1 8 1122334455667788");
  EXPECT_EQ(program.Ask("ovresult 0 0"), "1 8 1122334455667788");

  EXPECT_EQ(program.Ask("ovstart 1 " + pend), "pending");
  EXPECT_EQ(program.Ask("ovstart 2 " + pend), "pending");
  WaitFor([] { return gDrv.queued == 2; });
  EXPECT_EQ(program.Ask("ovcancel 1"), "1");
  EXPECT_EQ(program.Ask("ovresult 1 1"), "0 995");  // ERROR_OPERATION_ABORTED
  EXPECT_EQ(program.Ask("ovcancel 1"), "0 1168");   // ERROR_NOT_FOUND: no longer pending
  EXPECT_EQ(program.Ask("ovresult 2 0"), "0 996");
  WaitFor([] { return gDrv.queued == 1; });
  EXPECT_TRUE(CompleteQueued());
  EXPECT_EQ(program.Ask("ovresult 2 1"), "1 8 1122334455667788");

  // A request the driver completes at once (answered at once, or pending for a moment across the
  // link).
  const std::string echo = program.Ask("ovstart 3 " + RelayProgram::Hex(kEcho));
  EXPECT_TRUE(echo == "done 1 0" || echo == "pending") << echo;
  EXPECT_EQ(program.Ask("ovresult 3 1").substr(0, 4), "1 0 ");
}

// The same in this process, through the kernel's own requests.
TEST_F(KernelDevices, OverlappedRequestsInThisProcess) {
  ScopedKernelDevices devices;
  HANDLE h = CreateFileA("\\\\.\\relaydev", GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  OVERLAPPED a{}, b{};
  a.hEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  uint64_t outA = 0, outB = 0;
  DWORD bytes = 0;
  EXPECT_FALSE(DeviceIoControl(h, kPend, nullptr, 0, &outA, 8, &bytes, &a));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
  EXPECT_EQ(WaitForSingleObject(a.hEvent, 0), WAIT_TIMEOUT) << "reset at the start";
  EXPECT_FALSE(DeviceIoControl(h, kPend, nullptr, 0, &outB, 8, &bytes, &b));
  EXPECT_TRUE(CancelIoEx(h, &b));
  EXPECT_FALSE(GetOverlappedResult(h, &b, &bytes, TRUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
  EXPECT_TRUE(CompleteQueued());
  EXPECT_EQ(WaitForSingleObject(a.hEvent, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(GetOverlappedResult(h, &a, &bytes, FALSE));
  EXPECT_EQ(bytes, 8u);
  EXPECT_EQ(outA, 0x1122334455667788ull);
  CloseHandle(a.hEvent);
  EXPECT_TRUE(CloseHandle(h));
}
