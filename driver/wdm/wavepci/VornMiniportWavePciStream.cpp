// CMiniportWavePciStream: one open render or capture stream on the WavePci port (see VornWavePci.h).
#include <vorn_ids.h>

#include <cstring>
#include <new>

#include "HalCardMixer.h"
#include "HalWaveDevice.h"
#include "VornMixer.h"
#include "VornWavePci.h"

namespace {

constexpr ULONG kQueueTag = 0x51776D71;  // 'qmwQ'

PVOID TagOf(ULONG tag) { return reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(tag)); }
ULONG TagFrom(PVOID tag) { return static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(tag)); }

}  // namespace

CMiniportWavePciStream::CMiniportWavePciStream(PUNKNOWN outer) : CUnknown(outer) {}

NTSTATUS CMiniportWavePciStream::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (iid == IID_IUnknown || iid == IID_IMiniportWavePciStream) {
    *object = PVOID(static_cast<IMiniportWavePciStream*>(this));
  } else if (iid == IID_IDrmAudioStream) {
    *object = PVOID(static_cast<IDrmAudioStream*>(this));
  } else {
    *object = nullptr;
    return STATUS_INVALID_PARAMETER;
  }
  static_cast<PUNKNOWN>(*object)->AddRef();
  return STATUS_SUCCESS;
}

NTSTATUS CMiniportWavePciStream::Init(CMiniportWavePci* miniport, CHalWaveDevice* waveDevice,
                                      PPORTWAVEPCISTREAM portStream, ULONG slot, bool capture, PKSDATAFORMAT format) {
  m_Signature = VORN_SIGNATURE_WAVEPCI_STREAM;
  m_Miniport = miniport;
  m_Miniport->AddRef();
  m_Adapter = miniport->GetAdapter();
  m_CardMixer = m_Adapter->GetHalAdapter()->GetMixer();
  m_WaveDevice = waveDevice;
  KeInitializeSpinLock(&m_Lock);
  {
    CVornHalLock lock(m_Adapter);
    if (!lock.Acquired()) return lock.Status();
    m_BufferList = m_WaveDevice->GetBufferList();
    m_WaveDevice->RegisterCallback(WavePciDeviceCallback, this, nullptr);
  }
  m_NextTag = 0;
  m_StartPending = false;
  m_PortStream = portStream;
  if (m_PortStream) m_PortStream->AddRef();
  m_Slot = slot;
  m_Capture = capture;
  if (slot < 3) m_Miniport->m_Streams[slot] = this;
  m_Format = format;
  const WAVEFORMATEX* wave = VornWaveFormatOf(format);
  m_SampleRate = wave->nSamplesPerSec;
  m_FrameSize = static_cast<ULONG>(wave->nChannels) * wave->wBitsPerSample / 8;
  m_Queue = static_cast<VornWavePciQueue*>(ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(VornWavePciQueue), kQueueTag));
  if (!m_Queue) return STATUS_INSUFFICIENT_RESOURCES;
  new (m_Queue) VornWavePciQueue();
  {
    Deferred deferred;
    CVornStreamLocks locks(m_Adapter, &m_Lock);
    if (locks.Acquired()) StopTransfer(&deferred);
  }
  m_BytesQueued = 0;
  m_BytesReleased = 0;
  m_Overrun = false;
  NTSTATUS status = SetFormat(format);
  if (!NT_SUCCESS(status)) return status;
  m_PowerState = PowerDeviceD0;
  PVOID p = nullptr;
  if (m_PortStream && NT_SUCCESS(m_PortStream->QueryInterface(IID_IPreFetchOffset, &p)) && p) {
    const ULONG frames = m_SampleRate > 100000 ? 1024 : m_SampleRate > 50000 ? 512 : 256;
    static_cast<PPREFETCHOFFSET>(p)->SetPreFetchOffset(frames * m_FrameSize);
    static_cast<PPREFETCHOFFSET>(p)->Release();
  }
  return STATUS_SUCCESS;
}

