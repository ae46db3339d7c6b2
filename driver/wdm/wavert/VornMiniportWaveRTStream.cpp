// CMiniportWaveRTStream: one open render or capture stream of a wave filter (see VornWaveRT.h).
#include <vorn_ids.h>

#include <cstring>

#include "HalCardMixer.h"
#include "HalSampleClock.h"
#include "HalWaveDevice.h"
#include "HalWaveDmaDevice.h"
#include "VornMixer.h"
#include "VornWaveRT.h"

namespace {

// Buffer sizes in dwords: the ladders of the two kinds of buffer.
const ULONG kLadder[] = {64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768, 65536, 131072, 262144};
// Each rung is three times a power of two, so six-channel frames divide it: 1536 dwords are 6144
// bytes, or 512 frames of 12 bytes. On the other ladder 4096 bytes leave a remainder with such a
// frame, and the DMA path of the allocation would refuse the size.
const ULONG kSixChannelLadder[] = {1536, 3072, 6144, 12288, 24576, 49152};

// Gives the smallest rung that holds the request, or the last rung when none does, so the result
// can be smaller than what was asked for: 1000 dwords give 1024, but 300000 give 262144 on the
// long ladder.
template <size_t N>
ULONG Climb(const ULONG (&ladder)[N], ULONG dwords) {
  for (size_t i = 0; i + 1 < N; ++i) {
    if (ladder[i] >= dwords) return ladder[i];
  }
  return ladder[N - 1];
}

}  // namespace

CMiniportWaveRTStream::CMiniportWaveRTStream(PUNKNOWN outer) : CUnknown(outer) {}

// The casts matter: the class has several interface bases, and each caller needs the pointer to
// the base it asked for. An unknown id yields a null object and takes no reference.
NTSTATUS CMiniportWaveRTStream::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (iid == IID_IUnknown || iid == IID_IMiniportWaveRTStream || iid == IID_IMiniportWaveRTStreamNotification) {
    *object = PVOID(static_cast<IMiniportWaveRTStreamNotification*>(this));
  } else if (iid == IID_IDrmAudioStream) {
    *object = PVOID(static_cast<IDrmAudioStream*>(this));
  } else {
    *object = nullptr;
    return STATUS_INVALID_PARAMETER;
  }
  static_cast<PUNKNOWN>(*object)->AddRef();
  return STATUS_SUCCESS;
}

// The DMA device wins when both are set. The pointers are cleared late in the destructor, so code
// that may run there must allow for null.
CHalWaveDeviceCommon* CMiniportWaveRTStream::GetHalDevice() const {
  if (m_DmaDevice) return m_DmaDevice;
  return m_WaveDevice;
}

const WAVEFORMATEX* CMiniportWaveRTStream::Wave() const { return VornWaveFormatOf(m_Format); }

