// The DirectMusic port: binds a MIDI miniport, keeps the service group its Init hands back, and
// registers it as a subdevice. It owns one event allocator and one master clock for its life.
//
// A pin gets a miniport stream (NewStream with the allocator and the clock). Render pins take
// IOCTL_KS_WRITE_STREAM: each frame's bytes (pin 0: raw MIDI; pin 1: time-stamped DirectMusic
// events) become kernel events, up to 8 bytes inline, more behind buffers (one a piece), and
// each write reaches the stream as one package event. Capture pins are their stream's sink: the
// events become frames for IOCTL_KS_READ_STREAM, which pends until input arrives. A pin's state
// (KSPROPERTY_CONNECTION_STATE) goes to its stream one step at a time.
#include <cstring>
#include <deque>
#include <vector>

#include "dmus_allocator.h"
#include "port.h"

namespace vorn::portcls {
namespace {

constexpr size_t kMaxCaptured = 64 * 1024;  // bytes a capture pin keeps for its readers
constexpr ULONG kInline = sizeof(PBYTE);

size_t Align8(size_t n) { return (n + 7) & ~size_t(7); }

// One pin of the filter with its miniport stream. A capture pin is also its stream's sink.
class CDMusPin : public IMXF, public CUnknown {
 public:
  CDMusPin(PUNKNOWN outer, CAllocatorMXF* allocator, bool capture, bool directMusic)
      : CUnknown(outer), m_Allocator(allocator), m_Capture(capture), m_DirectMusic(directMusic) {
    KeInitializeSpinLock(&m_Lock);
    InitializeListHead(&m_Reads);
    KeInitializeDpc(&m_ReadDpc, ReadDpc, this);
    m_Allocator->AddRef();
  }
  ~CDMusPin() override {
    if (m_Stream) m_Stream->Release();
    m_Allocator->Release();
  }
  DECLARE_STD_UNKNOWN()

  void SetStream(PMXF stream) { m_Stream = stream; }
  PMXF Stream() const { return m_Stream; }
  KSSTATE State() const { return m_State; }

  // The stream goes from its state to `to` one step at a time (STOP, ACQUIRE, PAUSE, RUN).
  NTSTATUS ChangeState(KSSTATE to) {
    if (to < KSSTATE_STOP || to > KSSTATE_RUN) return STATUS_INVALID_PARAMETER;
    while (m_State != to) {
      KSSTATE next = static_cast<KSSTATE>(m_State + (to > m_State ? 1 : -1));
      NTSTATUS s = m_Stream->SetState(next);
      if (!NT_SUCCESS(s)) return s;
      m_State = next;
    }
    return STATUS_SUCCESS;
  }

  // The pin closes: its stream stops and goes (while the pin, its sink, still exists), and the
  // reads still waiting are cancelled.
  void Close() {
    if (m_Stream) {
      ChangeState(KSSTATE_STOP);
      if (m_Capture) m_Stream->DisconnectOutput(this);
      m_Stream->Release();
      m_Stream = nullptr;
    }
    // A read DPC running now holds its own reference. The close may come from inside one (the
    // last read it completed let the file close): there is nothing to wait for then.
    KeRemoveQueueDpc(&m_ReadDpc);
    if (KeGetCurrentIrql() == PASSIVE_LEVEL) KeFlushQueuedDpcs();
    for (PIRP irp; (irp = TakeRead()) != nullptr;) {
      irp->IoStatus.Status = STATUS_CANCELLED;
      irp->IoStatus.Information = 0;
      IoCompleteRequest(irp, IO_NO_INCREMENT);
    }
  }

  NTSTATUS Write(PIRP irp);
  NTSTATUS Read(PIRP irp);

  // IMXF: the capture stream's sink.
  STDMETHODIMP_(NTSTATUS) SetState(KSSTATE) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) PutMessage(PDMUS_KERNEL_EVENT event) override;
  STDMETHODIMP_(NTSTATUS) ConnectOutput(PMXF) override { return STATUS_UNSUCCESSFUL; }
  STDMETHODIMP_(NTSTATUS) DisconnectOutput(PMXF) override { return STATUS_UNSUCCESSFUL; }

 private:
  struct Captured {
    LONGLONG time;
    USHORT group;
    std::vector<UCHAR> bytes;
  };

