// CVornMixer: the object and its device, opens and closes with their per-handle records, power.
#include "VornMixer.h"
#include "VornWideText.h"

#include <new>

#include <platform/kernel_host.h>

#include "HalAdapter.h"
#include "HalCardMixer.h"
#include "HalMidiDevice.h"
#include "VornAdapter.h"
#include "VornCardAccess.h"

namespace {

// The driver-wide list of per-handle records, appended at the tail.
KSPIN_LOCK gHandleLock = 0;
VornMixerHandle* gHandles = nullptr;

// Guards the extensions' signature and owner against the destruction of their mixer.
KSPIN_LOCK gRundownLock = 0;

VornMixerHandle* FindHandle(PFILE_OBJECT fileObject) {
  KIRQL irql;
  KeAcquireSpinLock(&gHandleLock, &irql);
  VornMixerHandle* found = gHandles;
  while (found && found->FileObject != fileObject) found = found->Next;
  KeReleaseSpinLock(&gHandleLock, irql);
  return found;
}

// Finds the handle's record or appends a new one; null when no memory is left.
VornMixerHandle* FindOrAddHandle(PFILE_OBJECT fileObject) {
  if (VornMixerHandle* found = FindHandle(fileObject)) return found;
  auto* record = static_cast<VornMixerHandle*>(ExAllocatePoolZero(NonPagedPoolNx, sizeof(VornMixerHandle), VORN_MIXER_TAG));
  if (!record) return nullptr;
  record->FileObject = fileObject;
  KIRQL irql;
  KeAcquireSpinLock(&gHandleLock, &irql);
  VornMixerHandle** tail = &gHandles;
  while (*tail) tail = &(*tail)->Next;
  *tail = record;
  KeReleaseSpinLock(&gHandleLock, irql);
  return record;
}

VornMixerHandle* UnlinkHandle(PFILE_OBJECT fileObject) {
  KIRQL irql;
  KeAcquireSpinLock(&gHandleLock, &irql);
  VornMixerHandle** link = &gHandles;
  while (*link && (*link)->FileObject != fileObject) link = &(*link)->Next;
  VornMixerHandle* record = *link;
  if (record) *link = record->Next;
  KeReleaseSpinLock(&gHandleLock, irql);
  return record;
}

// Close step 1: every card whose mixer has unsaved changes saves the state of scene 0.
void SaveChangedMixers(PFILE_OBJECT fileObject) {
  for (ULONG n = 0; n < VORN_MAX_ADAPTERS; ++n) {
    CVornAdapter* adapter = CVornAdapter::ReferenceAdapter(n);
    if (!adapter) continue;
    if (CVornMixer* mixer = adapter->GetMixer()) {
      mixer->SaveChangesOnClose(fileObject);
    }
    adapter->ReleaseReference();
  }
}

// Close step 2: the MIDI ports this handle claimed are stopped.
void ReleaseMidiClaims(VornMixerHandle* record) {
  for (ULONG n = 0; n < VORN_MAX_ADAPTERS; ++n) {
    if (!record->MidiClaims[n]) continue;
    CVornAdapter* adapter = CVornAdapter::ReferenceAdapter(n);
    if (!adapter) continue;
    {
      CVornHalLock lock(adapter);
      CHalAdapter* hal = adapter->GetHalAdapter();
      if (lock.Acquired() && (hal->IsThunderbolt() || hal->IsThunderbolt3())) {
        CHalMidiDevice* in = hal->GetMidiInDevice(0);
        CHalMidiDevice* out = hal->GetMidiOutDevice(0);
        if (in && in->IsRunning()) {
          record->MidiClaims[n] = 0;
          in->Stop();
          if (out) out->Stop();
        }
      }
    }
    adapter->ReleaseReference();
  }
}

// Close: always runs to the end, whatever the card's power state, so that no record (and no
// MIDI claim) outlives its handle. `mixer` is null when the device's mixer is gone.
void CloseHandle(CVornMixer* mixer, PFILE_OBJECT fileObject) {
  if (mixer && mixer->DecrementOpenCount() <= 0) SaveChangedMixers(fileObject);
  if (VornMixerHandle* record = UnlinkHandle(fileObject)) {
    ReleaseMidiClaims(record);
    ExFreePoolWithTag(record, VORN_MIXER_TAG);
  }
}

}  // namespace

VornMixerHandle* CVornMixer::FindHandleRecord(PFILE_OBJECT fileObject) { return FindHandle(fileObject); }

ULONG CVornMixer::HandleRecordCount() {
  KIRQL irql;
  KeAcquireSpinLock(&gHandleLock, &irql);
  ULONG count = 0;
  for (VornMixerHandle* h = gHandles; h; h = h->Next) ++count;
  KeReleaseSpinLock(&gHandleLock, irql);
  return count;
}

// ---- Construction and destruction ------------------------------------------------------------

