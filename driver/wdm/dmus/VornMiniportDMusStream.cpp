// The DirectMusic streams of "MIDI1" (see VornMiniportDMus.h): render streams write kernel events
// to the HAL MIDI output device, the capture stream turns the input device's bytes into events.
#include "VornMiniportDMus.h"

namespace {

constexpr LONGLONG kRetryDelay = -10000;  // 1 ms, relative, in 100 ns units
constexpr ULONG kInlineBytes = sizeof(PBYTE);

VornDMusWriteHook gWriteHook = nullptr;

PDMUS_KERNEL_EVENT LastOf(PDMUS_KERNEL_EVENT chain) {
  while (chain && chain->pNextEvt) chain = chain->pNextEvt;
  return chain;
}

}  // namespace

void VornDMusSetWriteHook(VornDMusWriteHook hook) { gWriteHook = hook; }

CMiniportDMusStream::CMiniportDMusStream(PUNKNOWN outer) : CUnknown(outer) {}

STDMETHODIMP_(NTSTATUS) CMiniportDMusStream::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (!object) return STATUS_INVALID_PARAMETER;
  if (iid == IID_IUnknown || iid == IID_IMXF) {
    *object = PVOID(static_cast<IMXF*>(this));
    static_cast<PUNKNOWN>(*object)->AddRef();
    return STATUS_SUCCESS;
  }
  *object = nullptr;
  return STATUS_INVALID_PARAMETER;
}

NTSTATUS CMiniportDMusStream::Init(CMiniportDMus* miniport, bool capture, PALLOCATORMXF allocator,
                                   PMASTERCLOCK masterClock) {
  m_Waiting = false;
  KeInitializeSpinLock(&m_Lock);
  m_Miniport = miniport;
  m_Miniport->AddRef();
  m_Capture = capture;
  m_HalAdapter = miniport->GetHalAdapter();

  KIRQL irql;
  KeAcquireSpinLock(&miniport->m_StreamLock, &irql);
  for (auto& s : miniport->m_Streams) {
    if (!s) {
      s = this;
      break;
    }
  }
  KeReleaseSpinLock(&miniport->m_StreamLock, irql);

  miniport->m_MasterClock = masterClock;
  m_Pending = nullptr;
  m_Offset = 0;
  if (!allocator) return STATUS_INVALID_PARAMETER;
  m_Allocator = allocator;
  m_Allocator->AddRef();
  m_Sink = allocator;
  KeInitializeDpc(&m_RetryDpc, DMusOutputTimerDpc, this);
  KeInitializeTimer(&m_RetryTimer);
  m_TimerReady = true;
  if (capture) {
    CVornHalLock hal(miniport->GetAdapter());
    if (hal.Acquired()) Device()->RegisterCallback(DMusMidiInCallback, this, miniport);
  }
  return STATUS_SUCCESS;
}

CMiniportDMusStream::~CMiniportDMusStream() {
  // No retry may run once the stream is gone: the timer is cancelled, a queued DPC removed, and a
  // running one waited for.
  if (m_TimerReady) {
    KeCancelTimer(&m_RetryTimer);
    KeRemoveQueueDpc(&m_RetryDpc);
    if (KeGetCurrentIrql() == PASSIVE_LEVEL) KeFlushQueuedDpcs();
  }
  if (m_Miniport) {
    const int action = m_Miniport->StreamRunning(this, m_Capture, false);
    CVornHalLock hal(m_Miniport->GetAdapter());
    if (hal.Acquired() && m_HalAdapter) {
      // Under the HAL lock: the interrupt DPC calls the callback holding it, so none is running.
      if (m_Capture) Device()->RegisterCallback(nullptr, nullptr, nullptr);
      if (action < 0) Device()->Stop();
    }
  }
  if (m_Allocator) {
    if (m_Pending) m_Allocator->PutMessage(m_Pending);
    m_Pending = nullptr;
    m_Allocator->Release();
  }
  if (m_Miniport) {
    m_Miniport->StreamClosed(this, m_Capture);
    m_Miniport->Release();
  }
}

