// The device-control requests of a mixer device: the request table (code, minimum lengths,
// handler), and the requests served here (get and set control, MIDI ports, adapter count and identity, converter).
#include <cstring>

#include <vorn_ioctl.h>

#include "HalAdapter.h"
#include "HalCardMixer.h"
#include "HalConverterLink.h"
#include "HalMidiDevice.h"
#include "VornAdapter.h"
#include "VornCardAccess.h"
#include "VornMixer.h"

namespace {

// A registered card by number, referenced for the scope.
class AdapterRef {
 public:
  // A number that matches no card leaves the pointer null, so every user tests the object before
  // calling get(). The reference taken here keeps the card alive until the scope ends.
  explicit AdapterRef(ULONG number) : m_Adapter(CVornAdapter::ReferenceAdapter(number)) {}
  ~AdapterRef() {
    if (m_Adapter) m_Adapter->ReleaseReference();
  }
  // A copy would release the same reference a second time in its destructor.
  AdapterRef(const AdapterRef&) = delete;
  AdapterRef& operator=(const AdapterRef&) = delete;
  CVornAdapter* get() const { return m_Adapter; }
  explicit operator bool() const { return m_Adapter != nullptr; }

 private:
  CVornAdapter* m_Adapter;
};

// Goes through memcpy, so the buffer needs no particular alignment. Neither this nor WriteUlong
// checks a length: the row's minimum input or output in kRequests must already cover offset + 4
// bytes.
ULONG ReadUlong(const UCHAR* buffer, ULONG offset) {
  ULONG value;
  std::memcpy(&value, buffer + offset, sizeof value);
  return value;
}

void WriteUlong(UCHAR* buffer, ULONG offset, ULONG value) { std::memcpy(buffer + offset, &value, sizeof value); }

// MidiOpen uses this to refuse every card that is not connected over Thunderbolt.
bool IsBridge(CHalAdapter* hal) { return hal->IsThunderbolt() || hal->IsThunderbolt3(); }

// The card's identity and PCI place into an AdapterInfoRequest (the reserved word as sent).
void FillAdapterInfo(CHalAdapter* hal, UCHAR* buffer) {
  // Starts from the bytes already in the buffer, so fields that are not set below go back exactly
  // as the caller sent them.
  AdapterInfoRequest info;
  std::memcpy(&info, buffer, sizeof info);
  info.deviceId = hal->GetDeviceId();
  info.pciBus = hal->GetPciBusNumber();
  info.pciDevice = hal->GetPciDeviceNumber();
  info.slot = hal->GetSlotNumber();
  std::memcpy(buffer, &info, sizeof info);
}

NTSTATUS GetAdapterInfo(UCHAR* buffer, ULONG_PTR* information) {
  // The reference is declared before the lock. Locals are destroyed in reverse order, so the lock
  // goes first and the card is still referenced while that happens. The other handlers here keep
  // the same order.
  AdapterRef adapter(ReadUlong(buffer, 0));
  if (!adapter) return STATUS_NO_SUCH_DEVICE;
  CVornHalLock lock(adapter.get());
  // The lock can be refused, and then the HAL adapter must not be touched; the lock's own status
  // tells the caller why.
  if (!lock.Acquired()) return lock.Status();
  FillAdapterInfo(adapter.get()->GetHalAdapter(), buffer);
  *information = sizeof(AdapterInfoRequest);
  return STATUS_SUCCESS;
}

NTSTATUS GetConverterInfo(UCHAR* buffer, ULONG_PTR* information) {
  AdapterRef adapter(ReadUlong(buffer, 0));
  // An unknown card and a card without a converter link give the same status, so a caller cannot
  // tell them apart. GetAdapterInfo answers STATUS_NO_SUCH_DEVICE for an unknown card instead.
  if (!adapter) return STATUS_DEVICE_DOES_NOT_EXIST;
  CVornHalLock lock(adapter.get());
  if (!lock.Acquired()) return lock.Status();
  CHalAdapter* hal = adapter.get()->GetHalAdapter();
  CHalConverterLink* link = hal->GetConverterLink();
  if (!link) return STATUS_DEVICE_DOES_NOT_EXIST;
  // ConverterInfoRequest has to begin with the layout of AdapterInfoRequest, because the shared
  // part is filled through the raw buffer. It must happen before the copy into info below: in the
  // other order, the final copy back would overwrite the card's identity with the caller's old
  // bytes.
  FillAdapterInfo(hal, buffer);
  ConverterInfoRequest info;
  std::memcpy(&info, buffer, sizeof info);
  info.serialNumber = link->GetSerialNumber();
  info.pcbRevision = link->GetPcbRevision();
  info.firmwareRevision = link->GetFirmwareRevision();
  info.firmwareSubRevision = link->GetFirmwareSubRevision();
  std::memcpy(buffer, &info, sizeof info);
  *information = sizeof(ConverterInfoRequest);
  return STATUS_SUCCESS;
}

// Opens MIDI port 0 of a card, input and output together, and notes the claim in the handle's
// record. MidiClose later demands that claim, so a request without a handle record is refused
// before anything starts.
NTSTATUS MidiOpen(VornMixerHandle* record, ULONG number) {
  AdapterRef adapter(number);
  if (!adapter || !record) return STATUS_NO_SUCH_DEVICE;
  // Checked and claimed under the card's HAL lock: of two handles claiming at once, one wins.
  CVornHalLock lock(adapter.get());
  if (!lock.Acquired()) return lock.Status();
  CHalAdapter* hal = adapter.get()->GetHalAdapter();
  if (!IsBridge(hal)) return STATUS_NO_SUCH_DEVICE;
  CHalMidiDevice* in = hal->GetMidiInDevice(0);
  CHalMidiDevice* out = hal->GetMidiOutDevice(0);
  // Both directions must exist, since they are started as a pair and the input alone stands for
  // the pair in the busy test.
  if (!in || !out) return STATUS_NO_SUCH_DEVICE;
  // A second open gets STATUS_DEVICE_BUSY even from the handle that already holds the port.
  if (in->IsRunning()) return STATUS_DEVICE_BUSY;
  // The claim is recorded before the ports start, within the same locked section as the busy test.
  // Moving it out of the lock would let the claim and the running state disagree.
  InterlockedExchange(&record->MidiClaims[number], 1);
  in->Start();
  out->Start();
  return STATUS_SUCCESS;
}

NTSTATUS MidiClose(VornMixerHandle* record, ULONG number) {
  // The claim is changed with interlocked operations by other requests on the same handle.
  if (number >= VORN_MAX_ADAPTERS || !record || !InterlockedCompareExchange(&record->MidiClaims[number], 0, 0)) {
    // The range test comes first because the number is the caller's and indexes MidiClaims. The
    // compare-exchange of 0 with 0 changes nothing and serves as an atomic read. A handle that did
    // not open the port ends here, so it cannot stop a port claimed by another handle.
    return STATUS_NO_SUCH_DEVICE;
  }
  AdapterRef adapter(number);
  if (!adapter) return STATUS_NO_SUCH_DEVICE;
  CVornHalLock lock(adapter.get());
  if (!lock.Acquired()) return lock.Status();
  CHalAdapter* hal = adapter.get()->GetHalAdapter();
  CHalMidiDevice* in = hal->GetMidiInDevice(0);
  CHalMidiDevice* out = hal->GetMidiOutDevice(0);
  if (in && in->IsRunning()) {
    // Clearing the claim makes a repeated close on this handle fail the claim test above with
    // STATUS_NO_SUCH_DEVICE.
    InterlockedExchange(&record->MidiClaims[number], 0);
    in->Stop();
    if (out) out->Stop();
  }
  return STATUS_SUCCESS;
}

NTSTATUS MidiRead(UCHAR* buffer, ULONG_PTR* information) {
  AdapterRef adapter(ReadUlong(buffer, 0));
  if (!adapter) return STATUS_NO_SUCH_DEVICE;
  CVornHalLock lock(adapter.get());
  if (!lock.Acquired()) return lock.Status();
  // Stays 0 when the card has no MIDI input, so such a read succeeds with no data rather than
  // failing.
  ULONG count = 0;
  if (CHalMidiDevice* in = adapter.get()->GetHalAdapter()->GetMidiInDevice(0)) {
    // The port writes straight into the data area of the caller's record, with the size of that
    // area as its limit.
    in->Read(buffer + offsetof(MidiPortRequest, data), MIDI_PORT_DATA_SIZE, &count);
  }
  if (count > MIDI_PORT_DATA_SIZE) count = MIDI_PORT_DATA_SIZE;
  // The record is returned at its full size whatever was read, so this count is what tells the
  // caller how many data bytes are meaningful.
  WriteUlong(buffer, offsetof(MidiPortRequest, count), count);
  *information = sizeof(MidiPortRequest);
  return STATUS_SUCCESS;
}

NTSTATUS MidiWrite(UCHAR* buffer) {
  AdapterRef adapter(ReadUlong(buffer, 0));
  if (!adapter) return STATUS_NO_SUCH_DEVICE;
  ULONG count = ReadUlong(buffer, offsetof(MidiPortRequest, count));
  // The count comes from the caller and bounds the read from the record's data area. Exactly
  // MIDI_PORT_DATA_SIZE is accepted, one more is refused, and the test runs before the HAL lock is
  // taken.
  if (count > MIDI_PORT_DATA_SIZE) return STATUS_INVALID_PARAMETER;
  CVornHalLock lock(adapter.get());
  if (!lock.Acquired()) return lock.Status();
  if (CHalMidiDevice* out = adapter.get()->GetHalAdapter()->GetMidiOutDevice(0)) {
    // The request reports no count: what the port could not take is lost, as on the cable.
    ULONG written = 0;
    out->Write(buffer + offsetof(MidiPortRequest, data), count, &written);
  }
  return STATUS_SUCCESS;
}


// The number of started cards: the low 16 bits of the count, sign-extended (the same number
// through both codes).
NTSTATUS GetAdapterCount(CVornMixer*, CVornMixer::Request& request) {
  // A count of 3 is written as 3, while 0x8000 would become 0xFFFF8000 because bit 15 is taken as
  // the sign.
  WriteUlong(request.buffer, 0, static_cast<ULONG>(static_cast<LONG>(static_cast<SHORT>(CVornAdapter::GetAdapterCount()))));
  request.information = sizeof(ULONG);
  return STATUS_SUCCESS;
}

// What the converter link exchanges in one block.
constexpr ULONG kConverterBlockSize = 128;

}  // namespace

