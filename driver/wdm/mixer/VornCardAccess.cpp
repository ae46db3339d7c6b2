// Whole-card access from a program (see VornCardAccess.h).
#include "VornCardAccess.h"

#include <cstring>

#include <platform/kernel_host.h>
#include <vorn_ioctl.h>

#include "HalAdapter.h"
#include "HalDevice.h"
#include "HalWaveDevice.h"
#include "HalWaveDmaDevice.h"
#include "HalPcieIO.h"
#include "VornAdapter.h"
#include "VornMixerCore.h"

namespace {

// What a card has handed to a program: its register window's mapping, or a host-play buffer.
struct CardAccess {
  PMDL mapMdl;
  PVOID mapAddress;
  PEPROCESS mapProcess;
  PFILE_OBJECT mapOwner;
  PMDL playMdl;
  PVOID playMemory;
  SIZE_T playBytes;
  PFILE_OBJECT playOwner;
};

// The engine of a DMA-engine card reads a ring of this many dwords from the host-play buffer.
constexpr ULONG kEngineDwords = 0x80000;
// A buffer-list entry's length field (dwords).
constexpr ULONGLONG kMaxEntryDwords = 0x3FFFFF;

struct AccessTable {
  KMUTEX mutex;
  CardAccess cards[VORN_MAX_ADAPTERS];
  AccessTable() : cards() { KeInitializeMutex(&mutex, 0); }
};

AccessTable& Table() {
  static AccessTable table;
  return table;
}

class TableLock {
 public:
  TableLock() { KeWaitForSingleObject(&Table().mutex, Executive, KernelMode, FALSE, nullptr); }
  ~TableLock() { KeReleaseMutex(&Table().mutex, FALSE); }
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;
};

// The card's wave device of that index as the card drives it.
CHalDevice* WaveDevice(CHalAdapter* hal, ULONG index) {
  if (hal->HasDmaEngine()) return hal->GetWaveDmaDevice(index);
  return hal->GetWaveDevice(index);
}

// Claims every wave device; when one is already claimed, gives back those claimed here.
NTSTATUS ClaimWaveDevices(CHalAdapter* hal) {
  const ULONG count = hal->GetNumWaveDevices();
  for (ULONG i = 0; i < count; ++i) {
    CHalDevice* device = WaveDevice(hal, i);
    if (!device || device->Open() == HAL_SUCCESS) continue;
    while (i-- > 0) {
      if (CHalDevice* claimed = WaveDevice(hal, i)) claimed->Close();
    }
    return STATUS_DEVICE_BUSY;
  }
  return STATUS_SUCCESS;
}

void ReleaseWaveDevices(CHalAdapter* hal) {
  for (ULONG i = 0; i < hal->GetNumWaveDevices(); ++i) {
    if (CHalDevice* device = WaveDevice(hal, i)) device->Close();
  }
}

// Takes the card: its wave devices, then its interrupts off.
NTSTATUS TakeCard(CVornAdapter* adapter) {
  CVornHalLock lock(adapter);
  if (!lock.Acquired()) return lock.Status();
  CHalAdapter* hal = adapter->GetHalAdapter();
  NTSTATUS status = ClaimWaveDevices(hal);
  if (NT_SUCCESS(status)) hal->DisableInterrupts();
  return status;
}

// Gives the card back: (after a mapping) control register 64 rewritten from its shadow, undoing
// what the program may have written there; interrupts on, the wave devices released.
void GiveCardBack(CVornAdapter* adapter, bool rewriteControl) {
  CVornHalLock lock(adapter);
  if (!lock.Acquired()) return;
  CHalAdapter* hal = adapter->GetHalAdapter();
  if (rewriteControl) {
    CHalRegister* control = hal->GetControlRegister();
    control->Write(control->GetShadow());
  }
  hal->EnableInterrupts();
  ReleaseWaveDevices(hal);
}

// Unmaps the card's window in the process that mapped it and forgets the mapping.
void DropMapping(CardAccess& card) {
  KAPC_STATE state;
  const bool attach = card.mapProcess != PsGetCurrentProcess();
  if (attach) KeStackAttachProcess(card.mapProcess, &state);
  MmUnmapLockedPages(card.mapAddress, card.mapMdl);
  if (attach) KeUnstackDetachProcess(&state);
  IoFreeMdl(card.mapMdl);
  card = CardAccess{};
}

// Undoes a card's mapping: the view, then the card (when it is still there).
void Unmap(ULONG number) {
  CardAccess& card = Table().cards[number];
  if (!card.mapMdl) return;
  DropMapping(card);
  if (CVornAdapter* adapter = CVornAdapter::ReferenceAdapter(number)) {
    GiveCardBack(adapter, true);
    adapter->ReleaseReference();
  }
}

void FreePlayBuffer(PMDL mdl, PVOID memory, SIZE_T bytes) {
  if (mdl) IoFreeMdl(mdl);
  if (memory) MmFreeContiguousMemorySpecifyCache(memory, bytes, MmCached);
}

// The card's first play device plays the buffer at `physical` (of `bytes` audio bytes) in a loop.
void StartPlay(CHalAdapter* hal, ULONGLONG physical, ULONG bytes, bool loop) {
  if (hal->HasDmaEngine()) {
    CHalWaveDmaDevice* device = hal->GetPlayDmaDevice(0);
    device->Stop();
    device->SetDmaMode(2);
    device->SetDmaBufferSize(kEngineDwords);
    device->SetHostAddresses(physical, 0);
    device->GetDmaControlRegister()->SetBits(0x1, true);
  } else {
    // Two entries of the whole buffer: the card plays one while the other waits.
    CHalWaveDevice* device = hal->GetPlayDevice(0);
    CHalDmaBufferList* list = device->GetBufferList();
    list->Reset();
    list->AddEntry(physical, bytes / 4, false);
    list->AddEntry(physical, bytes / 4, false);
    device->GetControlRegister()->WriteMasked(0x100, 0x100);
  }
  hal->GetControlRegister()->WriteMasked(0xA0, 0xF0);
  if (CHalPcieIO* io = hal->GetPcieIO()) io->GetMiscControlRegister()->WriteMasked(loop ? 0x24 : 0x04, 0x24);
}

void StopPlay(CHalAdapter* hal) {
  if (CHalPcieIO* io = hal->GetPcieIO()) io->GetMiscControlRegister()->WriteMasked(0, 0x34);
  hal->GetControlRegister()->SetBits(0xF0, false);
  if (hal->HasDmaEngine()) {
    CHalWaveDmaDevice* device = hal->GetPlayDmaDevice(0);
    device->GetControlRegister()->WriteMasked(0, 0x100);
    device->Stop();
  } else {
    CHalWaveDevice* device = hal->GetPlayDevice(0);
    device->GetControlRegister()->WriteMasked(0, 0x100);
    device->GetBufferList()->Reset();
  }
}

// Stops the card's host play, frees its buffer and gives the card back.
void StopHostPlay(ULONG number) {
  CardAccess& card = Table().cards[number];
  if (!card.playMemory) return;
  if (CVornAdapter* adapter = CVornAdapter::ReferenceAdapter(number)) {
    {
      CVornHalLock lock(adapter);
      if (lock.Acquired()) StopPlay(adapter->GetHalAdapter());
    }
    FreePlayBuffer(card.playMdl, card.playMemory, card.playBytes);
    GiveCardBack(adapter, false);
    adapter->ReleaseReference();
  } else {
    FreePlayBuffer(card.playMdl, card.playMemory, card.playBytes);
  }
  card.playMdl = nullptr;
  card.playMemory = nullptr;
  card.playBytes = 0;
  card.playOwner = nullptr;
}

// A host-play request's fields, from either form: 32 bytes in, or at least 40 in and out.
struct PlayRequest {
  ULONG adapter;
  bool loop;
  ULONGLONG data;
  ULONG byteCount;
  ULONG length;  // of the form
};
bool ReadPlayRequest(const UCHAR* buffer, ULONG inLength, ULONG outLength, PlayRequest* request) {
  if (inLength == sizeof(HostPlayRequest32)) {
    HostPlayRequest32 r;
    memcpy(&r, buffer, sizeof r);
    *request = {r.adapter, r.loop != 0, r.data, r.byteCount, sizeof r};
    return true;
  }
  if (inLength < sizeof(HostPlayRequest64) || outLength < sizeof(HostPlayRequest64)) return false;
  HostPlayRequest64 r;
  memcpy(&r, buffer, sizeof r);
  *request = {r.adapter, r.loop != 0, r.data, r.byteCount, sizeof r};
  return true;
}

// Both handle fields of the answer are 0.
void AnswerPlayRequest(PUCHAR buffer, const PlayRequest& request, ULONG_PTR* information) {
  const ULONG handles = request.length == sizeof(HostPlayRequest32) ? offsetof(HostPlayRequest32, handles)
                                                                     : offsetof(HostPlayRequest64, handles);
  memset(buffer + handles, 0, 2 * sizeof(ULONGLONG));
  *information = request.length;
}

// The two forms of a register-map request: 8 bytes in, or at least 16 in and out.
bool MapFormOk(ULONG inLength, ULONG outLength, bool* shortForm) {
  *shortForm = inLength == sizeof(RegisterMapRequest32);
  return *shortForm || (inLength >= sizeof(RegisterMapRequest64) && outLength >= sizeof(RegisterMapRequest64));
}

}  // namespace

