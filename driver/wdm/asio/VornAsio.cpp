// CVornAsio: the device, its request dispatch, open and close, capabilities, sample rate, clock
// source and direct control access (see VornAsio.h).
#include "VornAsio.h"

#include <platform/kernel_host.h>
#include <vorn_ids.h>

#include <cstring>
#include <new>

#include "HalCardMixer.h"
#include "HalSampleClock.h"
#include "HalWaveDevice.h"
#include "HalWaveDmaDevice.h"
#include "VornAdapter.h"
#include "VornEvents.h"

namespace {

// Runs one control device through which a single opener at a time streams on several cards at
// once. Opening gathers the usable cards into entries, lays their wave devices out as consecutive
// slots and maps memory into the opener's process; closing, deleting the device or a card's
// departure undoes this. Requests, teardown and card removal take gAsioMutex, while the spin lock
// m_Lock guards the state that IsStarted and IsGathered read without that mutex. Work on a card's
// clock or mixer also takes that card's HAL lock. An entry whose card has left stays in place,
// marked Gone, so indexes hold.
PDEVICE_OBJECT gAsioDevice = nullptr;  // created and deleted under the driver-wide mutex
KMUTEX gAsioMutex;                     // open, close, requests and teardown; never freed
bool gAsioMutexReady = false;          // set once, under the driver-wide mutex
constexpr ULONG kTag = 0x564F524E;     // 'VORN'
constexpr ULONG kPage = 4096;
constexpr char16_t kDeviceName[] = u"\\Device\\PxAsio";
constexpr char16_t kLinkName[] = u"\\DosDevices\\PxAsio";

VornControlExtension* Extension(PDEVICE_OBJECT device) {
  return device ? static_cast<VornControlExtension*>(device->DeviceExtension) : nullptr;
}

// Holds gAsioMutex for a scope. The wait has no time limit, so it must be entered below dispatch
// level, and CreateDevice must have initialised the mutex first.
class CAsioMutex {
 public:
  CAsioMutex() { KeWaitForSingleObject(&gAsioMutex, Executive, KernelMode, FALSE, nullptr); }
  ~CAsioMutex() { KeReleaseMutex(&gAsioMutex, FALSE); }
  CAsioMutex(const CAsioMutex&) = delete;
  CAsioMutex& operator=(const CAsioMutex&) = delete;
};

NTSTATUS FromLengthCheck(AsioLengthResult result) {
  switch (result) {
    case AsioLengthResult::Ok: return STATUS_SUCCESS;
    case AsioLengthResult::TooSmall: return STATUS_BUFFER_TOO_SMALL;
    default: return STATUS_INVALID_DEVICE_REQUEST;
  }
}

}  // namespace

// ---- Device ---------------------------------------------------------------------------------------

NTSTATUS CVornAsio::CreateDevice(PDRIVER_OBJECT driverObject) {
  // Done once only: the mutex outlives the device, because requests on a handle still open after
  // DeleteDevice wait on it, and a second initialisation would wipe its owner and waiters.
  if (!gAsioMutexReady) {
    KeInitializeMutex(&gAsioMutex, 0);
    gAsioMutexReady = true;
  }
  if (gAsioDevice) return STATUS_SUCCESS;
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, kDeviceName);
  PDEVICE_OBJECT device = nullptr;
  NTSTATUS status = IoCreateDevice(driverObject, sizeof(VornControlExtension), &name, FILE_DEVICE_UNKNOWN, 0, FALSE,
                                   &device);
  if (!NT_SUCCESS(status)) return STATUS_INSUFFICIENT_RESOURCES;
  // Non-paged because the object holds m_Lock and the fields read under it, and memory touched
  // while a spin lock is held must not be paged out.
  PVOID memory = ExAllocatePoolZero(NonPagedPoolNx, sizeof(CVornAsio), kTag);
  if (!memory) {
    IoDeleteDevice(device);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  VornControlExtension* extension = Extension(device);
  extension->Signature = VORN_SIGNATURE_ASIO;
  extension->DeviceObject = device;
  UNICODE_STRING link;
  RtlInitUnicodeString(&link, kLinkName);
  IoCreateSymbolicLink(&link, &name);
  auto* state = new (memory) CVornAsio();
  KeInitializeSpinLock(&state->m_Lock);
  extension->Owner = state;
  device->Flags |= DO_BUFFERED_IO;
  // The I/O manager refuses opens while this flag is set and clears it by itself only for devices
  // made inside DriverEntry. It is cleared here once Owner is in place.
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  gAsioDevice = device;
  return STATUS_SUCCESS;
}

