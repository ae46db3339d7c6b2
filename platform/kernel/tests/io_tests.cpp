// Requests from programs to a small test driver, registry keys, the error log, named events and the
// simulated PCI bus.
#include <atomic>
#include <mutex>
#include <thread>

#include "fixture.h"

namespace vk = vorn::kernel;
namespace reg = vorn::registry;

namespace {

// The test driver: one control device "\Device\Probe" (link "\DosDevices\Probe").
// ECHO: the first input ULONG is the status to return, the output is the input, Information the
// output length. PEND: queued with a cancel routine. HOLD: pends without a cancel routine.
constexpr ULONG kEcho = CTL_CODE(FILE_DEVICE_SOUND, 0x300, METHOD_BUFFERED, FILE_READ_ACCESS);
// METHOD_BUFFERED gives input and output one shared system buffer, which is why Dispatch can read
// a request's input and CompleteQueued can write its output through the same
// AssociatedIrp.SystemBuffer pointer.
constexpr ULONG kPend = CTL_CODE(FILE_DEVICE_SOUND, 0x301, METHOD_BUFFERED, FILE_READ_ACCESS);
constexpr ULONG kHold = CTL_CODE(FILE_DEVICE_SOUND, 0x302, METHOD_BUFFERED, FILE_READ_ACCESS);

// State shared by the driver routines and the test bodies through the single global gDrv. It
// outlives each test, so ProbeEntry resets queue and majors on every load. A new HOLD request
// overwrites held, so only the latest one can be finished through it.
struct Driver {
  std::mutex mu;
  std::vector<int> majors;  // in arrival order
  LIST_ENTRY queue;         // under the cancel spin lock
  PIRP held = nullptr;
  PDEVICE_OBJECT device = nullptr;
} gDrv;

// Entered with the cancel spin lock held, as WDM cancel routines are. The entry is unlinked under
// that lock, so CompleteQueued cannot pick the same request. The lock is then released at the IRQL
// saved in the request, before completion runs other code.
void CancelQueued(PDEVICE_OBJECT, PIRP irp) {
  RemoveEntryList(&irp->Tail.Overlay.ListEntry);
  IoReleaseCancelSpinLock(irp->CancelIrql);
  irp->IoStatus.Status = STATUS_CANCELLED;
  irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
}

// Serves all four registered major functions. Create, cleanup and close fall through to the common
// completion with STATUS_SUCCESS and Information 0; PEND and HOLD return early, leaving the
// request for a later completion.
NTSTATUS Dispatch(PDEVICE_OBJECT, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  {
    // The inner scope drops the mutex before the request is queued or completed, so no completion
    // work runs with it held.
    std::lock_guard<std::mutex> lock(gDrv.mu);
    gDrv.majors.push_back(stack->MajorFunction);
  }
  NTSTATUS s = STATUS_SUCCESS;
  irp->IoStatus.Information = 0;
  if (stack->MajorFunction == IRP_MJ_DEVICE_CONTROL) {
    auto& p = stack->Parameters.DeviceIoControl;
    switch (p.IoControlCode) {
      case kEcho:
        // Input shorter than four bytes leaves s at STATUS_SUCCESS. With input bytes 05 00 00 80,
        // s becomes 0x80000005, STATUS_BUFFER_OVERFLOW.
        if (p.InputBufferLength >= 4) memcpy(&s, irp->AssociatedIrp.SystemBuffer, 4);
        // Byte 4 is the first one after the echoed status, so the marker leaves the status bytes
        // intact and lets a caller tell driver output from its own input.
        static_cast<UCHAR*>(irp->AssociatedIrp.SystemBuffer)[4] = 0xEE;  // the driver's output
        irp->IoStatus.Information = p.OutputBufferLength;
        break;
      case kPend: {
        KIRQL irql;
        // Setting the cancel routine, linking the entry and marking the request pending form one
        // step under the cancel spin lock. Otherwise CancelQueued could run on a request that is
        // not yet on the list and unlink garbage.
        IoAcquireCancelSpinLock(&irql);
        IoSetCancelRoutine(irp, CancelQueued);
        InsertTailList(&gDrv.queue, &irp->Tail.Overlay.ListEntry);
        IoMarkIrpPending(irp);
        IoReleaseCancelSpinLock(irql);
        // Once the lock is released another thread may complete the request, so irp must not be
        // touched here. STATUS_PENDING has to go with IoMarkIrpPending.
        return STATUS_PENDING;
      }
      case kHold:
        IoMarkIrpPending(irp);
        gDrv.held = irp;
        return STATUS_PENDING;
      default:
        s = STATUS_INVALID_DEVICE_REQUEST;
    }
  }
  // The status in the request and the returned one must agree. The return uses the local s because
  // the request may be gone after IoCompleteRequest.
  irp->IoStatus.Status = s;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return s;
}

// Completes the oldest queued PEND request with status and 'value' in its first output byte.
bool CompleteQueued(NTSTATUS status, UCHAR value) {
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  // A cancelled request shows up here as an empty list, since CancelQueued has already unlinked
  // it. This path must release the lock as well.
  if (IsListEmpty(&gDrv.queue)) {
    IoReleaseCancelSpinLock(irql);
    return false;
  }
  PIRP irp = CONTAINING_RECORD(RemoveHeadList(&gDrv.queue), IRP, Tail.Overlay.ListEntry);
  // Clearing the cancel routine under the same lock that guards the unlinking makes this thread
  // the request's sole owner. A later cancel finds no routine to call and cannot remove the entry
  // a second time.
  IoSetCancelRoutine(irp, nullptr);
  IoReleaseCancelSpinLock(irql);
  static_cast<UCHAR*>(irp->AssociatedIrp.SystemBuffer)[0] = value;
  irp->IoStatus.Status = status;
  // Information is the number of output bytes handed back, so a request with room for four bytes
  // returns just the one written above.
  irp->IoStatus.Information = 1;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return true;
}

// Entry routine passed to LoadDriver; it runs once per test and starts from an empty queue and an
// empty log of major functions.
NTSTATUS ProbeEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  InitializeListHead(&gDrv.queue);
  gDrv.majors.clear();
  for (int mj : {IRP_MJ_CREATE, IRP_MJ_CLEANUP, IRP_MJ_CLOSE, IRP_MJ_DEVICE_CONTROL}) {
    driver->MajorFunction[mj] = Dispatch;
  }
  UNICODE_STRING name = RTL_CONSTANT_STRING(u"\\Device\\Probe");
  UNICODE_STRING link = RTL_CONSTANT_STRING(u"\\DosDevices\\Probe");
  NTSTATUS s = IoCreateDevice(driver, 16, &name, FILE_DEVICE_SOUND, 0, FALSE, &gDrv.device);
  if (!NT_SUCCESS(s)) return s;
  IoCreateSymbolicLink(&link, &name);
  gDrv.device->Flags |= DO_BUFFERED_IO;
  // Windows refuses opens while this flag is set, so it is cleared last, after the buffering mode
  // is in place.
  gDrv.device->Flags &= ~DO_DEVICE_INITIALIZING;
  return STATUS_SUCCESS;
}