NTSTATUS VornMapRegisters(PFILE_OBJECT fileObject, PUCHAR buffer, ULONG inLength, ULONG outLength,
                          ULONG_PTR* information) {
  bool shortForm;
  if (!MapFormOk(inLength, outLength, &shortForm)) return STATUS_BUFFER_TOO_SMALL;
  ULONG number;
  memcpy(&number, buffer, sizeof number);
  CVornAdapter* adapter = CVornAdapter::ReferenceAdapter(number);
  if (!adapter) return STATUS_NO_SUCH_DEVICE;
  NTSTATUS status;
  {
    TableLock lock;
    CardAccess& card = Table().cards[number];
    status = card.mapMdl || card.playMemory ? STATUS_DEVICE_BUSY : TakeCard(adapter);
    PMDL mdl = nullptr;
    PVOID address = nullptr;
    if (NT_SUCCESS(status)) {
      CHalAdapter* hal = adapter->GetHalAdapter();
      mdl = IoAllocateMdl(hal->GetRegisterWindow(), hal->GetRegisterWindowSize(), FALSE, FALSE, nullptr);
      if (!mdl) status = STATUS_NO_MEMORY;
    }
    if (mdl) {
      MmBuildMdlForNonPagedPool(mdl);
      vorn::kernel::TryExcept(
          [&] {
            address = MmMapLockedPagesSpecifyCache(mdl, UserMode, MmNonCached, nullptr, FALSE, NormalPagePriority);
          },
          [&](NTSTATUS raised) { status = raised; });
      if (!address) {
        if (NT_SUCCESS(status)) status = STATUS_INSUFFICIENT_RESOURCES;
        IoFreeMdl(mdl);
      }
    }
    if (NT_SUCCESS(status)) {
      card = CardAccess{mdl, address, PsGetCurrentProcess(), fileObject};
    } else if (status != STATUS_DEVICE_BUSY) {
      GiveCardBack(adapter, true);
    }
  }
  adapter->ReleaseReference();
  if (!NT_SUCCESS(status)) return status;
  const ULONGLONG user = reinterpret_cast<ULONG_PTR>(Table().cards[number].mapAddress);
  if (shortForm) {
    const ULONG low = static_cast<ULONG>(user);
    memcpy(buffer + offsetof(RegisterMapRequest32, address), &low, sizeof low);
    *information = sizeof(RegisterMapRequest32);
  } else {
    memcpy(buffer + offsetof(RegisterMapRequest64, address), &user, sizeof user);
    *information = sizeof(RegisterMapRequest64);
  }
  return STATUS_SUCCESS;
}