void CVornAsio::DeleteDevice() {
  PDEVICE_OBJECT device = gAsioDevice;
  if (!device) return;
  VornControlExtension* extension = Extension(device);
  {
    CAsioMutex lock;
    if (auto* state = static_cast<CVornAsio*>(extension->Owner)) {
      // An open session has to be closed first: its mappings and memory are recorded in this
      // state, which is about to be freed.
      if (state->m_Opened) state->CloseSession();
      state->~CVornAsio();
      ExFreePoolWithTag(state, kTag);
    }
    // The device object stays as long as an opener's handle does: its requests find no state
    // (the signature stays, so that they still reach this dispatch and the handle can close).
    extension->Owner = nullptr;
  }
  UNICODE_STRING link;
  RtlInitUnicodeString(&link, kLinkName);
  IoDeleteSymbolicLink(&link);
  IoDeleteDevice(device);
  gAsioDevice = nullptr;
}

CVornAsio* CVornAsio::GetInstance() {
  VornControlExtension* extension = Extension(gAsioDevice);
  if (!extension || extension->Signature != VORN_SIGNATURE_ASIO) return nullptr;
  return static_cast<CVornAsio*>(extension->Owner);
}

BOOLEAN CVornAsio::IsStarted(CVornAsio* state) {
  if (!state) return FALSE;
  KIRQL irql;
  KeAcquireSpinLock(&state->m_Lock, &irql);
  const bool started = state->m_Started;
  KeReleaseSpinLock(&state->m_Lock, irql);
  return started ? TRUE : FALSE;
}

// Uses the spin lock rather than gAsioMutex, so it does not wait behind a request in progress.
// CloseSession leaves the old entries in the table, which is why m_Opened is tested before they
// are compared.
bool CVornAsio::IsGathered(CVornAsio* state, CVornAdapter* adapter) {
  if (!state || !adapter) return false;
  KIRQL irql;
  KeAcquireSpinLock(&state->m_Lock, &irql);
  bool found = false;
  if (state->m_Opened) {
    for (LONG i = 0; i < state->m_AdapterCount; ++i) {
      if (state->m_Entries[i].Adapter == adapter && !state->m_Entries[i].Gone) found = true;
    }
  }
  KeReleaseSpinLock(&state->m_Lock, irql);
  return found;
}

void CVornAsio::ReleaseAdapter(CVornAdapter* adapter) {
  // No ASIO device has been created in this case, and the mutex cannot be waited on before
  // CreateDevice has set it up.
  if (!gAsioMutexReady) return;
  CAsioMutex lock;
  CVornAsio* state = GetInstance();
  if (!state || !state->m_Opened) return;
  for (LONG i = 0; i < state->m_AdapterCount; ++i) {
    if (state->m_Entries[i].Adapter == adapter && !state->m_Entries[i].Gone) state->ReleaseEntry(i);
  }
}

// ---- Dispatch -------------------------------------------------------------------------------------

