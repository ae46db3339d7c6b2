// CVornAsio: buffers, start, stop, output-ready and the buffer switch (see VornAsio.h).
//
// Buffer-list cards get half-buffer entries queued on their wave devices' lists; DMA-engine cards
// run the global engine over two host buffers per stereo device. Every claimed device reports to
// DeviceCallback; once every running card has finished the current half, the switch record of
// that half is filled and its event set.
#include <platform/kernel_host.h>
#include <vorn_ids.h>

#include <cstring>

#include "HalCardMixer.h"
#include "HalDmaEngineCodes.h"
#include "HalSampleClock.h"
#include "HalTimecode.h"
#include "HalVlink.h"
#include "HalWaveDevice.h"
#include "HalWaveDmaDevice.h"
#include "VornAdapter.h"
#include "VornAsio.h"
#include "VornEvents.h"
#include "VornMixer.h"

namespace {

// The pool tag is given again at each ExFreePoolWithTag below, so an allocation and its frees have
// to use the same constant.
constexpr ULONG kTag = 0x564F524E;  // 'VORN'
// This keeps a half within ASIO_HALF_BYTES: 1024 samples of two 4-byte channels are 8192 bytes,
// exactly one half of a wave device's region. A larger size would run into the neighbouring half.
constexpr ULONG kMaxBufferListSamples = 1024;
// The 64-bit layout serves every entry the caller names, up to this many (four times every
// channel of eight full cards).
constexpr LONG kMaxBufferInfos = 4096;

// A failed read gives 0, so callers cannot tell it from a control that holds 0. ComputeInterval
// treats both as "not set" and moves on to its next source. Callers hold the card's HAL lock.
ULONG ReadAdapterControl(CHalAdapter* hal, USHORT control) {
  ULONG value = 0;
  if (hal->GetMixer()->GetControl(LINE_ADAPTER, LINE_NO_SOURCE, control, 0, &value, sizeof value) != HAL_SUCCESS) {
    return 0;
  }
  return value;
}

// The families whose buffer-list cards take the first record half short and swap small play halves.
bool PcieFamily(CHalAdapter* hal) { return hal->IsPcieDigitalFamily() || hal->IsThunderbolt() || hal->IsPcieAnalogFamily(); }

// For paths that hold no HAL lock: it raises to DISPATCH_LEVEL and restores the saved IRQL at the
// end of the scope. Code already under a card's HAL lock takes m_Lock with the AtDpcLevel calls
// instead, which do not save or change the IRQL.
class CAsioSpinLock {
 public:
  explicit CAsioSpinLock(PKSPIN_LOCK lock) : m_Lock(lock) { KeAcquireSpinLock(m_Lock, &m_Irql); }
  ~CAsioSpinLock() { KeReleaseSpinLock(m_Lock, m_Irql); }
  CAsioSpinLock(const CAsioSpinLock&) = delete;
  CAsioSpinLock& operator=(const CAsioSpinLock&) = delete;

 private:
  PKSPIN_LOCK m_Lock;
  KIRQL m_Irql = PASSIVE_LEVEL;
};

}  // namespace

// The members common to both modes (Open, Close, RegisterCallback, IsClaimed) are reached through
// this base pointer; mode-specific calls go through the slot's own pointer.
CHalWaveDeviceCommon* CVornAsio::Device(const AsioDeviceSlot& slot) const {
  if (slot.DmaDevice) return slot.DmaDevice;
  return slot.WaveDevice;
}

// ---- Claims and slot memory -----------------------------------------------------------------------

bool CVornAsio::ClaimSlot(LONG slot) {
  AsioDeviceSlot& s = m_Slots[slot];
  CVornHalLock lock(m_Entries[s.Entry].Adapter);
  if (!lock.Acquired()) return false;
  CHalWaveDeviceCommon* device = Device(s);
  if (device->Open() != HAL_SUCCESS) return false;
  device->RegisterCallback(DeviceEventThunk, this, reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(slot)));
  // DeviceCallback reads Claimed under this lock and drops events of unclaimed slots, so the flag
  // goes up after the device is open and its callback registered.
  KeAcquireSpinLockAtDpcLevel(&m_Lock);
  s.Claimed = true;
  KeReleaseSpinLockFromDpcLevel(&m_Lock);
  return true;
}

// Undoes ClaimSlot. The callback is taken away before the device is closed, and the flag falls
// last. Claimed ends false on both paths, which the clean-up loop in CreateBuffers relies on.
void CVornAsio::ReleaseSlot(LONG slot) {
  AsioDeviceSlot& s = m_Slots[slot];
  CVornHalLock lock(m_Entries[s.Entry].Adapter);
  if (lock.Acquired()) {
    CHalWaveDeviceCommon* device = Device(s);
    device->RegisterCallback(nullptr, nullptr, nullptr);
    device->Close();
    KeAcquireSpinLockAtDpcLevel(&m_Lock);
    s.Claimed = false;
    KeReleaseSpinLockFromDpcLevel(&m_Lock);
  } else {
    // The card's HAL is closed (power, teardown): the re-open starts without claims.
    CAsioSpinLock spin(&m_Lock);
    s.Claimed = false;
  }
}

void CVornAsio::FreeSlotMemory(AsioDeviceSlot& slot) {
  // In buffer-list mode the slot's addresses point into the card's shared region, which outlives a
  // set of buffers. Clearing them here would leave the next CreateBuffers with null addresses to
  // hand out.
  if (!m_DmaEngineMode) return;
  FreeUserMemory(&slot.Memory, slot.MemoryBytes, &slot.Mdl, &slot.UserView);
  slot.MemoryBytes = 0;
  slot.UserBase = nullptr;
  slot.PhysicalBase = 0;
  for (int h = 0; h < 2; ++h) {
    slot.UserEven[h] = slot.UserOdd[h] = nullptr;
    slot.PhysicalEven[h] = slot.PhysicalOdd[h] = 0;
  }
}