CHalMidiDevice* CMiniportDMusStream::Device() const {
  return m_Capture ? m_HalAdapter->GetMidiInDevice(0) : m_HalAdapter->GetMidiOutDevice(0);
}

void CMiniportDMusStream::ArmRetry(LONGLONG due) {
  LARGE_INTEGER time;
  time.QuadPart = due;
  KeSetTimer(&m_RetryTimer, time, &m_RetryDpc);
}

// ---- State and connections ----------------------------------------------------------------------

STDMETHODIMP_(NTSTATUS) CMiniportDMusStream::SetState(KSSTATE state) {
  if (state == KSSTATE_RUN || state == KSSTATE_STOP) {
    const int action = m_Miniport->StreamRunning(this, m_Capture, state == KSSTATE_RUN);
    // The first output pass goes to the DPC.
    if (state == KSSTATE_RUN) ArmRetry(0);
    CVornHalLock hal(m_Miniport->GetAdapter());
    if (hal.Acquired() && m_HalAdapter) {
      if (action > 0) Device()->Start();
      if (action < 0) Device()->Stop();
    }
  }
  m_Miniport->SetStreamState(state);
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CMiniportDMusStream::ConnectOutput(PMXF sinkMXF) {
  if (!m_Capture || !sinkMXF || m_Sink != m_Allocator) return STATUS_UNSUCCESSFUL;
  m_Sink = sinkMXF;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CMiniportDMusStream::DisconnectOutput(PMXF sinkMXF) {
  if (!m_Capture || (sinkMXF && sinkMXF != m_Sink)) return STATUS_UNSUCCESSFUL;
  m_Sink = m_Allocator;
  return STATUS_SUCCESS;
}

void CMiniportDMusStream::Resume() {
  if (m_Capture) {
    // The caller holds the HAL lock.
    Device()->RegisterCallback(DMusMidiInCallback, this, m_Miniport);
    return;
  }
  if (m_TimerReady) ArmRetry(0);
}

// ---- Render -------------------------------------------------------------------------------------

STDMETHODIMP_(NTSTATUS) CMiniportDMusStream::PutMessage(PDMUS_KERNEL_EVENT event) {
  if (m_Capture) return STATUS_SUCCESS;
  KIRQL irql;
  KeAcquireSpinLock(&m_Lock, &irql);
  if (event) {
    if (m_Pending) {
      LastOf(m_Pending)->pNextEvt = event;
    } else {
      m_Pending = event;
      m_Offset = 0;
    }
  }
  const bool run = !m_Waiting;
  KeReleaseSpinLock(&m_Lock, irql);
  if (run) ProcessOutput();
  return STATUS_SUCCESS;
}

HalStatus CMiniportDMusStream::WriteMidi(const UCHAR* data, ULONG count, ULONG* taken) {
  *taken = 0;
  CHalMidiDevice* device = m_HalAdapter->GetMidiOutDevice(0);
  if (gWriteHook) return gWriteHook(device, data, count, taken);
  return device->Write(data, count, taken);
}

PDMUS_KERNEL_EVENT CMiniportDMusStream::TakePending() {
  PDMUS_KERNEL_EVENT chain = m_Pending;
  m_Pending = nullptr;
  m_Offset = 0;
  return chain;
}

// Under the HAL lock, then the stream lock. Events leave the chain in order, each when the device
// has taken all of its bytes; a package's sub-events go to the end of the chain in its place.
void CMiniportDMusStream::ProcessOutput() {
  CVornHalLock hal(m_Miniport->GetAdapter());
  if (!hal.Acquired()) return;  // the HAL is closed: a power return kicks the pass again
  KeAcquireSpinLockAtDpcLevel(&m_Lock);
  m_Waiting = false;
  PDMUS_KERNEL_EVENT failed = nullptr;
  while (m_Pending) {
    PDMUS_KERNEL_EVENT event = m_Pending;
    if (IsPackageEvt(event)) {
      // Tested before the size: a package's cbEvent says nothing about inline bytes.
      m_Offset = 0;
      PDMUS_KERNEL_EVENT subEvents = event->uData.peSubEvt;
      event->uData.peSubEvt = nullptr;
      event->cbEvent = 0;
      if (subEvents) LastOf(event)->pNextEvt = subEvents;
    } else if (event->cbEvent != 0) {
      const ULONG n = event->cbEvent - m_Offset;
      const UCHAR* bytes = event->cbEvent <= kInlineBytes ? event->uData.abData : event->uData.pbData;
      if (bytes) {
        ULONG taken = 0;
        const HalStatus status = WriteMidi(bytes + m_Offset, n, &taken);
        if (status != HAL_SUCCESS && status != HAL_TIMEOUT) {
          // The device is gone or refuses: what is pending goes back instead of retrying for ever.
          failed = TakePending();
          break;
        }
        if (taken < n) {
          // A busy device: the rest waits for the retry.
          m_Offset += taken;
          m_Waiting = true;
          ArmRetry(kRetryDelay);
          break;
        }
      }
    }
    m_Pending = event->pNextEvt;
    event->pNextEvt = nullptr;
    m_Offset = 0;
    m_Allocator->PutMessage(event);
  }
  KeReleaseSpinLockFromDpcLevel(&m_Lock);
  if (failed) m_Allocator->PutMessage(failed);
}

void CMiniportDMusStream::DMusOutputTimerDpc(PKDPC, PVOID context, PVOID, PVOID) {
  auto* stream = static_cast<CMiniportDMusStream*>(context);
  if (!stream->m_Capture) stream->ProcessOutput();
}

// ---- Capture ------------------------------------------------------------------------------------

USHORT CMiniportDMusStream::DMusMidiInCallback(ULONG event, PVOID context, PVOID) {
  auto* stream = static_cast<CMiniportDMusStream*>(context);
  if (event != HAL_EVENT_MIDI_DATA || !stream) return 0;
  if (stream->m_InputTime == 0) {
    REFERENCE_TIME now = 0;
    PMASTERCLOCK clock = stream->m_Miniport->GetMasterClock();
    if (clock) clock->GetTime(&now);
    stream->m_InputTime = static_cast<ULONGLONG>(now);
  }
  stream->ReadInput();
  return 0;
}

// In the interrupt DPC, inside the device's callback. Up to 8 bytes an event, all with the time
// the input arrived; when the allocator runs dry, what was filled still goes to the sink.
NTSTATUS CMiniportDMusStream::ReadInput() {
  if (!m_Capture) return STATUS_INVALID_DEVICE_REQUEST;
  CHalMidiDevice* device = Device();
  NTSTATUS status = STATUS_SUCCESS;
  PDMUS_KERNEL_EVENT head = nullptr;
  PDMUS_KERNEL_EVENT tail = nullptr;
  while (device->HasInput()) {
    PDMUS_KERNEL_EVENT event = nullptr;
    m_Allocator->GetMessage(&event);
    if (!event) {
      status = STATUS_INSUFFICIENT_RESOURCES;
      break;
    }
    event->cbEvent = 0;
    event->pNextEvt = nullptr;
    while (event->cbEvent < kInlineBytes) {
      UCHAR byte;
      ULONG count = 0;
      device->Read(&byte, 1, &count);
      if (count == 0) break;
      event->uData.abData[event->cbEvent++] = byte;
    }
    if (event->cbEvent == 0) {
      m_Allocator->PutMessage(event);
      break;
    }
    if (tail) {
      tail->pNextEvt = event;
    } else {
      head = event;
    }
    tail = event;
  }
  for (PDMUS_KERNEL_EVENT e = head; e; e = e->pNextEvt) {
    e->ullPresTime100ns = static_cast<REFERENCE_TIME>(m_InputTime);
    e->usChannelGroup = 1;
    e->usFlags = DMUS_KEF_EVENT_INCOMPLETE;
  }
  if (head) m_Sink->PutMessage(head);
  m_InputTime = 0;
  return status;
}
