// The wave filter both wave miniports serve (see VornWaveFilter.h).
#include <vorn_ids.h>
#include <vorn_mixer_description.h>

#include <cstddef>
#include <cstring>

#include "HalCardMixer.h"
#include "HalSampleClock.h"
#include "HalWaveDevice.h"
#include "VornMixerDescription.h"
#include "VornPinDescriptor.h"
#include "VornWaveFilter.h"

namespace {

// The streaming pins' range carries the signal-processing-mode attribute (no mode value).
const KSATTRIBUTE kModeAttribute = {sizeof(KSATTRIBUTE), 0, KSATTRIBUTEID_AUDIOSIGNALPROCESSING_MODE};
// The array form is what KSATTRIBUTE_LIST expects: a count of one and a pointer to an array of
// attribute pointers.
const KSATTRIBUTE* const kModeAttributes[] = {&kModeAttribute};
const KSATTRIBUTE_LIST kAttributeList = {1, kModeAttributes};

const KSDATARANGE kBridgeRange = {{sizeof(KSDATARANGE), 0, 0, 0, KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_ANALOG,
                                   KSDATAFORMAT_SPECIFIER_NONE}};
const PKSDATARANGE kBridgeRanges[] = {const_cast<PKSDATARANGE>(&kBridgeRange)};

// An entry reads from-node, from-pin, to-node, to-pin. Render runs from filter pin 0 into node 0
// (DAC) and out at bridge pin 2; capture runs from bridge pin 3 into node 1 (ADC) and out at pin
// 1. These numbers are positions in m_Pins and m_Nodes, so reordering either array in
// BuildDescription means changing this table too.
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
// The wave format sits behind the 64-byte header and the buffer description's two ULONGs, so at
// byte 72; its 18 bytes end at kDsoundSize, 90.
constexpr ULONG kDsoundWaveAt = offsetof(KSDATAFORMAT_DSOUND, BufferDesc.WaveFormatEx);

}  // namespace

// GUID_NULL is not accepted here, so callers that treat it as a wildcard test for it themselves.
bool CVornWaveFilter::IsStreamSubtype(const GUID& g) {
  return g == KSDATAFORMAT_SUBTYPE_PCM || g == KSDATAFORMAT_SUBTYPE_DOLBY_AC3_SPDIF || g == KSDATAFORMAT_SUBTYPE_WMA_SPDIF;
}

NTSTATUS CVornWaveFilter::CheckProposedFormat(const KSDATAFORMAT& header, const WAVEFORMATEX& w, const ClockState& clock,
                                              bool fixedRate, ULONG maxChannels) {
  if (header.MajorFormat != KSDATAFORMAT_TYPE_AUDIO) return STATUS_NO_MATCH;
  // A DirectSound format is decided by its subformat alone; w is not looked at on this path.
  if (header.Specifier == KSDATAFORMAT_SPECIFIER_DSOUND) {
    return IsStreamSubtype(header.SubFormat) ? STATUS_SUCCESS : STATUS_NO_MATCH;
  }
  if (header.Specifier != KSDATAFORMAT_SPECIFIER_WAVEFORMATEX) return STATUS_NO_MATCH;
  // The clock's limits are signed, so the rate is compared as signed too; a value above 0x7FFFFFFF
  // turns negative and falls below any non-negative lower limit.
  const LONG rate = static_cast<LONG>(w.nSamplesPerSec);
  if (rate < clock.lowest || rate > clock.highest || (fixedRate && !clock.canChange && rate != clock.rate)) {
    return STATUS_INVALID_DEVICE_REQUEST;
  }
  if ((w.wBitsPerSample != 16 && w.wBitsPerSample != 32) || !IsStreamSubtype(header.SubFormat)) {
    return STATUS_INVALID_DEVICE_REQUEST;
  }
  // A plain PCM header must carry no extra bytes, and an extensible one exactly the 22 by which
  // WAVEFORMATEXTENSIBLE (40 bytes) exceeds WAVEFORMATEX (18).
  if (!(w.wFormatTag == WAVE_FORMAT_PCM && w.cbSize == 0) && !(w.wFormatTag == WAVE_FORMAT_EXTENSIBLE && w.cbSize == 22)) {
    return STATUS_INVALID_DEVICE_REQUEST;
  }
  const ULONG n = w.nChannels;
  // Mono or an even count up to 16 passes: 1, 2 and 6 do, while 0, 3 and 18 do not. maxChannels
  // can lower the limit further.
  if (n > maxChannels || !(n == 1 || (n % 2 == 0 && n >= 2 && n <= 16))) return STATUS_INVALID_DEVICE_REQUEST;
  return STATUS_SUCCESS;
}

