// Whole-card access from a program (see VornCardAccess.h).
#include "VornCardAccess.h"

#include <cstring>

#include <platform/kernel_host.h>
#include <vorn_ioctl.h>

#include "HalAdapter.h"
#include "HalDevice.h"
#include "HalWaveDevice.h"
#include "HalWaveDmaDevice.h"
#include "VornAdapter.h"

namespace {

// What a card has handed to a program: its register window's mapping.
struct CardAccess {
  PMDL mapMdl;
  PVOID mapAddress;
  PEPROCESS mapProcess;
  PFILE_OBJECT mapOwner;
};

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

// Gives the card back: control register 64 rewritten from its shadow (undoing what the program
// may have written there), interrupts on, the wave devices released.
void GiveCardBack(CVornAdapter* adapter) {
  CVornHalLock lock(adapter);
  if (!lock.Acquired()) return;
  CHalAdapter* hal = adapter->GetHalAdapter();
  ReleaseWaveDevices(hal);
  CHalRegister* control = hal->GetControlRegister();
  control->Write(control->GetShadow());
  hal->EnableInterrupts();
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
    GiveCardBack(adapter);
    adapter->ReleaseReference();
  }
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
    status = card.mapMdl ? STATUS_DEVICE_BUSY : TakeCard(adapter);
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
      GiveCardBack(adapter);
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

void VornCardAccessCleanup(PFILE_OBJECT fileObject) {
  TableLock lock;
  for (ULONG n = 0; n < VORN_MAX_ADAPTERS; ++n) {
    if (Table().cards[n].mapMdl && Table().cards[n].mapOwner == fileObject) Unmap(n);
  }
}