class IoTest : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    ASSERT_EQ(vk::LoadDriver(u"Probe", ProbeEntry, &driver), STATUS_SUCCESS);
  }
  // Undoes ProbeEntry in reverse: link, device, then driver. Leftovers are counted only after
  // that, so whatever remains belongs to the test. The base TearDown comes last and turns any
  // violation still recorded into a failure.
  void TearDown() override {
    UNICODE_STRING link = RTL_CONSTANT_STRING(u"\\DosDevices\\Probe");
    IoDeleteSymbolicLink(&link);
    IoDeleteDevice(gDrv.device);
    vk::UnloadDriver(driver);
    EXPECT_EQ(vk::ReportLeftovers(), 0u);
    KernelTest::TearDown();
  }
  // Returns a copy taken under the mutex, so a test can compare it while requests are still
  // arriving.
  std::vector<int> Majors() {
    std::lock_guard<std::mutex> lock(gDrv.mu);
    return gDrv.majors;
  }
  PDRIVER_OBJECT driver = nullptr;
};

}  // namespace

TEST_F(IoTest, DevicesAreFoundByEveryNameForm) {
  for (auto n : {u"\\Device\\Probe", u"\\DosDevices\\probe", u"\\??\\PROBE", u"\\\\.\\Probe"}) {
    EXPECT_EQ(vk::FindDevice(n), gDrv.device) << vorn::registry::ToUtf8(n);
  }
  EXPECT_EQ(vk::FindDevice(u"\\\\.\\Nothing"), nullptr);
  std::shared_ptr<vk::File> f;
  EXPECT_EQ(vk::OpenFile(u"\\\\.\\Nothing", &f), STATUS_OBJECT_NAME_NOT_FOUND);
  PDEVICE_OBJECT again;
  // Differs from the existing device name only in case, so the creation must collide rather than
  // add a second device.
  UNICODE_STRING name = RTL_CONSTANT_STRING(u"\\Device\\PROBE");
  EXPECT_EQ(IoCreateDevice(driver, 0, &name, FILE_DEVICE_SOUND, 0, FALSE, &again), STATUS_OBJECT_NAME_COLLISION);
}

