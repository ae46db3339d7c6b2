// CMiniportWaveRT: one wave filter of a card (see VornWaveRT.h).
#include <vorn_ids.h>
#include <vorn_mixer_description.h>

#include <cstddef>
#include <cstring>

#include "HalCardMixer.h"
#include "HalSampleClock.h"
#include "HalWaveDevice.h"
#include "HalWaveDmaDevice.h"
#include "VornMiniports.h"
#include "VornMixerDescription.h"
#include "VornWaveRT.h"

namespace {

// ---- Tables every filter shares ---------------------------------------------------------------

const PCPROPERTY_ITEM kFilterProperties[] = {
    {&KSPROPSETID_General, KSPROPERTY_GENERAL_COMPONENTID, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_BASICSUPPORT,
     CMiniportWaveRT::PropertyHandlerComponentId},
    {&KSPROPSETID_Pin, KSPROPERTY_PIN_PROPOSEDATAFORMAT,
     KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_BASICSUPPORT,
     CMiniportWaveRT::PropertyHandlerProposedFormat},
};
// The 2 is the number of rows in kFilterProperties. A row added there is not seen until this count
// is raised with it.
const PCAUTOMATION_TABLE kFilterAutomation = {sizeof(PCPROPERTY_ITEM), 2, kFilterProperties, 0, 0, nullptr,
                                              0, 0, nullptr, 0};

// Wave1's DAC node: the speaker configuration of its multichannel output.
const PCPROPERTY_ITEM kDacProperties[] = {{&KSPROPSETID_Audio, KSPROPERTY_AUDIO_CHANNEL_CONFIG,
                                           KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET,
                                           CMiniportWaveRT::PropertyHandlerChannelConfig}};
// Same rule as the filter's table: the 1 has to match the rows of kDacProperties.
const PCAUTOMATION_TABLE kDacAutomation = {sizeof(PCPROPERTY_ITEM), 1, kDacProperties, 0, 0, nullptr, 0, 0, nullptr, 0};

// 64 bytes of KSDATAFORMAT followed by 40 of WAVEFORMATEXTENSIBLE. The proposed-format handler
// uses it both as the smallest buffer it accepts and as the size it reports.
constexpr ULONG kExtensibleSize = sizeof(KSDATAFORMAT_WAVEFORMATEXTENSIBLE);  // 104

}  // namespace

NTSTATUS CreateMiniportWaveRT(PUNKNOWN* unknown, REFCLSID, PUNKNOWN outer, POOL_TYPE poolType) {
  *unknown = nullptr;
  auto* miniport = new (poolType, VORN_PORTCLS_TAG) CMiniportWaveRT(outer);
  if (!miniport) return STATUS_INSUFFICIENT_RESOURCES;
  *unknown = PUNKNOWN(static_cast<IMiniportWaveRT*>(miniport));
  // A CUnknown starts with a count of zero, so this is the one reference the caller receives and
  // has to release.
  miniport->AddRef();
  return STATUS_SUCCESS;
}

CMiniportWaveRT::CMiniportWaveRT(PUNKNOWN outer) : CUnknown(outer), CVornWaveFilter(&kFilterAutomation, &kDacAutomation) {}

CMiniportWaveRT::~CMiniportWaveRT() {
  // Balances the AddRef in Init. The port is still null when Init never ran.
  if (m_Port) m_Port->Release();
}

// Each interface is cast through its own base because, with several bases, their pointers differ.
// A plain cast of this to PVOID would hand out the wrong vtable.
NTSTATUS CMiniportWaveRT::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (iid == IID_IUnknown || iid == IID_IMiniport || iid == IID_IMiniportWaveRT) {
    *object = PVOID(static_cast<IMiniportWaveRT*>(this));
  } else if (iid == IID_IPowerNotify) {
    *object = PVOID(static_cast<IPowerNotify*>(this));
  } else if (iid == IID_IMiniportAudioSignalProcessing) {
    *object = PVOID(static_cast<IMiniportAudioSignalProcessing*>(this));
  } else {
    *object = nullptr;
    return STATUS_INVALID_PARAMETER;
  }
  static_cast<PUNKNOWN>(*object)->AddRef();
  return STATUS_SUCCESS;
}

NTSTATUS CMiniportWaveRT::Init(PUNKNOWN unknownAdapter, PRESOURCELIST, PPORTWAVERT port) {
  m_Port = port;
  // Taken before the steps that can fail, so the destructor's Release is right after a failed Init
  // too.
  if (m_Port) m_Port->AddRef();
  m_PowerState = PowerDeviceD0;
  NTSTATUS status = InitFilter(unknownAdapter);
  if (!NT_SUCCESS(status)) return status;
  if (VornStandInWaveInitFails(m_DeviceIndex)) return STATUS_UNSUCCESSFUL;
  return STATUS_SUCCESS;
}