NTSTATUS CVornAsio::Dispatch(PVOID extensionPointer, PIRP irp, PIO_STACK_LOCATION stack) {
  auto* extension = static_cast<VornControlExtension*>(extensionPointer);
  if (!extension) return STATUS_INVALID_PARAMETER;
  // Taken before Owner is read, so DeleteDevice cannot free the state while a request uses it; it
  // is held until the request's status is known.
  CAsioMutex lock;
  auto* state = extension->Signature == VORN_SIGNATURE_ASIO ? static_cast<CVornAsio*>(extension->Owner) : nullptr;
  if (!state) {
    // The device was deleted under an open handle: the handle can still close.
    const UCHAR major = stack->MajorFunction;
    return major == IRP_MJ_CLOSE || major == IRP_MJ_CLEANUP ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
  }
  switch (stack->MajorFunction) {
    case IRP_MJ_CREATE: return state->Open();
    case IRP_MJ_CLOSE: return state->Close();
    case IRP_MJ_DEVICE_CONTROL: break;
    default: return STATUS_SUCCESS;
  }

  const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
  const ULONG in = stack->Parameters.DeviceIoControl.InputBufferLength;
  const ULONG out = stack->Parameters.DeviceIoControl.OutputBufferLength;
  irp->IoStatus.Information = 0;
  // The fixed-size copies below make no length test of their own, so a code added to the switch
  // needs its sizes in VornAsioCheckLengths too. The answer also picks the 32-bit record layout
  // and the number of bytes returned on success.
  const AsioLengthCheck check = VornAsioCheckLengths(code, in, out);
  NTSTATUS status = FromLengthCheck(check.Result);
  if (!NT_SUCCESS(status)) return status;
  // Only the opener's handle streams; the session is the opener's.
  if (!state->m_Opened) return STATUS_INVALID_DEVICE_REQUEST;
  PUCHAR buffer = static_cast<PUCHAR>(irp->AssociatedIrp.SystemBuffer);

  switch (code) {
    case IOCTL_ASIO_GET_CAPABILITIES: {
      AsioCapabilities caps;
      status = state->GetCapabilities(&caps);
      if (NT_SUCCESS(status)) memcpy(buffer, &caps, sizeof caps);
      break;
    }
    case IOCTL_ASIO_GET_SAMPLE_RATE: {
      ULONG rate = 0;
      status = state->GetSampleRate(&rate);
      memcpy(buffer, &rate, sizeof rate);
      break;
    }
    case IOCTL_ASIO_SET_SAMPLE_RATE: {
      LONG rate;
      memcpy(&rate, buffer, sizeof rate);
      status = state->SetSampleRate(&rate);
      if (NT_SUCCESS(status)) memcpy(buffer, &rate, sizeof rate);
      break;
    }
    case IOCTL_ASIO_CREATE_BUFFERS: {
      AsioBufferRequest request = {};
      if (check.Layout32) {
        AsioBufferRequest32 r32;
        memcpy(&r32, buffer, sizeof r32);
        // The fields in front of Infos are copied as one block, which requires both records to
        // agree in layout up to there. Infos is assigned separately so that it converts to the
        // other record's type.
        memcpy(&request, &r32, offsetof(AsioBufferRequest32, Infos));
        request.Infos = r32.Infos;
      } else {
        memcpy(&request, buffer, sizeof request);
      }
      status = state->CreateBuffersRequest(&request, check.Layout32);
      // The claim flags go back also for a refused request (all zero then).
      memcpy(buffer + offsetof(AsioBufferRequest, Claimed), request.Claimed, sizeof request.Claimed);
      break;
    }
    case IOCTL_ASIO_DISPOSE_BUFFERS: status = state->DisposeBuffers(); break;
    case IOCTL_ASIO_START: {
      ULONGLONG halves[2] = {};
      status = state->Start(halves);
      if (NT_SUCCESS(status)) {
        if (check.Layout32) {
          // The 32-bit layout has room for two 4-byte values, 8 bytes instead of 16, so just the
          // low half of each goes back.
          const ULONG low[2] = {static_cast<ULONG>(halves[0]), static_cast<ULONG>(halves[1])};
          memcpy(buffer, low, sizeof low);
        } else {
          memcpy(buffer, halves, sizeof halves);
        }
      }
      break;
    }
    case IOCTL_ASIO_STOP: status = state->Stop(); break;
    case IOCTL_ASIO_OUTPUT_READY: {
      ULONG half;
      memcpy(&half, buffer, sizeof half);
      status = state->OutputReady(half);
      break;
    }
    case IOCTL_ASIO_GET_CONTROL: {
      // The record's fields come from the input; a shorter input leaves zeroes, never old bytes.
      AsioControlRequest request = {};
      memcpy(&request, buffer, in < sizeof request ? in : sizeof request);
      status = state->GetControl(&request);
      if (NT_SUCCESS(status)) memcpy(buffer, &request, sizeof request);
      break;
    }
    case IOCTL_ASIO_SET_CONTROL: {
      AsioControlRequest request;
      memcpy(&request, buffer, sizeof request);
      status = state->SetControl(&request);
      break;
    }
    case IOCTL_ASIO_SET_CLOCK_SOURCE: {
      AsioClockRequest request = {};
      memcpy(&request, buffer, in < sizeof request ? in : sizeof request);
      status = state->SetClockSource(&request, check.Apply);
      if (NT_SUCCESS(status)) memcpy(buffer, &request, sizeof request);
      break;
    }
    default: return STATUS_INVALID_DEVICE_REQUEST;
  }
  // The I/O manager copies this many bytes back to the caller; a failed request keeps the 0 set
  // above.
  if (NT_SUCCESS(status)) irp->IoStatus.Information = check.Information;
  return status;
}