// ---- CREATE_BUFFERS -------------------------------------------------------------------------------

NTSTATUS CVornAsio::CreateBuffersRequest(AsioBufferRequest* request, bool layout32) {
  // Cleared before any check, so a request refused early does not report claims left in the
  // caller's structure.
  memset(request->Claimed, 0, sizeof request->Claimed);
  LONG count = request->Count;
  if (count < 0) return STATUS_INVALID_PARAMETER;
  // The 32-bit layout is cut to its limit and served in part, whereas an oversized 64-bit count is
  // refused on the next line.
  if (layout32 && count > static_cast<LONG>(ASIO_MAX_BUFFER_INFOS_32)) count = ASIO_MAX_BUFFER_INFOS_32;
  if (count > kMaxBufferInfos) return STATUS_INVALID_PARAMETER;
  if (count == 0) return CreateBuffers(request, nullptr, 0);

  const ULONGLONG entryBytes = layout32 ? sizeof(AsioBufferInfo32) : sizeof(AsioBufferInfo);
  const ULONG bytes = static_cast<ULONG>(entryBytes * static_cast<ULONGLONG>(count));
  auto* infos = static_cast<AsioBufferInfo*>(ExAllocatePoolZero(NonPagedPoolNx, sizeof(AsioBufferInfo) * count, kTag));
  if (!infos) return STATUS_INSUFFICIENT_RESOURCES;
  // The MDL describes the caller's own array at the stride of its layout; `infos` is in the 64-bit
  // form whichever layout came in.
  PMDL mdl = IoAllocateMdl(reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(request->Infos)), bytes, FALSE, FALSE, nullptr);
  if (!mdl) {
    ExFreePoolWithTag(infos, kTag);
    return STATUS_INSUFFICIENT_RESOURCES;
  }

  // The caller's entries, read once: what is checked is what is served.
  NTSTATUS status = STATUS_SUCCESS;
  bool locked = false;
  PUCHAR caller = nullptr;
  // MmProbeAndLockPages reports a bad user address by raising an exception, not by a status, so it
  // has to run under exception protection. `locked` records whether the pages need unlocking at
  // the end. Modify access is asked for because the addresses are written back through the same
  // mapping.
  vorn::kernel::TryExcept(
      [&] {
        MmProbeAndLockPages(mdl, UserMode, IoModifyAccess);
        locked = true;
        caller = static_cast<PUCHAR>(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority | MdlMappingNoExecute));
        if (!caller) {
          status = STATUS_INSUFFICIENT_RESOURCES;
          return;
        }
        for (LONG i = 0; i < count; ++i) {
          // Both layouts begin with the direction at offset 0 and the channel at offset 4, and the
          // addresses start at offset 8. Only the stride and the width of the addresses differ.
          const PUCHAR at = caller + i * entryBytes;
          memcpy(&infos[i].IsInput, at, sizeof infos[i].IsInput);
          memcpy(&infos[i].Channel, at + 4, sizeof infos[i].Channel);
        }
      },
      [&](NTSTATUS) { status = STATUS_ACCESS_VIOLATION; });

  if (NT_SUCCESS(status)) status = CreateBuffers(request, infos, count);
  // The pages have stayed locked since the read, so this write needs no exception protection.
  // After a failure the caller's entries are left as they were.
  if (NT_SUCCESS(status)) {
    for (LONG i = 0; i < count; ++i) {
      const PUCHAR at = caller + i * entryBytes;
      if (layout32) {
        // A 32-bit caller's user addresses fit in 32 bits, so the narrowing loses nothing.
        const uint32_t addresses[2] = {static_cast<uint32_t>(infos[i].Buffer0), static_cast<uint32_t>(infos[i].Buffer1)};
        memcpy(at + 8, addresses, sizeof addresses);
      } else {
        memcpy(at + 8, &infos[i].Buffer0, 16);
      }
    }
  }
  if (locked) MmUnlockPages(mdl);  // the written entries go back to the caller's pages
  IoFreeMdl(mdl);
  ExFreePoolWithTag(infos, kTag);
  return status;
}

