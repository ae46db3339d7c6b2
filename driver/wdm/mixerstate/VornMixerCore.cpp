// The mixer device's description requests, change path and callbacks.
#include "VornMixerCore.h"

#include <platform/kernel_host.h>

#include <cstring>

#include <vorn_ids.h>

using namespace vorn::ids;

namespace {


}  // namespace

// With a mutex passed in, this object shares its owner's exclusion, and that mutex must outlive
// the object. Without one it uses its own, of which only the address is taken before the body
// initialises it.
CVornMixerCore::CVornMixerCore(PKMUTEX mixerMutex) : m_MutexRef(mixerMutex ? mixerMutex : &m_Mutex) {
  KeInitializeMutex(&m_Mutex, 0);
}

// Queued wait requests are linked into m_Changes and carry a pointer to it for their cancel
// routine, so they must all be completed before that member goes away.
CVornMixerCore::~CVornMixerCore() { m_Changes.CancelChangeRequests(nullptr); }

// Has to run before BuildDescription, which hands the stored gate to the description. The gate is
// copied, but its context pointer still refers to the owner's data.
void CVornMixerCore::Init(const VornCardGate& gate, PDEVICE_OBJECT adapterDevice, bool firstGenerationThunderbolt) {
  m_Gate = gate;
  m_AdapterDevice = adapterDevice;
  m_FirstGenerationThunderbolt = firstGenerationThunderbolt;
}

void CVornMixerCore::BuildDescription(const VornDescriptionCard& card) {
  CVornMutexScope lock(m_MutexRef);
  m_Description.Build(m_Gate, card, &m_Changes);
}

// ---------------------------------------------------------------------------------------------
// Requests

NTSTATUS CVornMixerCore::GetDescriptionRequest(PVOID buffer, ULONG outLength, ULONG startedCards,
                                               ULONG_PTR* information) {
  return m_Description.GetDescription(buffer, outLength, startedCards, information);
}

NTSTATUS CVornMixerCore::SetControlDetailsRequest(const void* buffer, ULONG inLength) {
  // Control index and byte count lead both forms; an input of byte count + 8 bytes is the 32-bit
  // caller's form (its values address sign-extended), any other input the 64-bit form.
  if (inLength < 2 * sizeof(ULONG)) return STATUS_BUFFER_TOO_SMALL;
  ULONG control, byteCount;
  memcpy(&control, buffer, sizeof control);
  memcpy(&byteCount, static_cast<const UCHAR*>(buffer) + sizeof control, sizeof byteCount);
  ULONG_PTR address;
  // The first test keeps the sum from wrapping: a byte count of 0xFFFFFFF8 would otherwise give 0.
  // The last one covers a byte count of 0 with 8 bytes of input, where the sum matches but no
  // address follows; that request then fails the 64-bit size check.
  if (byteCount <= 0xFFFFFFFFu - 8 && inLength == byteCount + 8 && inLength >= sizeof(ControlDetailsRequest32)) {
    ControlDetailsRequest32 r;
    memcpy(&r, buffer, sizeof r);
    // On a 64-bit system 0x00401000 stays as it is, while 0x80001000 becomes 0xFFFFFFFF80001000.
    address = static_cast<ULONG_PTR>(static_cast<LONG_PTR>(static_cast<LONG>(r.values)));
  } else {
    if (inLength < sizeof(ControlDetailsRequest64)) return STATUS_BUFFER_TOO_SMALL;
    ControlDetailsRequest64 r;
    memcpy(&r, buffer, sizeof r);
    address = static_cast<ULONG_PTR>(r.values);
  }
  // ReadCallerMemory copies byteCount bytes without knowing the size of the array, so
  // VORN_DESC_MAX_DETAILS_BYTES must never exceed the size of values.
  if (byteCount == 0 || byteCount > VORN_DESC_MAX_DETAILS_BYTES) return STATUS_INVALID_PARAMETER;

  ULONG values[VORN_DESC_MAX_ITEMS] = {};
  // The values are copied once and only the copy is used afterwards, so later writes by the caller
  // have no effect on this set.
  NTSTATUS status = ReadCallerMemory(reinterpret_cast<PVOID>(address), byteCount, values);
  if (!NT_SUCCESS(status)) return status;
  return SetControlDetails(control, byteCount, values);
}

