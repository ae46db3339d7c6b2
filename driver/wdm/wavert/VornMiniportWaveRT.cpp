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
const PCAUTOMATION_TABLE kFilterAutomation = {sizeof(PCPROPERTY_ITEM), 2, kFilterProperties, 0, 0, nullptr,
                                              0, 0, nullptr, 0};

// Wave1's DAC node: the speaker configuration of its multichannel output.
const PCPROPERTY_ITEM kDacProperties[] = {{&KSPROPSETID_Audio, KSPROPERTY_AUDIO_CHANNEL_CONFIG,
                                           KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET,
                                           CMiniportWaveRT::PropertyHandlerChannelConfig}};
const PCAUTOMATION_TABLE kDacAutomation = {sizeof(PCPROPERTY_ITEM), 1, kDacProperties, 0, 0, nullptr, 0, 0, nullptr, 0};

// The streaming pins' range carries the signal-processing-mode attribute (no mode value).
const KSATTRIBUTE kModeAttribute = {sizeof(KSATTRIBUTE), 0, KSATTRIBUTEID_AUDIOSIGNALPROCESSING_MODE};
const KSATTRIBUTE* const kModeAttributes[] = {&kModeAttribute};
const KSATTRIBUTE_LIST kAttributeList = {1, kModeAttributes};

const KSDATARANGE kBridgeRange = {{sizeof(KSDATARANGE), 0, 0, 0, KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_ANALOG,
                                   KSDATAFORMAT_SPECIFIER_NONE}};
const PKSDATARANGE kBridgeRanges[] = {const_cast<PKSDATARANGE>(&kBridgeRange)};

const PCCONNECTION_DESCRIPTOR kConnections[] = {
    {PCFILTER_NODE, 0, 0, 1},
    {0, 0, PCFILTER_NODE, 2},
    {PCFILTER_NODE, 3, 1, 1},
    {1, 0, PCFILTER_NODE, 1},
};

// Pin names: the driver's series {10C24B0E-00NN-453B-938D-E9B8EBE16340}; NN = index for the
// record name, 0x10 + index for the play name.
GUID PinName(ULONG nn) {
  return {0x10C24B0E, static_cast<USHORT>(nn), 0x453B, {0x93, 0x8D, 0xE9, 0xB8, 0xEB, 0xE1, 0x63, 0x40}};
}

constexpr ULONG kExtensibleSize = sizeof(KSDATAFORMAT_WAVEFORMATEXTENSIBLE);  // 104
constexpr ULONG kDsoundSize = sizeof(KSDATAFORMAT_DSOUND);                    // 90
constexpr ULONG kDsoundWaveAt = offsetof(KSDATAFORMAT_DSOUND, BufferDesc.WaveFormatEx);

bool IsStreamSubtype(const GUID& g) {
  return g == KSDATAFORMAT_SUBTYPE_PCM || g == KSDATAFORMAT_SUBTYPE_DOLBY_AC3_SPDIF || g == KSDATAFORMAT_SUBTYPE_WMA_SPDIF;
}

}  // namespace

NTSTATUS CreateMiniportWaveRT(PUNKNOWN* unknown, REFCLSID, PUNKNOWN outer, POOL_TYPE poolType) {
  *unknown = nullptr;
  auto* miniport = new (poolType, VORN_PORTCLS_TAG) CMiniportWaveRT(outer);
  if (!miniport) return STATUS_INSUFFICIENT_RESOURCES;
  *unknown = PUNKNOWN(static_cast<IMiniportWaveRT*>(miniport));
  miniport->AddRef();
  return STATUS_SUCCESS;
}

CMiniportWaveRT::CMiniportWaveRT(PUNKNOWN outer) : CUnknown(outer) { BuildDescription(); }

CMiniportWaveRT::~CMiniportWaveRT() {
  if (m_Adapter) m_Adapter->Release();
  if (m_Port) m_Port->Release();
}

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

CVornAdapter* CMiniportWaveRT::GetAdapter() const { return CVornAdapter::FromAdapterCommon(m_Adapter); }

