// Change notification of a mixer device.
#include "VornMixerChanges.h"

#include <cstring>

namespace {

// The owner of a queued request, for its cancel routine.
constexpr int kOwnerSlot = 0;

ChangeNotifyRequest* RecordOf(PIRP irp) { return static_cast<ChangeNotifyRequest*>(irp->AssociatedIrp.SystemBuffer); }

void CompleteCancelled(PIRP irp) {
  irp->IoStatus.Status = STATUS_CANCELLED;
  irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
}

}  // namespace

CVornMixerChanges::CVornMixerChanges() {
  InitializeListHead(&m_ChangeList);
  InitializeListHead(&m_Pending);
}

VornChangeNode* CVornMixerChanges::AddNode(USHORT kind, ULONG index) {
  VornChangeNode* node = kind == VORN_CHANGE_KIND_LINE ? LineNode(index) : ControlNode(index);
  if (!node) return nullptr;
  node->sequence = 0;
  node->kind = kind;
  node->index = static_cast<USHORT>(index);
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  InsertTailList(&m_ChangeList, &node->links);
  IoReleaseCancelSpinLock(irql);
  return node;
}

VornChangeNode* CVornMixerChanges::LineNode(ULONG index) { return index < kMaxLines ? &m_LineNodes[index] : nullptr; }

VornChangeNode* CVornMixerChanges::ControlNode(ULONG index) {
  return index < kMaxControls ? &m_ControlNodes[index] : nullptr;
}

LONGLONG CVornMixerChanges::GetCounter() const {
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  LONGLONG counter = m_Counter;
  IoReleaseCancelSpinLock(irql);
  return counter;
}

ULONG CVornMixerChanges::GetPendingCount() const {
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  ULONG n = 0;
  for (PLIST_ENTRY e = m_Pending.Flink; e != &m_Pending; e = e->Flink) n++;
  IoReleaseCancelSpinLock(irql);
  return n;
}

NTSTATUS CVornMixerChanges::WaitForChange(PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  irp->IoStatus.Information = 0;
  if (stack->Parameters.DeviceIoControl.InputBufferLength < sizeof(ChangeNotifyRequest) ||
      stack->Parameters.DeviceIoControl.OutputBufferLength < sizeof(ChangeNotifyRequest)) {
    return STATUS_BUFFER_TOO_SMALL;
  }
  ChangeNotifyRequest* record = RecordOf(irp);

  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  if (record->armed == 0) {
    // A client's first request: it learns the counter and waits for the next change.
    record->sequence = m_Counter;
    record->armed = 1;
  } else if (record->sequence < m_Counter) {
    // Changes the caller has not seen: answered at once. The caller completes the request.
    FillChangeRequest(irp);
    IoReleaseCancelSpinLock(irql);
    return STATUS_SUCCESS;
  } else if (record->sequence > m_Counter) {
    // A sequence this mixer never gave (kept across a restart): the caller starts again.
    IoReleaseCancelSpinLock(irql);
    return STATUS_INVALID_PARAMETER;
  }

  if (irp->Cancel) {
    IoReleaseCancelSpinLock(irql);
    return STATUS_CANCELLED;
  }
  irp->Tail.Overlay.DriverContext[kOwnerSlot] = this;
  IoMarkIrpPending(irp);
  IoSetCancelRoutine(irp, CancelRoutine);
  InsertTailList(&m_Pending, &irp->Tail.Overlay.ListEntry);
  IoReleaseCancelSpinLock(irql);
  return STATUS_PENDING;
}

void CVornMixerChanges::FillChangeRequest(PIRP irp) const {
  ChangeNotifyRequest* record = RecordOf(irp);
  // From the newest change towards older ones while they are newer than the caller's sequence:
  // the last one reached is the oldest change the caller has not seen.
  const VornChangeNode* reported = nullptr;
  for (PLIST_ENTRY e = m_ChangeList.Flink; e != &m_ChangeList; e = e->Flink) {
    const VornChangeNode* node = CONTAINING_RECORD(e, VornChangeNode, links);
    if (node->sequence <= record->sequence) break;
    reported = node;
  }
  if (reported) {
    record->sequence = reported->sequence;
    record->kind = reported->kind;
    record->index = reported->index;
  }
  irp->IoStatus.Information = sizeof(ChangeNotifyRequest);
  irp->IoStatus.Status = STATUS_SUCCESS;
}

void CVornMixerChanges::SignalChange(VornChangeNode* node) {
  if (!node) return;
  LIST_ENTRY answered;
  InitializeListHead(&answered);

  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  RemoveEntryList(&node->links);
  node->sequence = ++m_Counter;
  InsertHeadList(&m_ChangeList, &node->links);
  while (!IsListEmpty(&m_Pending)) {
    PLIST_ENTRY e = RemoveHeadList(&m_Pending);
    PIRP irp = CONTAINING_RECORD(e, IRP, Tail.Overlay.ListEntry);
    IoSetCancelRoutine(irp, nullptr);
    FillChangeRequest(irp);
    InsertTailList(&answered, e);
  }
  IoReleaseCancelSpinLock(irql);

  // Completed outside the lock: completion may run the caller's completion work.
  while (!IsListEmpty(&answered)) {
    PIRP irp = CONTAINING_RECORD(RemoveHeadList(&answered), IRP, Tail.Overlay.ListEntry);
    IoCompleteRequest(irp, IO_NO_INCREMENT);
  }
}

void CVornMixerChanges::CancelChangeRequests(PFILE_OBJECT fileObject) {
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  for (PLIST_ENTRY e = m_Pending.Flink; e != &m_Pending;) {
    PIRP irp = CONTAINING_RECORD(e, IRP, Tail.Overlay.ListEntry);
    if (fileObject && IoGetCurrentIrpStackLocation(irp)->FileObject != fileObject) {
      e = e->Flink;
      continue;
    }
    RemoveEntryList(e);
    IoSetCancelRoutine(irp, nullptr);
    IoReleaseCancelSpinLock(irql);
    CompleteCancelled(irp);
    IoAcquireCancelSpinLock(&irql);
    e = m_Pending.Flink;  // the list may have changed while the lock was free
  }
  IoReleaseCancelSpinLock(irql);
}

void CVornMixerChanges::CancelRoutine(PDEVICE_OBJECT, PIRP irp) {
  // Entered with the cancel spin lock held; the routine was cleared, so the request is still queued.
  RemoveEntryList(&irp->Tail.Overlay.ListEntry);
  IoReleaseCancelSpinLock(irp->CancelIrql);
  CompleteCancelled(irp);
}