NTSTATUS CMiniportWaveRTStream::Init(CMiniportWaveRT* miniport, CHalWaveDevice* waveDevice,
                                     CHalWaveDmaDevice* dmaDevice, PPORTWAVERTSTREAM portStream, ULONG slot,
                                     bool capture, PKSDATAFORMAT format) {
  // Set first because SetFormat, called at the end, refuses a stream without it.
  m_Signature = VORN_SIGNATURE_WAVERT_STREAM;
  m_WaveDevice = waveDevice;
  m_DmaDevice = dmaDevice;
  m_Adapter = miniport->GetAdapter();
  m_HalAdapter = m_Adapter->GetHalAdapter();
  m_CardMixer = m_HalAdapter->GetMixer();
  // This flag picks one of two ways of working throughout the class. With the engine, the device
  // runs over one whole buffer by itself; without it, the buffer is cut into segments that Service
  // has to queue again as they finish.
  m_DmaEngine = m_HalAdapter->HasDmaEngine();
  m_SecondLayout = m_HalAdapter->HasDmaEngine2();
  m_OwnBuffer = nullptr;
  m_BufferAddress = 0;
  m_BufferSize = 0;
  m_Miniport = miniport;
  // This reference also keeps the adapter pointer usable, so the destructor gives it back last.
  m_Miniport->AddRef();
  KeInitializeSpinLock(&m_Lock);
  {
    CVornHalLock lock(m_Adapter);
    if (!lock.Acquired()) return lock.Status();
    if (m_DmaEngine) {
      // From here the device holds a bare pointer to this stream. The destructor has to remove it
      // before the object goes.
      m_DmaDevice->RegisterCallback(WaveRTDeviceCallback, this, nullptr);
    } else {
      m_BufferList = m_WaveDevice->GetBufferList();
      m_WaveDevice->RegisterCallback(WaveRTDeviceCallback, this, nullptr);
    }
  }
  std::memset(m_Segments, 0, sizeof m_Segments);
  m_NextSegment = 0;
  m_SegmentCount = 0;
  m_PortStream = portStream;
  if (m_PortStream) m_PortStream->AddRef();
  m_Slot = slot;
  m_Capture = capture;
  // The slot holds no reference. Streams with a slot of 3 or more are not entered, and the
  // destructor makes the same test.
  if (slot < 3) m_Miniport->m_Streams[slot] = this;
  m_Format = format;
  m_SampleRate = Wave()->nSamplesPerSec;
  // Bytes for one sample on all channels: 6 channels of 16 bits give 12.
  m_FrameSize = static_cast<ULONG>(Wave()->nChannels) * Wave()->wBitsPerSample / 8;
  m_SegmentSize = 0;
  m_BytesDone = 0;
  m_NotificationCount = 0;
  m_NotificationEvent = nullptr;
  m_PowerState = PowerDeviceD0;
  {
    Deferred deferred;
    CVornStreamLocks locks(m_Adapter, &m_Lock);
    if (locks.Acquired()) StopTransfer(&deferred);
  }
  return SetFormat(format);
}

// The last release: off the miniport's slot, the transfer stopped, the callback removed and the
// device released, all under the HAL lock, so that no interrupt DPC is inside the stream when it
// goes. The buffer was freed by the port before.
CMiniportWaveRTStream::~CMiniportWaveRTStream() {
  // The comparison keeps a newer stream that has taken over the slot from being wiped out.
  if (m_Miniport && m_Slot < 3 && m_Miniport->m_Streams[m_Slot] == this) m_Miniport->m_Streams[m_Slot] = nullptr;
  Deferred deferred;
  CHalDevice* device = GetHalDevice();
  if (m_Adapter && device) {
    CVornHalLock lock(m_Adapter);
    // With the HAL closed (power, teardown) no DPC runs, and the re-open clears the claim.
    if (lock.Acquired()) {
      // This form of the call does not raise the IRQL, so it depends on the HAL lock taken before
      // it. HAL lock first, then m_Lock, is also the order Service runs in; reversing it here
      // could deadlock.
      KeAcquireSpinLockAtDpcLevel(&m_Lock);
      StopTransfer(&deferred);
      m_NotificationEvent = nullptr;
      KeReleaseSpinLockFromDpcLevel(&m_Lock);
      device->RegisterCallback(nullptr, nullptr, nullptr);
      device->Close();
    } else if (m_Running) {
      // The hardware cannot be reached, so only the bookkeeping is undone. The start suspended the
      // watchdog, and that still has to be balanced.
      m_Running = 0;
      deferred.resumeWatchdog = true;
    }
  }
  // Runs after both locks are dropped, but before the device pointers are cleared and the miniport
  // released, since it uses the device number and the adapter.
  Finish(deferred);
  m_WaveDevice = nullptr;
  m_DmaDevice = nullptr;
  m_BufferList = nullptr;
  if (m_PortStream) m_PortStream->Release();
  m_PortStream = nullptr;
  m_Signature = 0;
  // Last: the adapter pointer came with the miniport.
  if (m_Miniport) m_Miniport->Release();
  m_Miniport = nullptr;
}

NTSTATUS CMiniportWaveRTStream::SetHalFormat(PKSDATAFORMAT format) {
  return VornSetHalFormat(m_Adapter, GetHalDevice(), format);
}