NTSTATUS CVornAsio::CreateBuffers(AsioBufferRequest* request, AsioBufferInfo* infos, LONG count) {
  // One set of buffers exists at a time; DisposeBuffers has to run before another can be made.
  if (m_BuffersCreated) return STATUS_DEVICE_BUSY;
  const ULONG b = request->BufferSize;

  // Everything is checked before anything changes.
  LONG inputs = 0, outputs = 0;
  for (LONG i = 0; i < m_AdapterCount; ++i) {
    inputs += 2 * static_cast<LONG>(m_Entries[i].Hal->GetNumRecordDevices());
    outputs += 2 * static_cast<LONG>(m_Entries[i].Hal->GetNumPlayDevices());
  }
  for (LONG k = 0; k < count; ++k) {
    const LONG total = infos[k].IsInput ? inputs : outputs;
    if (infos[k].Channel < 0 || infos[k].Channel >= total) return STATUS_INVALID_PARAMETER;
  }
  if (m_DmaEngineMode) {
    HalDmaField field;
    if (!HalDmaBufferSizeField(m_SecondLayoutMode, 2 * b, false, &field)) return STATUS_INVALID_PARAMETER;
  } else if (b == 0 || b > kMaxBufferListSamples) {
    // Nothing could be queued for a size of 0.
    return STATUS_INVALID_PARAMETER;
  }
  for (LONG k = 0; k < count; ++k) {
    // A card that went away while open cannot stream.
    if (m_Entries[FindAdapterOfChannel(infos[k].Channel)].Gone) return STATUS_NO_SUCH_DEVICE;
  }

  m_OutputMode = request->OutputMode;

  for (LONG i = 0; i < m_AdapterCount; ++i) {
    AsioAdapterEntry& e = m_Entries[i];
    if (e.Gone) continue;
    if (e.Memory) memset(e.Memory, 0, e.MemoryBytes);
    CVornHalLock lock(e.Adapter);
    if (!lock.Acquired()) return lock.Status();
    // A card with wave devices already running keeps the size it runs at: a request for that same
    // size goes on, any other is refused. An idle card takes whatever size is asked for.
    if (e.Hal->GetNumRunningWaveDevices() != 0 && ReadAdapterControl(e.Hal, CONTROL_DRV_ASIO_BUFFERSIZE) != b) {
      return STATUS_DEVICE_BUSY;
    }
  }

  m_BufferSize = b;
  for (LONG i = 0; i < m_AdapterCount; ++i) {
    AsioAdapterEntry& e = m_Entries[i];
    if (e.Gone) continue;
    CVornHalLock lock(e.Adapter);
    if (!lock.Acquired()) continue;
    e.Hal->GetMixer()->SetControl(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_DRV_ASIO_BUFFERSIZE, 0, b);
    e.Hal->GetMixer()->ControlChanged(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_DRV_ASIO_BUFFERSIZE);
  }

  memset(request->Claimed, 0, sizeof request->Claimed);
  bool hasInputs[ASIO_MAX_ADAPTERS] = {}, hasOutputs[ASIO_MAX_ADAPTERS] = {};
  LONG claims = 0;
  NTSTATUS status = STATUS_SUCCESS;
  // Claims a slot once however many entries name it: channels 0 and 1 share a stereo device, so
  // the second finds it claimed. A device in use elsewhere is skipped without failing the request.
  // request->Claimed marks just what this request took, for the caller and for the undo below.
  auto claim = [&](LONG slot) {
    if (m_Slots[slot].Claimed) return;
    if (ClaimSlot(slot)) {
      request->Claimed[slot] = 1;
      claims++;
    }
  };

  for (LONG k = 0; k < count && NT_SUCCESS(status); ++k) {
    AsioBufferInfo& info = infos[k];
    // Every card has as many record as play devices: its input and output channels share numbers.
    const LONG card = FindAdapterOfChannel(info.Channel);
    const LONG first = m_Entries[card].FirstChannel;
    AsioAdapterEntry& e = m_Entries[card];
    // Two channels make one stereo device, and play devices follow the record devices. With four
    // record devices and FirstChannel 8, input channel 11 gives (11 - 8) / 2 = 1, and output
    // channel 11 gives 1 + 4 = 5, which GetSlotIndex turns into slot 13.
    LONG d = (info.Channel - first) / 2;
    if (info.IsInput) {
      hasInputs[card] = true;
    } else {
      d += static_cast<LONG>(e.Hal->GetNumRecordDevices());
      hasOutputs[card] = true;
    }
    const LONG slot = GetSlotIndex(card, d);
    AsioDeviceSlot& s = m_Slots[slot];
    // The first channel that names a slot allocates for both channels; the second finds the memory
    // and just picks its addresses.
    if (m_DmaEngineMode && !s.Memory) {
      ULONGLONG physical = 0;
      // Two channels, two buffers each, 4 bytes a sample: 16 bytes for every sample of buffer
      // size.
      s.MemoryBytes = 16 * b;
      if (!AllocateUserMemory(s.MemoryBytes, &s.Memory, &s.Mdl, &s.UserView, &physical)) {
        s.MemoryBytes = 0;
        e.Adapter->LogEvent(VORN_EVENT_NO_MEMORY, 0, nullptr);
        status = STATUS_NO_MEMORY;
        break;
      }
      // q is one buffer of one channel. Each channel's two buffers are adjacent with buffer 1
      // first, as the engine is given one block per channel. For b = 64, q is 256: even buffer 1
      // at 0, even buffer 0 at 256, odd buffer 1 at 512, odd buffer 0 at 768, 1024 bytes in all.
      const ULONG q = 4 * b;
      s.UserBase = static_cast<PUCHAR>(s.UserView);
      s.PhysicalBase = physical;
      s.UserEven[1] = s.UserBase;
      s.UserEven[0] = s.UserBase + q;
      s.UserOdd[1] = s.UserBase + 2 * q;
      s.UserOdd[0] = s.UserBase + 3 * q;
      s.PhysicalEven[1] = physical;
      s.PhysicalEven[0] = physical + q;
      s.PhysicalOdd[1] = physical + 2 * q;
      s.PhysicalOdd[0] = physical + 3 * q;
    }
    const bool odd = (info.Channel & 1) != 0;
    // The addresses are filled in whether or not the claim below succeeds, so request->Claimed is
    // what tells the caller which devices it really has.
    info.Buffer0 = reinterpret_cast<ULONG_PTR>(odd ? s.UserOdd[0] : s.UserEven[0]);
    info.Buffer1 = reinterpret_cast<ULONG_PTR>(odd ? s.UserOdd[1] : s.UserEven[1]);
    claim(slot);
  }

  if (NT_SUCCESS(status)) {
    // A card with outputs only is paced by its first record device.
    for (LONG i = 0; i < m_AdapterCount; ++i) {
      if (hasOutputs[i] && !hasInputs[i] && !m_Entries[i].Gone) claim(GetSlotIndex(i, 0));
    }
    // Entries whose devices are partly in use are still served; the request is refused when not
    // one device could be had, which is also where an empty list ends up.
    if (claims == 0) status = STATUS_DEVICE_BUSY;
  }

  if (!NT_SUCCESS(status)) {
    // Nothing of a refused request stays: its claims, callbacks and slot memory go.
    for (LONG s = 0; s < m_SlotCount; ++s) {
      // Release comes before free: the device must be closed before the memory it was to use goes.
      // The second test sees the flag that ReleaseSlot has just cleared, and also catches slots
      // that got memory but no claim.
      if (request->Claimed[s]) ReleaseSlot(s);
      if (!m_Slots[s].Claimed) FreeSlotMemory(m_Slots[s]);
    }
    memset(request->Claimed, 0, sizeof request->Claimed);
    return status;
  }
  // A rate of 0 or below is accepted here; ProgramDevices then uses the card's own clock rate, and
  // BufferSwitch gives no timecode position.
  m_SampleRate = static_cast<LONG>(request->SampleRate);
  CAsioSpinLock spin(&m_Lock);
  m_BuffersCreated = true;
  return STATUS_SUCCESS;
}