// Every device-control request of a mixer device: its code, the least input and output it needs
// (a shorter request changes nothing and gets STATUS_BUFFER_TOO_SMALL), and its handler.
const CVornMixer::RequestRow CVornMixer::kRequests[] = {
    {IOCTL_MIXER_GET_DESCRIPTION, 0, 0,
     [](CVornMixer* m, Request& r) { return m->GetDescription(r.buffer, r.outLength, &r.information); }},
    {IOCTL_MIXER_SET_CONTROL_DETAILS, sizeof(ControlDetailsRequest32), 0,
     [](CVornMixer* m, Request& r) { return m->SetControlDetails(r.buffer, r.inLength); }},
    {IOCTL_MIXER_GET_CONTROL_DETAILS, sizeof(ULONG) /* control index */, 0,
     [](CVornMixer* m, Request& r) {
       return m->GetControlDetails(r.buffer, r.inLength, r.outLength, &r.information);
     }},
    {IOCTL_MIXER_GET_LINE_STATUS, sizeof(ULONG) /* line index */, 0,
     [](CVornMixer* m, Request& r) { return m->GetLineStatus(r.buffer, r.outLength, &r.information); }},
    // Completes at once or pends; it sets Information itself.
    {IOCTL_MIXER_WAIT_FOR_CHANGE, sizeof(ChangeNotifyRequest), sizeof(ChangeNotifyRequest),
     [](CVornMixer* m, Request& r) { return m->WaitForChange(r.irp); }, true},
    {IOCTL_MIXER_GET_ADAPTER_COUNT, 0, sizeof(ULONG), GetAdapterCount},
    {IOCTL_MIXER_GET_NUM_ADAPTERS, 0, sizeof(ULONG), GetAdapterCount},
    // The request's header is input too: a shorter input would be read as uninitialised bytes.
    {IOCTL_MIXER_GET_CONTROL, sizeof(ControlRequest), sizeof(ControlRequest),
     [](CVornMixer* m, Request& r) { return m->GetControlRequest(r.buffer, r.outLength, &r.information); }},
    {IOCTL_MIXER_SET_CONTROL, sizeof(ControlRequest), 0,
     [](CVornMixer* m, Request& r) { return m->SetControlRequest(r.buffer); }},
    {IOCTL_MIXER_MIDI_OPEN, sizeof(ULONG) /* adapter number */, 0,
     [](CVornMixer*, Request& r) { return MidiOpen(FindHandleRecord(r.fileObject), ReadUlong(r.buffer, 0)); }},
    {IOCTL_MIXER_MIDI_CLOSE, sizeof(ULONG) /* adapter number */, 0,
     [](CVornMixer*, Request& r) { return MidiClose(FindHandleRecord(r.fileObject), ReadUlong(r.buffer, 0)); }},
    // The adapter number is input, as for the other MIDI requests.
    {IOCTL_MIXER_MIDI_READ, sizeof(MidiPortRequest::adapter), sizeof(MidiPortRequest),
     [](CVornMixer*, Request& r) { return MidiRead(r.buffer, &r.information); }},
    {IOCTL_MIXER_MIDI_WRITE, sizeof(MidiPortRequest), 0, [](CVornMixer*, Request& r) { return MidiWrite(r.buffer); }},
    {IOCTL_MIXER_CONVERTER_INFO, sizeof(ConverterInfoRequest), sizeof(ConverterInfoRequest),
     [](CVornMixer*, Request& r) { return GetConverterInfo(r.buffer, &r.information); }},
    {IOCTL_MIXER_CONVERTER_SERVICE_1, 0, 0,
     [](CVornMixer* m, Request& r) {
       // The inner lambda must capture nothing, because OnConverterLink takes a plain function
       // pointer. Whatever an operation needs has to come through its link and request arguments,
       // and this holds for all the converter rows below.
       return m->OnConverterLink(r, [](CHalConverterLink* link, Request&) { link->Command6or7(); });
     }},
    {IOCTL_MIXER_CONVERTER_SERVICE_2, 0, 0,
     [](CVornMixer* m, Request& r) {
       return m->OnConverterLink(r, [](CHalConverterLink* link, Request&) { link->Command3(); });
     }},
    {IOCTL_MIXER_CONVERTER_SERVICE_3, 0, sizeof(ULONG),
     [](CVornMixer* m, Request& r) {
       return m->OnConverterLink(r, [](CHalConverterLink* link, Request& q) {
         // The row's minimum output guarantees room for these four bytes. Information must be set
         // as well, or the caller would receive no data despite the success status.
         WriteUlong(q.buffer, 0, link->GetCommandStatus());
         q.information = sizeof(ULONG);
       });
     }},
    {IOCTL_MIXER_CONVERTER_SERVICE_4, 0, sizeof(ULONG),
     [](CVornMixer* m, Request& r) {
       return m->OnConverterLink(r, [](CHalConverterLink* link, Request& q) {
         WriteUlong(q.buffer, 0, link->GetLinkStatusHigh());
         q.information = sizeof(ULONG);
       });
     }},
    // The link writes only an exact block.
    {IOCTL_MIXER_CONVERTER_SERVICE_5, kConverterBlockSize, 0,
     [](CVornMixer* m, Request& r) {
       // The table rules out only inputs shorter than 128 bytes. A longer one gets this far, so
       // the real length is passed on for the link to judge.
       return m->OnConverterLink(r, [](CHalConverterLink* link, Request& q) { link->WriteBlock(q.buffer, q.inLength); });
     }},
    {IOCTL_MIXER_CONVERTER_SERVICE_6, 0, 0,
     [](CVornMixer* m, Request& r) {
       return m->OnConverterLink(r, [](CHalConverterLink* link, Request&) { link->Command5(); });
     }},
    {IOCTL_MIXER_CONVERTER_SERVICE_7, 0, kConverterBlockSize,
     [](CVornMixer* m, Request& r) {
       return m->OnConverterLink(r, [](CHalConverterLink* link, Request& q) {
         // ReadBlock is given no size, so the row's minimum output of kConverterBlockSize is what
         // guarantees room for the block. Keep the two together when changing either.
         link->ReadBlock(q.buffer);
         q.information = kConverterBlockSize;
       });
     }},
    {IOCTL_MIXER_CONVERTER_SERVICE_8, 0, 0,
     [](CVornMixer* m, Request& r) {
       return m->OnConverterLink(r, [](CHalConverterLink* link, Request&) { link->Command8or9(); });
     }},
    {IOCTL_MIXER_CONVERTER_SERVICE_9, 0, 0,
     [](CVornMixer* m, Request& r) {
       return m->OnConverterLink(r, [](CHalConverterLink* link, Request&) { link->Command11(); });
     }},
    {IOCTL_MIXER_CONVERTER_SERVICE_10, 0, 0,
     [](CVornMixer* m, Request& r) {
       return m->OnConverterLink(r, [](CHalConverterLink* link, Request&) { link->Command10(); });
     }},
    {IOCTL_MIXER_CONVERTER_SERVICE_11, sizeof(ULONG), 0,
     [](CVornMixer* m, Request& r) {
       // The word is reduced to a flag: 1, 2 and 0x80000000 all switch the option on, and only 0
       // switches it off.
       return m->OnConverterLink(
           r, [](CHalConverterLink* link, Request& q) { link->SetOption16(ReadUlong(q.buffer, 0) != 0); });
     }},
    {IOCTL_MIXER_MAP_REGISTERS, sizeof(RegisterMapRequest32), sizeof(RegisterMapRequest32),
     [](CVornMixer*, Request& r) {
       return VornMapRegisters(r.fileObject, r.buffer, r.inLength, r.outLength, &r.information);
     }},
    {IOCTL_MIXER_UNMAP_REGISTERS, sizeof(RegisterMapRequest32), sizeof(RegisterMapRequest32),
     [](CVornMixer*, Request& r) { return VornUnmapRegisters(r.buffer, r.inLength, r.outLength, &r.information); }},
    {IOCTL_MIXER_HOST_PLAY_START, sizeof(HostPlayRequest32), sizeof(HostPlayRequest32),
     [](CVornMixer*, Request& r) {
       return VornHostPlayStart(r.fileObject, r.buffer, r.inLength, r.outLength, &r.information);
     }},
    {IOCTL_MIXER_HOST_PLAY_STOP, sizeof(HostPlayRequest32), sizeof(HostPlayRequest32),
     [](CVornMixer*, Request& r) { return VornHostPlayStop(r.buffer, r.inLength, r.outLength, &r.information); }},
    {IOCTL_MIXER_GET_ADAPTER_INFO, sizeof(AdapterInfoRequest), sizeof(AdapterInfoRequest),
     [](CVornMixer*, Request& r) { return GetAdapterInfo(r.buffer, &r.information); }},
};