TEST_F(IoTest, WarningCopiesOutputBackAndErrorDoesNot) {
  std::shared_ptr<vk::File> f;
  ASSERT_EQ(vk::OpenFile(u"\\\\.\\Probe", &f), STATUS_SUCCESS);
  struct Case {
    NTSTATUS status;
    bool copied;
  };
  // The severity bits decide: 0x80000005 is a warning and its output is copied, while 0xC000000D
  // is an error and the caller's buffer stays as it was.
  for (Case c : {Case{STATUS_SUCCESS, true}, Case{STATUS_BUFFER_OVERFLOW, true}, Case{STATUS_INVALID_PARAMETER, false}}) {
    SCOPED_TRACE(c.status);
    UCHAR in[8] = {};
    memcpy(in, &c.status, 4);
    UCHAR out[8];
    // The 0x11 fill differs from both the zeroed input and the driver's 0xEE, so an untouched
    // buffer is recognisable. Likewise info starts at 99 to show that a failed call really sets it
    // to 0.
    memset(out, 0x11, sizeof out);
    ULONG_PTR info = 99;
    EXPECT_EQ(f->DeviceControl(kEcho, in, sizeof in, out, sizeof out, &info), c.status);
    EXPECT_EQ(out[4], c.copied ? 0xEE : 0x11);
    EXPECT_EQ(info, c.copied ? sizeof out : 0u);
  }
  f->Close();
  EXPECT_EQ(Majors(), (std::vector<int>{IRP_MJ_CREATE, IRP_MJ_DEVICE_CONTROL, IRP_MJ_DEVICE_CONTROL,
                                        IRP_MJ_DEVICE_CONTROL, IRP_MJ_CLEANUP, IRP_MJ_CLOSE}));
  EXPECT_TRUE(f->Closed());
}

TEST_F(IoTest, PendingRequestCompletedFromAnotherThread) {
  std::shared_ptr<vk::File> f;
  ASSERT_EQ(vk::OpenFile(u"\\\\.\\Probe", &f), STATUS_SUCCESS);
  auto req = f->Submit(kPend, nullptr, 0, 4);
  EXPECT_FALSE(req->Done());
  EXPECT_EQ(req->Status(), STATUS_PENDING);
  // Joining first means the completion has happened before Wait is called, so Wait has only to
  // hand back a finished result.
  std::thread([] { EXPECT_TRUE(CompleteQueued(STATUS_SUCCESS, 0x42)); }).join();
  EXPECT_EQ(req->Wait(), STATUS_SUCCESS);
  EXPECT_EQ(req->Information(), 1u);
  EXPECT_EQ(req->Output(), std::vector<uint8_t>{0x42});
}

TEST_F(IoTest, CancelCompletesAPendingRequestOnce) {
  std::shared_ptr<vk::File> f;
  ASSERT_EQ(vk::OpenFile(u"\\\\.\\Probe", &f), STATUS_SUCCESS);
  auto req = f->Submit(kPend, nullptr, 0, 4);
  // Cancel leads to CancelQueued, which unlinks the request and completes it with Information 0.
  // That explains both the empty output and the two later calls that find nothing to do.
  EXPECT_TRUE(req->Cancel());
  EXPECT_EQ(req->Wait(), STATUS_CANCELLED);
  EXPECT_TRUE(req->Output().empty());
  EXPECT_FALSE(req->Cancel());                      // already done
  EXPECT_FALSE(CompleteQueued(STATUS_SUCCESS, 1));  // no longer queued
}