  NTSTATUS EventsOf(const KSSTREAM_HEADER& header, const UCHAR* data, PDMUS_KERNEL_EVENT* head,
                    PDMUS_KERNEL_EVENT* tail);
  NTSTATUS Event(const UCHAR* bytes, ULONG count, LONGLONG time, USHORT group, USHORT flags,
                 PDMUS_KERNEL_EVENT* out);
  PIRP TakeRead();
  void FillRead(PIRP irp);
  static void ReadDpc(PKDPC, PVOID context, PVOID, PVOID);
  void CompleteReads();
  static void CancelRead(PDEVICE_OBJECT, PIRP irp);

  CAllocatorMXF* m_Allocator;
  bool m_Capture;
  bool m_DirectMusic;
  PMXF m_Stream = nullptr;
  KSSTATE m_State = KSSTATE_STOP;
  KSPIN_LOCK m_Lock = 0;  // guards m_Captured, m_CapturedBytes and m_Reads
  std::deque<Captured> m_Captured;
  size_t m_CapturedBytes = 0;
  LIST_ENTRY m_Reads;
  KDPC m_ReadDpc;
};

NTSTATUS CDMusPin::NonDelegatingQueryInterface(REFIID riid, PVOID* object) {
  ANSWER(IID_IUnknown, IMXF*)
  ANSWER(IID_IMXF, IMXF*)
  NO_ANSWER();
}

// ---- Render ---------------------------------------------------------------------------------------

// The events of `count` bytes (a chain): one inline, else behind buffers, one buffer a piece.
NTSTATUS CDMusPin::Event(const UCHAR* bytes, ULONG count, LONGLONG time, USHORT group, USHORT flags,
                         PDMUS_KERNEL_EVENT* out) {
  *out = nullptr;
  PDMUS_KERNEL_EVENT e = nullptr;
  if (!NT_SUCCESS(m_Allocator->GetMessage(&e)) || !e) return STATUS_INSUFFICIENT_RESOURCES;
  e->ullPresTime100ns = time;
  e->usChannelGroup = group;
  e->usFlags = flags;
  *out = e;
  const USHORT bufferSize = m_Allocator->GetBufferSize();
  if (count <= kInline) {
    e->cbEvent = static_cast<USHORT>(count);
    std::memcpy(e->uData.abData, bytes, count);
    return STATUS_SUCCESS;
  }
  // Longer: buffer-sized pieces, one after the other.
  PDMUS_KERNEL_EVENT last = e;
  for (ULONG at = 0; at < count; at += bufferSize) {
    const ULONG n = count - at < bufferSize ? count - at : bufferSize;
    PDMUS_KERNEL_EVENT piece = e;
    if (at > 0) {
      if (!NT_SUCCESS(m_Allocator->GetMessage(&piece)) || !piece) return STATUS_INSUFFICIENT_RESOURCES;
      piece->ullPresTime100ns = time;
      piece->usChannelGroup = group;
      piece->usFlags = flags;
      last->pNextEvt = piece;  // handed back with the chain even when incomplete
      last = piece;
    }
    PBYTE buffer = nullptr;
    if (!NT_SUCCESS(m_Allocator->GetBuffer(&buffer)) || !buffer) return STATUS_INSUFFICIENT_RESOURCES;
    std::memcpy(buffer, bytes + at, n);
    piece->cbEvent = static_cast<USHORT>(n);
    piece->uData.pbData = buffer;
  }
  return STATUS_SUCCESS;
}

NTSTATUS CDMusPin::EventsOf(const KSSTREAM_HEADER& header, const UCHAR* data, PDMUS_KERNEL_EVENT* head,
                            PDMUS_KERNEL_EVENT* tail) {
  auto append = [&](PDMUS_KERNEL_EVENT e) {
    if (*tail) {
      (*tail)->pNextEvt = e;
    } else {
      *head = e;
    }
    while (e->pNextEvt) e = e->pNextEvt;
    *tail = e;
  };
  const LONGLONG time = header.PresentationTime.Time;
  if (!m_DirectMusic) {
    if (header.DataUsed == 0) return STATUS_SUCCESS;
    PDMUS_KERNEL_EVENT e = nullptr;
    NTSTATUS s = Event(data, header.DataUsed, time, 1, DMUS_KEF_EVENT_INCOMPLETE, &e);
    if (e) append(e);
    return s;
  }
  for (size_t at = 0; at < header.DataUsed;) {
    DMUS_EVENTHEADER event;
    if (header.DataUsed - at < sizeof event) return STATUS_INVALID_PARAMETER;
    std::memcpy(&event, data + at, sizeof event);
    if (event.cbEvent > header.DataUsed - at - sizeof event) return STATUS_INVALID_PARAMETER;
    PDMUS_KERNEL_EVENT e = nullptr;
    const USHORT flags = (event.dwFlags & DMUS_EVENT_STRUCTURED) ? DMUS_KEF_EVENT_COMPLETE : DMUS_KEF_EVENT_INCOMPLETE;
    NTSTATUS s = Event(data + at + sizeof event, event.cbEvent, time + event.rtDelta,
                       static_cast<USHORT>(event.dwChannelGroup), flags, &e);
    if (e) append(e);
    if (!NT_SUCCESS(s)) return s;
    at += DMUS_EVENT_SIZE(event.cbEvent);
  }
  return STATUS_SUCCESS;
}

// The request's input: frames, each a KSSTREAM_HEADER and its DataUsed bytes, 8-byte aligned.
// Nothing reaches the stream unless every frame could be turned into events.
NTSTATUS CDMusPin::Write(PIRP irp) {
  auto& p = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl;
  const auto* input = static_cast<const UCHAR*>(p.Type3InputBuffer);
  const size_t length = input ? p.InputBufferLength : 0;
  if (length < sizeof(KSSTREAM_HEADER)) return STATUS_INVALID_BUFFER_SIZE;
  PDMUS_KERNEL_EVENT head = nullptr, tail = nullptr;
  NTSTATUS s = STATUS_SUCCESS;
  size_t at = 0;
  while (at < length && NT_SUCCESS(s)) {
    KSSTREAM_HEADER header;
    if (length - at < sizeof header) {
      s = STATUS_INVALID_BUFFER_SIZE;
      break;
    }
    std::memcpy(&header, input + at, sizeof header);
    if (header.Size < sizeof header || header.DataUsed > length - at - sizeof header) {
      s = STATUS_INVALID_PARAMETER;
      break;
    }
    s = EventsOf(header, input + at + sizeof header, &head, &tail);
    at += Align8(sizeof header + header.DataUsed);
  }
  if (!NT_SUCCESS(s)) {
    if (head) m_Allocator->PutMessage(head);
    return s;
  }
  if (head) {
    // The write goes as one package. The stream writes a package's events after the events
    // pending behind it, so a plain event behind a package would overtake it: every write being
    // a package keeps the writes in order.
    PDMUS_KERNEL_EVENT package = nullptr;
    if (!NT_SUCCESS(m_Allocator->GetMessage(&package)) || !package) {
      m_Allocator->PutMessage(head);
      return STATUS_INSUFFICIENT_RESOURCES;
    }
    ULONG total = 0;
    for (PDMUS_KERNEL_EVENT e = head; e; e = e->pNextEvt) total += e->cbEvent;
    package->cbEvent = static_cast<USHORT>(total > 0xFFFF ? 0xFFFF : total);
    package->ullPresTime100ns = head->ullPresTime100ns;
    package->usChannelGroup = head->usChannelGroup;
    package->usFlags = DMUS_KEF_PACKAGE_EVENT;
    package->uData.peSubEvt = head;
    KIRQL irql = KeRaiseIrqlToDpcLevel();
    s = m_Stream->PutMessage(package);
    KeLowerIrql(irql);
  }
  irp->IoStatus.Information = length;
  return s;
}

// ---- Capture --------------------------------------------------------------------------------------

// In the interrupt DPC (the HAL callback): the bytes are kept, the events go back, and the reads
// waiting are completed from the pin's own DPC.
STDMETHODIMP_(NTSTATUS) CDMusPin::PutMessage(PDMUS_KERNEL_EVENT event) {
  KIRQL irql;
  KeAcquireSpinLock(&m_Lock, &irql);
  for (PDMUS_KERNEL_EVENT e = event; e; e = e->pNextEvt) {
    if (IsPackageEvt(e) || e->cbEvent == 0) continue;
    const UCHAR* bytes = IsInlineEvt(e) ? e->uData.abData : e->uData.pbData;
    if (!bytes) continue;
    Captured* last = m_Captured.empty() ? nullptr : &m_Captured.back();
    if (last && last->time == e->ullPresTime100ns && last->group == e->usChannelGroup) {
      last->bytes.insert(last->bytes.end(), bytes, bytes + e->cbEvent);
    } else {
      m_Captured.push_back({e->ullPresTime100ns, e->usChannelGroup, std::vector<UCHAR>(bytes, bytes + e->cbEvent)});
    }
    m_CapturedBytes += e->cbEvent;
  }
  // Nobody reading: the oldest input goes first.
  while (m_CapturedBytes > kMaxCaptured && !m_Captured.empty()) {
    m_CapturedBytes -= m_Captured.front().bytes.size();
    m_Captured.pop_front();
  }
  const bool readers = !IsListEmpty(&m_Reads);
  KeReleaseSpinLock(&m_Lock, irql);
  m_Allocator->PutMessage(event);
  if (readers) KeInsertQueueDpc(&m_ReadDpc, nullptr, nullptr);
  return STATUS_SUCCESS;
}

// A read waiting whose cancel routine this call cleared (owned now), or none.
PIRP CDMusPin::TakeRead() {
  KIRQL irql;
  KeAcquireSpinLock(&m_Lock, &irql);
  PIRP taken = nullptr;
  for (PLIST_ENTRY e = m_Reads.Flink; e != &m_Reads; e = e->Flink) {
    PIRP irp = CONTAINING_RECORD(e, IRP, Tail.Overlay.ListEntry);
    if (IoSetCancelRoutine(irp, nullptr)) {
      RemoveEntryList(e);
      taken = irp;
      break;
    }
  }
  KeReleaseSpinLock(&m_Lock, irql);
  return taken;
}

// Frames of what was captured, as many as fit: a KSSTREAM_HEADER with the input's time, then its
// bytes (raw MIDI) or one DirectMusic event record, each frame 8-byte aligned. Called with the
// pin's lock held.
void CDMusPin::FillRead(PIRP irp) {
  auto& p = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl;
  auto* out = static_cast<UCHAR*>(irp->UserBuffer);
  const size_t room = out ? p.OutputBufferLength : 0;
  size_t at = 0;
  while (!m_Captured.empty()) {
    Captured& c = m_Captured.front();
    const size_t overhead = sizeof(KSSTREAM_HEADER) + (m_DirectMusic ? sizeof(DMUS_EVENTHEADER) : 0);
    if (room < at + overhead + 1) break;
    size_t n = c.bytes.size();
    if (n > room - at - overhead) n = room - at - overhead;
    KSSTREAM_HEADER header = {};
    header.Size = sizeof header;
    header.PresentationTime = {c.time, 1, 1};
    header.OptionsFlags = KSSTREAM_HEADER_OPTIONSF_TIMEVALID;
    header.DataUsed = static_cast<ULONG>(overhead - sizeof header + n);
    header.FrameExtent = header.DataUsed;
    std::memcpy(out + at, &header, sizeof header);
    size_t data = at + sizeof header;
    if (m_DirectMusic) {
      DMUS_EVENTHEADER event = {static_cast<ULONG>(n), c.group, 0, 0};
      std::memcpy(out + data, &event, sizeof event);
      data += sizeof event;
    }
    std::memcpy(out + data, c.bytes.data(), n);
    at = Align8(data + n);
    if (at > room) at = room;
    m_CapturedBytes -= n;
    if (n == c.bytes.size()) {
      m_Captured.pop_front();
    } else {
      c.bytes.erase(c.bytes.begin(), c.bytes.begin() + static_cast<std::ptrdiff_t>(n));
      break;
    }
  }
  irp->IoStatus.Status = STATUS_SUCCESS;
  irp->IoStatus.Information = at;
}

void CDMusPin::ReadDpc(PKDPC, PVOID context, PVOID, PVOID) {
  auto* pin = static_cast<CDMusPin*>(context);
  // Completing a read may close the pin's file and release the pin: it stays until the DPC ends.
  pin->AddRef();
  pin->CompleteReads();
  pin->Release();
}

void CDMusPin::CompleteReads() {
  CDMusPin* pin = this;
  for (;;) {
    KIRQL irql;
    KeAcquireSpinLock(&pin->m_Lock, &irql);
    const bool any = !pin->m_Captured.empty();
    KeReleaseSpinLock(&pin->m_Lock, irql);
    if (!any) return;
    PIRP irp = pin->TakeRead();
    if (!irp) return;
    KeAcquireSpinLock(&pin->m_Lock, &irql);
    pin->FillRead(irp);
    KeReleaseSpinLock(&pin->m_Lock, irql);
    IoCompleteRequest(irp, IO_NO_INCREMENT);
  }
}

void CDMusPin::CancelRead(PDEVICE_OBJECT, PIRP irp) {
  IoReleaseCancelSpinLock(irp->CancelIrql);
  auto* pin = static_cast<CDMusPin*>(irp->Tail.Overlay.DriverContext[0]);
  KIRQL irql;
  KeAcquireSpinLock(&pin->m_Lock, &irql);
  RemoveEntryList(&irp->Tail.Overlay.ListEntry);
  KeReleaseSpinLock(&pin->m_Lock, irql);
  irp->IoStatus.Status = STATUS_CANCELLED;
  irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
}

// Answered at once when input is waiting; otherwise the read waits for it.
NTSTATUS CDMusPin::Read(PIRP irp) {
  auto& p = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl;
  if (!irp->UserBuffer || p.OutputBufferLength < sizeof(KSSTREAM_HEADER) + 8) return STATUS_BUFFER_TOO_SMALL;
  KIRQL irql;
  KeAcquireSpinLock(&m_Lock, &irql);
  if (!m_Captured.empty() && IsListEmpty(&m_Reads)) {
    FillRead(irp);
    KeReleaseSpinLock(&m_Lock, irql);
    return STATUS_SUCCESS;
  }
  if (irp->Cancel) {
    KeReleaseSpinLock(&m_Lock, irql);
    return STATUS_CANCELLED;
  }
  irp->Tail.Overlay.DriverContext[0] = this;
  InsertTailList(&m_Reads, &irp->Tail.Overlay.ListEntry);
  IoSetCancelRoutine(irp, CancelRead);
  // Cancelled meanwhile, before the routine was there to see it.
  if (irp->Cancel && IoSetCancelRoutine(irp, nullptr)) {
    RemoveEntryList(&irp->Tail.Overlay.ListEntry);
    KeReleaseSpinLock(&m_Lock, irql);
    return STATUS_CANCELLED;
  }
  IoMarkIrpPending(irp);
  KeReleaseSpinLock(&m_Lock, irql);
  return STATUS_PENDING;
}

// ---- The port -------------------------------------------------------------------------------------

class CPortDMus : public CPort<IPortDMus, IMiniportDMus> {
 public:
  explicit CPortDMus(PUNKNOWN outer) : CPort(outer, IID_IPortDMus, IID_IMiniportDMus) {}
  ~CPortDMus() override {
    if (m_Clock) m_Clock->Release();
    if (m_Allocator) m_Allocator->Release();
  }