// The description is built here for device 0 with a default rate range, so m_Filter is filled in
// even before InitFilter replaces it with the real index and rates.
CVornWaveFilter::CVornWaveFilter(const PCAUTOMATION_TABLE* filterTable, const PCAUTOMATION_TABLE* dacTable)
    : m_FilterTable(filterTable), m_DacTable(dacTable) {
  BuildDescription();
}

CVornWaveFilter::~CVornWaveFilter() {
  // Gives back the reference that QueryInterface stored in InitFilter; the pointer is still null
  // if that never succeeded.
  if (m_Adapter) m_Adapter->Release();
}

CVornAdapter* CVornWaveFilter::GetAdapter() const { return CVornAdapter::FromAdapterCommon(m_Adapter); }

// The order matters: the adapter must be stored before GetAdapter and ReadClock can use it, and
// the index and rates must be known before the description is rebuilt. On a failure after
// QueryInterface the reference stays in m_Adapter for the destructor to release.
NTSTATUS CVornWaveFilter::InitFilter(PUNKNOWN unknownAdapter) {
  if (!unknownAdapter) return STATUS_INVALID_PARAMETER;
  NTSTATUS status = unknownAdapter->QueryInterface(IID_IAdapterCommon, reinterpret_cast<PVOID*>(&m_Adapter));
  if (!NT_SUCCESS(status)) return status;
  CVornAdapter* adapter = GetAdapter();
  if (!adapter) return STATUS_INVALID_PARAMETER;
  m_DeviceIndex = adapter->GetWaveSubdeviceIndex();
  if (m_DeviceIndex < 0) m_DeviceIndex = 0;
  // If the HAL lock cannot be had, ReadClock hands back the range the constructor set, so the two
  // assignments below leave it unchanged.
  const ClockState clock = ReadClock();
  m_PcmRange.MinimumSampleFrequency = static_cast<ULONG>(clock.lowest);
  m_PcmRange.MaximumSampleFrequency = static_cast<ULONG>(clock.highest);
  BuildDescription();
  return STATUS_SUCCESS;
}

// Runs twice, from the constructor and from InitFilter, and overwrites the earlier result. The
// descriptors point at members of this object (ranges, names, pins, nodes), so they are valid only
// while it lives and stays at its address.
void CVornWaveFilter::BuildDescription() {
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
  // A zero minimum means no range has been set yet, as in the constructor's call; on the later
  // call the clock's range is already there and must be kept.
  if (r.MinimumSampleFrequency == 0) {
    r.MinimumSampleFrequency = 8000;
    r.MaximumSampleFrequency = 215000;
  }
  m_PcmRanges[0] = &r.DataRange;
  // KSDATARANGE_ATTRIBUTES in the range's flags says that the next array entry is an attribute
  // list rather than a range. Flag and entry belong together: without the flag this pointer would
  // be read as a second data range.
  m_PcmRanges[1] = reinterpret_cast<PKSDATARANGE>(const_cast<KSATTRIBUTE_LIST*>(&kAttributeList));
  // Device 3, for example, gets 0x0003 for the record name and 0x0013 for the play name. Masking
  // the index to 0..15 keeps the two series apart.
  m_RecordName = PinName(index);
  m_PlayName = PinName(0x10 + index);

  m_Pins[0] = VornPinDescriptor(1, 2, m_PcmRanges, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_SINK,
                                &KSNODETYPE_LINE_CONNECTOR, &m_PlayName);
  m_Pins[1] = VornPinDescriptor(1, 2, m_PcmRanges, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_SINK, &PINNAME_CAPTURE,
                                &m_RecordName);
  m_Pins[2] = VornPinDescriptor(0, 1, kBridgeRanges, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_NONE,
                                &KSNODETYPE_LINE_CONNECTOR, &m_PlayName);
  m_Pins[3] = VornPinDescriptor(0, 1, kBridgeRanges, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_NONE,
                                index == 0 ? &KSCATEGORY_AUDIO : &KSNODETYPE_LINE_CONNECTOR, &m_RecordName);
  // The DAC property table is attached on device 0 only; on other devices the node has no
  // automation table.
  m_Nodes[0] = {0, index == 0 ? m_DacTable : nullptr, &KSNODETYPE_DAC, nullptr};
  m_Nodes[1] = {0, nullptr, &KSNODETYPE_ADC, nullptr};
  m_Filter = {0,  m_FilterTable, sizeof(PCPIN_DESCRIPTOR), 4, m_Pins, sizeof(PCNODE_DESCRIPTOR), 2, m_Nodes,
              4, kConnections,        0,                        nullptr};
}