NTSTATUS CMiniportWaveRTStream::SetFormat(PKSDATAFORMAT format) {
  // A running transfer keeps its format, so the stream must be stopped or paused before a change.
  if (m_Signature != VORN_SIGNATURE_WAVERT_STREAM || m_Running) return STATUS_UNSUCCESSFUL;
  NTSTATUS status = m_Miniport->ValidateFormat(format);
  if (!NT_SUCCESS(status)) return status;
  status = SetHalFormat(format);
  // Only the power failure keeps its own code, so that a caller can tell it from a format the
  // hardware refused.
  if (!NT_SUCCESS(status)) return status == STATUS_POWER_STATE_INVALID ? status : STATUS_UNSUCCESSFUL;
  m_Format = format;
  m_SampleRate = Wave()->nSamplesPerSec;
  return STATUS_SUCCESS;
}

// ---- Start and stop ---------------------------------------------------------------------------

void CMiniportWaveRTStream::Finish(const Deferred& deferred) {
  // Does the work that StartTransfer and StopTransfer only noted down while the locks were held.
  // Callers let their lock objects go out of scope first, so the watchdog and mixer calls run
  // without them.
  if (deferred.resumeWatchdog && m_Adapter) m_Adapter->ResumeWatchdog();
  if (deferred.lineChanged && m_Adapter) {
    CHalDevice* device = GetHalDevice();
    if (CVornMixer* mixer = m_Adapter->GetMixer()) {
      if (device) mixer->LineChanged(device->GetDeviceNumber());
    }
  }
}

ULONG CMiniportWaveRTStream::GetBufferSizeSetting() {
  const bool ours = m_Signature == VORN_SIGNATURE_WAVERT_STREAM;
  return VornBufferSizeSetting(ours ? m_Adapter : nullptr, ours ? m_CardMixer : nullptr, m_SampleRate);
}

// The caller holds the HAL lock and m_Lock. A second start does nothing and succeeds. Once the
// watchdog is suspended, each failing exit must request its resumption; after a success it stays
// suspended until StopTransfer.
NTSTATUS CMiniportWaveRTStream::StartTransfer(Deferred* deferred) {
  if (m_Signature != VORN_SIGNATURE_WAVERT_STREAM) return STATUS_UNSUCCESSFUL;
  if (m_Running) return STATUS_SUCCESS;
  if (m_Adapter) m_Adapter->SuspendWatchdog();
  HalStatus started;
  if (m_DmaEngine) {
    CHalWaveDmaDevice* d = m_DmaDevice;
    d->SetDmaMode(2);
    if (m_SecondLayout) {
      ULONG code = VornReadAdapterControl(m_CardMixer, LINE_ADAPTER, CONTROL_DRV_PCIE_PAYLOADSIZE);
      // With no value set in the control, the rate decides: 44100 gives 8, 96000 gives 16 and
      // 192000 gives 32.
      if (code == 0) code = m_SampleRate < 50000 ? 8 : m_SampleRate < 100000 ? 16 : 32;
      // The code is never left below the frame size, up to the cap of 64: a 12-byte frame at 44100
      // turns 8 into 16.
      if (code < m_FrameSize) code = m_FrameSize <= 8 ? 8 : m_FrameSize <= 16 ? 16 : m_FrameSize <= 32 ? 32 : 64;
      d->SetPayloadSize(static_cast<UCHAR>(code));
      d->SetInterruptInterval(static_cast<UCHAR>(code));
    } else {
      // The other layout goes by frame size alone: 8 bytes give 32, 12 give 64 and 24 give 96.
      d->SetPayloadSize(m_FrameSize <= 8 ? 32 : m_FrameSize <= 16 ? 64 : 96);
    }
    if (m_NotificationCount == 0) d->SetDmaFlags(0);
    if (m_NotificationCount == 1) d->SetDmaFlags(1);
    if (m_NotificationCount == 2) d->SetDmaFlags(3);
    if (m_BufferSize == 0) {
      deferred->resumeWatchdog = m_Adapter != nullptr;
      return STATUS_UNSUCCESSFUL;
    }
    // The allocation hands these to the device too, but skips that when the HAL cannot be locked,
    // so each start sets them again. The size goes over in dwords.
    d->SetHostAddresses(m_BufferAddress, 0);
    d->SetDmaBufferSize(m_BufferSize / 4);
    started = d->Start();
  } else {
    // No buffer, no segments to queue: nothing for the card to fetch.
    if (m_SegmentCount == 0 || m_BufferSize == 0) {
      deferred->resumeWatchdog = m_Adapter != nullptr;
      return STATUS_UNSUCCESSFUL;
    }
    CHalWaveDevice* w = m_WaveDevice;
    // The stream retires finished entries itself.
    w->SetFreeOnDone(false);
    w->SetOptionC(true);
    w->SetOptionA(true);
    w->SetBufferSize(2 * VornBufferSizeSetting(m_Adapter, m_CardMixer, m_SampleRate, true));
    // Queues the whole ring from the place the stream had reached, so a resume from segment 3
    // queues 3, 4 and on round to 2. After the full turn m_NextSegment is back at its first value
    // and names the oldest queued segment, which Service relies on.
    for (ULONG i = 0; i < m_SegmentCount; ++i) {
      const Segment& s = m_Segments[m_NextSegment];
      m_BufferList->AddEntry(s.address, s.length / 4, true);
      m_NextSegment = (m_NextSegment + 1) % VORN_WAVERT_SEGMENTS;
    }
    started = w->Start();
  }
  if (started != HAL_SUCCESS) {
    deferred->resumeWatchdog = m_Adapter != nullptr;
    return STATUS_UNSUCCESSFUL;
  }
  // Set only after the device has started. An interrupt arriving in between waits in Service for
  // m_Lock and then finds the flag set.
  m_Running = 1;
  deferred->lineChanged = true;
  return STATUS_SUCCESS;
}