TEST_F(IoTest, CloseSendsCleanupThenCloseAfterPendingRequestsFinish) {
  std::shared_ptr<vk::File> f;
  ASSERT_EQ(vk::OpenFile(u"\\\\.\\Probe", &f), STATUS_SUCCESS);
  auto queued = f->Submit(kPend, nullptr, 0, 4);  // has a cancel routine: cancelled by the close
  auto held = f->Submit(kHold, nullptr, 0, 4);    // has none: the close waits for it
  // Close returns even though the HOLD request is outstanding; the driver has seen cleanup, but
  // the close message is held back until that request ends.
  f->Close();
  EXPECT_EQ(queued->Status(), STATUS_CANCELLED);
  EXPECT_FALSE(held->Done());
  EXPECT_FALSE(f->Closed());
  EXPECT_EQ(Majors().back(), IRP_MJ_CLEANUP);

  EXPECT_EQ(f->Submit(kEcho, nullptr, 0, 0)->Wait(), STATUS_INVALID_HANDLE);  // the handle is gone

  gDrv.held->IoStatus.Status = STATUS_SUCCESS;
  // Completing the last outstanding request sends the delayed close before this call returns, so
  // the next line needs no wait. The ECHO refused above never reached the driver and is absent
  // from the list.
  IoCompleteRequest(gDrv.held, IO_NO_INCREMENT);
  EXPECT_TRUE(f->Closed());
  EXPECT_EQ(Majors(), (std::vector<int>{IRP_MJ_CREATE, IRP_MJ_DEVICE_CONTROL, IRP_MJ_DEVICE_CONTROL, IRP_MJ_CLEANUP,
                                        IRP_MJ_CLOSE}));
}

TEST_F(IoTest, RequestCompletedTwiceIsReported) {
  std::shared_ptr<vk::File> f;
  ASSERT_EQ(vk::OpenFile(u"\\\\.\\Probe", &f), STATUS_SUCCESS);
  auto held = f->Submit(kHold, nullptr, 0, 0);
  PIRP irp = gDrv.held;
  irp->IoStatus.Status = STATUS_SUCCESS;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  EXPECT_TRUE(held->Done());
  // A second completion of a request that is not re-used: the record says it is completing.
  PIRP own = IoAllocateIrp(1, FALSE);
  // The test allocated this request and frees it itself, so its memory is still valid when the
  // second completion looks at it.
  own->IoStatus.Status = STATUS_SUCCESS;
  IoCompleteRequest(own, IO_NO_INCREMENT);
  IoCompleteRequest(own, IO_NO_INCREMENT);
  EXPECT_EQ(Rules(), std::vector<std::string>{"request"});
  IoFreeIrp(own);
}