NTSTATUS VornUnmapRegisters(PUCHAR buffer, ULONG inLength, ULONG outLength, ULONG_PTR* information) {
  bool shortForm;
  if (!MapFormOk(inLength, outLength, &shortForm)) return STATUS_BUFFER_TOO_SMALL;
  ULONG number;
  memcpy(&number, buffer, sizeof number);
  CVornAdapter* adapter = CVornAdapter::ReferenceAdapter(number);
  if (!adapter) return STATUS_NO_SUCH_DEVICE;
  adapter->ReleaseReference();
  TableLock lock;
  Unmap(number);
  *information = 0;
  return STATUS_SUCCESS;
}

NTSTATUS VornHostPlayStart(PFILE_OBJECT fileObject, PUCHAR buffer, ULONG inLength, ULONG outLength,
                           ULONG_PTR* information) {
  PlayRequest request;
  if (!ReadPlayRequest(buffer, inLength, outLength, &request)) return STATUS_BUFFER_TOO_SMALL;
  CVornAdapter* adapter = CVornAdapter::ReferenceAdapter(request.adapter);
  if (!adapter) return STATUS_NO_SUCH_DEVICE;
  CHalAdapter* hal = adapter->GetHalAdapter();
  const bool engine = hal->HasDmaEngine();
  // No audio, or more than a buffer-list entry can hold, cannot be played.
  if (request.byteCount < 4 || (!engine && request.byteCount / 4 > kMaxEntryDwords)) {
    adapter->ReleaseReference();
    return STATUS_INVALID_PARAMETER;
  }
  // The engine reads its whole ring, and 128 bytes past the audio: both come zeroed.
  ULONGLONG bytes = request.byteCount;
  if (engine) {
    bytes += 128;
    if (bytes < ULONGLONG(kEngineDwords) * 4) bytes = ULONGLONG(kEngineDwords) * 4;
  }
  NTSTATUS status;
  {
    TableLock lock;
    CardAccess& card = Table().cards[request.adapter];
    status = card.mapMdl || card.playMemory ? STATUS_DEVICE_BUSY : TakeCard(adapter);
    PVOID memory = nullptr;
    PMDL mdl = nullptr;
    if (NT_SUCCESS(status)) {
      PHYSICAL_ADDRESS low{}, high{}, boundary{};
      high.QuadPart = 0xFFFFFFFF;
      memory = MmAllocateContiguousMemorySpecifyCache(bytes, low, high, boundary, MmCached);
      if (memory) mdl = IoAllocateMdl(memory, static_cast<ULONG>(bytes), FALSE, FALSE, nullptr);
      if (mdl) MmBuildMdlForNonPagedPool(mdl);
      PVOID system = mdl ? MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority) : nullptr;
      if (!system) {
        status = STATUS_NO_MEMORY;
      } else {
        memset(system, 0, bytes);
        status = CVornMixerCore::ReadCallerMemory(reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(request.data)),
                                                  request.byteCount, system);
      }
    }
    if (NT_SUCCESS(status)) {
      {
        CVornHalLock halLock(adapter);
        status = halLock.Status();
        if (NT_SUCCESS(status)) {
          StartPlay(hal, static_cast<ULONGLONG>(MmGetPhysicalAddress(memory).QuadPart), request.byteCount,
                    request.loop);
        }
      }
      if (NT_SUCCESS(status)) {
        card.playMdl = mdl;
        card.playMemory = memory;
        card.playBytes = bytes;
        card.playOwner = fileObject;
      }
    }
    if (!NT_SUCCESS(status) && status != STATUS_DEVICE_BUSY) {
      FreePlayBuffer(mdl, memory, bytes);
      GiveCardBack(adapter, false);
    }
  }
  adapter->ReleaseReference();
  if (!NT_SUCCESS(status)) return status;
  AnswerPlayRequest(buffer, request, information);
  return STATUS_SUCCESS;
}

NTSTATUS VornHostPlayStop(PUCHAR buffer, ULONG inLength, ULONG outLength, ULONG_PTR* information) {
  PlayRequest request;
  if (!ReadPlayRequest(buffer, inLength, outLength, &request)) return STATUS_BUFFER_TOO_SMALL;
  CVornAdapter* adapter = CVornAdapter::ReferenceAdapter(request.adapter);
  if (!adapter) return STATUS_NO_SUCH_DEVICE;
  adapter->ReleaseReference();
  {
    TableLock lock;
    StopHostPlay(request.adapter);
  }
  AnswerPlayRequest(buffer, request, information);
  return STATUS_SUCCESS;
}

void VornCardAccessCleanup(PFILE_OBJECT fileObject) {
  TableLock lock;
  for (ULONG n = 0; n < VORN_MAX_ADAPTERS; ++n) {
    CardAccess& card = Table().cards[n];
    if (card.mapMdl && card.mapOwner == fileObject) Unmap(n);
    if (card.playMemory && card.playOwner == fileObject) StopHostPlay(n);
  }
}