// ---- Open -----------------------------------------------------------------------------------------

bool CVornAsio::AllocateUserMemory(ULONG bytes, PVOID* memory, PMDL* mdl, PVOID* view, ULONGLONG* physical) {
  PHYSICAL_ADDRESS lowest, highest, boundary;
  lowest.QuadPart = 0;
  highest.QuadPart = 0xFFFFFFFF;
  boundary.QuadPart = 0;
  PVOID m = MmAllocateContiguousMemorySpecifyCache(bytes, lowest, highest, boundary, MmCached);
  if (!m) return false;
  // The caller sees this memory: nothing left from its last owner.
  memset(m, 0, bytes);
  PMDL d = IoAllocateMdl(m, bytes, FALSE, FALSE, nullptr);
  if (!d) {
    MmFreeContiguousMemorySpecifyCache(m, bytes, MmCached);
    return false;
  }
  MmBuildMdlForNonPagedPool(d);
  PVOID v = nullptr;
  KAPC_STATE apc;
  KeStackAttachProcess(m_Opener, &apc);
  // With UserMode a failed mapping raises an exception instead of returning null. It is turned
  // into null here so that the thread still reaches the detach below and does not stay attached to
  // the opener.
  vorn::kernel::TryExcept([&] { v = MmMapLockedPagesSpecifyCache(d, UserMode, MmCached, nullptr, FALSE, NormalPagePriority); },
                          [&](NTSTATUS) { v = nullptr; });
  KeUnstackDetachProcess(&apc);
  if (!v) {
    IoFreeMdl(d);
    MmFreeContiguousMemorySpecifyCache(m, bytes, MmCached);
    return false;
  }
  *memory = m;
  *mdl = d;
  *view = v;
  *physical = static_cast<ULONGLONG>(MmGetPhysicalAddress(m).QuadPart);
  return true;
}

// The order is fixed: unmapping needs the descriptor, and the pages may be freed only when the
// opener can no longer see them. Each pointer is cleared after its step, so a second call does
// nothing.
void CVornAsio::FreeUserMemory(PVOID* memory, ULONG bytes, PMDL* mdl, PVOID* view) {
  if (*view) {
    KAPC_STATE apc;
    // The view exists just in the opener's address space, and teardown can run in another process,
    // for example when a card leaves.
    KeStackAttachProcess(m_Opener, &apc);
    MmUnmapLockedPages(*view, *mdl);
    KeUnstackDetachProcess(&apc);
    *view = nullptr;
  }
  if (*mdl) {
    IoFreeMdl(*mdl);
    *mdl = nullptr;
  }
  if (*memory) {
    MmFreeContiguousMemorySpecifyCache(*memory, bytes, MmCached);
    *memory = nullptr;
  }
}

void CVornAsio::FreeAdapterMemory(AsioAdapterEntry& entry) {
  FreeUserMemory(&entry.Memory, entry.MemoryBytes, &entry.Mdl, &entry.UserView);
  entry.MemoryBytes = 0;
  entry.UserBase = nullptr;
  entry.PhysicalBase = 0;
}

void CVornAsio::FreeSharedBlock() {
  if (m_SharedView) {
    KAPC_STATE apc;
    KeStackAttachProcess(m_Opener, &apc);
    MmUnmapLockedPages(m_SharedView, m_SharedMdl);
    KeUnstackDetachProcess(&apc);
    m_SharedView = nullptr;
  }
  if (m_SharedMdl) {
    IoFreeMdl(m_SharedMdl);
    m_SharedMdl = nullptr;
  }
  if (m_SharedMemory) {
    ExFreePoolWithTag(m_SharedMemory, kTag);
    m_SharedMemory = nullptr;
  }
  m_Shared = nullptr;
  m_UserHalves[0] = m_UserHalves[1] = nullptr;
}