// The caller holds both locks. The byte count and m_NextSegment are left alone, which is what lets
// a pause resume in place; SetState resets them itself for a stop.
void CMiniportWaveRTStream::StopTransfer(Deferred* deferred) {
  if (!m_Running) return;
  if (m_DmaEngine) {
    m_DmaDevice->Stop();
  } else {
    m_WaveDevice->Stop();
  }
  m_Running = 0;
  if (m_Adapter) {
    deferred->resumeWatchdog = true;
    deferred->lineChanged = true;
  }
}

NTSTATUS CMiniportWaveRTStream::SetState(KSSTATE state) {
  if (m_Signature != VORN_SIGNATURE_WAVERT_STREAM) return STATUS_UNSUCCESSFUL;
  Deferred deferred;
  NTSTATUS status = STATUS_SUCCESS;
  switch (state) {
    case KSSTATE_STOP:
    case KSSTATE_PAUSE:
      // A pause of an idle stream is a step on the way up to RUN and goes to the other branch,
      // which arms the sync start. A stop comes in here even when idle, to reset the place.
      if (m_Running || state == KSSTATE_STOP) {
        // The hardware has no pause: a paused stream keeps its place. A stop starts it again at
        // the buffer's beginning, also when it arrives after a pause (the port steps RUN, PAUSE,
        // ACQUIRE, STOP), when the stream no longer runs.
        CVornStreamLocks locks(m_Adapter, &m_Lock);
        if (!locks.Acquired()) {
          // A stream marked as running cannot be stopped without the hardware, so the caller gets
          // the lock's status. For an idle one, resetting the counters is enough and the stop
          // succeeds.
          if (m_Running) return locks.Status();
          m_BytesDone = 0;
          m_NextSegment = 0;
          break;
        }
        // Read before StopTransfer clears the flag.
        const bool wasRunning = m_Running != 0;
        StopTransfer(&deferred);
        if (state == KSSTATE_STOP) {
          m_BytesDone = 0;
          m_NextSegment = 0;
          // An idle stream may have been armed by an earlier pause and never run, so the arming is
          // taken back.
          if (!wasRunning) GetHalDevice()->DisarmSyncStart();
        }
      } else {
        // With the HAL closed nothing is armed: the re-open starts the card without a sync group.
        CVornHalLock lock(m_Adapter);
        if (!lock.Acquired()) break;
        GetHalDevice()->ArmSyncStart();
      }
      break;
    case KSSTATE_RUN:
      if (!m_Running) {
        CVornStreamLocks locks(m_Adapter, &m_Lock);
        if (!locks.Acquired()) return locks.Status();
        status = StartTransfer(&deferred);
      }
      break;
    default:
      break;
  }
  // The lock objects ended with their blocks. The early returns above happen before anything is
  // noted in deferred, so they lose no work.
  Finish(deferred);
  return status;
}