// The last release: off the miniport's slot; the transfer stopped, the callback removed and the
// device released under the HAL lock, so that no interrupt DPC is inside the stream when it goes.
// Mappings still queued are the port's to revoke (it does so before it lets go of the stream).
CMiniportWavePciStream::~CMiniportWavePciStream() {
  if (m_Miniport && m_Slot < 3 && m_Miniport->m_Streams[m_Slot] == this) m_Miniport->m_Streams[m_Slot] = nullptr;
  Deferred deferred;
  if (m_Adapter && m_WaveDevice) {
    CVornHalLock lock(m_Adapter);
    if (lock.Acquired()) {
      KeAcquireSpinLockAtDpcLevel(&m_Lock);
      StopTransfer(&deferred);
      KeReleaseSpinLockFromDpcLevel(&m_Lock);
      m_WaveDevice->RegisterCallback(nullptr, nullptr, nullptr);
      m_WaveDevice->Close();
    } else {
      m_Running = 0;
    }
  }
  Finish(deferred);
  m_WaveDevice = nullptr;
  m_BufferList = nullptr;
  if (m_Queue) ExFreePoolWithTag(m_Queue, kQueueTag);
  m_Queue = nullptr;
  if (m_PortStream) m_PortStream->Release();
  m_PortStream = nullptr;
  m_Signature = 0;
  if (m_Miniport) m_Miniport->Release();
  m_Miniport = nullptr;
}

NTSTATUS CMiniportWavePciStream::SetFormat(PKSDATAFORMAT format) {
  if (m_Signature != VORN_SIGNATURE_WAVEPCI_STREAM || m_Running) return STATUS_UNSUCCESSFUL;
  NTSTATUS status = m_Miniport->ValidateFormat(format);
  if (!NT_SUCCESS(status)) return STATUS_UNSUCCESSFUL;
  status = VornSetHalFormat(m_Adapter, m_WaveDevice, format);
  if (!NT_SUCCESS(status)) return status == STATUS_POWER_STATE_INVALID ? status : STATUS_UNSUCCESSFUL;
  m_Format = format;
  m_SampleRate = VornWaveFormatOf(format)->nSamplesPerSec;
  return STATUS_SUCCESS;
}

ULONG CMiniportWavePciStream::GetBufferSizeSetting() {
  return VornBufferSizeSetting(m_Adapter, m_CardMixer, m_SampleRate);
}

void CMiniportWavePciStream::Finish(const Deferred& deferred) {
  if (!deferred.lineChanged || !m_Adapter || !m_WaveDevice) return;
  if (CVornMixer* mixer = m_Adapter->GetMixer()) mixer->LineChanged(m_WaveDevice->GetDeviceNumber());
}

// ---- Mappings ---------------------------------------------------------------------------------

// The entry the card works on: its list's current entry while the transfer runs, else -1 (the
// head).
LONG CMiniportWavePciStream::CurrentEntry() {
  if (!m_WaveDevice->IsTransferActive()) return -1;
  const ULONG c = m_BufferList->GetCurrentEntry();
  return c == HAL_NO_CURRENT_ENTRY ? -1 : static_cast<LONG>(c % VORN_WAVEPCI_QUEUE_ENTRIES);
}

NTSTATUS CMiniportWavePciStream::ReleaseMappings(bool halHeld) {
  if (!m_WaveDevice) return STATUS_UNSUCCESSFUL;
  VornWavePciQueue& q = *m_Queue;
  KIRQL irql = KeAcquireSpinLockRaiseToDpc(&m_Lock);
  const bool active = halHeld && m_WaveDevice->IsTransferActive();
  const LONG current = active ? CurrentEntry() : -1;
  const ULONG c = current < 0 ? q.Head : static_cast<ULONG>(current);
  while (q.Count != 0 && q.Head != c) {
    const VornWavePciMapping& e = q.Entries[q.Head];
    const ULONG tag = e.Tag;
    m_BytesReleased += e.ByteCount;
    q.Count--;
    q.Head = (q.Head + 1) % VORN_WAVEPCI_QUEUE_ENTRIES;
    if (active) m_BufferList->FreeEntry();
    KeReleaseSpinLock(&m_Lock, irql);
    m_PortStream->ReleaseMapping(TagOf(tag));
    irql = KeAcquireSpinLockRaiseToDpc(&m_Lock);
  }
  m_Overrun = false;
  KeReleaseSpinLock(&m_Lock, irql);
  return STATUS_SUCCESS;
}