// Finds the row for the code, checks both lengths against it and runs the handler. The IRP is not
// completed here: the status goes back to the caller.
NTSTATUS CVornMixer::DeviceControl(PIRP irp, PIO_STACK_LOCATION stack) {
  const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
  // Input and output share the one system buffer, so a handler has to take what it needs from the
  // input before writing its answer. Information starts at 0, which is what rows without output
  // report.
  Request request{irp, stack->FileObject, static_cast<PUCHAR>(irp->AssociatedIrp.SystemBuffer),
                  stack->Parameters.DeviceIoControl.InputBufferLength,
                  stack->Parameters.DeviceIoControl.OutputBufferLength, 0};
  const RequestRow* row = nullptr;
  // The first row with the code wins, so a second row with the same code would never run.
  for (const RequestRow& candidate : kRequests) {
    if (candidate.code == code) {
      row = &candidate;
      break;
    }
  }
  NTSTATUS status;
  if (!row) {
    status = STATUS_INVALID_DEVICE_REQUEST;
  } else if (request.inLength < row->minInput || request.outLength < row->minOutput) {
    // Handlers read and write the buffer on the strength of this test. For example, 127 bytes of
    // output for the converter block read stop here. Lowering a row's minimum means adding a check
    // to its handler.
    status = STATUS_BUFFER_TOO_SMALL;
  } else {
    status = row->handler(this, request);
    // Once a wait request has pended, a change or a cancellation may complete it on another thread
    // before control returns here. The IRP must not be touched after that, so this return has to
    // stay ahead of the write to IoStatus.
    if (row->completesItself) return status;
  }
  // NT_ERROR matches only the error severity, so a warning such as STATUS_BUFFER_OVERFLOW keeps
  // its byte count and its partial data still reaches the caller.
  irp->IoStatus.Information = NT_ERROR(status) ? 0 : request.information;
  return status;
}