NTSTATUS CMiniportWaveRTStream::GetPosition(PKSAUDIO_POSITION position) {
  position->PlayOffset = 0;
  position->WriteOffset = 0;
  // The zeros set above are the answer for a stream that is not running, and also when the HAL
  // cannot be locked below.
  if (!m_Running) return STATUS_SUCCESS;
  if (m_DmaEngine) {
    ULONG bytes = 0;
    {
      CVornHalLock lock(m_Adapter);
      if (!lock.Acquired()) return STATUS_SUCCESS;
      m_DmaDevice->GetPosition(&bytes);
    }
    position->PlayOffset = bytes;
    // The write offset lies half a buffer ahead and wraps: in 4096 bytes, a play offset of 3000
    // gives 5048 - 4096 = 952. The test keeps a missing buffer from causing a division by zero.
    position->WriteOffset = m_BufferSize ? (bytes + m_BufferSize / 2) % m_BufferSize : 0;
  } else {
    // Counts since the start; the port reduces them to offsets in the buffer.
    position->PlayOffset = m_BytesDone;
    position->WriteOffset = m_BytesDone + m_SegmentSize;
  }
  return STATUS_SUCCESS;
}

// ---- Buffer -----------------------------------------------------------------------------------

NTSTATUS CMiniportWaveRTStream::AllocateAudioBuffer(ULONG requestedSize, PMDL* mdl, ULONG* actualSize, ULONG* offset,
                                                    MEMORY_CACHING_TYPE* cacheType) {
  return AllocateBufferWithNotification(0, requestedSize, mdl, actualSize, offset, cacheType);
}

void CMiniportWaveRTStream::FreeAudioBuffer(PMDL mdl, ULONG size) { FreeBufferWithNotification(mdl, size); }

NTSTATUS CMiniportWaveRTStream::AllocateBufferWithNotification(ULONG notificationCount, ULONG requestedSize,
                                                               PMDL* mdl, ULONG* actualSize, ULONG* offset,
                                                               MEMORY_CACHING_TYPE* cacheType) {
  if (m_HalAdapter->IsGone()) return STATUS_NO_SUCH_DEVICE;
  if (m_FrameSize == 0) m_FrameSize = static_cast<ULONG>(Wave()->nChannels) * Wave()->wBitsPerSample / 8;
  if (m_FrameSize == 0) return STATUS_UNSUCCESSFUL;
  // Cut down to whole frames before the ladder is climbed: 1000 bytes with 12-byte frames become
  // 996, or 249 dwords, and the rung of 256 makes a buffer of 1024 bytes. A request below one
  // frame becomes 0 and gets the lowest rung.
  const ULONG size = requestedSize / m_FrameSize * m_FrameSize;
  const ULONG dwords = (size + 3) / 4;
  ULONG bufferSize;
  if (m_DmaEngine && m_SecondLayout && Wave()->nChannels == 6) {
    bufferSize = 4 * Climb(kSixChannelLadder, dwords);
  } else {
    bufferSize = 4 * Climb(kLadder, dwords);
  }
  ULONG segment = 0;
  if (m_DmaEngine) {
    // The engine wraps at the buffer's end: a frame that does not divide it would be split there.
    if (bufferSize % m_FrameSize != 0) return STATUS_UNSUCCESSFUL;
  } else {
    // Each segment is cut to whole frames so that none is split between two list entries: a share
    // of 256 bytes with 12-byte frames becomes 252. The buffer is then the sum of the segments and
    // can be smaller than its rung.
    segment = bufferSize / VORN_WAVERT_SEGMENTS / m_FrameSize * m_FrameSize;
    bufferSize = VORN_WAVERT_SEGMENTS * segment;
    // A frame larger than a segment's share leaves segments of no length.
    if (bufferSize == 0) return STATUS_UNSUCCESSFUL;
  }
  m_NotificationCount = notificationCount;
  *cacheType = MmCached;

  PHYSICAL_ADDRESS low = {}, high = {}, boundary = {};
  // Keeps the pages below 4 GB, so the physical address fits in 32 bits.
  high.QuadPart = 0xFFFFFFFF;
  // The port's allocator comes first. The driver's own memory is used only when there is no port
  // stream or it finds no pages.
  PMDL pages = m_PortStream ? m_PortStream->AllocateContiguousPagesForMdl(low, high, bufferSize) : nullptr;
  PVOID own = nullptr;
  if (!pages) {
    own = MmAllocateContiguousMemorySpecifyCache(bufferSize, low, high, boundary, MmCached);
    if (!own) return STATUS_NO_MEMORY;
    // Contiguous memory arrives with whatever it held before, which would otherwise be heard or
    // recorded as old data.
    std::memset(own, 0, bufferSize);
    pages = IoAllocateMdl(own, bufferSize, FALSE, FALSE, nullptr);
    if (!pages) {
      MmFreeContiguousMemory(own);
      return STATUS_NO_MEMORY;
    }
    MmBuildMdlForNonPagedPool(pages);
  }
  // The pages are contiguous, so the address of the first one describes the whole buffer.
  const ULONGLONG address = own ? static_cast<ULONGLONG>(MmGetPhysicalAddress(own).QuadPart)
                                : static_cast<ULONGLONG>(m_PortStream->GetPhysicalPageAddress(pages, 0).QuadPart);
  // Gone while the pages were found: they go back.
  if (m_HalAdapter->IsGone()) {
    if (own) {
      IoFreeMdl(pages);
      MmFreeContiguousMemory(own);
    } else {
      m_PortStream->FreePagesFromMdl(pages);
    }
    return STATUS_NO_SUCH_DEVICE;
  }
  // Non-null means the driver allocated the memory itself; the free routine picks the matching way
  // to give it back from this alone.
  m_OwnBuffer = own;
  *mdl = pages;
  *actualSize = bufferSize;
  *offset = 0;
  {
    CVornStreamLocks locks(m_Adapter, &m_Lock);
    m_BufferAddress = address;
    m_BufferSize = bufferSize;
    m_SegmentSize = segment;
    if (m_DmaEngine) {
      // The fields are stored even when the HAL is closed; only the device calls are left out, and
      // StartTransfer makes them later.
      if (locks.Acquired()) {
        m_DmaDevice->SetHostAddresses(address, 0);
        m_DmaDevice->SetDmaBufferSize(bufferSize / 4);
      }
    } else {
      // Segments lie end to end: with 252 bytes each, entry 2 starts 504 bytes into the buffer.
      // The index is widened so that the offset is computed in 64 bits.
      for (ULONG i = 0; i < VORN_WAVERT_SEGMENTS; ++i) m_Segments[i] = {address + ULONGLONG(i) * segment, segment};
      m_SegmentCount = VORN_WAVERT_SEGMENTS;
    }
  }
  return STATUS_SUCCESS;
}