// Streaming is stopped first, so the devices are idle before their claims and memory go. A call
// with no buffers present succeeds and does nothing.
NTSTATUS CVornAsio::DisposeBuffers() {
  if (IsStarted(this)) Stop();
  {
    CAsioSpinLock spin(&m_Lock);
    const bool created = m_BuffersCreated;
    m_BuffersCreated = false;
    if (!created) return STATUS_SUCCESS;
  }
  for (LONG s = 0; s < m_SlotCount; ++s) {
    // A card that went away had its claims and memory released when it was torn down.
    if (m_Entries[m_Slots[s].Entry].Gone) continue;
    if (m_Slots[s].Claimed) ReleaseSlot(s);
    FreeSlotMemory(m_Slots[s]);
  }
  return STATUS_SUCCESS;
}

// The lock is taken and dropped afresh for each slot, so the body may take m_Lock at DPC level but
// must not take a HAL lock itself. A card whose lock is refused is passed over silently, so
// callers that need to know must record which slots the body reached.
template <typename Body>
void CVornAsio::ForClaimedSlots(Body body) {
  for (LONG s = 0; s < m_SlotCount; ++s) {
    AsioDeviceSlot& slot = m_Slots[s];
    AsioAdapterEntry& e = m_Entries[slot.Entry];
    if (!slot.Claimed || e.Gone) continue;
    CVornHalLock lock(e.Adapter);
    if (lock.Acquired()) body(s, slot, e);
  }
}

// ---- START ----------------------------------------------------------------------------------------

ULONG CVornAsio::ComputeInterval() {
  if (!m_SecondLayoutMode || !FirstCardPresent()) return 0;
  CHalAdapter* hal = m_Entries[0].Hal;
  ULONG interval = 8;
  {
    CVornHalLock lock(m_Entries[0].Adapter);
    if (!lock.Acquired()) return interval;
    interval = ReadAdapterControl(hal, CONTROL_DRV_PCIE_PAYLOADSIZE);
    if (interval == 0) {
      // The rate factor for the table: 48000 gives 1, 96000 gives 2 and 192000 gives 4. A buffer
      // of 256 at 96000 thus yields 4 * 2 = 8.
      const ULONG f = m_SampleRate > 96000 ? 4 : m_SampleRate > 48000 ? 2 : 1;
      const ULONG v = ReadAdapterControl(hal, CONTROL_DRV_PCIE_PAYLOADSIZE_AUTO);
      if (v != 0) {
        // The automatic value is taken whole at the highest rates and cut down below them: 16
        // becomes 4 at 48000, 8 at 96000 and stays 16 at 192000.
        interval = m_SampleRate < 50000 ? v / 4 : m_SampleRate < 100000 ? v / 2 : v;
      } else {
        switch (m_BufferSize) {
          case 32: case 64: interval = 2 * f; break;
          case 128: case 256: interval = 4 * f; break;
          case 512: case 1024: interval = 8 * f; break;
          case 2048: case 4096: interval = 16 * f; break;
          case 8192: interval = 32; break;
          default: interval = 0; break;
        }
      }
    }
  }
  // Catches a size missing from the table (0 becomes 2), small automatic values after division,
  // and large products: 4096 samples at 192000 give 16 * 4 = 64, which becomes 32.
  if (interval < 2) interval = 2;
  if (interval > 32) interval = 32;
  return interval;
}

// With the card's HAL lock held.
void CVornAsio::ProgramDevices(LONG entry, ULONG interval) {
  AsioAdapterEntry& e = m_Entries[entry];
  const ULONG b = m_BufferSize;
  // LastChannel serves as the last slot index because a card's slots and channels are numbered
  // over the same range.
  for (LONG s = e.FirstSlot; s <= e.LastChannel; ++s) {
    AsioDeviceSlot& slot = m_Slots[s];
    if (!slot.Claimed) continue;
    const LONG rate = m_SampleRate > 0 ? m_SampleRate : e.Hal->GetSampleClock()->GetRate();
    if (m_DmaEngineMode) {
      CHalWaveDmaDevice* d = slot.DmaDevice;
      d->SetDmaMode(1);
      d->SetDmaBufferSize(2 * b);
      if (m_SecondLayoutMode) {
        d->SetPayloadSize(static_cast<UCHAR>(interval));
        d->SetInterruptInterval(static_cast<UCHAR>(interval));
      } else {
        d->SetPayloadSize(32);
      }
      d->SetDmaFlags(3);
      d->ArmSyncStart();
      d->SetFormat(1, 2, rate, 32, 8);
      // The even channel's block and the odd channel's block. Each holds both buffers, 8 * b
      // bytes, which matches the 2 * b samples set as the DMA buffer size and the layout made in
      // CreateBuffers.
      d->SetHostAddresses(slot.PhysicalBase, slot.PhysicalBase + 8 * b);
    } else {
      CHalWaveDevice* w = slot.WaveDevice;
      w->SetFreeOnDone(true);
      w->SetOptionA(true);
      w->SetOptionC(true);
      w->SetOptionD(true);
      w->SetOptionE(true);
      w->ArmSyncStart();
      w->SetFormat(1, 2, rate, 32, 8);
      w->SetBufferSize(2 * b);
    }
  }
}