// Builds the session in passes: choose the mode, gather the cards, allocate their memory, fill the
// slots, map the shared page. m_Opened is set at the end, so IsGathered does not report a card of
// a half-built session. One session exists at a time; a second open gets STATUS_DEVICE_BUSY.
NTSTATUS CVornAsio::Open() {
  if (m_Opened) return STATUS_DEVICE_BUSY;
  m_AdapterCount = 0;
  m_OutputMode = 1;
  m_DmaEngineMode = false;
  m_SecondLayoutMode = false;
  m_Opener = PsGetCurrentProcess();

  for (ULONG n = 0; n < ASIO_MAX_ADAPTERS; ++n) {
    CVornAdapter* a = CVornAdapter::ReferenceAdapter(n);
    if (!a) continue;
    if (CHalAdapter* hal = a->GetHalAdapter()) {
      // One card with the engine switches the whole session to that mode, and the gathering pass
      // then leaves out cards without it, so both modes must be settled before any card is taken.
      if (hal->HasDmaEngine()) m_DmaEngineMode = true;
      if (hal->HasDmaEngine2()) m_SecondLayoutMode = true;
    }
    a->ReleaseReference();
  }

  memset(static_cast<void*>(m_Entries), 0, sizeof m_Entries);
  LONG channels = 0;
  for (ULONG n = 0; n < ASIO_MAX_ADAPTERS; ++n) {
    CVornAdapter* a = CVornAdapter::ReferenceAdapter(n);
    if (!a) continue;
    CHalAdapter* hal = a->GetHalAdapter();
    bool take = hal != nullptr;
    if (take && !hal->HasAsioFirmware()) {
      a->LogEvent(VORN_EVENT_NO_ASIO_FIRMWARE, n, nullptr);
      take = false;
    }
    if (take && m_DmaEngineMode && !hal->HasDmaEngine()) take = false;
    if (take && m_SecondLayoutMode && !hal->HasDmaEngine2()) take = false;
    const LONG waves = take ? static_cast<LONG>(hal->GetNumWaveDevices()) : 0;
    if (take && channels + waves > static_cast<LONG>(ASIO_MAX_SLOTS)) take = false;  // never past the slots
    if (take) {
      AsioAdapterEntry& e = m_Entries[m_AdapterCount++];
      e.Adapter = a;
      e.Hal = hal;
      // Each wave device takes one slot and one channel number, so the two counts run together:
      // cards with 2 and 4 wave devices get 0 to 1 and 2 to 5.
      e.FirstSlot = e.FirstChannel = channels;
      e.LastChannel = channels + waves - 1;
      channels += waves;
    }
    // The card's teardown tells this device before it goes (ReleaseAdapter), so the entry needs
    // no reference past the open.
    a->ReleaseReference();
  }
  if (m_AdapterCount == 0) return STATUS_NO_SUCH_DEVICE;

  m_Clock = m_Entries[0].Hal->GetSampleClock();
  m_SlotCount = 0;
  memset(static_cast<void*>(m_Slots), 0, sizeof m_Slots);

  // Undoes a half-built open. The frees skip what was never allocated, and m_Opener is cleared
  // after them because they attach to it.
  auto fail = [&](CVornAdapter* card) {
    card->LogEvent(VORN_EVENT_NO_MEMORY, 0, nullptr);
    for (LONG i = 0; i < m_AdapterCount; ++i) FreeAdapterMemory(m_Entries[i]);
    FreeSharedBlock();
    m_AdapterCount = 0;
    m_SlotCount = 0;
    m_Opener = nullptr;
    return STATUS_NO_MEMORY;
  };

  if (!m_DmaEngineMode) {
    for (LONG i = 0; i < m_AdapterCount; ++i) {
      AsioAdapterEntry& e = m_Entries[i];
      // The extra page pays for the alignment further down, which can skip 4096 bytes.
      e.MemoryBytes = e.Hal->GetNumWaveDevices() * ASIO_DEVICE_REGION_BYTES + kPage;
      ULONGLONG physical = 0;
      if (!AllocateUserMemory(e.MemoryBytes, &e.Memory, &e.Mdl, &e.UserView, &physical)) {
        e.MemoryBytes = 0;
        return fail(e.Adapter);
      }
      // The used region starts on an 8 KB physical boundary.
      const ULONG skip = (physical & 0x1000) ? kPage : 0;
      // A block at physical 0x12345000 has the 0x1000 bit set, so one page is skipped and the
      // region starts at 0x12346000. The user and physical bases move by the same amount and keep
      // naming the same byte.
      e.UserBase = static_cast<PUCHAR>(e.UserView) + skip;
      e.PhysicalBase = physical + skip;
    }
  }

  for (LONG i = 0; i < m_AdapterCount; ++i) {
    AsioAdapterEntry& e = m_Entries[i];
    for (ULONG j = 0; j < e.Hal->GetNumWaveDevices(); ++j) {
      AsioDeviceSlot& s = m_Slots[m_SlotCount];
      s.Entry = i;
      s.DeviceIndex = static_cast<LONG>(j);
      s.SlotIndex = m_SlotCount;
      if (m_DmaEngineMode) {
        s.DmaDevice = e.Hal->GetWaveDmaDevice(j);
      } else {
        s.WaveDevice = e.Hal->GetWaveDevice(j);
        // Must match the size computed for the allocation: device j owns region j. The odd part of
        // each half starts one page after its even part, and physical addresses are kept for the
        // even parts alone.
        const ULONG o = j * ASIO_DEVICE_REGION_BYTES;
        s.PhysicalEven[0] = e.PhysicalBase + o;
        s.PhysicalEven[1] = e.PhysicalBase + o + ASIO_HALF_BYTES;
        s.UserEven[0] = e.UserBase + o;
        s.UserEven[1] = e.UserBase + o + ASIO_HALF_BYTES;
        s.UserOdd[0] = e.UserBase + o + kPage;
        s.UserOdd[1] = e.UserBase + o + ASIO_HALF_BYTES + kPage;
      }
      m_SlotCount++;
    }
  }

  m_Events[0] = m_Events[1] = nullptr;
  // A page of its own: the page is shown to the caller.
  m_SharedMemory = ExAllocatePoolZero(NonPagedPoolNx, kPage, kTag);
  if (!m_SharedMemory) return fail(m_Entries[0].Adapter);
  m_Shared = static_cast<AsioSharedBlock*>(m_SharedMemory);
  m_SharedMdl = IoAllocateMdl(m_SharedMemory, sizeof(AsioSharedBlock), FALSE, FALSE, nullptr);
  if (!m_SharedMdl) return fail(m_Entries[0].Adapter);
  MmBuildMdlForNonPagedPool(m_SharedMdl);
  {
    KAPC_STATE apc;
    KeStackAttachProcess(m_Opener, &apc);
    vorn::kernel::TryExcept(
        [&] { m_SharedView = MmMapLockedPagesSpecifyCache(m_SharedMdl, UserMode, MmCached, nullptr, FALSE, NormalPagePriority); },
        [&](NTSTATUS) { m_SharedView = nullptr; });
    KeUnstackDetachProcess(&apc);
  }
  if (!m_SharedView) return fail(m_Entries[0].Adapter);
  // Both halves lie next to each other at the start of the view. These are the opener's addresses;
  // m_Shared is the driver's own pointer to the same block.
  m_UserHalves[0] = static_cast<AsioSwitchInfo*>(m_SharedView);
  m_UserHalves[1] = static_cast<AsioSwitchInfo*>(m_SharedView) + 1;

  KIRQL irql;
  KeAcquireSpinLock(&m_Lock, &irql);
  m_Opened = true;
  KeReleaseSpinLock(&m_Lock, irql);
  return STATUS_SUCCESS;
}