  // The group the miniport's Init handed back is already kept (m_ServiceGroup).
  STDMETHODIMP_(void) RegisterServiceGroup(PSERVICEGROUP) override {}
  STDMETHODIMP_(void) Notify(PSERVICEGROUP serviceGroup) override {
    if (serviceGroup) serviceGroup->RequestService();
  }

  STDMETHODIMP_(NTSTATUS) NewPin(ULONG pinId, const KSDATAFORMAT* format, PUNKNOWN* stream) override {
    *stream = nullptr;
    const PCPIN_DESCRIPTOR* pin = PinOf(GetFilterDescription(), pinId);
    IMiniportDMus* miniport = Miniport();
    if (!pin || !miniport || !m_Allocator || !m_Clock) return STATUS_INVALID_DEVICE_REQUEST;
    const bool capture = pin->KsPinDescriptor.DataFlow == KSPIN_DATAFLOW_OUT;
    const bool directMusic = IsEqualGUIDAligned(format->SubFormat, KSDATAFORMAT_SUBTYPE_DIRECTMUSIC);
    auto* p = new (NonPagedPoolNx, 'PcPt') CDMusPin(nullptr, m_Allocator, capture, directMusic);
    if (!p) return STATUS_INSUFFICIENT_RESOURCES;
    p->NonDelegatingAddRef();
    PMXF mxf = nullptr;
    PSERVICEGROUP group = nullptr;
    ULONGLONG prefetch = 0;
    NTSTATUS s = miniport->NewStream(&mxf, nullptr, NonPagedPoolNx, pinId,
                                     capture ? DMUS_STREAM_MIDI_CAPTURE : DMUS_STREAM_MIDI_RENDER,
                                     const_cast<PKSDATAFORMAT>(format), &group, m_Allocator, m_Clock, &prefetch);
    if (group) group->Release();
    if (NT_SUCCESS(s) && !mxf) s = STATUS_UNSUCCESSFUL;
    if (NT_SUCCESS(s)) {
      p->SetStream(mxf);
      if (capture) s = mxf->ConnectOutput(p);
    }
    if (!NT_SUCCESS(s)) {
      p->Close();
      p->NonDelegatingRelease();
      return s;
    }
    *stream = p->GetInnerUnknown();
    return STATUS_SUCCESS;
  }