CVornMixer::CVornMixer(CVornAdapter* adapter) {
  m_Adapter = adapter;
  m_HalAdapter = adapter->GetHalAdapter();
  m_CardMixer = m_HalAdapter->GetMixer();
  m_DeviceId = m_HalAdapter->GetDeviceId();
  m_PciDigital = m_HalAdapter->IsPciDigitalFamily() ? 1 : 0;
  m_PcieGeneration = m_HalAdapter->IsPcieGeneration() ? 1 : 0;
  m_AdapterNumber = adapter->GetAdapterNumber();
  m_OpenCount = 0;
  KeInitializeEvent(&m_Idle, NotificationEvent, FALSE);

  // The device.
  WCHAR deviceName[32];
  WCHAR linkName[32];
  VornFormatWide(deviceName, 32, "\\Device\\PxMixer%u", static_cast<unsigned>(m_AdapterNumber));
  VornFormatWide(linkName, 32, "\\DosDevices\\PxMixer%u", static_cast<unsigned>(m_AdapterNumber));
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, deviceName);
  PDEVICE_OBJECT device = nullptr;
  if (!NT_SUCCESS(IoCreateDevice(adapter->GetDriverObject(), VORN_CONTROL_EXTENSION_SIZE, &name, FILE_DEVICE_SOUND, 0,
                                 FALSE, &device))) {
    return;  // the card works without its mixer device; the power state stays 0
  }
  m_DeviceObject = device;

  // Its symbolic link (a failure is ignored).
  UNICODE_STRING link;
  RtlInitUnicodeString(&link, linkName);
  IoCreateSymbolicLink(&link, &name);

  // The extension.
  m_Extension = static_cast<VornControlExtension*>(device->DeviceExtension);
  RtlZeroMemory(m_Extension, VORN_CONTROL_EXTENSION_SIZE);
  m_Extension->Signature = VORN_SIGNATURE_MIXER;
  m_Extension->DeviceObject = device;
  m_Extension->Owner = this;
  device->Flags |= DO_DIRECT_IO;
  device->Flags &= ~DO_DEVICE_INITIALIZING;

  // The card mixer's callbacks.
  RegisterHalCallbacks(this, true);

  // The mutex (the change notification's lists are the description's, made with it).
  KeInitializeMutex(&m_Mutex, 0);

  // The description.
  BuildDescription();

  // The saved state of scene 0, the card mixer's changed flag cleared, and requests served.
  RestoreState(this, 0);
  {
    CVornHalLock lock(m_Adapter);
    if (lock.Acquired()) m_CardMixer->ClearDirty();
  }
  InterlockedExchange(&m_PowerState, PowerDeviceD0);
}

CVornMixer::~CVornMixer() {
  if (!m_DeviceObject) return;

  // No request enters any more (the signature is cleared), and those inside have left.
  KIRQL irql;
  KeAcquireSpinLock(&gRundownLock, &irql);
  m_Extension->Signature = 0;
  m_Extension->Owner = nullptr;
  m_Closing = true;
  bool busy = m_Active != 0;
  KeReleaseSpinLock(&gRundownLock, irql);
  if (busy) KeWaitForSingleObject(&m_Idle, Executive, KernelMode, FALSE, nullptr);

  KeWaitForSingleObject(&m_Mutex, Executive, KernelMode, FALSE, nullptr);
  CancelChangeRequests(nullptr);
  SaveState(this, 0);
  RegisterHalCallbacks(this, false);
  KeReleaseMutex(&m_Mutex, FALSE);

  WCHAR linkName[32];
  VornFormatWide(linkName, 32, "\\DosDevices\\PxMixer%u", static_cast<unsigned>(m_Adapter->GetAdapterNumber()));
  UNICODE_STRING link;
  RtlInitUnicodeString(&link, linkName);
  IoDeleteSymbolicLink(&link);
  IoDeleteDevice(m_DeviceObject);
  m_DeviceObject = nullptr;
  DeleteCore();
}

void CVornMixer::RegisterHalCallbacks(CVornMixer* mixer, bool registering) {
  CVornHalLock lock(mixer->m_Adapter);
  if (!lock.Acquired()) return;
  if (registering) {
    mixer->m_CardMixer->RegisterCallbacks(&CVornMixer::ControlChanged, &CVornMixer::RestoreState,
                                          &CVornMixer::SaveState, mixer);
  } else {
    mixer->m_CardMixer->RegisterCallbacks(nullptr, nullptr, nullptr, nullptr);
  }
}

CVornMixer* CVornMixer::Enter(VornControlExtension* extension) {
  KIRQL irql;
  KeAcquireSpinLock(&gRundownLock, &irql);
  CVornMixer* mixer = nullptr;
  if (extension && extension->Signature == VORN_SIGNATURE_MIXER && extension->Owner) {
    mixer = static_cast<CVornMixer*>(extension->Owner);
    ++mixer->m_Active;
  }
  KeReleaseSpinLock(&gRundownLock, irql);
  return mixer;
}