// ---- Close ----------------------------------------------------------------------------------------

NTSTATUS CVornAsio::Close() {
  KIRQL irql;
  KeAcquireSpinLock(&m_Lock, &irql);
  const bool opened = m_Opened;
  KeReleaseSpinLock(&m_Lock, irql);
  if (!opened) return STATUS_INVALID_DEVICE_REQUEST;
  CloseSession();
  return STATUS_SUCCESS;
}

// The order matters: the buffers are disposed of before the memory goes, and m_Opener is cleared
// last because the frees attach to that process. The entries and their count stay as they are
// until the next open.
void CVornAsio::CloseSession() {
  DisposeBuffers();
  for (LONG i = 0; i < m_AdapterCount; ++i) FreeAdapterMemory(m_Entries[i]);
  FreeSharedBlock();
  KIRQL irql;
  KeAcquireSpinLock(&m_Lock, &irql);
  m_Opened = false;
  KeReleaseSpinLock(&m_Lock, irql);
  m_Opener = nullptr;
}

// A card leaving: the session stops (the switch waits for every running card), the card's
// claims, callbacks and memory go, and the entry is marked gone.
void CVornAsio::ReleaseEntry(LONG entry) {
  Stop();
  AsioAdapterEntry& e = m_Entries[entry];
  // Slots and channels are numbered alike, so LastChannel also ends the slot range. A claim is
  // released before the slot's memory is freed.
  for (LONG s = e.FirstSlot; s <= e.LastChannel; ++s) {
    if (m_Slots[s].Claimed) ReleaseSlot(s);
    FreeSlotMemory(m_Slots[s]);
  }
  FreeAdapterMemory(e);
  KIRQL irql;
  KeAcquireSpinLock(&m_Lock, &irql);
  // Marked under the spin lock because IsGathered reads the flag without the mutex. Bit n of the
  // two masks belongs to entry n, so entry 2 clears 0x4. The entry keeps its place, which leaves
  // the other entries' bits and slot numbers valid.
  e.Gone = true;
  m_RunningAdapters &= ~(1u << entry);
  m_FinishedAdapters &= ~(1u << entry);
  KeReleaseSpinLock(&m_Lock, irql);
}