CVornWaveFilter::ClockState CVornWaveFilter::ReadClock() {
  // These values stand when the HAL lock is not acquired: the filter's own range, 48000 Hz and a
  // changeable clock. With canChange true, callers then test a rate against the range and not
  // against one fixed value.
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

// Checks run from the outside in: the size covers the header before its GUIDs are read, and covers
// the wave format at its offset before that is copied. The rate is then held against the live
// clock, so the same format can pass at one time and fail at another.
NTSTATUS CVornWaveFilter::ValidateFormat(PKSDATAFORMAT format) {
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
  // This needs 64 + 18 = 82 bytes for a plain wave format and 72 + 18 = 90 for a DirectSound one.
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
  // The first size check covered only the 18-byte WAVEFORMATEX; the extensible form needs 40 bytes
  // from the same offset, so the size is tested again before the larger copy.
  if (format->FormatSize < at + sizeof(WAVEFORMATEXTENSIBLE)) return STATUS_INVALID_PARAMETER;
  WAVEFORMATEXTENSIBLE ext;
  std::memcpy(&ext, reinterpret_cast<const UCHAR*>(format) + at, sizeof ext);
  // GUID_NULL passes in the header but not here, since VornSetHalFormat takes the stream's format
  // tag from this subformat.
  if (!IsStreamSubtype(ext.SubFormat) || ext.Format.cbSize < 22) return STATUS_INVALID_PARAMETER;
  return STATUS_SUCCESS;
}

// Builds one concrete format from the client's range, the clock and the subclass's channel choice.
// A caller first passes length 0 to learn the size, then calls again with a buffer. The size
// answer comes before any look at the range, so it is the larger, extensible size even where a
// 90-byte DirectSound format results.
NTSTATUS CVornWaveFilter::Intersect(ULONG pinId, PKSDATARANGE clientRange, PKSDATARANGE ownRange, ULONG outputLength,
                                    PVOID result, PULONG resultLength) {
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
  // A client range with equal limits names one rate, and that is taken; otherwise the clock's
  // current rate is used. With a clock at 48000, 96000..96000 gives 96000, while 44100..96000
  // gives 48000. The next line clamps the result to the clock's limits.
  ULONG rate = client.MinimumSampleFrequency == client.MaximumSampleFrequency ? client.MinimumSampleFrequency
                                                                               : static_cast<ULONG>(clock.rate);
  rate = rate < lo ? lo : rate > hi ? hi : rate;
  // A client maximum of exactly 16 bits gets 16-bit samples; any other maximum gets 32-bit
  // containers with 24 valid bits.
  const WORD bits = client.MaximumBitsPerSample == 16 ? 16 : 32;
  const WORD validBits = client.MaximumBitsPerSample == 16 ? 16 : 24;

  ULONG channels = IntersectionChannels(pinId, client, own, &rate);
  // This has to follow IntersectionChannels, which may move the rate: a clock that cannot change
  // has the last word.
  if (!clock.canChange) rate = static_cast<ULONG>(clock.rate);

  const bool pcm = sub == KSDATAFORMAT_SUBTYPE_PCM;
  WAVEFORMATEX wave = {};
  if (pcm) {
    // PCM channels go in pairs, so an odd count is rounded down: 5 becomes 4, and 1 becomes 0,
    // which is no match.
    channels &= ~1u;
    if (channels == 0) return STATUS_NO_MATCH;
    wave.wFormatTag = dsound ? WAVE_FORMAT_PCM : WAVE_FORMAT_EXTENSIBLE;
    wave.nChannels = static_cast<WORD>(channels);
    wave.nSamplesPerSec = rate;
    wave.wBitsPerSample = bits;
  } else {
    // The two S/PDIF subtypes are carried as a fixed 48000 Hz, 16-bit stereo stream, so the rate,
    // bits and channels worked out above do not enter the result.
    const WORD tag = sub == KSDATAFORMAT_SUBTYPE_DOLBY_AC3_SPDIF ? 0x92 : 0x164;
    wave.wFormatTag = dsound ? tag : WAVE_FORMAT_EXTENSIBLE;
    wave.nChannels = 2;
    wave.nSamplesPerSec = 48000;
    wave.wBitsPerSample = 16;
  }
  // Eight channels of 32 bits make 32-byte frames, or 1,536,000 bytes per second at 48000 Hz; an
  // S/PDIF stream has 4-byte frames and 192,000 bytes per second.
  wave.nBlockAlign = static_cast<WORD>(wave.nChannels * wave.wBitsPerSample / 8);
  wave.nAvgBytesPerSec = wave.nSamplesPerSec * wave.nBlockAlign;
  wave.cbSize = dsound ? 0 : 22;

  // Holds what both result layouts share; FormatSize and Specifier differ and are filled in by the
  // branch taken.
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
    // For 2, 4, 6 and 8 channels the mask has as many bits set as there are channels: 0x33 is
    // front and back pairs, 0x3F adds centre and low frequency, and 0x63F adds the side pair to
    // that.
    out.WaveFormatExt.dwChannelMask = channels == 4 ? 0x33 : channels == 6 ? 0x3F : channels == 8 ? 0x63F : 3;
  } else {
    out.WaveFormatExt.dwChannelMask = 3;
  }
  std::memcpy(result, &out, sizeof out);
  *resultLength = kExtensibleSize;
  return STATUS_SUCCESS;
}