// One refill at a time: a refill asked for while another runs makes that one go round again, so
// no two take the same tag or queue slot and none is lost.
NTSTATUS CMiniportWavePciStream::GetMappings(bool halHeld, Deferred* deferred) {
  VornWavePciQueue& q = *m_Queue;
  NTSTATUS status = STATUS_SUCCESS;
  KIRQL irql = KeAcquireSpinLockRaiseToDpc(&m_Lock);
  if (m_Refilling) {
    m_RefillAgain = true;
    KeReleaseSpinLock(&m_Lock, irql);
    return STATUS_SUCCESS;
  }
  m_Refilling = true;
  do {
    m_RefillAgain = false;
    while (q.Count < VORN_WAVEPCI_QUEUE_MAX) {
      const ULONG tag = m_NextTag;
      PHYSICAL_ADDRESS physical = {};
      PVOID address = nullptr;
      ULONG bytes = 0, flags = 0;
      KeReleaseSpinLock(&m_Lock, irql);
      status = m_PortStream->GetMapping(TagOf(tag), &physical, &address, &bytes, &flags);
      irql = KeAcquireSpinLockRaiseToDpc(&m_Lock);
      if (!NT_SUCCESS(status)) break;
      if (m_FrameSize == 0) {
        const WAVEFORMATEX* wave = VornWaveFormatOf(m_Format);
        m_FrameSize = static_cast<ULONG>(wave->nChannels) * wave->wBitsPerSample / 8;
      }
      VornWavePciMapping& e = q.Entries[q.Tail];
      e.Tag = tag;
      e.PhysicalAddress = static_cast<ULONGLONG>(physical.QuadPart);
      e.ByteCount = bytes;
      e.FrameOffset = m_FrameSize ? static_cast<ULONG>(m_BytesQueued % m_FrameSize) : 0;
      q.Tail = (q.Tail + 1) % VORN_WAVEPCI_QUEUE_ENTRIES;
      q.Count++;
      m_NextTag++;
      m_BytesQueued += bytes;
      if (m_Running && halHeld) m_BufferList->AddEntry(e.PhysicalAddress, bytes / 4, true);
    }
  } while (m_RefillAgain);
  m_Refilling = false;
  // A start that found the queue empty runs now, under the locks like every other start.
  if (q.Count != 0 && m_StartPending && !m_Running && halHeld) {
    m_StartPending = false;
    StartTransfer(deferred);
  }
  KeReleaseSpinLock(&m_Lock, irql);
  return status;
}

NTSTATUS CMiniportWavePciStream::ServiceWith(bool halHeld) {
  Deferred deferred;
  ReleaseMappings(halHeld);
  NTSTATUS status = GetMappings(halHeld, &deferred);
  if (deferred.lineChanged) {
    // The mixer's signal takes locks of its own: not from inside the HAL lock. A start from a
    // refill is told to the mixer from the next call that holds no lock.
    m_LineChangePending = true;
  }
  return status;
}

NTSTATUS CMiniportWavePciStream::Service() {
  NTSTATUS status;
  {
    CVornHalLock lock(m_Adapter);
    status = ServiceWith(lock.Acquired());
  }
  if (m_LineChangePending) {
    m_LineChangePending = false;
    Deferred deferred;
    deferred.lineChanged = true;
    Finish(deferred);
  }
  return status;
}

USHORT CMiniportWavePciStream::WavePciDeviceCallback(ULONG event, PVOID context, PVOID) {
  switch (event) {
    case HAL_EVENT_LIMIT:
    case HAL_EVENT_LIST_EMPTY:
    case HAL_EVENT_OVERRUN: {
      if (!context) return 10;
      auto* stream = static_cast<CMiniportWavePciStream*>(context);
      stream->m_Overrun = event == HAL_EVENT_OVERRUN;
      stream->ServiceWith(true);
      return 0;
    }
    default:
      return 0;
  }
}

// ---- Start and stop ---------------------------------------------------------------------------