// The segment table goes with the buffer, so that no later start or power-up queues freed memory.
void CMiniportWaveRTStream::FreeBufferWithNotification(PMDL mdl, ULONG) {
  {
    // This must come before the pages are freed. A buffer size of 0 makes StartTransfer refuse,
    // and a segment count of 0 makes Service leave before it queues anything.
    CVornStreamLocks locks(m_Adapter, &m_Lock);
    std::memset(m_Segments, 0, sizeof m_Segments);
    m_SegmentCount = 0;
    m_BufferAddress = 0;
    m_BufferSize = 0;
  }
  if (m_OwnBuffer) {
    IoFreeMdl(mdl);
    MmFreeContiguousMemory(m_OwnBuffer);
    m_OwnBuffer = nullptr;
  } else if (m_PortStream) {
    m_PortStream->FreePagesFromMdl(mdl);
  }
}

// ---- Notification, latency, registers -----------------------------------------------------------

NTSTATUS CMiniportWaveRTStream::RegisterNotificationEvent(PKEVENT event) {
  // There is one event per stream, and a new registration replaces the old. The lock is needed
  // because Service reads the pointer at DPC level.
  KIRQL irql = KeAcquireSpinLockRaiseToDpc(&m_Lock);
  m_NotificationEvent = event;
  KeReleaseSpinLock(&m_Lock, irql);
  return STATUS_SUCCESS;
}

// Once this returns no interrupt DPC sets the event any more: the caller may let go of it.
NTSTATUS CMiniportWaveRTStream::UnregisterNotificationEvent(PKEVENT) {
  // Service holds this lock from reading the pointer to its last KeSetEvent, so taking it here
  // waits for a signal in progress. The event passed in is not compared.
  KIRQL irql = KeAcquireSpinLockRaiseToDpc(&m_Lock);
  m_NotificationEvent = nullptr;
  KeReleaseSpinLock(&m_Lock, irql);
  return STATUS_SUCCESS;
}