// Buffer-list cards: the entries a device starts with. With the card's HAL lock and the spin
// lock held.
void CVornAsio::QueueStartEntries(AsioDeviceSlot& slot, bool record) {
  AsioAdapterEntry& e = m_Entries[slot.Entry];
  CHalDmaBufferList* list = slot.WaveDevice->GetBufferList();
  const ULONG b = m_BufferSize;
  auto add = [&](ULONG half, ULONG dwords) { list->AddEntry(slot.PhysicalEven[half], dwords, true); };
  const ULONG bit = 1u << slot.DeviceIndex;
  if (m_OutputMode == 0) {
    // In this mode play data is queued by OutputReady when the opener has filled a half. The play
    // device is left unarmed, so the record devices alone pace the switch.
    if (!record) {
      slot.EntryCounter = 0;
      return;
    }
    for (int i = 0; i < 7; ++i) {
      add(1, 2 * b);
      add(0, 2 * b);
    }
  } else if (PcieFamily(e.Hal)) {
    if (record) {
      // Shortening the first entry by 128 dwords brings every later record completion 64 stereo
      // samples forward. With b = 256 the first entry is 384 dwords and the rest 512. At 64
      // samples or fewer there is no room for this and the entry stays whole.
      add(1, b > 64 ? 2 * b - 128 : 2 * b);
      add(0, 2 * b);
      for (int i = 0; i < 6; ++i) {
        add(1, 2 * b);
        add(0, 2 * b);
      }
    } else {
      for (int i = 0; i < 7; ++i) {
        // The order decides which half plays first: with b = 256 it is 1, 0, 1, 0 and with b = 64
        // it is 0, 1, 0, 1.
        add(b > 64 ? 1 : 0, 2 * b);
        add(b > 64 ? 0 : 1, 2 * b);
      }
    }
  } else {
    // Counted for the priming step in DeviceCallback, which waits for two play completions per
    // device counted here.
    if (!record) m_PlayDeviceCount++;
    for (int i = 0; i < 7; ++i) {
      add(1, 2 * b);
      add(0, 2 * b);
    }
  }
  e.ArmedDevices |= bit;
}

// Runs in stages: check every card and restore lost claims, create the events, program the
// devices, mark the session started, then start each device. A failure in the first two stages
// returns with the session still stopped; a later one goes through Stop.
NTSTATUS CVornAsio::Start(ULONGLONG userHalves[2]) {
  if (IsStarted(this)) return STATUS_INVALID_PARAMETER;
  // Nothing to run without buffers (claims).
  if (!m_BuffersCreated) return STATUS_UNSUCCESSFUL;
  const ULONG b = m_BufferSize;

  for (LONG i = 0; i < m_AdapterCount; ++i) {
    AsioAdapterEntry& e = m_Entries[i];
    if (e.Gone) continue;
    CVornHalLock lock(e.Adapter);
    if (!lock.Acquired()) return STATUS_DEVICE_BUSY;
    // A running buffer-list card has its buffer length fixed already, so the session can join it
    // only at the same length.
    if (!m_DmaEngineMode && e.Hal->GetNumRunningWaveDevices() != 0 && e.Hal->GetBufferSize() != 2 * b) {
      return STATUS_DEVICE_BUSY;
    }
    // A card that slept since the buffers were made came back without the session's claims.
    for (LONG s = e.FirstSlot; s <= e.LastChannel; ++s) {
      AsioDeviceSlot& slot = m_Slots[s];
      CHalWaveDeviceCommon* device = Device(slot);
      if (!slot.Claimed || device->IsClaimed()) continue;
      if (device->Open() != HAL_SUCCESS) return STATUS_DEVICE_BUSY;
      device->RegisterCallback(DeviceEventThunk, this, reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(s)));
    }
  }

  // The opener reads the switch records at these addresses, one per half, in its view of the
  // shared block.
  userHalves[0] = reinterpret_cast<ULONG_PTR>(m_UserHalves[0]);
  userHalves[1] = reinterpret_cast<ULONG_PTR>(m_UserHalves[1]);

  static const char16_t* const kEventNames[2] = {u"\\BaseNamedObjects\\PxEA", u"\\BaseNamedObjects\\PxEB"};
  PKEVENT events[2] = {};
  HANDLE handles[2] = {};
  // The events are created before any lock is taken, as creating a named object needs
  // PASSIVE_LEVEL. If the second fails, the first handle is closed, so none is left behind.
  for (int h = 0; h < 2; ++h) {
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, kEventNames[h]);
    events[h] = IoCreateNotificationEvent(&name, &handles[h]);
    if (!events[h]) {
      if (h == 1) ZwClose(handles[0]);
      return STATUS_INVALID_PARAMETER;
    }
  }

  const ULONG interval = ComputeInterval();
  m_Interval = interval;
  {
    CAsioSpinLock spin(&m_Lock);
    m_Events[0] = events[0];
    m_Events[1] = events[1];
    m_EventHandles[0] = handles[0];
    m_EventHandles[1] = handles[1];
    // Buffer-list record devices fill half 1 first, so the first switch is for half 1. In
    // DMA-engine mode the event type sets the half instead.
    m_CurrentHalf = 1;
    m_TimecodePosition = 0;
    m_RunningAdapters = 0;
    m_FinishedAdapters = 0;
  }

  for (LONG i = 0; i < m_AdapterCount; ++i) {
    AsioAdapterEntry& e = m_Entries[i];
    if (e.Gone) continue;
    // Stop resumes the watchdog on every card still present, so from here on a failing Start has
    // to leave through Stop.
    e.Adapter->SuspendWatchdog();
    CVornHalLock lock(e.Adapter);
    if (!lock.Acquired()) continue;
    e.Hal->SetSyncStart(true);
    KeAcquireSpinLockAtDpcLevel(&m_Lock);
    e.ArmedDevices = 0;
    e.DoneDevices = 0;
    KeReleaseSpinLockFromDpcLevel(&m_Lock);
    ProgramDevices(i, interval);
  }

  m_VlinkTypes[0] = m_VlinkTypes[1] = 0;
  if (FirstCardPresent()) {
    CVornHalLock lock(m_Entries[0].Adapter);
    if (lock.Acquired()) {
      if (CHalVlink* vlink = m_Entries[0].Hal->GetVlink()) {
        for (ULONG port = 0; port < 2; ++port) {
          m_VlinkTypes[port] = static_cast<LONG>(vlink->GetModuleType(port));
          // For a module of type 1 the vlink interrupt is turned off and the position interval set
          // to the buffer size. BufferSwitch then services the vlink itself, and Stop puts both
          // settings back.
          if (m_VlinkTypes[port] == 1) {
            vlink->DisableInterrupt();
            vlink->SetPositionInterval(port, b);
          }
        }
      }
    }
  }

  // The cards that take part: every card with a claimed slot. Devices go together through the
  // sync start, so the switch is live before the last of them starts.
  {
    CAsioSpinLock spin(&m_Lock);
    m_PlayPrimed = false;
    m_CallbackCount = 0;
    m_PlayDeviceCount = 0;
    for (LONG s = 0; s < m_SlotCount; ++s) {
      // The mask holds every participating card before the first device starts, so a card that
      // finishes early waits for the others instead of switching alone.
      if (m_Slots[s].Claimed && !m_Entries[m_Slots[s].Entry].Gone) m_RunningAdapters |= 1u << m_Slots[s].Entry;
    }
    m_Started = true;
  }

  bool cardStarted[ASIO_MAX_ADAPTERS] = {};
  bool lineChanged[ASIO_MAX_SLOTS] = {};
  ForClaimedSlots([&](LONG s, AsioDeviceSlot& slot, AsioAdapterEntry& e) {
    HalStatus result;
    if (m_DmaEngineMode) {
      result = slot.DmaDevice->Start();
      if (result != HAL_SUCCESS) slot.DmaDevice->Stop();
    } else {
      const bool record = slot.DeviceIndex < static_cast<LONG>(e.Hal->GetNumRecordDevices());
      KeAcquireSpinLockAtDpcLevel(&m_Lock);
      // The entries must be on the list before the device starts, otherwise it would start with
      // nothing to transfer.
      QueueStartEntries(slot, record);
      KeReleaseSpinLockFromDpcLevel(&m_Lock);
      result = slot.WaveDevice->Start();
      if (result != HAL_SUCCESS) {
        slot.WaveDevice->Stop();
        KeAcquireSpinLockAtDpcLevel(&m_Lock);
        // A device that did not start will not report. Left armed, its bit would keep DoneDevices
        // from ever equalling ArmedDevices and the card would never finish a half.
        e.ArmedDevices &= ~(1u << slot.DeviceIndex);
        KeReleaseSpinLockFromDpcLevel(&m_Lock);
      }
    }
    if (result == HAL_SUCCESS) {
      cardStarted[slot.Entry] = true;
    } else {
      // A device that fails to start is given up and the session carries on with the rest; the
      // claim is removed so that Stop and OutputReady pass over it.
      Device(slot)->RegisterCallback(nullptr, nullptr, nullptr);
      Device(slot)->Close();
      KeAcquireSpinLockAtDpcLevel(&m_Lock);
      slot.Claimed = false;
      KeReleaseSpinLockFromDpcLevel(&m_Lock);
    }
    lineChanged[s] = true;
  });

  bool any = false;
  {
    // A card none of whose devices started would hold back every switch.
    CAsioSpinLock spin(&m_Lock);
    for (LONG i = 0; i < m_AdapterCount; ++i) {
      if (!cardStarted[i]) m_RunningAdapters &= ~(1u << i);
    }
    // DeviceCallback compares the two masks for equality, so a bit left from a dropped card would
    // block every later switch.
    m_FinishedAdapters &= m_RunningAdapters;
    any = m_RunningAdapters != 0;
  }
  SignalLines(lineChanged);
  if (!any) {
    // m_Started is already set, so this does the whole undo: vlink settings, watchdogs and events.
    Stop();
    return STATUS_UNSUCCESSFUL;
  }
  return STATUS_SUCCESS;
}

