// The kernel side of the bridge tests: a driver with one device "\Device\Echo".
#include <platform/kernel_win32.h>
#include <platform/registry.h>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "echo_driver.h"

namespace {
std::mutex g_Mu;
std::vector<int> g_Majors;
LIST_ENTRY g_Queue;
PDEVICE_OBJECT g_Device;
PDRIVER_OBJECT g_Driver;

// Runs with the cancel spin lock held, which protects the queue. The lock is released with the
// level saved in the IRP, and before the completion, since completing a request under a spin lock
// can deadlock.
void CancelQueued(PDEVICE_OBJECT, PIRP irp) {
  RemoveEntryList(&irp->Tail.Overlay.ListEntry);
  IoReleaseCancelSpinLock(irp->CancelIrql);
  irp->IoStatus.Status = STATUS_CANCELLED;
  irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
}

NTSTATUS Dispatch(PDEVICE_OBJECT, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  {
    std::lock_guard<std::mutex> lock(g_Mu);
    g_Majors.push_back(stack->MajorFunction);
  }
  NTSTATUS s = STATUS_SUCCESS;
  irp->IoStatus.Information = 0;
  if (stack->MajorFunction == IRP_MJ_DEVICE_CONTROL) {
    auto& p = stack->Parameters.DeviceIoControl;
    if (p.IoControlCode == kEchoCode) {
      if (p.InputBufferLength >= 4) memcpy(&s, irp->AssociatedIrp.SystemBuffer, 4);
      // The system buffer already holds the input, so reporting a length is enough to echo it. The
      // smaller length keeps within both buffers: 8 in and 4 out gives 4.
      irp->IoStatus.Information = p.OutputBufferLength < p.InputBufferLength ? p.OutputBufferLength : p.InputBufferLength;
    } else if (p.IoControlCode == kPendCode) {
      KIRQL irql;
      // Holding the lock from here to the release keeps CancelQueued from unlinking a request that
      // is not in the queue yet. After the release it may complete the IRP at once, so the IRP is
      // not touched again.
      IoAcquireCancelSpinLock(&irql);
      IoSetCancelRoutine(irp, CancelQueued);
      InsertTailList(&g_Queue, &irp->Tail.Overlay.ListEntry);
      IoMarkIrpPending(irp);
      IoReleaseCancelSpinLock(irql);
      return STATUS_PENDING;
    } else {
      s = STATUS_INVALID_DEVICE_REQUEST;
    }
  }
  irp->IoStatus.Status = s;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  // The status comes from s because the IRP may be gone after its completion.
  return s;
}

NTSTATUS Entry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  InitializeListHead(&g_Queue);
  for (int mj : {IRP_MJ_CREATE, IRP_MJ_CLEANUP, IRP_MJ_CLOSE, IRP_MJ_DEVICE_CONTROL}) driver->MajorFunction[mj] = Dispatch;
  UNICODE_STRING name = RTL_CONSTANT_STRING(u"\\Device\\Echo");
  UNICODE_STRING link = RTL_CONSTANT_STRING(u"\\DosDevices\\Echo");
  NTSTATUS s = IoCreateDevice(driver, 0, &name, FILE_DEVICE_SOUND, 0, FALSE, &g_Device);
  if (!NT_SUCCESS(s)) return s;
  IoCreateSymbolicLink(&link, &name);
  g_Device->Flags &= ~DO_DEVICE_INITIALIZING;
  return STATUS_SUCCESS;
}

// Members are destroyed after the destructor body, so the driver is unloaded while the device
// backend still exists, and the registry root goes last.
struct Machine {
  vorn::registry::ScopedTestRoot root;
  vorn::kernel_win32::ScopedKernelDevices devices;
  Machine() { vorn::kernel::LoadDriver(u"Echo", Entry, &g_Driver); }
  ~Machine() {
    UNICODE_STRING link = RTL_CONSTANT_STRING(u"\\DosDevices\\Echo");
    IoDeleteSymbolicLink(&link);
    IoDeleteDevice(g_Device);
    vorn::kernel::UnloadDriver(g_Driver);
  }
};
}  // namespace

std::shared_ptr<void> StartEchoMachine() { return std::make_shared<Machine>(); }

std::vector<int> EchoMajors() {
  std::lock_guard<std::mutex> lock(g_Mu);
  return g_Majors;
}

size_t EchoLeftovers() { return vorn::kernel::ReportLeftovers() + vorn::kernel::TakeViolations().size(); }