void CVornMixer::Leave() {
  KIRQL irql;
  KeAcquireSpinLock(&gRundownLock, &irql);
  if (--m_Active == 0 && m_Closing) KeSetEvent(&m_Idle, 0, FALSE);
  KeReleaseSpinLock(&gRundownLock, irql);
}

// ---- Power -----------------------------------------------------------------------------------

void CVornMixer::SetPowerState(DEVICE_POWER_STATE state) {
  InterlockedExchange(&m_PowerState, state);
  if (state == PowerDeviceD0) {
    RegisterHalCallbacks(this, true);
    RestoreState(this, 0);
  } else if (state == PowerDeviceD2 || state == PowerDeviceD3) {
    SaveState(this, 0);
  }
}

DEVICE_POWER_STATE CVornMixer::GetPowerState() const {
  return static_cast<DEVICE_POWER_STATE>(InterlockedCompareExchange(const_cast<volatile LONG*>(&m_PowerState), 0, 0));
}

LONG CVornMixer::DecrementOpenCount() {
  LONG count = InterlockedDecrement(&m_OpenCount);
  if (count < 0) InterlockedExchange(&m_OpenCount, 0);
  return count;
}

void CVornMixer::SaveChangesOnClose(PFILE_OBJECT fileObject) {
  KeWaitForSingleObject(&m_Mutex, Executive, KernelMode, FALSE, nullptr);
  bool dirty;
  {
    CVornHalLock lock(m_Adapter);
    dirty = lock.Acquired() && m_CardMixer->IsDirty();
  }
  if (dirty) {
    CancelChangeRequests(fileObject);
    SaveState(this, 0);
    CVornHalLock lock(m_Adapter);
    if (lock.Acquired()) m_CardMixer->ClearDirty();
  }
  KeReleaseMutex(&m_Mutex, FALSE);
}

// ---- Create, cleanup, close ------------------------------------------------------------------

NTSTATUS CVornMixer::Create(PFILE_OBJECT fileObject) {
  if (!FindOrAddHandle(fileObject)) return STATUS_INSUFFICIENT_RESOURCES;
  InterlockedIncrement(&m_OpenCount);
  return STATUS_SUCCESS;
}

NTSTATUS CVornMixer::Dispatch(PVOID extension, PIRP irp, PIO_STACK_LOCATION stack) {
  const UCHAR major = stack->MajorFunction;
  PFILE_OBJECT fileObject = stack->FileObject;
  irp->IoStatus.Information = 0;

  // A device without a live mixer (its signature was cleared) still lets its handles go.
  CVornMixer* mixer = Enter(static_cast<VornControlExtension*>(extension));
  if (!mixer) {
    if (major == IRP_MJ_CLOSE) {
      NTSTATUS status = STATUS_SUCCESS;
      vorn::kernel::TryExcept([&] { CloseHandle(nullptr, fileObject); },
                              [&](NTSTATUS) { status = STATUS_INTERNAL_ERROR; });
      return status;
    }
    if (major == IRP_MJ_CLEANUP) {
      vorn::kernel::TryExcept([&] { VornCardAccessCleanup(fileObject); }, [](NTSTATUS) {});
      return STATUS_SUCCESS;
    }
    return STATUS_INVALID_PARAMETER;
  }

  NTSTATUS status = STATUS_SUCCESS;
  if (major == IRP_MJ_CLEANUP || major == IRP_MJ_CLOSE) {
    // Closing a handle is never refused: a refusal would leave its record and its MIDI claims.
    vorn::kernel::TryExcept(
        [&] {
          if (major == IRP_MJ_CLEANUP) {
            VornCardAccessCleanup(fileObject);
            KeWaitForSingleObject(&mixer->m_Mutex, Executive, KernelMode, FALSE, nullptr);
            mixer->CancelChangeRequests(fileObject);
            KeReleaseMutex(&mixer->m_Mutex, FALSE);
          } else {
            CloseHandle(mixer, fileObject);
          }
        },
        [&](NTSTATUS) { status = STATUS_INTERNAL_ERROR; });
  } else if (mixer->GetPowerState() != PowerDeviceD0) {
    // Not powered: refused before anything else; the caller retries once the card is back.
    status = STATUS_POWER_STATE_INVALID;
  } else {
    // Create and device control; an exception in either is an internal error.
    vorn::kernel::TryExcept(
        [&] {
          switch (major) {
            case IRP_MJ_CREATE:
              status = mixer->Create(fileObject);
              break;
            case IRP_MJ_DEVICE_CONTROL:
              status = mixer->DeviceControl(irp, stack);
              break;
            default:
              status = STATUS_INVALID_DEVICE_REQUEST;
          }
        },
        [&](NTSTATUS) {
          status = STATUS_INTERNAL_ERROR;
          irp->IoStatus.Information = 0;
        });
  }
  mixer->Leave();
  return status;
}