void CMiniportWaveRT::BuildDescription() {
  const ULONG index = static_cast<ULONG>(m_DeviceIndex) & 0xF;
  KSDATARANGE_AUDIO& r = m_PcmRange;
  r.DataRange.FormatSize = sizeof(KSDATARANGE_AUDIO);
  r.DataRange.Flags = KSDATARANGE_ATTRIBUTES;
  r.DataRange.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
  r.DataRange.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  r.DataRange.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
  r.MaximumChannels = index == 0 ? 8 : 2;
  r.MinimumBitsPerSample = 16;
  r.MaximumBitsPerSample = 32;
  if (r.MinimumSampleFrequency == 0) {
    r.MinimumSampleFrequency = 8000;
    r.MaximumSampleFrequency = 215000;
  }
  m_PcmRanges[0] = &r.DataRange;
  m_PcmRanges[1] = reinterpret_cast<PKSDATARANGE>(const_cast<KSATTRIBUTE_LIST*>(&kAttributeList));
  m_RecordName = PinName(index);
  m_PlayName = PinName(0x10 + index);

  auto pin = [](ULONG instances, ULONG rangeCount, const PKSDATARANGE* ranges, KSPIN_DATAFLOW flow,
                KSPIN_COMMUNICATION communication, const GUID* category, const GUID* name) {
    PCPIN_DESCRIPTOR d = {};
    d.MaxGlobalInstanceCount = instances;
    d.MaxFilterInstanceCount = instances;
    d.KsPinDescriptor.DataRangesCount = rangeCount;
    d.KsPinDescriptor.DataRanges = ranges;
    d.KsPinDescriptor.DataFlow = flow;
    d.KsPinDescriptor.Communication = communication;
    d.KsPinDescriptor.Category = category;
    d.KsPinDescriptor.Name = name;
    return d;
  };
  m_Pins[0] = pin(1, 2, m_PcmRanges, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_SINK, &KSNODETYPE_LINE_CONNECTOR,
                  &m_PlayName);
  m_Pins[1] = pin(1, 2, m_PcmRanges, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_SINK, &PINNAME_CAPTURE, &m_RecordName);
  m_Pins[2] = pin(0, 1, kBridgeRanges, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_NONE, &KSNODETYPE_LINE_CONNECTOR,
                  &m_PlayName);
  m_Pins[3] = pin(0, 1, kBridgeRanges, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_NONE,
                  index == 0 ? &KSCATEGORY_AUDIO : &KSNODETYPE_LINE_CONNECTOR, &m_RecordName);
  m_Nodes[0] = {0, index == 0 ? &kDacAutomation : nullptr, &KSNODETYPE_DAC, nullptr};
  m_Nodes[1] = {0, nullptr, &KSNODETYPE_ADC, nullptr};
  m_Filter = {0,  &kFilterAutomation, sizeof(PCPIN_DESCRIPTOR), 4, m_Pins, sizeof(PCNODE_DESCRIPTOR), 2, m_Nodes,
              4, kConnections,        0,                        nullptr};
}

CMiniportWaveRT::ClockState CMiniportWaveRT::ReadClock() {
  ClockState c = {static_cast<LONG>(m_PcmRange.MinimumSampleFrequency),
                  static_cast<LONG>(m_PcmRange.MaximumSampleFrequency), 48000, true};
  CVornHalLock lock(GetAdapter());
  if (!lock.Acquired()) return c;
  CHalSampleClock* clock = GetAdapter()->GetHalAdapter()->GetSampleClock();
  clock->GetRateRange(&c.lowest, &c.highest);
  c.rate = clock->GetRate();
  c.canChange = clock->CanChangeRate();
  return c;
}

NTSTATUS CMiniportWaveRT::Init(PUNKNOWN unknownAdapter, PRESOURCELIST, PPORTWAVERT port) {
  m_Port = port;
  if (m_Port) m_Port->AddRef();
  m_PowerState = PowerDeviceD0;
  if (!unknownAdapter) return STATUS_INVALID_PARAMETER;
  NTSTATUS status = unknownAdapter->QueryInterface(IID_IAdapterCommon, reinterpret_cast<PVOID*>(&m_Adapter));
  if (!NT_SUCCESS(status)) return status;
  CVornAdapter* adapter = GetAdapter();
  if (!adapter) return STATUS_INVALID_PARAMETER;
  m_DeviceIndex = adapter->GetWaveSubdeviceIndex();
  if (m_DeviceIndex < 0) m_DeviceIndex = 0;
  if (VornStandInWaveInitFails(m_DeviceIndex)) return STATUS_UNSUCCESSFUL;
  const ClockState clock = ReadClock();
  m_PcmRange.MinimumSampleFrequency = static_cast<ULONG>(clock.lowest);
  m_PcmRange.MaximumSampleFrequency = static_cast<ULONG>(clock.highest);
  BuildDescription();
  return STATUS_SUCCESS;
}

