// The device-control requests of a mixer device: the code table with its minimum lengths, and the
// requests served here (get and set control, MIDI ports, adapter count and identity, converter).
#include <cstring>

#include <vorn_ioctl.h>

#include "HalAdapter.h"
#include "HalCardMixer.h"
#include "HalConverterLink.h"
#include "HalMidiDevice.h"
#include "VornAdapter.h"
#include "VornMixer.h"

namespace {

// A registered card by number, referenced for the scope.
class AdapterRef {
 public:
  explicit AdapterRef(ULONG number) : m_Adapter(CVornAdapter::ReferenceAdapter(number)) {}
  ~AdapterRef() {
    if (m_Adapter) m_Adapter->ReleaseReference();
  }
  AdapterRef(const AdapterRef&) = delete;
  AdapterRef& operator=(const AdapterRef&) = delete;
  CVornAdapter* get() const { return m_Adapter; }
  explicit operator bool() const { return m_Adapter != nullptr; }

 private:
  CVornAdapter* m_Adapter;
};

ULONG ReadUlong(const UCHAR* buffer, ULONG offset) {
  ULONG value;
  std::memcpy(&value, buffer + offset, sizeof value);
  return value;
}

void WriteUlong(UCHAR* buffer, ULONG offset, ULONG value) { std::memcpy(buffer + offset, &value, sizeof value); }

bool IsBridge(CHalAdapter* hal) { return hal->IsThunderbolt() || hal->IsThunderbolt3(); }

// The card's identity and PCI place into an AdapterInfoRequest (the reserved word as sent).
void FillAdapterInfo(CHalAdapter* hal, UCHAR* buffer) {
  AdapterInfoRequest info;
  std::memcpy(&info, buffer, sizeof info);
  info.deviceId = hal->GetDeviceId();
  info.pciBus = hal->GetPciBusNumber();
  info.pciDevice = hal->GetPciDeviceNumber();
  info.slot = hal->GetSlotNumber();
  std::memcpy(buffer, &info, sizeof info);
}

NTSTATUS GetAdapterInfo(UCHAR* buffer, ULONG_PTR* information) {
  AdapterRef adapter(ReadUlong(buffer, 0));
  if (!adapter) return STATUS_NO_SUCH_DEVICE;
  CVornHalLock lock(adapter.get());
  if (!lock.Acquired()) return lock.Status();
  FillAdapterInfo(adapter.get()->GetHalAdapter(), buffer);
  *information = sizeof(AdapterInfoRequest);
  return STATUS_SUCCESS;
}

NTSTATUS GetConverterInfo(UCHAR* buffer, ULONG_PTR* information) {
  AdapterRef adapter(ReadUlong(buffer, 0));
  if (!adapter) return STATUS_DEVICE_DOES_NOT_EXIST;
  CVornHalLock lock(adapter.get());
  if (!lock.Acquired()) return lock.Status();
  CHalAdapter* hal = adapter.get()->GetHalAdapter();
  CHalConverterLink* link = hal->GetConverterLink();
  if (!link) return STATUS_DEVICE_DOES_NOT_EXIST;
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
  if (!in || !out) return STATUS_NO_SUCH_DEVICE;
  if (in->IsRunning()) return STATUS_DEVICE_BUSY;
  InterlockedExchange(&record->MidiClaims[number], 1);
  in->Start();
  out->Start();
  return STATUS_SUCCESS;
}

NTSTATUS MidiClose(VornMixerHandle* record, ULONG number) {
  // The claim is changed with interlocked operations by other requests on the same handle.
  if (number >= VORN_MAX_ADAPTERS || !record || !InterlockedCompareExchange(&record->MidiClaims[number], 0, 0)) {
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
  ULONG count = 0;
  if (CHalMidiDevice* in = adapter.get()->GetHalAdapter()->GetMidiInDevice(0)) {
    in->Read(buffer + offsetof(MidiPortRequest, data), MIDI_PORT_DATA_SIZE, &count);
  }
  if (count > MIDI_PORT_DATA_SIZE) count = MIDI_PORT_DATA_SIZE;
  WriteUlong(buffer, offsetof(MidiPortRequest, count), count);
  *information = sizeof(MidiPortRequest);
  return STATUS_SUCCESS;
}

NTSTATUS MidiWrite(UCHAR* buffer) {
  AdapterRef adapter(ReadUlong(buffer, 0));
  if (!adapter) return STATUS_NO_SUCH_DEVICE;
  ULONG count = ReadUlong(buffer, offsetof(MidiPortRequest, count));
  if (count > MIDI_PORT_DATA_SIZE) return STATUS_INVALID_PARAMETER;
  CVornHalLock lock(adapter.get());
  if (!lock.Acquired()) return lock.Status();
  if (CHalMidiDevice* out = adapter.get()->GetHalAdapter()->GetMidiOutDevice(0)) {
    out->Write(buffer + offsetof(MidiPortRequest, data), count);
  }
  return STATUS_SUCCESS;
}

// Register mapping and host play: the lengths of their two forms and the card; the operations
// themselves come with their part.
NTSTATUS TwoFormRequest(const UCHAR* buffer, ULONG in, ULONG out, ULONG shortForm, ULONG longForm) {
  if (in < shortForm || out < shortForm) return STATUS_BUFFER_TOO_SMALL;
  if (in != shortForm && (in < longForm || out < longForm)) return STATUS_BUFFER_TOO_SMALL;
  AdapterRef adapter(ReadUlong(buffer, 0));
  if (!adapter) return STATUS_NO_SUCH_DEVICE;
  return STATUS_INVALID_DEVICE_REQUEST;
}

}  // namespace

NTSTATUS CVornMixer::DeviceControl(PIRP irp, PIO_STACK_LOCATION stack) {
  const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
  const ULONG in = stack->Parameters.DeviceIoControl.InputBufferLength;
  const ULONG out = stack->Parameters.DeviceIoControl.OutputBufferLength;
  auto* buffer = static_cast<UCHAR*>(irp->AssociatedIrp.SystemBuffer);
  ULONG_PTR information = 0;
  NTSTATUS status;
  // Minimum lengths of each row; a shorter request changes nothing.
  auto lengths = [&](ULONG minIn, ULONG minOut) { return in >= minIn && out >= minOut; };

  switch (code) {
    case IOCTL_MIXER_GET_DESCRIPTION:
      status = GetDescription(buffer, out, &information);
      break;
    case IOCTL_MIXER_SET_CONTROL_DETAILS:
      status = lengths(12, 0) ? SetControlDetails(buffer, in) : STATUS_BUFFER_TOO_SMALL;
      break;
    case IOCTL_MIXER_GET_CONTROL_DETAILS:
      status = lengths(4, 0) ? GetControlDetails(buffer, in, out, &information) : STATUS_BUFFER_TOO_SMALL;
      break;
    case IOCTL_MIXER_GET_LINE_STATUS:
      status = lengths(4, 0) ? GetLineStatus(buffer, out, &information) : STATUS_BUFFER_TOO_SMALL;
      break;
    case IOCTL_MIXER_WAIT_FOR_CHANGE:
      if (!lengths(16, 16)) {
        status = STATUS_BUFFER_TOO_SMALL;
        break;
      }
      return WaitForChange(irp);  // completes at once or pends; it sets Information itself
    case IOCTL_MIXER_GET_ADAPTER_COUNT:
    case IOCTL_MIXER_GET_NUM_ADAPTERS:
      if (!lengths(0, 4)) {
        status = STATUS_BUFFER_TOO_SMALL;
        break;
      }
      // The low 16 bits of the count, sign-extended (the same number through both codes).
      WriteUlong(buffer, 0, static_cast<ULONG>(static_cast<LONG>(static_cast<SHORT>(CVornAdapter::GetAdapterCount()))));
      information = 4;
      status = STATUS_SUCCESS;
      break;
    case IOCTL_MIXER_GET_CONTROL:
      // The request's header is input: a shorter input would be read as uninitialised bytes.
      status = lengths(CONTROL_REQUEST_SIZE, CONTROL_REQUEST_SIZE) ? GetControlRequest(buffer, in, out, &information)
                                                                   : STATUS_BUFFER_TOO_SMALL;
      break;
    case IOCTL_MIXER_SET_CONTROL:
      status = lengths(CONTROL_REQUEST_SIZE, 0) ? SetControlRequest(buffer) : STATUS_BUFFER_TOO_SMALL;
      break;
    case IOCTL_MIXER_MIDI_OPEN:
      status = lengths(4, 0) ? MidiOpen(FindHandleRecord(stack->FileObject), ReadUlong(buffer, 0))
                             : STATUS_BUFFER_TOO_SMALL;
      break;
    case IOCTL_MIXER_MIDI_CLOSE:
      status = lengths(4, 0) ? MidiClose(FindHandleRecord(stack->FileObject), ReadUlong(buffer, 0))
                             : STATUS_BUFFER_TOO_SMALL;
      break;
    case IOCTL_MIXER_MIDI_READ:
      // The adapter number is input, as for the other MIDI requests.
      status = lengths(4, sizeof(MidiPortRequest)) ? MidiRead(buffer, &information) : STATUS_BUFFER_TOO_SMALL;
      break;
    case IOCTL_MIXER_MIDI_WRITE:
      status = lengths(sizeof(MidiPortRequest), 0) ? MidiWrite(buffer) : STATUS_BUFFER_TOO_SMALL;
      break;
    case IOCTL_MIXER_CONVERTER_INFO:
      status = lengths(sizeof(ConverterInfoRequest), sizeof(ConverterInfoRequest))
                   ? GetConverterInfo(buffer, &information)
                   : STATUS_BUFFER_TOO_SMALL;
      break;
    case IOCTL_MIXER_CONVERTER_SERVICE_1:
    case IOCTL_MIXER_CONVERTER_SERVICE_2:
    case IOCTL_MIXER_CONVERTER_SERVICE_3:
    case IOCTL_MIXER_CONVERTER_SERVICE_4:
    case IOCTL_MIXER_CONVERTER_SERVICE_5:
    case IOCTL_MIXER_CONVERTER_SERVICE_6:
    case IOCTL_MIXER_CONVERTER_SERVICE_7:
    case IOCTL_MIXER_CONVERTER_SERVICE_8:
    case IOCTL_MIXER_CONVERTER_SERVICE_9:
    case IOCTL_MIXER_CONVERTER_SERVICE_10:
    case IOCTL_MIXER_CONVERTER_SERVICE_11:
      status = ConverterService(code, buffer, in, out, &information);
      break;
    case IOCTL_MIXER_MAP_REGISTERS:
    case IOCTL_MIXER_UNMAP_REGISTERS:
      status = TwoFormRequest(buffer, in, out, 8, 16);
      break;
    case IOCTL_MIXER_HOST_PLAY_START:
    case IOCTL_MIXER_HOST_PLAY_STOP:
      status = TwoFormRequest(buffer, in, out, 32, 40);
      break;
    case IOCTL_MIXER_GET_ADAPTER_INFO:
      status = lengths(sizeof(AdapterInfoRequest), sizeof(AdapterInfoRequest)) ? GetAdapterInfo(buffer, &information)
                                                                               : STATUS_BUFFER_TOO_SMALL;
      break;
    default:
      status = STATUS_INVALID_DEVICE_REQUEST;
  }
  irp->IoStatus.Information = NT_ERROR(status) ? 0 : information;
  return status;
}

NTSTATUS CVornMixer::GetControlRequest(PUCHAR buffer, ULONG, ULONG outLength, ULONG_PTR* information) {
  ControlRequest request;
  std::memcpy(&request, buffer, CONTROL_REQUEST_HEADER_SIZE);
  // 1. The value bytes must fit the output.
  if (request.size > outLength - CONTROL_REQUEST_HEADER_SIZE) return STATUS_BUFFER_TOO_SMALL;
  // 2.
  AdapterRef adapter(request.adapter);
  if (!adapter) return STATUS_INVALID_PARAMETER;
  // 3.
  CVornHalLock lock(adapter.get());
  if (!lock.Acquired()) return lock.Status();
  HalStatus hs = adapter.get()->GetHalAdapter()->GetMixer()->GetControl(
      request.destination, request.source, request.control, request.channel, buffer + CONTROL_REQUEST_HEADER_SIZE,
      request.size);
  if (hs != HAL_SUCCESS) return STATUS_INVALID_PARAMETER;
  *information = request.size + CONTROL_REQUEST_HEADER_SIZE;
  return STATUS_SUCCESS;
}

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
    ULONG before = 0;
    mixer->GetControl(request.destination, request.source, request.control, request.channel, &before, sizeof before);
    hs = mixer->SetControl(request.destination, request.source, request.control, request.channel, request.value);
    // A failed set still signals when the value asked for differs: clients then read the real one.
    if (request.value != before) mixer->ControlChanged(request.destination, request.source, request.control);
  }
  // A scene save or restore asked for by this set runs now that the HAL lock is free.
  if (CVornMixer* target = adapter.get()->GetMixer()) target->RunSceneRequests();
  return hs == HAL_SUCCESS ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