ULONG CMiniportWaveRTStream::CodecDelay() {
  const CHalAdapter* hal = m_HalAdapter;
  const ULONG r = m_SampleRate;
  // The limits belong to the lower band: 192000 gives 0, 96000 and exactly 100000 give 1, 48000
  // and exactly 50000 give 2.
  const ULONG band = r > 100000 ? 0 : r > 50000 ? 1 : 2;  // high, middle, low rates
  ULONG delay = 0;
  const bool bridge = hal->IsThunderbolt() || hal->IsThunderbolt3();
  const bool digital = bridge || hal->IsPcieDigitalFamily() || hal->IsPciDigitalFamily();
  if (bridge || hal->IsPcieDigitalFamily()) {
    delay = m_Capture ? 2 : 3;
  } else if (hal->IsPciDigitalFamily()) {
    delay = 2;
  } else if (hal->IsPcieAnalogFamily()) {
    const ULONG capture[] = {10, 11, 14}, render[] = {8, 8, 12};
    delay = m_Capture ? capture[band] : render[band];
  } else if (hal->IsPciAnalogFamily()) {
    const ULONG render[] = {14, 23, 40};
    // Capture has one value for all rates here; only render depends on the band.
    delay = m_Capture ? 66 : render[band];
  }
  if (digital && m_CardMixer) {
    ULONG id = 0;
    {
      CVornHalLock lock(m_Adapter);
      // With the HAL closed the id stays 0, which matches none below, and the base delay is
      // reported alone.
      if (lock.Acquired()) id = VornReadAdapterControl(m_CardMixer, LINE_VESTRA, CONTROL_DEVICEID);
    }
    if (id == 0x60 || id == 0x26 || id == 0x27) {
      const ULONG capture[] = {8, 12, 15}, render[] = {8, 8, 13};
      // Added to the card's own delay: render at 48000 on a PCIe digital card gives 3 + 13 = 16.
      delay += m_Capture ? capture[band] : render[band];
    }
  }
  return delay;
}

void CMiniportWaveRTStream::GetHWLatency(PKSRTAUDIO_HWLATENCY latency) {
  // The segment size stays 0 with the DMA engine, where the buffer is not cut up.
  latency->FifoSize = m_SegmentSize;
  latency->ChipsetDelay = 0;
  latency->CodecDelay = CodecDelay();
}