  STDMETHODIMP_(void) ClosePin(ULONG, PUNKNOWN stream) override {
    if (!stream) return;
    PinOfStream(stream)->Close();
    stream->Release();
  }

  STDMETHODIMP_(NTSTATUS) PinDeviceControl(ULONG pinId, PUNKNOWN stream, PIRP irp) override {
    if (!stream) return STATUS_INVALID_DEVICE_REQUEST;
    CDMusPin* pin = PinOfStream(stream);
    const PCPIN_DESCRIPTOR* d = PinOf(GetFilterDescription(), pinId);
    const bool capture = d && d->KsPinDescriptor.DataFlow == KSPIN_DATAFLOW_OUT;
    switch (IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.IoControlCode) {
      case IOCTL_KS_WRITE_STREAM:
        return capture ? STATUS_INVALID_DEVICE_REQUEST : pin->Write(irp);
      case IOCTL_KS_READ_STREAM:
        return capture ? pin->Read(irp) : STATUS_INVALID_DEVICE_REQUEST;
      default:
        return STATUS_INVALID_DEVICE_REQUEST;
    }
  }

  // A pin's state.
  STDMETHODIMP_(NTSTATUS) PortPropertyRequest(BOOL isPin, ULONG, PUNKNOWN stream, const void* request,
                                              ULONG requestLength, PVOID value, ULONG* valueSize) override {
    KSPROPERTY property;
    if (requestLength < sizeof property) return STATUS_NOT_FOUND;
    std::memcpy(&property, request, sizeof property);
    if (!isPin || !stream || !IsEqualGUIDAligned(property.Set, KSPROPSETID_Connection) ||
        property.Id != KSPROPERTY_CONNECTION_STATE) {
      return STATUS_NOT_FOUND;
    }
    CDMusPin* pin = PinOfStream(stream);
    if (property.Flags & KSPROPERTY_TYPE_BASICSUPPORT) {
      if (*valueSize < sizeof(ULONG)) {
        NTSTATUS s = *valueSize ? STATUS_BUFFER_TOO_SMALL : STATUS_BUFFER_OVERFLOW;
        *valueSize = sizeof(ULONG);
        return s;
      }
      ULONG access = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_BASICSUPPORT;
      std::memcpy(value, &access, sizeof access);
      *valueSize = sizeof access;
      return STATUS_SUCCESS;
    }
    if (*valueSize < sizeof(KSSTATE)) {
      NTSTATUS s = *valueSize ? STATUS_BUFFER_TOO_SMALL : STATUS_BUFFER_OVERFLOW;
      *valueSize = sizeof(KSSTATE);
      return s;
    }
    *valueSize = sizeof(KSSTATE);
    if (property.Flags & KSPROPERTY_TYPE_GET) {
      KSSTATE state = pin->State();
      std::memcpy(value, &state, sizeof state);
      return STATUS_SUCCESS;
    }
    KSSTATE state;
    std::memcpy(&state, value, sizeof state);
    return pin->ChangeState(state);
  }