// ---- Capabilities, rate, clock, controls ----------------------------------------------------------

NTSTATUS CVornAsio::GetCapabilities(AsioCapabilities* caps) {
  memset(caps, 0, sizeof *caps);
  caps->AdapterCount = static_cast<uint32_t>(m_AdapterCount);
  for (LONG i = 0; i < m_AdapterCount; ++i) {
    const AsioAdapterEntry& e = m_Entries[i];
    // A card that has left keeps its index and reports zeroes, while AdapterCount still includes
    // it.
    if (e.Gone) continue;
    caps->ModelId[i] = e.Hal->GetDeviceId();
    // Each device counts as two channels: 2 record devices give 4 inputs.
    caps->AdapterInputs[i] = 2 * e.Hal->GetNumRecordDevices();
    caps->AdapterOutputs[i] = 2 * e.Hal->GetNumPlayDevices();
    caps->InputChannels += caps->AdapterInputs[i];
    caps->OutputChannels += caps->AdapterOutputs[i];
  }
  caps->DmaEngineMode = m_DmaEngineMode ? 1 : 0;
  caps->SecondLayoutMode = m_SecondLayoutMode ? 1 : 0;
  return STATUS_SUCCESS;
}

// Open takes m_Clock from the first entry and ReleaseEntry does not clear it, so the pointer has
// to pass this check before use.
CHalSampleClock* CVornAsio::FirstClock() const { return FirstCardPresent() ? m_Clock : nullptr; }

NTSTATUS CVornAsio::GetSampleRate(ULONG* out) {
  *out = 0;
  if (!FirstClock()) return STATUS_NO_SUCH_DEVICE;
  CVornHalLock lock(m_Entries[0].Adapter);
  if (!lock.Acquired()) return lock.Status();
  LONG rate = 0, source = 0, reference = 0;
  m_Clock->GetRateAndSource(&rate, &source);
  if (m_Clock->ResolveSource(&rate, &source, &reference) != HAL_SUCCESS) return STATUS_INVALID_PARAMETER;
  *out = static_cast<ULONG>(rate);
  return STATUS_SUCCESS;
}

NTSTATUS CVornAsio::SetSampleRate(LONG* rate) {
  if (!FirstClock()) return STATUS_NO_SUCH_DEVICE;
  {
    // The resolver gets the caller's rate by pointer, so any change it makes is what the loop sets
    // on the cards. This lock ends with the block; the loop then holds one card's lock at a time.
    CVornHalLock lock(m_Entries[0].Adapter);
    if (!lock.Acquired()) return lock.Status();
    LONG current = 0, source = 0, reference = 0;
    m_Clock->GetRateAndSource(&current, &source);
    if (m_Clock->ResolveSource(rate, &source, &reference) != HAL_SUCCESS) return STATUS_INVALID_PARAMETER;
  }
  for (LONG i = 0; i < m_AdapterCount; ++i) {
    if (m_Entries[i].Gone) continue;
    CVornHalLock lock(m_Entries[i].Adapter);
    if (!lock.Acquired() || m_Entries[i].Hal->GetSampleClock()->SetRate(*rate, true) != HAL_SUCCESS) {
      return STATUS_INVALID_PARAMETER;
    }
  }
  // The rate is read back from the first card, so the caller and m_SampleRate get what the clock
  // reports rather than what was asked for.
  CVornHalLock lock(m_Entries[0].Adapter);
  if (!lock.Acquired()) return lock.Status();
  *rate = m_Clock->GetRate();
  m_SampleRate = *rate;
  return STATUS_SUCCESS;
}