TEST_F(IoTest, RegistryKeysFollowWindowsBufferRules) {
  auto& store = reg::Machine();
  reg::CreateResult svc;
  // Created directly in the store and read back below through the Zw calls, which shows that both
  // work on the same keys.
  ASSERT_EQ(store.CreateKey(reg::kRoot, reg::layout::ServiceKey(u"VornWDM"), &svc), reg::Status::Ok);
  store.SetDword(svc.key, u"TestMode", 5);

  UNICODE_STRING path = RTL_CONSTANT_STRING(u"\\REGISTRY\\MACHINE\\SYSTEM\\ControlSet001\\services");
  OBJECT_ATTRIBUTES oa;
  InitializeObjectAttributes(&oa, &path, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  HANDLE services;
  ASSERT_EQ(ZwOpenKey(&services, KEY_READ, &oa), STATUS_SUCCESS);
  // A relative name is resolved against the handle given as root directory. The lower-case
  // spelling must still find VornWDM.
  UNICODE_STRING sub = RTL_CONSTANT_STRING(u"vornwdm");
  InitializeObjectAttributes(&oa, &sub, OBJ_CASE_INSENSITIVE, services, nullptr);
  HANDLE key;
  ASSERT_EQ(ZwOpenKey(&key, KEY_READ, &oa), STATUS_SUCCESS);

  UNICODE_STRING value = RTL_CONSTANT_STRING(u"TestMode");
  UCHAR buf[20];
  ULONG result = 0;
  ASSERT_EQ(ZwQueryValueKey(key, &value, KeyValuePartialInformation, buf, sizeof buf, &result), STATUS_SUCCESS);
  auto info = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buf);
  EXPECT_EQ(info->Type, ULONG(REG_DWORD));
  EXPECT_EQ(info->DataLength, 4u);
  EXPECT_EQ(*reinterpret_cast<ULONG*>(info->Data), 5u);
  // The partial information header is three ULONGs, 12 bytes, and the DWORD adds 4, giving 16.
  // With no buffer even the header does not fit, so the result is an error; with 12 bytes the
  // header fits but the data does not, which is only a warning. The first two calls show the
  // needed size is reported either way.
  EXPECT_EQ(result, 16u);
  EXPECT_EQ(ZwQueryValueKey(key, &value, KeyValuePartialInformation, nullptr, 0, &result), STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(result, 16u);
  EXPECT_EQ(ZwQueryValueKey(key, &value, KeyValuePartialInformation, buf, 12, &result), STATUS_BUFFER_OVERFLOW);
  UNICODE_STRING missing = RTL_CONSTANT_STRING(u"Missing");
  EXPECT_EQ(ZwQueryValueKey(key, &missing, KeyValuePartialInformation, buf, sizeof buf, &result),
            STATUS_OBJECT_NAME_NOT_FOUND);

  // A read-only handle cannot write.
  ULONG one = 1;
  EXPECT_EQ(ZwSetValueKey(key, &value, 0, REG_DWORD, &one, 4), STATUS_ACCESS_DENIED);

  UNICODE_STRING settings = RTL_CONSTANT_STRING(u"Settings");
  InitializeObjectAttributes(&oa, &settings, OBJ_CASE_INSENSITIVE, key, nullptr);
  HANDLE created;
  ULONG disposition = 0;
  ASSERT_EQ(ZwCreateKey(&created, KEY_ALL_ACCESS, &oa, 0, nullptr, REG_OPTION_NON_VOLATILE, &disposition),
            STATUS_SUCCESS);
  EXPECT_EQ(disposition, ULONG(REG_CREATED_NEW_KEY));
  EXPECT_EQ(ZwSetValueKey(created, &value, 0, REG_DWORD, &one, 4), STATUS_SUCCESS);
  EXPECT_EQ(ZwDeleteKey(created), STATUS_SUCCESS);
  // A deleted key's handle stays open but refuses writes, and it still has to be closed with the
  // others below.
  EXPECT_EQ(ZwSetValueKey(created, &value, 0, REG_DWORD, &one, 4), STATUS_KEY_DELETED);

  UNICODE_STRING bad = RTL_CONSTANT_STRING(u"\\Somewhere\\Else");
  InitializeObjectAttributes(&oa, &bad, 0, nullptr, nullptr);
  HANDLE none;
  EXPECT_EQ(ZwOpenKey(&none, KEY_READ, &oa), STATUS_OBJECT_NAME_INVALID);

  for (HANDLE h : {services, key, created}) EXPECT_EQ(ZwClose(h), STATUS_SUCCESS);
  // The repeated close is also recorded as a violation. Rules takes it off the list, or TearDown
  // would fail the test.
  EXPECT_EQ(ZwClose(key), STATUS_INVALID_HANDLE);
  EXPECT_EQ(Rules(), std::vector<std::string>{"handle"});
}

TEST_F(IoTest, ErrorLogEntriesLandInTheRegistryStore) {
  const char16_t text[] = u"Wave3";
  UCHAR size = static_cast<UCHAR>(sizeof(IO_ERROR_LOG_PACKET) + sizeof text);
  auto e = static_cast<PIO_ERROR_LOG_PACKET>(IoAllocateErrorLogEntry(driver, size));
  ASSERT_NE(e, nullptr);
  // StringOffset counts bytes from the start of the packet and must match the place the text is
  // copied to. The text goes in with its terminator, which the stored string no longer has.
  e->StringOffset = 44;
  e->NumberOfStrings = 1;
  e->ErrorCode = static_cast<NTSTATUS>(0xC02A000A);
  e->UniqueErrorValue = 3;
  memcpy(reinterpret_cast<UCHAR*>(e) + 44, text, sizeof text);
  // Writing hands the packet over to the system, so e must not be used or freed afterwards.
  IoWriteErrorLogEntry(e);
  EXPECT_EQ(IoAllocateErrorLogEntry(driver, 241), nullptr);

  // A second Store on the same path reads the events, so the entry must have reached the storage
  // and not just the Machine object.
  auto events = reg::Store(reg::Machine().Path()).ReadEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].source, u"Probe");
  EXPECT_EQ(events[0].errorCode, 0xC02A000Au);
  EXPECT_EQ(events[0].uniqueValue, 3u);
  EXPECT_EQ(events[0].strings, std::vector<std::u16string>{u"Wave3"});
  EXPECT_EQ(events[0].packet.size(), size);
}