// The port gets a pointer into this object, not a copy, so the descriptor is good only while the
// miniport lives.
NTSTATUS CMiniportWaveRT::GetDescription(PPCFILTER_DESCRIPTOR* description) {
  *description = &m_Filter;
  return STATUS_SUCCESS;
}

NTSTATUS CMiniportWaveRT::DataRangeIntersection(ULONG pinId, PKSDATARANGE clientRange, PKSDATARANGE ownRange,
                                                ULONG outputLength, PVOID result, PULONG resultLength) {
  return Intersect(pinId, clientRange, ownRange, outputLength, result, resultLength);
}

// Wave1's capture pin records as many channels as its play device 0 runs, at that device's rate.
ULONG CMiniportWaveRT::IntersectionChannels(ULONG pinId, const KSDATARANGE_AUDIO& client, const KSDATARANGE_AUDIO& own,
                                            ULONG* rate) {
  if (m_DeviceIndex == 0 && pinId == 1) {
    ULONG channels = 2;
    CVornAdapter* adapter = GetAdapter();
    // A failed read or a plain stereo setting falls through to the general rule at the end. Only a
    // multichannel setting ties capture to the play device.
    if (adapter && NT_SUCCESS(adapter->GetDev1Channels(&channels)) && channels != 2) {
      // The lock covers both the device lookup and the read of its rate. Without the lock or the
      // device, *rate keeps the caller's value and the channel count is still returned.
      CVornHalLock lock(adapter);
      if (lock.Acquired()) {
        CHalAdapter* hal = adapter->GetHalAdapter();
        CHalWaveDeviceCommon* play = nullptr;
        if (hal->HasDmaEngine()) {
          play = hal->GetPlayDmaDevice(0);
        } else {
          play = hal->GetPlayDevice(0);
        }
        if (play) *rate = static_cast<ULONG>(play->GetSampleRate());
      }
      return channels;
    }
  }
  // The smaller maximum wins: a client range of up to 8 channels against an own range of 2 gives
  // 2. The rate is left as the caller set it.
  return client.MaximumChannels < own.MaximumChannels ? client.MaximumChannels : own.MaximumChannels;
}