NTSTATUS CVornAsio::SetClockSource(AsioClockRequest* request, bool apply) {
  if (!FirstClock()) return STATUS_NO_SUCH_DEVICE;
  CVornHalLock lock(m_Entries[0].Adapter);
  if (!lock.Acquired()) return lock.Status();
  LONG rate = 0, source = 0;
  m_Clock->GetRateAndSource(&rate, &source);
  if (apply) {
    // The resolver works on copies, because rate must still be the current one for SetRate below.
    // A source it refuses is replaced by the source already in use, so that alone is no error; the
    // reply shows the source in effect.
    LONG wantedRate = rate, wanted = request->ClockSource, reference = 0;
    const LONG use = m_Clock->ResolveSource(&wantedRate, &wanted, &reference) == HAL_SUCCESS ? request->ClockSource : source;
    m_Clock->SetPreferredSource(use);
    if (m_Clock->SetRate(rate, true) != HAL_SUCCESS) return STATUS_INVALID_PARAMETER;
    m_Clock->GetRateAndSource(&rate, &source);
  }
  request->SampleRate = rate;
  request->ClockSource = source;
  return STATUS_SUCCESS;
}

// The card mixer of the request's card, under its HAL lock: the card must be gathered and still
// there; a HAL call that raises answers STATUS_DRIVER_INTERNAL_ERROR.
template <typename Body>
NTSTATUS CVornAsio::OnCardMixer(USHORT card, Body body) {
  if (card >= m_AdapterCount) return STATUS_INVALID_PARAMETER;
  const AsioAdapterEntry& e = m_Entries[card];
  if (e.Gone) return STATUS_NO_SUCH_DEVICE;
  CVornHalLock lock(e.Adapter);
  if (!lock.Acquired()) return lock.Status();
  NTSTATUS status = STATUS_SUCCESS;
  // The lock object stands outside the guarded call, so the card's lock is still released in the
  // normal way after an exception in the HAL.
  vorn::kernel::TryExcept([&] { status = body(e.Hal->GetMixer()); },
                          [&](NTSTATUS) { status = STATUS_DRIVER_INTERNAL_ERROR; });
  return status;
}

NTSTATUS CVornAsio::GetControl(AsioControlRequest* request) {
  return OnCardMixer(request->Card, [&](CHalCardMixer* mixer) {
    ULONG value = 0;
    if (mixer->GetControl(request->Destination, request->Source, request->Control, request->Channel, &value,
                          sizeof value) != HAL_SUCCESS) {
      return STATUS_INVALID_PARAMETER;
    }
    request->Value = value;
    return STATUS_SUCCESS;
  });
}

NTSTATUS CVornAsio::SetControl(const AsioControlRequest* request) {
  return OnCardMixer(request->Card, [&](CHalCardMixer* mixer) {
    const HalStatus result =
        mixer->SetControl(request->Destination, request->Source, request->Control, request->Channel, request->Value);
    // Listeners hear of the control also when the set was refused.
    mixer->ControlChanged(request->Destination, request->Source, request->Control);
    return result == HAL_SUCCESS ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
  });
}

// The entries' channel ranges rise without gaps, so the first one that ends at or after the
// channel holds it: with ranges 0 to 1 and 2 to 5, channel 3 gives entry 1. A channel past the end
// gives 0, the same answer as for the first card.
LONG CVornAsio::FindAdapterOfChannel(LONG channel) const {
  for (LONG i = 0; i < m_AdapterCount; ++i) {
    if (m_Entries[i].LastChannel >= channel) return i;
  }
  return 0;
}