// Answers with the largest form that fits and sets ValueSize to the bytes written: the full
// description, else the bare access flags, else nothing, with ValueSize 0 and an error.
NTSTATUS CVornWaveFilter::BasicSupport(PPCPROPERTY_REQUEST request, ULONG access, const GUID& set, ULONG id) {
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

void CVornWaveFilter::ComponentId(ULONG deviceId, ULONG adapterNumber, KSCOMPONENTID* id) const {
  const ULONG index = static_cast<ULONG>(m_DeviceIndex);
  const ULONG model = VornMixerModelNumber(static_cast<USHORT>(deviceId));
  // The low byte is the model, bits 8 to 11 the device index and bits 12 to 15 the adapter number.
  // Model 0x34, index 2 and adapter 1 give 0x1234, so several cards of one model get different
  // product ids.
  const USHORT product = static_cast<USHORT>((model & 0xFF) | ((index & 0xF) << 8) | ((adapterNumber & 0xF) << 12));
  const UCHAR mmreg[8] = {0xA2, 0x1A, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96};
  *id = {};
  // Follows the ksmedia.h scheme for turning a numeric manufacturer id into a GUID: the id is
  // added to the first field and the rest is constant. The product GUID below is formed the same
  // way from its own base.
  id->Manufacturer = {0xD5A47FA7u + VORN_DESC_MANUFACTURER_ID, 0x6D98, 0x11D1, {}};
  std::memcpy(id->Manufacturer.Data4, mmreg, 8);
  id->Product = {0xE36DC2ACu + product, 0x6D9A, 0x11D1, {}};
  std::memcpy(id->Product.Data4, mmreg, 8);
  id->Component = GUID_NULL;
  // The cast keeps 16 bits, so the low byte of deviceId lands in the high byte and index + 1 in
  // the low one: deviceId 0x1234 with index 2 gives 0x3403.
  id->Name = {0x4BBE0C62, static_cast<USHORT>(deviceId * 256 + index + 1), 0x405B,
             {0x80, 0x7A, 0xC0, 0xD3, 0x82, 0x97, 0x56, 0x72}};
  id->Version = 2;
  id->Revision = 24;
}

// Checks neither the size nor the specifier beyond the DirectSound test, so the format must have
// been validated first. The pointer leads into the caller's buffer, and writes through it change
// that format.
WAVEFORMATEX* VornWaveFormatOf(PKSDATAFORMAT format) {
  const ULONG at = format->Specifier == KSDATAFORMAT_SPECIFIER_DSOUND ? kDsoundWaveAt : sizeof(KSDATAFORMAT);
  return reinterpret_cast<WAVEFORMATEX*>(reinterpret_cast<UCHAR*>(format) + at);
}

NTSTATUS VornSetHalFormat(CVornAdapter* adapter, CHalWaveDeviceCommon* device, PKSDATAFORMAT format) {
  WAVEFORMATEX* wave = VornWaveFormatOf(format);
  if (wave->wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
    WAVEFORMATEXTENSIBLE ext;
    std::memcpy(&ext, wave, sizeof ext);
    // These subformat GUIDs carry the wave tag in the low 16 bits of Data1, such as 1 for PCM. The
    // tag is replaced in place before the lock is taken, so it stays changed even if the call then
    // fails, and a second call with the same format skips this branch.
    wave->wFormatTag = static_cast<WORD>(ext.SubFormat.Data1 & 0xFFFF);
  }
  CVornHalLock lock(adapter);
  if (!lock.Acquired()) return lock.Status();
  if (device->SetFormat(wave->wFormatTag, wave->nChannels, static_cast<LONG>(wave->nSamplesPerSec),
                        wave->wBitsPerSample, wave->nBlockAlign) != HAL_SUCCESS) {
    return STATUS_UNSUCCESSFUL;
  }
  CHalSampleClock* clock = adapter->GetHalAdapter()->GetSampleClock();
  // Tested after SetFormat and under the same lock; the device has already accepted the format
  // when this refuses the rate.
  if (!clock->CanChangeRate() && clock->GetRate() != static_cast<LONG>(wave->nSamplesPerSec)) {
    return STATUS_UNSUCCESSFUL;
  }
  return STATUS_SUCCESS;
}

// A missing mixer, a failed read and a control that really holds 0 look the same to the caller,
// which suits VornBufferSizeSetting, where 0 means to use the default.
ULONG VornReadAdapterControl(CHalCardMixer* mixer, USHORT destination, USHORT control) {
  ULONG value = 0;
  if (!mixer || mixer->GetControl(destination, LINE_NO_SOURCE, control, 0, &value, sizeof value) != HAL_SUCCESS) {
    return 0;
  }
  return value;
}

ULONG VornBufferSizeSetting(CVornAdapter* adapter, CHalCardMixer* mixer, ULONG sampleRate, bool halLocked) {
  ULONG samples = 0;
  if (mixer && adapter) {
    // A caller already inside the HAL lock passes halLocked so that it is not requested a second
    // time; otherwise it is held just for the read, and a refused lock leaves samples at 0.
    if (halLocked) {
      samples = VornReadAdapterControl(mixer, LINE_ADAPTER, CONTROL_DRV_ASIO_BUFFERSIZE);
    } else {
      CVornHalLock lock(adapter);
      if (lock.Acquired()) samples = VornReadAdapterControl(mixer, LINE_ADAPTER, CONTROL_DRV_ASIO_BUFFERSIZE);
    }
  }
  if (samples) return samples;
  // The default grows with the rate to keep the buffer's duration about level: 64 samples at
  // 48000, 128 at 96000 and 256 at 192000 all last about 1.33 ms. The limits themselves fall to
  // the smaller size, 50000 to 64 and 100000 to 128.
  return sampleRate > 100000 ? 256 : sampleRate <= 50000 ? 64 : 128;
}
