// The mixer device's entry points that their own parts fill in: the description and its
// control details, change notification, and the saved mixer state. Until then the description
// requests are refused as invalid requests, nothing is signalled, and save and restore only count.
#include "VornMixer.h"

void CVornMixer::BuildDescription() {}

NTSTATUS CVornMixer::GetDescription(PUCHAR, ULONG, ULONG_PTR*) { return STATUS_INVALID_DEVICE_REQUEST; }

NTSTATUS CVornMixer::SetControlDetails(PUCHAR, ULONG) { return STATUS_INVALID_DEVICE_REQUEST; }

NTSTATUS CVornMixer::GetControlDetails(PUCHAR, ULONG, ULONG, ULONG_PTR*) { return STATUS_INVALID_DEVICE_REQUEST; }

NTSTATUS CVornMixer::GetLineStatus(PUCHAR, ULONG, ULONG_PTR*) { return STATUS_INVALID_DEVICE_REQUEST; }

NTSTATUS CVornMixer::WaitForChange(PIRP irp) {
  irp->IoStatus.Information = 0;
  return STATUS_INVALID_DEVICE_REQUEST;
}

void CVornMixer::CancelChangeRequests(PFILE_OBJECT) {}

USHORT CVornMixer::ControlChanged(PVOID, USHORT, USHORT, USHORT) { return 0; }

void CVornMixer::RestoreState(PVOID context, ULONG) {
  if (auto* mixer = static_cast<CVornMixer*>(context)) InterlockedIncrement(&mixer->m_Restores);
}

void CVornMixer::SaveState(PVOID context, ULONG) {
  if (auto* mixer = static_cast<CVornMixer*>(context)) InterlockedIncrement(&mixer->m_Saves);
}

LONG CVornMixer::SaveCount() const { return InterlockedCompareExchange(const_cast<volatile LONG*>(&m_Saves), 0, 0); }

LONG CVornMixer::RestoreCount() const {
  return InterlockedCompareExchange(const_cast<volatile LONG*>(&m_Restores), 0, 0);
}