// The caller's values, through an MDL of the caller's pages: probed and locked in the caller's
// address space (a range that is not all there raises), read through the system address, then
// unlocked. A failed check or a fault while reading is STATUS_INTERNAL_ERROR.
NTSTATUS CVornMixerCore::ReadCallerMemory(PVOID address, ULONG length, PVOID out) {
  PMDL mdl = IoAllocateMdl(address, length, FALSE, FALSE, nullptr);
  if (!mdl) return STATUS_INSUFFICIENT_RESOURCES;
  NTSTATUS status = STATUS_SUCCESS;
  // Set only after the lock call has returned. When that call raises, there are no locked pages,
  // and unlocking them anyway would be an error.
  bool locked = false;
  vorn::kernel::TryExcept(
      [&] {
        // UserMode makes the probe reject kernel addresses as well as unmapped ones. It must run
        // in the caller's process, since the address means nothing elsewhere.
        MmProbeAndLockPages(mdl, UserMode, IoReadAccess);
        locked = true;
        PVOID system = MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority | MdlMappingNoExecute);
        if (!system) {
          status = STATUS_INSUFFICIENT_RESOURCES;
          // Leaves only the lambda; the pages are still unlocked and the MDL freed below.
          return;
        }
        memcpy(out, system, length);
      },
      [&](NTSTATUS) { status = STATUS_INTERNAL_ERROR; });
  if (locked) MmUnlockPages(mdl);
  IoFreeMdl(mdl);
  return status;
}

NTSTATUS CVornMixerCore::GetControlDetailsRequest(PVOID buffer, ULONG inLength, ULONG outLength,
                                                  ULONG_PTR* information) {
  *information = 0;
  if (inLength < sizeof(ULONG)) return STATUS_BUFFER_TOO_SMALL;
  ULONG control;
  // The index is copied out first because the values are written over the same buffer. The output
  // length doubles as the number of value bytes asked for.
  memcpy(&control, buffer, sizeof control);
  NTSTATUS status = GetControlDetails(control, outLength, buffer);
  if (NT_SUCCESS(status)) *information = outLength;
  return status;
}

NTSTATUS CVornMixerCore::LineStatusRequest(PVOID buffer, ULONG inLength, ULONG outLength, ULONG_PTR* information) {
  *information = 0;
  if (inLength < sizeof(ULONG)) return STATUS_BUFFER_TOO_SMALL;
  ULONG line, flags = 0;
  memcpy(&line, buffer, sizeof line);
  NTSTATUS status = LineStatus(line, outLength, &flags);
  if (NT_SUCCESS(status)) {
    // This copy has no length check of its own and relies on LineStatus refusing an output length
    // that is too short.
    memcpy(buffer, &flags, sizeof flags);
    *information = sizeof flags;
  }
  return status;
}

NTSTATUS CVornMixerCore::WaitForChange(PIRP irp) {
  // Held only while the request is answered or queued. The wait itself is the pending IRP, so a
  // waiting client does not block the mutex.
  CVornMutexScope lock(m_MutexRef);
  return m_Changes.WaitForChange(irp);
}

// ---------------------------------------------------------------------------------------------
// By description index

NTSTATUS CVornMixerCore::GetControlDetails(ULONG control, ULONG byteCount, PVOID out) {
  return m_Description.GetControlDetails(m_Gate, control, byteCount, out);
}

NTSTATUS CVornMixerCore::SetControlDetails(ULONG control, ULONG byteCount, const void* values) {
  NTSTATUS status;
  {
    CVornMutexScope lock(m_MutexRef);
    bool reached = false;
    status = m_Description.SetControlDetails(m_Gate, control, byteCount, values, &reached);
    // The reached flag decides this, not the status, so a set that fails with the flag raised is
    // still announced to clients.
    if (reached) Signal(m_Changes.ControlNode(control));
  }
  // Runs after the mutex is released and even when the set failed. The set's own error then takes
  // precedence over the scene's.
  NTSTATUS scene = RunSceneRequests();
  return NT_SUCCESS(status) ? scene : status;
}