NTSTATUS CMiniportWaveRT::GetDescription(PPCFILTER_DESCRIPTOR* description) {
  *description = &m_Filter;
  return STATUS_SUCCESS;
}

NTSTATUS CMiniportWaveRT::ValidateFormat(PKSDATAFORMAT format) {
  if (!format || format->FormatSize < sizeof(KSDATAFORMAT)) return STATUS_INVALID_PARAMETER;
  if (format->MajorFormat != KSDATAFORMAT_TYPE_AUDIO) return STATUS_INVALID_PARAMETER;
  if (!IsStreamSubtype(format->SubFormat) && format->SubFormat != GUID_NULL) return STATUS_INVALID_PARAMETER;
  // The wave format follows the header, or a DirectSound format's buffer description.
  ULONG at;
  if (format->Specifier == KSDATAFORMAT_SPECIFIER_WAVEFORMATEX || format->Specifier == GUID_NULL) {
    at = sizeof(KSDATAFORMAT);
  } else if (format->Specifier == KSDATAFORMAT_SPECIFIER_DSOUND) {
    at = kDsoundWaveAt;
  } else {
    return STATUS_INVALID_PARAMETER;
  }
  if (format->FormatSize < at + sizeof(WAVEFORMATEX)) return STATUS_INVALID_PARAMETER;
  WAVEFORMATEX wave;
  std::memcpy(&wave, reinterpret_cast<const UCHAR*>(format) + at, sizeof wave);
  if (wave.wFormatTag != WAVE_FORMAT_EXTENSIBLE && wave.wFormatTag != WAVE_FORMAT_PCM && wave.wFormatTag != 0x92) {
    return STATUS_INVALID_PARAMETER;
  }
  const ClockState clock = ReadClock();
  const LONG rate = static_cast<LONG>(wave.nSamplesPerSec);
  if (rate < clock.lowest || rate > clock.highest) return STATUS_INVALID_PARAMETER;
  if (!clock.canChange && rate != clock.rate) return STATUS_INVALID_PARAMETER;
  if (wave.wBitsPerSample != 16 && wave.wBitsPerSample != 32) return STATUS_INVALID_PARAMETER;
  if (wave.nChannels < 1 || wave.nChannels > 16) return STATUS_INVALID_PARAMETER;
  if (wave.wFormatTag != WAVE_FORMAT_EXTENSIBLE) return STATUS_SUCCESS;
  if (format->FormatSize < at + sizeof(WAVEFORMATEXTENSIBLE)) return STATUS_INVALID_PARAMETER;
  WAVEFORMATEXTENSIBLE ext;
  std::memcpy(&ext, reinterpret_cast<const UCHAR*>(format) + at, sizeof ext);
  if (!IsStreamSubtype(ext.SubFormat) || ext.Format.cbSize < 22) return STATUS_INVALID_PARAMETER;
  return STATUS_SUCCESS;
}