NTSTATUS CMiniportWavePciStream::StartTransfer(Deferred* deferred) {
  if (m_Signature != VORN_SIGNATURE_WAVEPCI_STREAM) return STATUS_UNSUCCESSFUL;
  if (m_Running) return STATUS_SUCCESS;
  CHalWaveDevice* w = m_WaveDevice;
  // The stream gives entries back itself.
  w->SetFreeOnDone(false);
  w->SetOptionC(!m_Capture);
  w->SetOptionA(true);
  m_BufferSizeSetting = VornBufferSizeSetting(m_Adapter, m_CardMixer, m_SampleRate, true);
  w->SetBufferSize(2 * m_BufferSizeSetting);
  VornWavePciQueue& q = *m_Queue;
  // Queue index k is the list's descriptor slot k: the list, reset by the last stop, fills from 0.
  q.RenumberFromZero();
  m_StartPending = q.Count == 0;
  if (m_StartPending) return STATUS_SUCCESS;
  for (ULONG i = 0; i < q.Count; ++i) {
    VornWavePciMapping& e = q.Entries[i];
    // The card starts on a frame boundary: the first mapping loses the bytes before the next one.
    if (i == 0 && e.FrameOffset != 0) {
      const ULONG gap = m_FrameSize - e.FrameOffset;
      if (gap < e.ByteCount) {
        e.PhysicalAddress += gap;
        e.ByteCount -= gap;
        e.FrameOffset = 0;
      }
    }
    m_BufferList->AddEntry(e.PhysicalAddress, e.ByteCount / 4, true);
  }
  if (w->Start() != HAL_SUCCESS) return STATUS_UNSUCCESSFUL;
  m_Running = 1;
  deferred->lineChanged = true;
  return STATUS_SUCCESS;
}

void CMiniportWavePciStream::StopTransfer(Deferred* deferred) {
  if (!m_Running) return;
  m_WaveDevice->Stop();
  m_Running = 0;
  deferred->lineChanged = true;
}

NTSTATUS CMiniportWavePciStream::SetState(KSSTATE state) {
  if (m_Signature != VORN_SIGNATURE_WAVEPCI_STREAM) return STATUS_UNSUCCESSFUL;
  Deferred deferred;
  NTSTATUS status = STATUS_SUCCESS;
  {
    CVornHalLock hal(m_Adapter);
    const bool halHeld = hal.Acquired();
    switch (state) {
      case KSSTATE_STOP:
      case KSSTATE_PAUSE: {
        if (halHeld) {
          KeAcquireSpinLockAtDpcLevel(&m_Lock);
          if (m_Running) {
            StopTransfer(&deferred);
          } else if (state == KSSTATE_STOP) {
            m_WaveDevice->DisarmSyncStart();
          } else {
            m_WaveDevice->ArmSyncStart();
          }
          // Stopped or paused, a stream waits for no mapping to start it.
          m_StartPending = false;
          KeReleaseSpinLockFromDpcLevel(&m_Lock);
        }
        ReleaseMappings(halHeld);
        if (state == KSSTATE_STOP) {
          KIRQL irql = KeAcquireSpinLockRaiseToDpc(&m_Lock);
          m_BytesReleased = 0;
          m_BytesQueued = 0;
          KeReleaseSpinLock(&m_Lock, irql);
        }
        break;
      }
      case KSSTATE_RUN:
        if (!m_Running) {
          if (!halHeld) return hal.Status();
          ReleaseMappings(true);
          GetMappings(true, &deferred);
          KeAcquireSpinLockAtDpcLevel(&m_Lock);
          status = StartTransfer(&deferred);
          KeReleaseSpinLockFromDpcLevel(&m_Lock);
        }
        break;
      default:
        break;
    }
  }
  Finish(deferred);
  return status;
}

NTSTATUS CMiniportWavePciStream::GetPosition(PULONGLONG position) {
  KIRQL irql = KeAcquireSpinLockRaiseToDpc(&m_Lock);
  *position = m_BytesReleased;
  KeReleaseSpinLock(&m_Lock, irql);
  return STATUS_SUCCESS;
}