NTSTATUS CVornMixerCore::LineStatus(ULONG line, ULONG outLength, PULONG flags) {
  return m_Description.LineStatus(m_Gate, line, outLength, flags);
}

// ---------------------------------------------------------------------------------------------
// Change path

void CVornMixerCore::Signal(VornChangeNode* node) { m_Changes.SignalChange(node); }

USHORT CVornMixerCore::ControlChanged(USHORT destination, USHORT source, USHORT control) {
  const LONG index = m_Description.FindControl(destination, source, control);
  // A control that is not in the description has no change node, so there is nothing to signal.
  if (index < 0) return 0;
  // A mutex cannot be waited for at DISPATCH_LEVEL, where the HAL may report changes with its spin
  // lock held. The change list has its own spin lock, so signalling without the mutex still keeps
  // it consistent.
  if (KeGetCurrentIrql() <= APC_LEVEL) {
    CVornMutexScope lock(m_MutexRef);
    Signal(m_Changes.ControlNode(static_cast<ULONG>(index)));
  } else {
    Signal(m_Changes.ControlNode(static_cast<ULONG>(index)));
  }
  return 0;
}

void CVornMixerCore::LineChanged(ULONG waveDeviceIndex) {
  const VornDescriptionCard& card = m_Description.GetCard();
  USHORT lineId = LINE_NO_SOURCE;
  // Wave devices are numbered with the record devices first. With 4 record and 4 play devices,
  // index 2 gives LINE_RECORD_0 + 2, index 5 gives LINE_PLAY_0 + 1, and index 8 keeps
  // LINE_NO_SOURCE. The subtraction below cannot wrap, since smaller indexes were taken here.
  if (waveDeviceIndex < card.recordDevices) {
    lineId = static_cast<USHORT>(LINE_RECORD_0 + waveDeviceIndex);
  } else if (waveDeviceIndex - card.recordDevices < card.playDevices) {
    lineId = static_cast<USHORT>(LINE_PLAY_0 + (waveDeviceIndex - card.recordDevices));
  }
  auto signalLines = [&] {
    for (ULONG i = 0; i < m_Description.GetLineCount(); i++) {
      // The loop goes on after a match, so every described line with this id is signalled.
      if (m_Description.GetLine(i).lineId == lineId) Signal(m_Changes.LineNode(i));
    }
  };
  if (KeGetCurrentIrql() <= APC_LEVEL) {
    CVornMutexScope lock(m_MutexRef);
    signalLines();
  } else {
    signalLines();
  }
}

void CVornMixerCore::CancelChangeRequests(PFILE_OBJECT fileObject) { m_Changes.CancelChangeRequests(fileObject); }

// ---------------------------------------------------------------------------------------------
// Card mixer callbacks

USHORT CVornMixerCore::HalControlChanged(PVOID context, USHORT destination, USHORT source, USHORT control) {
  return context ? static_cast<CVornMixerCore*>(context)->ControlChanged(destination, source, control) : 0;
}

void CVornMixerCore::HalRestoreState(PVOID context, ULONG scene) {
  // Only notes the scene number for RunSceneRequests to pick up later. There is one slot, so a
  // newer request replaces one not yet run, and scene 0 counts as no request. HalSaveState works
  // the same way.
  if (context) InterlockedExchange(&static_cast<CVornMixerCore*>(context)->m_SceneRestore, static_cast<LONG>(scene));
}

void CVornMixerCore::HalSaveState(PVOID context, ULONG scene) {
  if (context) InterlockedExchange(&static_cast<CVornMixerCore*>(context)->m_SceneSave, static_cast<LONG>(scene));
}

NTSTATUS CVornMixerCore::RunSceneRequests() {
  // Reading and clearing are one atomic step, so when two threads arrive together only one runs
  // the request. The save comes before the restore, so with both pending the current state is
  // saved before the restore changes it.
  const LONG save = InterlockedExchange(&m_SceneSave, 0);
  if (save) SaveState(static_cast<ULONG>(save));
  const LONG restore = InterlockedExchange(&m_SceneRestore, 0);
  // A scene that was never saved (or is damaged) is not restored: the set that asked says so.
  if (restore && RestoreState(static_cast<ULONG>(restore)) != 0) return STATUS_NOT_FOUND;
  return STATUS_SUCCESS;
}