 protected:
  NTSTATUS InitMiniport(IMiniportDMus* miniport, PUNKNOWN unknownAdapter, PRESOURCELIST resourceList) override {
    if (!m_Allocator) {
      m_Allocator = new (NonPagedPoolNx, 'PcPt') CAllocatorMXF(nullptr);
      m_Clock = new (NonPagedPoolNx, 'PcPt') CMasterClock(nullptr);
      if (m_Allocator) m_Allocator->NonDelegatingAddRef();
      if (m_Clock) m_Clock->NonDelegatingAddRef();
      if (!m_Allocator || !m_Clock) return STATUS_INSUFFICIENT_RESOURCES;
    }
    return miniport->Init(unknownAdapter, resourceList, this, &m_ServiceGroup);
  }

 private:
  static CDMusPin* PinOfStream(PUNKNOWN stream) {
    PVOID p = nullptr;
    stream->QueryInterface(IID_IMXF, &p);
    auto* pin = static_cast<CDMusPin*>(static_cast<IMXF*>(p));
    if (pin) pin->Release();  // the caller holds the stream
    return pin;
  }

  CAllocatorMXF* m_Allocator = nullptr;
  CMasterClock* m_Clock = nullptr;
};

}  // namespace

NTSTATUS CreatePortDMus(PUNKNOWN* unknown, REFCLSID classId, PUNKNOWN outer, POOL_TYPE pool) {
  return CreateObject<CPortDMus>(unknown, classId, outer, pool);
}

}  // namespace vorn::portcls