// Called with no lock held, since the mixer's handler is outside this class's lock order. A card
// without a mixer is passed over.
void CVornAsio::SignalLines(const bool marked[ASIO_MAX_SLOTS]) {
  for (LONG s = 0; s < m_SlotCount; ++s) {
    if (!marked[s]) continue;
    if (CVornMixer* mixer = m_Entries[m_Slots[s].Entry].Adapter->GetMixer()) mixer->LineChanged(m_Slots[s].DeviceIndex);
  }
}

// ---- STOP -----------------------------------------------------------------------------------------

void CVornAsio::CloseEvents() {
  HANDLE handles[2];
  {
    CAsioSpinLock spin(&m_Lock);
    handles[0] = m_EventHandles[0];
    handles[1] = m_EventHandles[1];
    m_Events[0] = m_Events[1] = nullptr;
    m_EventHandles[0] = m_EventHandles[1] = nullptr;
  }
  for (HANDLE h : handles) {
    if (h) ZwClose(h);
  }
}

NTSTATUS CVornAsio::Stop() {
  {
    // From here on no callback acts: the devices are stopped below, outside the spin lock (it
    // comes after each card's HAL lock).
    CAsioSpinLock spin(&m_Lock);
    // A second Stop finds the flag down and succeeds without touching the devices, so callers need
    // not check the state first.
    if (!m_Started) return STATUS_SUCCESS;
    m_Started = false;
  }
  bool first = true;
  bool failed[ASIO_MAX_ADAPTERS] = {};
  bool lineChanged[ASIO_MAX_SLOTS] = {};
  ForClaimedSlots([&](LONG s, AsioDeviceSlot& slot, AsioAdapterEntry& e) {
    if (first && m_SecondLayoutMode) {
      const ULONG latency = ReadAdapterControl(e.Hal, CONTROL_DRV_PCI_LATENCY);
      const ULONG automatic = ReadAdapterControl(e.Hal, CONTROL_DRV_PCIE_PAYLOADSIZE_AUTO);
      // Picks a payload step from the measured latency and raises the card's automatic setting if
      // it is lower; it is not lowered here. A latency of 20 gives 8, so a setting of 4 becomes 8.
      // ComputeInterval reads this control at a later Start.
      const ULONG n = latency < 12 ? 4 : latency < 24 ? 8 : latency < 49 ? 16 : latency < 98 ? 32 : latency < 195 ? 64 : 128;
      if (n > automatic) e.Hal->GetMixer()->SetControl(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_DRV_PCIE_PAYLOADSIZE_AUTO, 0, n);
    }
    first = false;
    // An exception from one device is noted against its card and the loop goes on, so the
    // remaining devices are still stopped. The event is logged further down, once the locks are
    // released.
    vorn::kernel::TryExcept(
        [&] {
          if (slot.DmaDevice) {
            slot.DmaDevice->Stop();
          } else {
            slot.WaveDevice->Stop();
          }
        },
        [&](NTSTATUS) { failed[slot.Entry] = true; });
    lineChanged[s] = true;
  });
  if (FirstCardPresent() && (m_VlinkTypes[0] == 1 || m_VlinkTypes[1] == 1)) {
    CVornHalLock lock(m_Entries[0].Adapter);
    if (CHalVlink* vlink = lock.Acquired() ? m_Entries[0].Hal->GetVlink() : nullptr) {
      for (ULONG port = 0; port < 2; ++port) {
        if (m_VlinkTypes[port] != 1) continue;
        vlink->SetPositionInterval(port, 0);
        vlink->EnableInterrupt();
      }
    }
  }
  SignalLines(lineChanged);
  for (LONG i = 0; i < m_AdapterCount; ++i) {
    if (m_Entries[i].Gone) continue;
    if (failed[i]) m_Entries[i].Adapter->LogEvent(VORN_EVENT_ASIO_EXCEPTION, 0, nullptr);
    m_Entries[i].Adapter->ResumeWatchdog();
  }
  // Comes last, when the devices have been stopped and no callback can use the events.
  CloseEvents();
  return STATUS_SUCCESS;
}