NTSTATUS CMiniportWaveRT::DataRangeIntersection(ULONG pinId, PKSDATARANGE clientRange, PKSDATARANGE ownRange,
                                                ULONG outputLength, PVOID result, PULONG resultLength) {
  if (outputLength == 0) {
    *resultLength = kExtensibleSize;
    return STATUS_BUFFER_OVERFLOW;
  }
  if (outputLength < kExtensibleSize) return STATUS_BUFFER_TOO_SMALL;
  const GUID& major = clientRange->MajorFormat;
  const GUID& sub = clientRange->SubFormat;
  if (major != KSDATAFORMAT_TYPE_AUDIO && major != KSDATAFORMAT_TYPE_DVD_ENCRYPTED_PACK && major != GUID_NULL) {
    return STATUS_NO_MATCH;
  }
  if (!IsStreamSubtype(sub) && sub != KSDATAFORMAT_SUBTYPE_AC3_AUDIO && sub != GUID_NULL) return STATUS_NO_MATCH;
  bool dsound;
  if (clientRange->Specifier == KSDATAFORMAT_SPECIFIER_WAVEFORMATEX || clientRange->Specifier == GUID_NULL) {
    dsound = false;
  } else if (clientRange->Specifier == KSDATAFORMAT_SPECIFIER_DSOUND) {
    dsound = true;
  } else {
    return STATUS_NO_MATCH;
  }
  // A range too short for the audio fields names no channels, bits or rates to meet.
  if (clientRange->FormatSize < sizeof(KSDATARANGE_AUDIO)) return STATUS_NO_MATCH;
  // The result's wave format has no kind for these subtypes.
  if (!IsStreamSubtype(sub)) return STATUS_NO_MATCH;
  KSDATARANGE_AUDIO client, own;
  std::memcpy(&client, clientRange, sizeof client);
  std::memcpy(&own, ownRange, sizeof own);

  const ClockState clock = ReadClock();
  const ULONG lo = static_cast<ULONG>(clock.lowest), hi = static_cast<ULONG>(clock.highest);
  if (client.MaximumSampleFrequency < lo || client.MinimumSampleFrequency > hi) return STATUS_NO_MATCH;
  ULONG rate = client.MinimumSampleFrequency == client.MaximumSampleFrequency ? client.MinimumSampleFrequency
                                                                               : static_cast<ULONG>(clock.rate);
  rate = rate < lo ? lo : rate > hi ? hi : rate;
  const WORD bits = client.MaximumBitsPerSample == 16 ? 16 : 32;
  const WORD validBits = client.MaximumBitsPerSample == 16 ? 16 : 24;

  // Wave1's capture pin records as many channels as its play device 0 runs, at that device's rate.
  ULONG override = 0;
  if (m_DeviceIndex == 0 && pinId == 1) {
    ULONG channels = 2;
    CVornAdapter* adapter = GetAdapter();
    if (adapter && NT_SUCCESS(adapter->GetDev1Channels(&channels)) && channels != 2) {
      override = channels;
      CVornHalLock lock(adapter);
      if (lock.Acquired()) {
        CHalAdapter* hal = adapter->GetHalAdapter();
        CHalWaveDeviceCommon* play = nullptr;
        if (hal->HasDmaEngine()) {
          play = hal->GetPlayDmaDevice(0);
        } else {
          play = hal->GetPlayDevice(0);
        }
        if (play) rate = static_cast<ULONG>(play->GetSampleRate());
      }
    }
  }
  ULONG channels = override ? override
                            : (client.MaximumChannels < own.MaximumChannels ? client.MaximumChannels
                                                                           : own.MaximumChannels);
  if (!clock.canChange) rate = static_cast<ULONG>(clock.rate);

  const bool pcm = sub == KSDATAFORMAT_SUBTYPE_PCM;
  WAVEFORMATEX wave = {};
  if (pcm) {
    channels &= ~1u;
    if (channels == 0) return STATUS_NO_MATCH;
    wave.wFormatTag = dsound ? WAVE_FORMAT_PCM : WAVE_FORMAT_EXTENSIBLE;
    wave.nChannels = static_cast<WORD>(channels);
    wave.nSamplesPerSec = rate;
    wave.wBitsPerSample = bits;
  } else {
    const WORD tag = sub == KSDATAFORMAT_SUBTYPE_DOLBY_AC3_SPDIF ? 0x92 : 0x164;
    wave.wFormatTag = dsound ? tag : WAVE_FORMAT_EXTENSIBLE;
    wave.nChannels = 2;
    wave.nSamplesPerSec = 48000;
    wave.wBitsPerSample = 16;
  }
  wave.nBlockAlign = static_cast<WORD>(wave.nChannels * wave.wBitsPerSample / 8);
  wave.nAvgBytesPerSec = wave.nSamplesPerSec * wave.nBlockAlign;
  wave.cbSize = dsound ? 0 : 22;

  KSDATAFORMAT header = {};
  header.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
  header.SubFormat = sub;
  header.SampleSize = wave.nBlockAlign;
  if (dsound) {
    KSDATAFORMAT_DSOUND out = {};
    out.DataFormat = header;
    out.DataFormat.FormatSize = kDsoundSize;
    out.DataFormat.Specifier = KSDATAFORMAT_SPECIFIER_DSOUND;
    out.BufferDesc.WaveFormatEx = wave;
    std::memcpy(result, &out, sizeof out);
    *resultLength = kDsoundSize;
    return STATUS_SUCCESS;
  }
  KSDATAFORMAT_WAVEFORMATEXTENSIBLE out = {};
  out.DataFormat = header;
  out.DataFormat.FormatSize = kExtensibleSize;
  out.DataFormat.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
  out.WaveFormatExt.Format = wave;
  out.WaveFormatExt.SubFormat = sub;
  if (pcm) {
    out.WaveFormatExt.Samples.wValidBitsPerSample = validBits;
    out.WaveFormatExt.dwChannelMask = channels == 4 ? 0x33 : channels == 6 ? 0x3F : channels == 8 ? 0x63F : 3;
  } else {
    out.WaveFormatExt.dwChannelMask = 3;
  }
  std::memcpy(result, &out, sizeof out);
  *resultLength = kExtensibleSize;
  return STATUS_SUCCESS;
}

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
    CVornHalLock lock(adapter);
    if (lock.Acquired()) {
      if (dma) dma->Close();
      if (wave) wave->Close();
    }
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  created->NonDelegatingAddRef();
  status = created->Init(this, wave, dma, portStream, capture ? 1 : 0, capture != FALSE, dataFormat);
  if (!NT_SUCCESS(status)) {
    created->NonDelegatingRelease();
    return status;
  }
  *stream = static_cast<IMiniportWaveRTStreamNotification*>(created);
  return STATUS_SUCCESS;
}