// The order is check the format, claim the HAL device under the HAL lock, then build and
// initialise the stream with the lock released. *stream stays null on every failure.
NTSTATUS CMiniportWaveRT::NewStream(PMINIPORTWAVERTSTREAM* stream, PPORTWAVERTSTREAM portStream, ULONG,
                                    BOOLEAN capture, PKSDATAFORMAT dataFormat) {
  *stream = nullptr;
  NTSTATUS status = ValidateFormat(dataFormat);
  if (!NT_SUCCESS(status)) return status;
  CVornAdapter* adapter = GetAdapter();
  if (!adapter) return STATUS_INVALID_DEVICE_STATE;
  CHalWaveDevice* wave = nullptr;
  CHalWaveDmaDevice* dma = nullptr;
  {
    CVornHalLock lock(adapter);
    if (!lock.Acquired()) return lock.Status();
    CHalAdapter* hal = adapter->GetHalAdapter();
    const ULONG index = static_cast<ULONG>(m_DeviceIndex);
    // Just one of wave and dma gets looked up, depending on the card's engine. This common base
    // pointer lets the null check and the claim be written once for both.
    CHalDevice* device;
    if (hal->HasDmaEngine()) {
      dma = capture ? hal->GetRecordDmaDevice(index) : hal->GetPlayDmaDevice(index);
      device = dma;
    } else {
      wave = capture ? hal->GetRecordDevice(index) : hal->GetPlayDevice(index);
      device = wave;
    }
    if (!device) return STATUS_INVALID_DEVICE_REQUEST;
    // One stream per HAL device: ASIO, a host play request or another stream may hold it.
    if (device->Open() != HAL_SUCCESS) return STATUS_DEVICE_BUSY;
  }
  auto* created = new (NonPagedPoolNx, VORN_POOL_TAG) CMiniportWaveRTStream(nullptr);
  if (!created) {
    // The lock taken for the claim ended with its block, so undoing the Open has to take it again.
    CVornHalLock lock(adapter);
    if (lock.Acquired()) {
      if (dma) dma->Close();
      if (wave) wave->Close();
    }
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  // The new stream's count is zero. This reference keeps it alive through Init and passes to the
  // caller on success; after a failed Init, giving it back replaces a direct delete.
  created->NonDelegatingAddRef();
  // The slot follows from the direction: 0 for render, 1 for capture.
  status = created->Init(this, wave, dma, portStream, capture ? 1 : 0, capture != FALSE, dataFormat);
  if (!NT_SUCCESS(status)) {
    created->NonDelegatingRelease();
    return status;
  }
  *stream = static_cast<IMiniportWaveRTStreamNotification*>(created);
  return STATUS_SUCCESS;
}

NTSTATUS CMiniportWaveRT::GetDeviceDescription(PDEVICE_DESCRIPTION d) {
  // Fields not set below, such as the channel and port numbers of a slave DMA device, stay zero.
  std::memset(d, 0, sizeof *d);
  d->Version = 2;
  d->Master = TRUE;
  d->ScatterGather = TRUE;
  d->Dma32BitAddresses = TRUE;
  d->InterfaceType = PCIBus;
  d->DmaWidth = Width32Bits;
  d->DmaSpeed = MaximumDmaSpeed;
  // 16 MB, the longest single transfer the adapter object is asked to support.
  d->MaximumLength = 0x1000000;
  return STATUS_SUCCESS;
}

// A caller may pass null modes to learn the count first, then call again with an array. Pins 0 and
// 1 give the same answer.
NTSTATUS CMiniportWaveRT::GetModes(ULONG pin, GUID* modes, ULONG* count) {
  if (pin > 1) return STATUS_INVALID_PARAMETER;
  if (modes) {
    // The needed count goes back with the error, so the caller can retry with a large enough
    // array.
    if (*count < 1) {
      *count = 1;
      return STATUS_BUFFER_TOO_SMALL;
    }
    modes[0] = AUDIO_SIGNALPROCESSINGMODE_RAW;
  }
  *count = 1;
  return STATUS_SUCCESS;
}

void CMiniportWaveRT::PowerChangeNotify(POWER_STATE state) {
  const ULONG next = state.DeviceState;
  // A repeated state is dropped, so streams see only real changes, and values outside D0 to D3
  // never reach them.
  if (next == m_PowerState || next < PowerDeviceD0 || next > PowerDeviceD3) return;
  for (CMiniportWaveRTStream* stream : m_Streams) {
    if (stream) stream->PowerChange(next);
  }
  // Stored after the streams were told: during their PowerChange the miniport still holds the old
  // state.
  m_PowerState = next;
}

// ---- Property handlers ------------------------------------------------------------------------

CMiniportWaveRT* CMiniportWaveRT::FromRequest(PPCPROPERTY_REQUEST request) {
  // The void pointer must first become the interface it was handed out as. Casting it straight to
  // the class would skip the base offset.
  return static_cast<CMiniportWaveRT*>(static_cast<IMiniportWaveRT*>(static_cast<PVOID>(request->MajorTarget)));
}

NTSTATUS CMiniportWaveRT::PropertyHandlerComponentId(PPCPROPERTY_REQUEST request) {
  if (request->Verb & KSPROPERTY_TYPE_BASICSUPPORT) {
    // 0x201 is GET (1) with BASICSUPPORT (0x200), the same access the filter table lists for this
    // property.
    return BasicSupport(request, 0x201, KSPROPTYPESETID_General, 0);
  }
  if (!(request->Verb & KSPROPERTY_TYPE_GET)) return STATUS_INVALID_DEVICE_REQUEST;
  if (request->ValueSize < sizeof(KSCOMPONENTID)) {
    // A zero size is a question for the needed size and gets it with STATUS_BUFFER_OVERFLOW. A
    // buffer that is merely too short gets size 0 and an error.
    if (request->ValueSize == 0) {
      request->ValueSize = sizeof(KSCOMPONENTID);
      return STATUS_BUFFER_OVERFLOW;
    }
    request->ValueSize = 0;
    return STATUS_BUFFER_TOO_SMALL;
  }
  CMiniportWaveRT* self = FromRequest(request);
  // These values are reported when there is no adapter or HAL to ask.
  ULONG deviceId = 0xFFFF, adapterNumber = 0xFFFFFFFF;
  CVornAdapter* adapter = self->GetAdapter();
  if (adapter && adapter->GetHalAdapter()) {
    deviceId = adapter->GetHalAdapter()->GetDeviceId();
    adapterNumber = adapter->GetHalAdapter()->GetAdapterNumber();
  }
  KSCOMPONENTID id;
  self->ComponentId(deviceId, adapterNumber, &id);
  std::memcpy(request->Value, &id, sizeof id);
  request->ValueSize = sizeof id;
  return STATUS_SUCCESS;
}

NTSTATUS CMiniportWaveRT::PropertyHandlerProposedFormat(PPCPROPERTY_REQUEST request) {
  CMiniportWaveRT* self = FromRequest(request);
  ULONG preferred = 2;
  if (self->m_DeviceIndex == 0) {
    CVornAdapter* adapter = self->GetAdapter();
    if (adapter) adapter->GetDev1Channels(&preferred);
    // A proposal has either 2 or 8 channels: a setting of 4 or 6 is raised to 8. Devices other
    // than 0 stay at 2.
    preferred = preferred > 2 ? 8 : 2;
  }
  if (request->Verb & KSPROPERTY_TYPE_BASICSUPPORT) {
    // Answered ahead of the size checks below, which apply to a whole format and not to this
    // reply. 0x203 adds SET (2) to the access bits.
    return BasicSupport(request, 0x203, KSPROPSETID_Pin, KSPROPERTY_PIN_PROPOSEDATAFORMAT);
  }
  if (request->ValueSize == 0) {
    request->ValueSize = kExtensibleSize;
    return STATUS_BUFFER_OVERFLOW;
  }
  if (request->ValueSize < kExtensibleSize) return STATUS_BUFFER_TOO_SMALL;
  const ClockState clock = self->ReadClock();
  if (request->Verb & KSPROPERTY_TYPE_GET) {
    KSDATAFORMAT_WAVEFORMATEXTENSIBLE f = {};
    WAVEFORMATEXTENSIBLE& w = f.WaveFormatExt;
    w.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    w.Format.nChannels = static_cast<WORD>(preferred);
    w.Format.nSamplesPerSec = static_cast<DWORD>(clock.rate);
    // Samples sit in 4-byte containers: 2 channels give 8 bytes a frame, 8 give 32. At 48000 Hz in
    // stereo the next line yields 384000 bytes a second.
    w.Format.nBlockAlign = static_cast<WORD>(4 * preferred);
    w.Format.nAvgBytesPerSec = w.Format.nSamplesPerSec * w.Format.nBlockAlign;
    w.Format.wBitsPerSample = 32;
    // The bytes WAVEFORMATEXTENSIBLE adds after WAVEFORMATEX.
    w.Format.cbSize = 22;
    w.Samples.wValidBitsPerSample = 24;
    // One bit per channel: 0xFF has eight, 3 has front left and front right.
    w.dwChannelMask = preferred == 8 ? 0xFF : 3;
    w.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    f.DataFormat.FormatSize = kExtensibleSize;
    f.DataFormat.SampleSize = w.Format.nBlockAlign;
    f.DataFormat.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    f.DataFormat.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    f.DataFormat.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    std::memcpy(request->Value, &f, sizeof f);
    request->ValueSize = sizeof f;
    return STATUS_SUCCESS;
  }
  if (!(request->Verb & KSPROPERTY_TYPE_SET)) return STATUS_INVALID_PARAMETER;
  KSDATAFORMAT_WAVEFORMATEXTENSIBLE f;
  std::memcpy(&f, request->Value, sizeof f);
  // A set only asks whether the format would be accepted; this handler stores nothing from it.
  return CheckProposedFormat(f.DataFormat, f.WaveFormatExt.Format, clock, true, preferred);
}

NTSTATUS CMiniportWaveRT::PropertyHandlerChannelConfig(PPCPROPERTY_REQUEST request) {
  CMiniportWaveRT* self = FromRequest(request);
  if (request->Verb & KSPROPERTY_TYPE_GET) {
    if (request->ValueSize < sizeof(ULONG)) return STATUS_BUFFER_TOO_SMALL;
    std::memcpy(request->Value, &self->m_ChannelMask, sizeof(ULONG));
    request->ValueSize = sizeof(ULONG);
    return STATUS_SUCCESS;
  }
  if (!(request->Verb & KSPROPERTY_TYPE_SET)) return STATUS_INVALID_PARAMETER;
  if (request->ValueSize < sizeof(ULONG)) return STATUS_BUFFER_TOO_SMALL;
  if (!request->Value) return STATUS_INVALID_PARAMETER;
  ULONG mask;
  std::memcpy(&mask, request->Value, sizeof mask);
  // Only device 0 has a choice of speaker layouts; the others take plain stereo.
  if (self->m_DeviceIndex != 0 && mask != 3) return STATUS_INVALID_PARAMETER;
  ULONG count = 2;
  NTSTATUS status = STATUS_SUCCESS;
  // The count is the number of bits in the mask: 0x63F has eight, 0x60F six, 0x107 four. Mask 0
  // names no speakers and counts as stereo.
  switch (mask) {
    case 0xFF: case 0x63F: count = 8; break;
    case 0x3F: case 0x60F: count = 6; break;
    case 0x0F: case 0x33: case 0x107: count = 4; break;
    case 3: case 0: count = 2; break;
    default: status = STATUS_INVALID_PARAMETER; break;
  }
  // A refused mask still sets the card to two channels.
  self->m_ChannelCount = count;
  self->m_ChannelMask = mask;
  if (CVornAdapter* adapter = self->GetAdapter()) adapter->SetDev1Channels(count);
  return status;
}