NTSTATUS CMiniportWavePciStream::NormalizePhysicalPosition(PLONGLONG position) {
  if (m_FrameSize == 0) {
    const WAVEFORMATEX* wave = VornWaveFormatOf(m_Format);
    m_FrameSize = static_cast<ULONG>(wave->nChannels) * wave->wBitsPerSample / 8;
  }
  if (m_FrameSize == 0 || m_SampleRate == 0) return STATUS_UNSUCCESSFUL;
  const ULONG perFrame = 10000000u / m_FrameSize;
  *position = static_cast<LONGLONG>(perFrame) * *position / static_cast<LONGLONG>(m_SampleRate);
  return STATUS_SUCCESS;
}

NTSTATUS CMiniportWavePciStream::GetAllocatorFraming(PKSALLOCATOR_FRAMING framing) {
  framing->OptionsFlags = KSALLOCATOR_REQUIREMENTF_PREFERENCES_ONLY | KSALLOCATOR_REQUIREMENTF_FRAME_INTEGRITY |
                          KSALLOCATOR_REQUIREMENTF_SYSTEM_MEMORY;
  framing->PoolType = NonPagedPoolNx;
  framing->Frames = 2;
  framing->FrameSize = GetBufferSizeSetting() * m_FrameSize;
  framing->FileAlignment = FILE_LONG_ALIGNMENT;
  return STATUS_SUCCESS;
}

// The port takes back mappings first .. last (a cancelled request). The card stops, the queue is
// renumbered from where it was, the range goes, and a stream that ran runs on with what is left
// (or starts again with the next mapping when nothing is left).
NTSTATUS CMiniportWavePciStream::RevokeMappings(PVOID firstTag, PVOID lastTag, PULONG revoked) {
  *revoked = 0;
  Deferred deferred;
  NTSTATUS status = STATUS_SUCCESS;
  {
    CVornHalLock hal(m_Adapter);
    const bool halHeld = hal.Acquired();
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&m_Lock);
    VornWavePciQueue& q = *m_Queue;
    const bool wasRunning = m_Running != 0;
    const LONG current = halHeld ? CurrentEntry() : -1;
    if (halHeld) StopTransfer(&deferred);
    if (q.Count == 0) {
      q.Clear();
    } else {
      q.RenumberOnStop(current);
      ULONG removed = 0;
      if (!q.RemoveRange(TagFrom(firstTag), TagFrom(lastTag), &removed)) {
        status = STATUS_UNSUCCESSFUL;
      } else {
        *revoked = removed;
      }
    }
    if (wasRunning && halHeld) {
      if (q.Count != 0) {
        StartTransfer(&deferred);
      } else {
        m_StartPending = true;
      }
    }
    KeReleaseSpinLock(&m_Lock, irql);
  }
  Finish(deferred);
  return status;
}

// ---- Power ------------------------------------------------------------------------------------

// After the card was closed and opened again: the device claimed, its callback and format set.
void CMiniportWavePciStream::ReclaimDevice() {
  m_WaveDevice->Open();
  m_WaveDevice->RegisterCallback(WavePciDeviceCallback, this, nullptr);
  const WAVEFORMATEX* w = VornWaveFormatOf(m_Format);
  m_WaveDevice->SetFormat(w->wFormatTag, w->nChannels, static_cast<LONG>(w->nSamplesPerSec), w->wBitsPerSample,
                          w->nBlockAlign);
}

void CMiniportWavePciStream::PowerChange(ULONG state) {
  Deferred deferred;
  if (state == PowerDeviceD0 && (m_PowerState == PowerDeviceD2 || m_PowerState == PowerDeviceD3)) {
    CVornStreamLocks locks(m_Adapter, &m_Lock);
    if (locks.Acquired()) {
      ReclaimDevice();
      // Only a stream that ran when the card went down runs again.
      if (m_RunningAtPowerDown) {
        if (m_Queue->Count != 0) {
          StartTransfer(&deferred);
        } else {
          m_StartPending = true;
        }
      }
      m_RunningAtPowerDown = false;
    }
  } else if (state == PowerDeviceD2 || state == PowerDeviceD3) {
    CVornStreamLocks locks(m_Adapter, &m_Lock);
    if (locks.Acquired()) {
      m_RunningAtPowerDown = m_Running != 0;
      const LONG current = CurrentEntry();
      StopTransfer(&deferred);
      m_Queue->RenumberOnStop(current);
    }
  }
  m_PowerState = state;
  Finish(deferred);
}