NTSTATUS CMiniportWaveRT::GetDeviceDescription(PDEVICE_DESCRIPTION d) {
  std::memset(d, 0, sizeof *d);
  d->Version = 2;
  d->Master = TRUE;
  d->ScatterGather = TRUE;
  d->Dma32BitAddresses = TRUE;
  d->InterfaceType = PCIBus;
  d->DmaWidth = Width32Bits;
  d->DmaSpeed = MaximumDmaSpeed;
  d->MaximumLength = 0x1000000;
  return STATUS_SUCCESS;
}

NTSTATUS CMiniportWaveRT::GetModes(ULONG pin, GUID* modes, ULONG* count) {
  if (pin > 1) return STATUS_INVALID_PARAMETER;
  if (modes) {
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
  if (next == m_PowerState || next < PowerDeviceD0 || next > PowerDeviceD3) return;
  for (CMiniportWaveRTStream* stream : m_Streams) {
    if (stream) stream->PowerChange(next);
  }
  m_PowerState = next;
}

// ---- Property handlers ------------------------------------------------------------------------

CMiniportWaveRT* CMiniportWaveRT::FromRequest(PPCPROPERTY_REQUEST request) {
  return static_cast<CMiniportWaveRT*>(static_cast<IMiniportWaveRT*>(static_cast<PVOID>(request->MajorTarget)));
}

NTSTATUS CMiniportWaveRT::PropertyBasicSupport(PPCPROPERTY_REQUEST request, ULONG access, const GUID& set, ULONG id) {
  if (request->ValueSize >= sizeof(KSPROPERTY_DESCRIPTION)) {
    KSPROPERTY_DESCRIPTION d = {};
    d.AccessFlags = access;
    d.DescriptionSize = sizeof d;
    d.PropTypeSet.Set = set;
    d.PropTypeSet.Id = id;
    std::memcpy(request->Value, &d, sizeof d);
    request->ValueSize = sizeof d;
    return STATUS_SUCCESS;
  }
  if (request->ValueSize >= sizeof(ULONG)) {
    std::memcpy(request->Value, &access, sizeof access);
    request->ValueSize = sizeof(ULONG);
    return STATUS_SUCCESS;
  }
  request->ValueSize = 0;
  return STATUS_BUFFER_TOO_SMALL;
}

NTSTATUS CMiniportWaveRT::PropertyHandlerComponentId(PPCPROPERTY_REQUEST request) {
  if (request->Verb & KSPROPERTY_TYPE_BASICSUPPORT) {
    return PropertyBasicSupport(request, 0x201, KSPROPTYPESETID_General, 0);
  }
  if (!(request->Verb & KSPROPERTY_TYPE_GET)) return STATUS_INVALID_DEVICE_REQUEST;
  if (request->ValueSize < sizeof(KSCOMPONENTID)) {
    if (request->ValueSize == 0) {
      request->ValueSize = sizeof(KSCOMPONENTID);
      return STATUS_BUFFER_OVERFLOW;
    }
    request->ValueSize = 0;
    return STATUS_BUFFER_TOO_SMALL;
  }
  CMiniportWaveRT* self = FromRequest(request);
  ULONG deviceId = 0xFFFF, adapterNumber = 0xFFFFFFFF;
  CVornAdapter* adapter = self->GetAdapter();
  if (adapter && adapter->GetHalAdapter()) {
    deviceId = adapter->GetHalAdapter()->GetDeviceId();
    adapterNumber = adapter->GetHalAdapter()->GetAdapterNumber();
  }
  const ULONG index = static_cast<ULONG>(self->m_DeviceIndex);
  const ULONG model = VornMixerModelNumber(static_cast<USHORT>(deviceId));
  const USHORT product = static_cast<USHORT>((model & 0xFF) | ((index & 0xF) << 8) | ((adapterNumber & 0xF) << 12));
  const UCHAR mmreg[8] = {0xA2, 0x1A, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96};
  KSCOMPONENTID id = {};
  id.Manufacturer = {0xD5A47FA7u + VORN_DESC_MANUFACTURER_ID, 0x6D98, 0x11D1, {}};
  std::memcpy(id.Manufacturer.Data4, mmreg, 8);
  id.Product = {0xE36DC2ACu + product, 0x6D9A, 0x11D1, {}};
  std::memcpy(id.Product.Data4, mmreg, 8);
  id.Component = GUID_NULL;
  id.Name = {0x4BBE0C62, static_cast<USHORT>(deviceId * 256 + index + 1), 0x405B,
             {0x80, 0x7A, 0xC0, 0xD3, 0x82, 0x97, 0x56, 0x72}};
  id.Version = 2;
  id.Revision = 24;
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
    preferred = preferred > 2 ? 8 : 2;
  }
  if (request->Verb & KSPROPERTY_TYPE_BASICSUPPORT) {
    return PropertyBasicSupport(request, 0x203, KSPROPSETID_Pin, KSPROPERTY_PIN_PROPOSEDATAFORMAT);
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
    w.Format.nBlockAlign = static_cast<WORD>(4 * preferred);
    w.Format.nAvgBytesPerSec = w.Format.nSamplesPerSec * w.Format.nBlockAlign;
    w.Format.wBitsPerSample = 32;
    w.Format.cbSize = 22;
    w.Samples.wValidBitsPerSample = 24;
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
  if (f.DataFormat.MajorFormat != KSDATAFORMAT_TYPE_AUDIO) return STATUS_NO_MATCH;
  if (f.DataFormat.Specifier == KSDATAFORMAT_SPECIFIER_DSOUND) {
    return IsStreamSubtype(f.DataFormat.SubFormat) ? STATUS_SUCCESS : STATUS_NO_MATCH;
  }
  if (f.DataFormat.Specifier != KSDATAFORMAT_SPECIFIER_WAVEFORMATEX) return STATUS_NO_MATCH;
  const WAVEFORMATEX& w = f.WaveFormatExt.Format;
  const LONG rate = static_cast<LONG>(w.nSamplesPerSec);
  if (rate < clock.lowest || rate > clock.highest || (!clock.canChange && rate != clock.rate)) {
    return STATUS_INVALID_DEVICE_REQUEST;
  }
  if ((w.wBitsPerSample != 16 && w.wBitsPerSample != 32) || !IsStreamSubtype(f.DataFormat.SubFormat)) {
    return STATUS_INVALID_DEVICE_REQUEST;
  }
  if (!(w.wFormatTag == WAVE_FORMAT_PCM && w.cbSize == 0) && !(w.wFormatTag == WAVE_FORMAT_EXTENSIBLE && w.cbSize == 22)) {
    return STATUS_INVALID_DEVICE_REQUEST;
  }
  const ULONG n = w.nChannels;
  if (n > preferred || !(n == 1 || (n % 2 == 0 && n >= 2 && n <= 16))) return STATUS_INVALID_DEVICE_REQUEST;
  return STATUS_SUCCESS;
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
  if (self->m_DeviceIndex != 0 && mask != 3) return STATUS_INVALID_PARAMETER;
  ULONG count = 2;
  NTSTATUS status = STATUS_SUCCESS;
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