TEST_F(IoTest, NamedEventsAreSharedByName) {
  UNICODE_STRING name = RTL_CONSTANT_STRING(u"\\BaseNamedObjects\\PxEA");
  HANDLE h1, h2;
  PKEVENT e1 = IoCreateNotificationEvent(&name, &h1);
  ASSERT_NE(e1, nullptr);
  EXPECT_EQ(KeReadStateEvent(e1), 1);  // created signalled
  // Cleared so that the second call can be told apart: an event made anew would read 1, an opened
  // one keeps 0.
  KeClearEvent(e1);
  PKEVENT e2 = IoCreateNotificationEvent(&name, &h2);
  EXPECT_EQ(e1, e2);
  EXPECT_EQ(KeReadStateEvent(e2), 0);  // opened as it was

  PKEVENT client = vk::OpenNamedEvent(u"\\basenamedobjects\\pxea");
  ASSERT_EQ(client, e1);
  // The waiter may start before or after the set. A notification event stays signalled, so either
  // order lets it finish.
  std::thread waiter([&] { KeWaitForSingleObject(client, Executive, UserMode, FALSE, nullptr); });
  KeSetEvent(e1, IO_SOUND_INCREMENT, FALSE);
  waiter.join();
  // Opening by name took a reference of its own, which must be dropped along with both handles
  // before the name disappears.
  ObDereferenceObject(client);
  ZwClose(h1);
  ZwClose(h2);
  EXPECT_EQ(vk::OpenNamedEvent(u"\\BaseNamedObjects\\PxEA"), nullptr);  // gone with its last handle
}

TEST_F(IoTest, PhysicalDevicesReportTheirPropertiesAndKeys) {
  vk::PhysicalDeviceDesc desc;
  desc.instanceId = u"PCI\\VEN_1A2B&DEV_0020\\4&1&0";
  desc.busNumber = 3;
  desc.address = 0x00070000;
  desc.uiNumber = 12;
  desc.memory = {{0xF0000000, 0x10000}};
  desc.interrupts = {{20}};
  PDEVICE_OBJECT pdo;
  ASSERT_EQ(vk::CreatePhysicalDevice(desc, &pdo), STATUS_SUCCESS);
  ULONG v = 0, len = 0;
  EXPECT_EQ(IoGetDeviceProperty(pdo, DevicePropertyBusNumber, 4, &v, &len), STATUS_SUCCESS);
  EXPECT_EQ(v, 3u);
  EXPECT_EQ(IoGetDeviceProperty(pdo, DevicePropertyAddress, 4, &v, &len), STATUS_SUCCESS);
  // For PCI the address holds the device number in the high word and the function in the low word:
  // 0x00070000 is device 7, function 0.
  EXPECT_EQ(v >> 16, 7u);
  EXPECT_EQ(IoGetDeviceProperty(pdo, DevicePropertyUINumber, 2, &v, &len), STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, 4u);
  // The test driver's control device was not made by CreatePhysicalDevice and has no bus
  // properties to report.
  EXPECT_EQ(IoGetDeviceProperty(gDrv.device, DevicePropertyUINumber, 4, &v, &len), STATUS_INVALID_DEVICE_REQUEST);

  HANDLE key;
  ASSERT_EQ(IoOpenDeviceRegistryKey(pdo, PLUGPLAY_REGKEY_DEVICE, KEY_ALL_ACCESS, &key), STATUS_SUCCESS);
  UNICODE_STRING name = RTL_CONSTANT_STRING(u"FailReasonString");
  const char16_t text[] = u"Unable to map Vorn Adapter!";
  // The size leaves out the two-byte terminator, and the store keeps exactly the bytes it was
  // given.
  ASSERT_EQ(ZwSetValueKey(key, &name, 0, REG_SZ, const_cast<char16_t*>(text), sizeof text - 2), STATUS_SUCCESS);
  ZwClose(key);
  reg::KeyId k;
  ASSERT_EQ(reg::Machine().OpenKey(reg::kRoot, reg::layout::DeviceParametersKey(desc.instanceId), &k), reg::Status::Ok);
  reg::Value val;
  ASSERT_EQ(reg::Machine().QueryValue(k, u"FailReasonString", &val), reg::Status::Ok);
  EXPECT_EQ(val.data.size(), sizeof text - 2);
  vk::RemoveDevice(pdo);
}