NTSTATUS CMiniportWaveRTStream::GetPositionRegister(PKSRTAUDIO_HWREGISTER) { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CMiniportWaveRTStream::GetClockRegister(PKSRTAUDIO_HWREGISTER) { return STATUS_NOT_IMPLEMENTED; }
NTSTATUS CMiniportWaveRTStream::SetContentId(ULONG, PCDRMRIGHTS) { return STATUS_SUCCESS; }

// ---- Interrupt service --------------------------------------------------------------------------

USHORT CMiniportWaveRTStream::WaveRTDeviceCallback(ULONG event, PVOID context, PVOID) {
  switch (event) {
    case HAL_EVENT_LIMIT:
    case HAL_EVENT_LIST_EMPTY:
    case HAL_EVENT_OVERRUN:
    case HAL_EVENT_DMA_GLOBAL_A:
    case HAL_EVENT_DMA_GLOBAL_B:
      // The context is the stream pointer given to RegisterCallback. Events outside this list are
      // answered with 0 and touch no stream.
      if (!context) return 10;
      static_cast<CMiniportWaveRTStream*>(context)->Service(event);
      return 0;
    default:
      return 0;
  }
}

// Runs the same service as a limit interrupt, so the caller must likewise hold the HAL lock at DPC
// level.
void CMiniportWaveRTStream::ServiceBuffers() { Service(HAL_EVENT_LIMIT); }

// From the interrupt DPC, with the HAL lock held.
void CMiniportWaveRTStream::Service(ULONG event) {
  KeAcquireSpinLockAtDpcLevel(&m_Lock);
  if (m_DmaEngine) {
    // The engine moves through the buffer unaided and GetPosition asks the device, so waking the
    // client is all there is to do. KeSetEvent may be called under a spin lock only because its
    // last argument is FALSE.
    if (PKEVENT notify = m_NotificationEvent) KeSetEvent(notify, 8, FALSE);
    KeReleaseSpinLockFromDpcLevel(&m_Lock);
    return;
  }
  const ULONG current = m_BufferList->GetCurrentEntry();
  if (!m_Running || m_SegmentCount == 0 || current == HAL_NO_CURRENT_ENTRY) {
    KeReleaseSpinLockFromDpcLevel(&m_Lock);
    return;
  }
  // The segments finished since the last service: from the oldest queued one (the write index of
  // the full ring) up to the one in work. The card in work on the oldest one has finished none
  // since (a second interrupt the last service already covered), unless it ran the list empty.
  LONG n = static_cast<LONG>(current) - static_cast<LONG>(m_BufferList->GetWriteIndex());
  if (n > 16) n -= 16;
  if (n < 0 || (n == 0 && event == HAL_EVENT_LIST_EMPTY)) n += 16;
  // One finished segment per service is normal. Each further one counts as an overrun, so n = 3
  // adds 2.
  if (n > 1) GetHalDevice()->AddOverruns(static_cast<ULONG>(n - 1));
  PKEVENT notify = m_NotificationEvent;
  for (LONG i = 0; i < n; ++i) {
    const Segment& s = m_Segments[m_NextSegment];
    m_BytesDone += s.length;
    // The ring is full, so an entry must be freed before the same segment can be queued again
    // behind the others. Each turn thus keeps the ring full for the next service's count.
    m_BufferList->FreeEntry();
    m_BufferList->AddEntry(s.address, s.length / 4, true);
    if (notify && ((m_NotificationCount == 1 && m_NextSegment == 0) ||
                   (m_NotificationCount == 2 && (m_NextSegment == 0 || m_NextSegment == 7)))) {
      KeSetEvent(notify, 8, FALSE);
    }
    // Moves on only after the notification test, which looks at the segment just finished.
    m_NextSegment = (m_NextSegment + 1) % VORN_WAVERT_SEGMENTS;
  }
  KeReleaseSpinLockFromDpcLevel(&m_Lock);
}

// ---- Power ------------------------------------------------------------------------------------

void CMiniportWaveRTStream::ReclaimDevice() {
  // The caller holds both locks. The device is claimed before the callback and format are set, and
  // the format comes from the stream's stored one, so the client need not set it again.
  CHalWaveDeviceCommon* device = GetHalDevice();
  device->Open();
  device->RegisterCallback(WaveRTDeviceCallback, this, nullptr);
  const WAVEFORMATEX* w = Wave();
  device->SetFormat(w->wFormatTag, w->nChannels, static_cast<LONG>(w->nSamplesPerSec), w->wBitsPerSample,
                    w->nBlockAlign);
}

void CMiniportWaveRTStream::PowerChange(ULONG state) {
  Deferred deferred;
  // Only a return from D2 or D3 reclaims the device. Other changes, such as D0 to D0, are just
  // recorded.
  if (state == PowerDeviceD0 && (m_PowerState == PowerDeviceD2 || m_PowerState == PowerDeviceD3)) {
    CVornStreamLocks locks(m_Adapter, &m_Lock);
    if (locks.Acquired()) {
      // The card was closed and opened again: the device lost its claim, callback and format.
      ReclaimDevice();
      // Only a stream that ran when the card went down runs again.
      if (m_RunningAtPowerDown && (m_DmaEngine || m_SegmentCount != 0)) StartTransfer(&deferred);
      // Used up here, so that a later power-up does not start a stream that has since been
      // stopped.
      m_RunningAtPowerDown = false;
    }
  } else if (state == PowerDeviceD2 || state == PowerDeviceD3) {
    CVornStreamLocks locks(m_Adapter, &m_Lock);
    if (locks.Acquired()) {
      // Must be read before StopTransfer clears m_Running. The stop keeps the place in the ring,
      // so the restart after power-up carries on from there.
      m_RunningAtPowerDown = m_Running != 0;
      StopTransfer(&deferred);
    }
  }
  m_PowerState = state;
  Finish(deferred);
}