// ---- OUTPUT_READY ---------------------------------------------------------------------------------

NTSTATUS CVornAsio::OutputReady(ULONG half) {
  // `half` comes from the caller and indexes PhysicalEven, which has two elements.
  if (half > 1) return STATUS_INVALID_PARAMETER;
  if (m_DmaEngineMode || m_OutputMode != 0) return STATUS_SUCCESS;
  const bool started = IsStarted(this);
  for (LONG i = 0; i < m_AdapterCount; ++i) {
    AsioAdapterEntry& e = m_Entries[i];
    if (e.Gone) continue;
    CVornHalLock lock(e.Adapter);
    if (!lock.Acquired()) continue;
    KeAcquireSpinLockAtDpcLevel(&m_Lock);
    const ULONG records = e.Hal->GetNumRecordDevices();
    for (ULONG j = 0; j < e.Hal->GetNumPlayDevices(); ++j) {
      // Play devices sit after the record devices in a card's slots, hence the offset by the
      // record count.
      AsioDeviceSlot& slot = m_Slots[GetSlotIndex(i, static_cast<LONG>(records + j))];
      if (!slot.Claimed) continue;
      CHalDmaBufferList* list = slot.WaveDevice->GetBufferList();
      // While streaming, one entry is freed for each one added, which keeps the list from growing.
      // Before the start nothing has played yet, so entries are just added.
      if (started) list->FreeEntry();
      slot.EntryCounter = (slot.EntryCounter + 1) % 16;
      list->AddEntry(slot.PhysicalEven[half], 2 * m_BufferSize, false);
    }
    KeReleaseSpinLockFromDpcLevel(&m_Lock);
  }
  return STATUS_SUCCESS;
}

// ---- The device callback and the buffer switch ----------------------------------------------------

USHORT CVornAsio::DeviceEventThunk(ULONG eventType, PVOID context, PVOID data) {
  if (eventType < HAL_EVENT_LIMIT || eventType > HAL_EVENT_DMA_GLOBAL_B || !context) return 0;
  static_cast<CVornAsio*>(context)->DeviceCallback(eventType, static_cast<LONG>(reinterpret_cast<ULONG_PTR>(data)));
  return 0;
}

