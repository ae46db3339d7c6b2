// The mixer device's calls into its CVornMixerCore (driver/wdm/mixerstate): the description and
// control details, change notification and saved mixer state. Calls into the HAL from there take
// the adapter's HAL lock; the mixer mutex is this object's.
#include "VornMixer.h"

#include <new>

#include "HalAdapter.h"
#include "VornAdapter.h"
#include "VornMixerCore.h"
#include "VornOsServices.h"

namespace {

BOOLEAN EnterHal(PVOID context, PKIRQL oldIrql) {
  return NT_SUCCESS(static_cast<CVornAdapter*>(context)->AcquireHal(oldIrql)) ? TRUE : FALSE;
}

void LeaveHal(PVOID context, KIRQL oldIrql) { static_cast<CVornAdapter*>(context)->ReleaseHal(oldIrql); }

}  // namespace

void CVornMixer::BuildDescription() {
  m_Core = new (NonPagedPoolNx, VORN_MIXER_TAG) CVornMixerCore(&m_Mutex);
  if (!m_Core) return;  // no memory: the card works with an empty description
  VornCardGate gate;
  gate.hal = m_HalAdapter;
  gate.context = m_Adapter;
  gate.enter = EnterHal;
  gate.leave = LeaveHal;
  gate.time100ns = VornGetSystemTime100ns;
  bool firstGenerationBridge = false;
  VornDescriptionCard card;
  gate.Call([&](CHalAdapter* hal) {
    firstGenerationBridge = hal->IsThunderbolt();
    card = VornDescriptionCard::From(*hal, m_AdapterNumber, static_cast<ULONG>(CVornAdapter::GetAdapterCount()));
  });
  m_Core->Init(gate, m_Adapter->GetDeviceObject(), firstGenerationBridge);
  m_Core->BuildDescription(card);
}

void CVornMixer::DeleteCore() {
  PoolDelete(m_Core);
  m_Core = nullptr;
}

NTSTATUS CVornMixer::GetDescription(PUCHAR buffer, ULONG outLength, ULONG_PTR* information) {
  *information = 0;
  if (!m_Core) return STATUS_INSUFFICIENT_RESOURCES;  // the description could not be made
  return m_Core->GetDescriptionRequest(buffer, outLength, static_cast<ULONG>(CVornAdapter::GetAdapterCount()),
                                       information);
}

NTSTATUS CVornMixer::SetControlDetails(PUCHAR buffer, ULONG inLength) {
  return m_Core ? m_Core->SetControlDetailsRequest(buffer, inLength) : STATUS_INSUFFICIENT_RESOURCES;
}

NTSTATUS CVornMixer::GetControlDetails(PUCHAR buffer, ULONG inLength, ULONG outLength, ULONG_PTR* information) {
  *information = 0;
  return m_Core ? m_Core->GetControlDetailsRequest(buffer, inLength, outLength, information)
                : STATUS_INSUFFICIENT_RESOURCES;
}

NTSTATUS CVornMixer::GetLineStatus(PUCHAR buffer, ULONG outLength, ULONG_PTR* information) {
  *information = 0;
  return m_Core ? m_Core->LineStatusRequest(buffer, sizeof(ULONG), outLength, information)
                : STATUS_INSUFFICIENT_RESOURCES;
}

NTSTATUS CVornMixer::WaitForChange(PIRP irp) {
  irp->IoStatus.Information = 0;
  return m_Core ? m_Core->WaitForChange(irp) : STATUS_INSUFFICIENT_RESOURCES;
}

void CVornMixer::CancelChangeRequests(PFILE_OBJECT fileObject) {
  if (m_Core) m_Core->CancelChangeRequests(fileObject);
}

void CVornMixer::LineChanged(ULONG waveDeviceIndex) {
  if (m_Core) m_Core->LineChanged(waveDeviceIndex);
}

USHORT CVornMixer::ControlChanged(PVOID context, USHORT destination, USHORT source, USHORT control) {
  auto* mixer = static_cast<CVornMixer*>(context);
  return mixer && mixer->m_Core ? mixer->m_Core->ControlChanged(destination, source, control) : 0;
}

// Save and restore touch the registry and call into the HAL, so they run at PASSIVE_LEVEL. Scene
// requests from the card mixer arrive inside a set request with the HAL lock held: they are noted
// and carried out by RunSceneRequests once the lock is released.
void CVornMixer::RestoreState(PVOID context, ULONG scene) {
  auto* mixer = static_cast<CVornMixer*>(context);
  if (!mixer) return;
  InterlockedIncrement(&mixer->m_Restores);
  if (!mixer->m_Core) return;
  if (KeGetCurrentIrql() == PASSIVE_LEVEL) {
    mixer->m_Core->RestoreState(scene);
  } else {
    CVornMixerCore::HalRestoreState(mixer->m_Core, scene);
  }
}

void CVornMixer::SaveState(PVOID context, ULONG scene) {
  auto* mixer = static_cast<CVornMixer*>(context);
  if (!mixer) return;
  InterlockedIncrement(&mixer->m_Saves);
  if (!mixer->m_Core) return;
  if (KeGetCurrentIrql() == PASSIVE_LEVEL) {
    mixer->m_Core->SaveState(scene);
  } else {
    CVornMixerCore::HalSaveState(mixer->m_Core, scene);
  }
}

NTSTATUS CVornMixer::RunSceneRequests() { return m_Core ? m_Core->RunSceneRequests() : STATUS_SUCCESS; }

LONG CVornMixer::SaveCount() const { return InterlockedCompareExchange(const_cast<volatile LONG*>(&m_Saves), 0, 0); }

LONG CVornMixer::RestoreCount() const {
  return InterlockedCompareExchange(const_cast<volatile LONG*>(&m_Restores), 0, 0);
}