// Needs outLength to be at least CONTROL_REQUEST_HEADER_SIZE, otherwise the unsigned subtraction
// in the size check wraps to a huge limit. The row's minimum of a whole ControlRequest ensures
// this. Subtracting from outLength, rather than adding to the caller's size, keeps a very large
// size from wrapping past the check.
NTSTATUS CVornMixer::GetControlRequest(PUCHAR buffer, ULONG outLength, ULONG_PTR* information) {
  ControlRequest request;
  // Only the header is copied; the value field of the local stays unset, because the mixer writes
  // the value directly behind the header in the buffer.
  std::memcpy(&request, buffer, CONTROL_REQUEST_HEADER_SIZE);
  // The value bytes must fit the output.
  if (request.size > outLength - CONTROL_REQUEST_HEADER_SIZE) return STATUS_BUFFER_TOO_SMALL;
  AdapterRef adapter(request.adapter);
  if (!adapter) return STATUS_INVALID_PARAMETER;
  CVornHalLock lock(adapter.get());
  if (!lock.Acquired()) return lock.Status();
  HalStatus hs = adapter.get()->GetHalAdapter()->GetMixer()->GetControl(
      request.destination, request.source, request.control, request.channel, buffer + CONTROL_REQUEST_HEADER_SIZE,
      request.size);
  // Every HAL failure is reported as the same status, and Information is left alone.
  if (hs != HAL_SUCCESS) return STATUS_INVALID_PARAMETER;
  *information = request.size + CONTROL_REQUEST_HEADER_SIZE;
  return STATUS_SUCCESS;
}