// From a card's interrupt DPC, with that card's HAL lock held.
void CVornAsio::DeviceCallback(ULONG eventType, LONG slotIndex) {
  KeAcquireSpinLockAtDpcLevel(&m_Lock);
  // Start, Stop and the claim functions change these under the same lock, so an event arriving
  // around a stop or release is ignored here. The index is checked before it is used on m_Slots.
  if (!m_Started || slotIndex < 0 || slotIndex >= m_SlotCount || !m_Slots[slotIndex].Claimed) {
    KeReleaseSpinLockFromDpcLevel(&m_Lock);
    return;
  }
  AsioDeviceSlot& slot = m_Slots[slotIndex];
  AsioAdapterEntry& e = m_Entries[slot.Entry];
  const ULONG cardBit = 1u << slot.Entry;
  const ULONG b = m_BufferSize;
  if (e.Gone) {
    KeReleaseSpinLockFromDpcLevel(&m_Lock);
    return;
  }
  if (m_DmaEngineMode) {
    m_CallbackCount++;
    // At 32 samples on the first layout the two events stand for the opposite halves: event A
    // selects half 1 instead of 0.
    const bool swapped = b == 32 && !m_SecondLayoutMode;
    if (eventType == HAL_EVENT_DMA_GLOBAL_A) m_CurrentHalf = swapped ? 1 : 0;
    if (eventType == HAL_EVENT_DMA_GLOBAL_B) m_CurrentHalf = swapped ? 0 : 1;
    m_FinishedAdapters |= cardBit;
    // The first-layout engine reports once as it starts: that event finishes nothing.
    if (!m_SecondLayoutMode && m_CallbackCount == 1) m_FinishedAdapters &= ~cardBit;
  } else {
    slot.EntryCounter = (slot.EntryCounter + 1) % 16;
    const bool record = slot.DeviceIndex < static_cast<LONG>(e.Hal->GetNumRecordDevices());
    CHalDmaBufferList* list = slot.WaveDevice->GetBufferList();
    const ULONG deviceBit = 1u << slot.DeviceIndex;
    if (m_OutputMode == 0) {
      // Play completions neither refill nor count in this mode, matching the play devices left
      // unarmed by QueueStartEntries.
      if (record) {
        list->AddEntry(slot.PhysicalEven[m_CurrentHalf], 2 * b, true);
        e.DoneDevices |= deviceBit;
      }
    } else {
      ULONG half = m_CurrentHalf;
      // Continues the order queued at the start. With b = 64 the play list ended on half 1 and
      // m_CurrentHalf is 1, so half 0 goes on next. With b = 256 it ended on half 0, and half 1
      // follows unchanged.
      if (!record && PcieFamily(e.Hal) && b < 128) half = (half + 1) % 2;
      list->AddEntry(slot.PhysicalEven[half], 2 * b, true);
      e.DoneDevices |= deviceBit;
      if (!PcieFamily(e.Hal) && !m_PlayPrimed && !record) {
        m_CallbackCount++;
        // Once per start, after two play completions for each counted device, every running card
        // is taken as finished and a switch is forced. With two play devices this is the fourth
        // completion. m_PlayPrimed stops it from happening again.
        if (m_CallbackCount >= 2 * m_PlayDeviceCount) {
          m_FinishedAdapters = m_RunningAdapters;
          m_PlayPrimed = true;
        }
      }
    }
    // Compared as sets, so a device reporting twice does not stand in for another. With record
    // device 0 and play device 4 armed the mask is 0x11: the first report gives 0x01, the second
    // completes it and the mask is cleared for the next half.
    if (e.DoneDevices == e.ArmedDevices && (m_RunningAdapters & cardBit)) {
      m_FinishedAdapters |= cardBit;
      e.DoneDevices = 0;
    }
  }
  // With cards 0 and 1 running the mask is 3, so one card's bit alone waits. The test against 0
  // matters because two empty masks would also compare equal.
  if (m_RunningAdapters != 0 && m_FinishedAdapters == m_RunningAdapters) {
    m_FinishedAdapters = 0;
    BufferSwitch(m_CurrentHalf);
    // Toggled after the switch, so refills from now on go to the other half. In DMA-engine mode
    // the next A or B event sets the half anew.
    m_CurrentHalf ^= 1;
  }
  KeReleaseSpinLockFromDpcLevel(&m_Lock);
}

// Under the spin lock.
void CVornAsio::BufferSwitch(ULONG half) {
  const AsioAdapterEntry& first = m_Entries[0];
  CHalVlink* vlink = !first.Gone ? first.Hal->GetVlink() : nullptr;
  const bool vlinkPositions = vlink && (m_VlinkTypes[0] == 1 || m_VlinkTypes[1] == 1);
  // Stands in for the vlink interrupt that Start disabled, so the positions read below are
  // current.
  if (vlinkPositions) vlink->Service(true);
  PKEVENT event = m_Events[half];
  if (!event || !m_Shared) return;
  AsioSwitchInfo& info = m_Shared->Half[half];
  // Cleared first, so a position that cannot be read shows as 0 and not as the value from two
  // switches ago.
  info.SamplePosition = 0;
  info.VlinkPosition[0] = info.VlinkPosition[1] = 0;
  if (info.TimeInfoWanted) {
    CHalTimecode* reader = !first.Gone ? first.Hal->GetTimecodeIn() : nullptr;
    ULONG code = 0;
    if (reader && reader->IsLocked() && m_SampleRate > 0 && reader->GetFrameRate(&code) == HAL_SUCCESS) {
      static const ULONGLONG kRate100[4] = {2400, 2500, 2997, 3000};
      const ULONGLONG r100 = kRate100[code & 3];
      const HalTimecodePosition p = HalTimecodePosition::FromWord(reader->GetPosition());
      // Time in hundredths of a frame, which keeps 29.97 in whole numbers. At 25 frames, 10
      // seconds and 5 frames give 10 * 2500 + 500 = 25500; times 48000 over 2500 that is sample
      // 489600, or 10.2 seconds.
      const ULONGLONG t = ULONGLONG(p.hours) * 3600 * r100 + ULONGLONG(p.minutes) * 60 * r100 +
                          ULONGLONG(p.seconds) * r100 + ULONGLONG(p.frames) * 100;
      const ULONGLONG position = t * static_cast<ULONGLONG>(m_SampleRate) / r100;
      // The whole difference: a long run drifts past what 32 bits hold.
      const LONGLONG d = static_cast<LONGLONG>(m_TimecodePosition - position) / (2 * static_cast<LONGLONG>(m_SampleRate));
      // The running count is kept while it is within two seconds of the timecode (96000 samples at
      // 48000), so jitter in the reader does not reach the opener. A larger jump, or a count of 0,
      // takes the timecode's own position.
      if (d != 0 || m_TimecodePosition == 0) m_TimecodePosition = position;
      info.SamplePosition = m_TimecodePosition;
      // Advanced after it is reported, so the next switch starts from one buffer later.
      m_TimecodePosition += m_BufferSize;
    } else {
      // Without a locked timecode the count restarts, so the next lock takes its position afresh.
      m_TimecodePosition = 0;
    }
    for (ULONG port = 0; port < 2 && vlink; ++port) {
      if (m_VlinkTypes[port] != 1) continue;
      ULONG position = 0;
      vlink->GetPosition(port, &position);
      info.VlinkPosition[port] = position;
    }
  }
  m_Switches++;
  // Set last, after the record is complete, because the opener may read it as soon as the event
  // wakes it.
  KeSetEvent(event, IO_SOUND_INCREMENT, FALSE);
}