NTSTATUS CVornMixer::ConverterService(ULONG code, PUCHAR buffer, ULONG inLength, ULONG outLength,
                                      ULONG_PTR* information) {
  struct Row {
    ULONG code;
    ULONG minIn;
    ULONG minOut;
  };
  static const Row rows[] = {
      {IOCTL_MIXER_CONVERTER_SERVICE_3, 0, 4},   {IOCTL_MIXER_CONVERTER_SERVICE_4, 0, 4},
      {IOCTL_MIXER_CONVERTER_SERVICE_5, 128, 0}, {IOCTL_MIXER_CONVERTER_SERVICE_7, 0, 128},
      {IOCTL_MIXER_CONVERTER_SERVICE_11, 4, 0},
  };
  for (const Row& row : rows) {
    if (row.code == code && (inLength < row.minIn || outLength < row.minOut)) return STATUS_BUFFER_TOO_SMALL;
  }
  // The link of this mixer's own card; the link's own result is not reported.
  CVornHalLock lock(m_Adapter);
  if (!lock.Acquired()) return lock.Status();
  CHalConverterLink* link = m_HalAdapter->GetConverterLink();
  if (!link) return STATUS_DEVICE_DOES_NOT_EXIST;
  switch (code) {
    case IOCTL_MIXER_CONVERTER_SERVICE_1:
      link->Command6or7();
      break;
    case IOCTL_MIXER_CONVERTER_SERVICE_2:
      link->Command3();
      break;
    case IOCTL_MIXER_CONVERTER_SERVICE_3:
      WriteUlong(buffer, 0, link->GetCommandStatus());
      *information = 4;
      break;
    case IOCTL_MIXER_CONVERTER_SERVICE_4:
      WriteUlong(buffer, 0, link->GetLinkStatusHigh());
      *information = 4;
      break;
    case IOCTL_MIXER_CONVERTER_SERVICE_5:
      link->WriteBlock(buffer, inLength);  // the link writes only an exact 128-byte block
      break;
    case IOCTL_MIXER_CONVERTER_SERVICE_6:
      link->Command5();
      break;
    case IOCTL_MIXER_CONVERTER_SERVICE_7:
      link->ReadBlock(buffer);
      *information = 128;
      break;
    case IOCTL_MIXER_CONVERTER_SERVICE_8:
      link->Command8or9();
      break;
    case IOCTL_MIXER_CONVERTER_SERVICE_9:
      link->Command11();
      break;
    case IOCTL_MIXER_CONVERTER_SERVICE_10:
      link->Command10();
      break;
    case IOCTL_MIXER_CONVERTER_SERVICE_11:
      link->SetOption16(ReadUlong(buffer, 0) != 0);
      break;
  }
  return STATUS_SUCCESS;
}