// Works on the card named in the request, which need not be the card of this mixer object.
NTSTATUS CVornMixer::SetControlRequest(PUCHAR buffer) {
  ControlRequest request;
  std::memcpy(&request, buffer, sizeof request);
  AdapterRef adapter(request.adapter);
  if (!adapter) return STATUS_INVALID_PARAMETER;
  HalStatus hs;
  {
    CVornHalLock lock(adapter.get());
    if (!lock.Acquired()) return lock.Status();
    CHalCardMixer* mixer = adapter.get()->GetHalAdapter()->GetMixer();
    // The result of the read below is not checked. If it fails without writing, before stays 0 and
    // any nonzero value counts as a change. With a current value of 5, asking for 5 signals
    // nothing, and asking for 7 signals whether or not the set succeeds.
    ULONG before = 0;
    mixer->GetControl(request.destination, request.source, request.control, request.channel, &before, sizeof before);
    hs = mixer->SetControl(request.destination, request.source, request.control, request.channel, request.value);
    // A failed set still signals when the value asked for differs: clients then read the real one.
    if (request.value != before) mixer->ControlChanged(request.destination, request.source, request.control);
  }
  // A scene save or restore asked for by this set runs now that the HAL lock is free.
  NTSTATUS scene = STATUS_SUCCESS;
  // The scene runs on the mixer of the addressed card, which the reference still keeps alive here.
  // A card without a mixer object has nothing to run, and scene stays STATUS_SUCCESS.
  if (CVornMixer* target = adapter.get()->GetMixer()) scene = target->RunSceneRequests();
  // A refused set outranks the scene's result, although any requested scene has been run by then.
  return hs == HAL_SUCCESS ? scene : STATUS_INVALID_PARAMETER;
}

NTSTATUS CVornMixer::OnConverterLink(Request& request, void (*operation)(CHalConverterLink* link, Request& request)) {
  // The link of this mixer's own card; the link's own result is not reported.
  CVornHalLock lock(m_Adapter);
  if (!lock.Acquired()) return lock.Status();
  // The card is the mixer's own, so no adapter number is read from the request and no reference is
  // taken.
  CHalConverterLink* link = m_HalAdapter->GetConverterLink();
  if (!link) return STATUS_DEVICE_DOES_NOT_EXIST;
  // Runs with the HAL lock held, so an operation should do no more than its link call and the
  // copying of its result.
  operation(link, request);
  return STATUS_SUCCESS;
}
