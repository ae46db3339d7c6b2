// The card's topology miniport (see VornMiniportTopology.h).
#include "VornMiniportTopology.h"

#include <cstring>

#include "HalAdapter.h"
#include "HalCardMixer.h"
#include "VornAdapter.h"
#include "VornMixerDescription.h"
#include "VornPinDescriptor.h"
#include "vorn_ids.h"
#include "vorn_mixer_description.h"

// Describes a card's fixed topology filter to the port class and answers property requests on it.
// Constant tables tie pins, nodes and handlers together; the miniport hands them out and keeps a
// counted link to the adapter object, which the handlers reach through the request's target.
// Volume and mute share one path: it checks size and channel, takes the HAL lock, then reads or
// writes a mixer line, converting between KS decibel levels and the card's own scale. Component id
// and jack requests are answered without that lock. Init must succeed before volume or mute can be
// read or set.
const GUID IID_VornTopologyExtra = {0x245AE964, 0x49C8, 0x11D2, {0x95, 0xD7, 0x00, 0xC0, 0x4F, 0xB9, 0x25, 0xD3}};

// Entry i is 65535 * 10^(-i/40), so entry 12 (6 dB) is 32846, about half. AttenuationOf searches
// from the front and needs the values to fall all the way to the closing 0.
const USHORT kVornAttenuationTable[102] = {
    65535, 61870, 58409, 55142, 52057, 49145, 46396, 43801, 41350, 39037, 36854, 34792, 32846, 31008, 29274,
    27636, 26090, 24631, 23253, 21952, 20724, 19565, 18471, 17437, 16462, 15541, 14672, 13851, 13076, 12345,
    11654, 11002, 10387, 9806,  9257,  8739,  8250,  7789,  7353,  6942,  6554,  6187,  5841,  5514,  5206,
    4915,  4640,  4380,  4135,  3904,  3685,  3479,  3285,  3101,  2927,  2764,  2609,  2463,  2325,  2195,
    2072,  1957,  1847,  1744,  1646,  1554,  1467,  1385,  1308,  1234,  1165,  1100,  1039,  981,   926,
    874,   825,   779,   735,   694,   655,   619,   584,   551,   521,   491,   464,   438,   414,   390,
    369,   348,   328,   310,   293,   276,   261,   246,   233,   220,   207,   0};

namespace {

constexpr ULONG kGetAndSupport = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_BASICSUPPORT;
constexpr ULONG kGetSetAndSupport = kGetAndSupport | KSPROPERTY_TYPE_SET;
constexpr LONG kMinLevel = -96 * 65536;  // -96 dB in 1/65536 dB
constexpr LONG kHalfDb = 32768;

// ---- Filter description ----

const PCPROPERTY_ITEM kFilterProperties[] = {
    {&KSPROPSETID_General, KSPROPERTY_GENERAL_COMPONENTID, kGetAndSupport, PropertyHandlerComponentId},
    {&KSPROPSETID_Jack, KSPROPERTY_JACK_DESCRIPTION, kGetAndSupport, PropertyHandlerJackDescription},
    {&KSPROPSETID_Jack, KSPROPERTY_JACK_DESCRIPTION2, kGetAndSupport, PropertyHandlerJackDescription2}};
// The item size and the count are given by hand. The count must follow the array above, or entries
// are skipped or read past its end.
const PCAUTOMATION_TABLE kFilterTable = {sizeof(PCPROPERTY_ITEM), 3, kFilterProperties, 0, 0, nullptr, 0, 0, nullptr,
                                         0};

// Set is allowed here, unlike in the filter's own properties. The request carries the channel as
// instance data, which LineProperty reads.
const PCPROPERTY_ITEM kVolumeProperties[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, kGetSetAndSupport, PropertyHandlerVolume}};
const PCPROPERTY_ITEM kMuteProperties[] = {
    {&KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUTE, kGetSetAndSupport, PropertyHandlerMute}};
const PCAUTOMATION_TABLE kVolumeTable = {sizeof(PCPROPERTY_ITEM), 1, kVolumeProperties, 0, 0, nullptr, 0, 0, nullptr,
                                         0};
const PCAUTOMATION_TABLE kMuteTable = {sizeof(PCPROPERTY_ITEM), 1, kMuteProperties, 0, 0, nullptr, 0, 0, nullptr, 0};

// 64 is the size of a plain KSDATARANGE: four ULONGs and three GUIDs. An analog range has no audio
// limits behind it.
const KSDATARANGE kAnalogRange = {{64, 0, 0, 0, KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_ANALOG,
                                   KSDATAFORMAT_SPECIFIER_NONE}};
const PKSDATARANGE kAnalogRanges[] = {const_cast<PKSDATARANGE>(&kAnalogRange)};

// The names the installation file gives the play pair ("Play 01+02") and the record pair
// ("Record 01+02").
const GUID kPlayPairName = {0x10C24B0E, 0x0010, 0x453B, {0x93, 0x8D, 0xE9, 0xB8, 0xEB, 0xE1, 0x63, 0x40}};
const GUID kRecordPairName = {0x10C24B0E, 0x0000, 0x453B, {0x93, 0x8D, 0xE9, 0xB8, 0xEB, 0xE1, 0x63, 0x40}};

constexpr PCPIN_DESCRIPTOR Pin(KSPIN_DATAFLOW flow, const GUID* category, const GUID* name) {
  return VornPinDescriptor(0, 1, kAnalogRanges, flow, KSPIN_COMMUNICATION_NONE, category, name);
}
// The order is the pin number used elsewhere: 0 play path in, 1 line in, 2 speaker, 3 recording
// out. kConnections and JackChecks hold these numbers as literals, so moving a pin means changing
// both.
const PCPIN_DESCRIPTOR kPins[4] = {Pin(KSPIN_DATAFLOW_IN, &KSNODETYPE_LINE_CONNECTOR, &kPlayPairName),
                                   Pin(KSPIN_DATAFLOW_IN, &KSNODETYPE_LINE_CONNECTOR, &kRecordPairName),
                                   Pin(KSPIN_DATAFLOW_OUT, &KSNODETYPE_SPEAKER, &kPlayPairName),
                                   Pin(KSPIN_DATAFLOW_OUT, &KSNODETYPE_LINE_CONNECTOR, &kRecordPairName)};
// Node 0 is volume and node 1 is mute; kConnections refers to them by these positions.
const PCNODE_DESCRIPTOR kNodes[2] = {{0, &kVolumeTable, &KSNODETYPE_VOLUME, &KSAUDFNAME_MASTER_VOLUME},
                                     {0, &kMuteTable, &KSNODETYPE_MUTE, &KSAUDFNAME_MASTER_MUTE}};
// Each row is from node, from pin, to node, to pin. On a node, pin 1 is the input and pin 0 the
// output, so play runs from filter pin 0 through volume and mute to filter pin 2. The last row
// joins the line in straight to pin 3, with no node between them.
const PCCONNECTION_DESCRIPTOR kConnections[] = {
    {PCFILTER_NODE, 0, 0, 1}, {0, 0, 1, 1}, {1, 0, PCFILTER_NODE, 2}, {PCFILTER_NODE, 1, PCFILTER_NODE, 3}};
const PCFILTER_DESCRIPTOR kFilter = {0, &kFilterTable, sizeof(PCPIN_DESCRIPTOR), 4, kPins,
                                     sizeof(PCNODE_DESCRIPTOR), 2, kNodes, 4, kConnections, 0, nullptr};

// ---- The miniport ----

class CMiniportTopology : public IMiniportTopology, public CUnknown {
 public:
  DECLARE_STD_UNKNOWN();
  explicit CMiniportTopology(PUNKNOWN outer) : CUnknown(outer) {}
  // The adapter's link to this object is cleared while the reference still keeps the adapter
  // object alive; only then is the reference given up. After a failed Init there is nothing to
  // undo.
  ~CMiniportTopology() override {
    if (m_Adapter) {
      m_Adapter->SetTopologyMiniport(nullptr);
      m_Adapter->Release();
    }
  }
  // Keeps the reference that QueryInterface returns until the destructor. The adapter is given
  // this object only once that has worked, so a failed Init leaves no link behind.
  STDMETHODIMP_(NTSTATUS) Init(PUNKNOWN unknownAdapter, PRESOURCELIST, PPORTTOPOLOGY) override {
    NTSTATUS status = unknownAdapter->QueryInterface(IID_IAdapterCommon, reinterpret_cast<PVOID*>(&m_Adapter));
    if (!NT_SUCCESS(status)) {
      // The destructor and Adapter() both take a non-null pointer as a held reference, so a
      // failure must leave null.
      m_Adapter = nullptr;
      return status;
    }
    m_Adapter->SetTopologyMiniport(PUNKNOWN(static_cast<IMiniportTopology*>(this)));
    return status;
  }
  STDMETHODIMP_(NTSTATUS) GetDescription(PPCFILTER_DESCRIPTOR* description) override {
    *description = const_cast<PPCFILTER_DESCRIPTOR>(&kFilter);
    return STATUS_SUCCESS;
  }
  // With this status the port driver falls back on its own default intersection. The pins are
  // declared with KSPIN_COMMUNICATION_NONE, so clients open no streams on them.
  STDMETHODIMP_(NTSTATUS) DataRangeIntersection(ULONG, PKSDATARANGE, PKSDATARANGE, ULONG, PVOID, PULONG) override {
    return STATUS_NOT_IMPLEMENTED;
  }

  // The adapter object this miniport serves, or none before Init.
  CVornAdapter* Adapter() const { return m_Adapter ? CVornAdapter::FromAdapterCommon(m_Adapter) : nullptr; }

 private:
  PADAPTERCOMMON m_Adapter = nullptr;
};

STDMETHODIMP_(NTSTATUS) CMiniportTopology::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  // The extra id gets the same interface pointer as the standard ones, so a caller can use it to
  // recognise this miniport without receiving a different interface.
  if (iid == IID_IUnknown || iid == IID_IMiniport || iid == IID_IMiniportTopology || iid == IID_VornTopologyExtra) {
    *object = PVOID(static_cast<IMiniportTopology*>(this));
    static_cast<PUNKNOWN>(*object)->AddRef();
    return STATUS_SUCCESS;
  }
  *object = nullptr;
  return STATUS_INVALID_PARAMETER;
}

// Gives null both for a request without a target and for a miniport not yet initialised, so
// callers have one case to test. The casts go through IMiniportTopology because that is the
// interface the object hands out; the second one then finds the start of the class.
CVornAdapter* AdapterOf(PPCPROPERTY_REQUEST request) {
  if (!request->MajorTarget) return nullptr;
  return static_cast<CMiniportTopology*>(static_cast<IMiniportTopology*>(request->MajorTarget))->Adapter();
}

// The common size rule of a get or set: 0 bytes asks for the size, fewer than needed is refused.
bool SizeRefused(PPCPROPERTY_REQUEST request, ULONG needed, NTSTATUS* status) {
  // On false, status is left unset and the caller goes on. On true the caller must return it. For
  // a volume request needing 4 bytes, a size of 0 comes back as 4 with an overflow status, and a
  // size of 2 comes back as 0 with a too-small status.
  if (request->ValueSize >= needed) return false;
  if (request->ValueSize == 0) {
    request->ValueSize = needed;
    *status = STATUS_BUFFER_OVERFLOW;
  } else {
    request->ValueSize = 0;
    *status = STATUS_BUFFER_TOO_SMALL;
  }
  return true;
}

// Basic support of a property without ranges: the description, or the access flags alone.
NTSTATUS PlainBasicSupport(PPCPROPERTY_REQUEST request, ULONG access) {
  // The larger form is tested first, since a buffer that holds the description also passes the
  // ULONG test below.
  if (request->ValueSize >= sizeof(KSPROPERTY_DESCRIPTION)) {
    KSPROPERTY_DESCRIPTION d = {};
    d.AccessFlags = access;
    d.DescriptionSize = sizeof d;
    memcpy(request->Value, &d, sizeof d);
    request->ValueSize = sizeof d;
    return STATUS_SUCCESS;
  }
  if (request->ValueSize >= sizeof(ULONG)) {
    *static_cast<PULONG>(request->Value) = access;
    request->ValueSize = sizeof(ULONG);
    return STATUS_SUCCESS;
  }
  request->ValueSize = 0;
  return STATUS_BUFFER_TOO_SMALL;
}

// Basic support of volume and mute: one stepped range per channel.
NTSTATUS RangedBasicSupport(PPCPROPERTY_REQUEST request, ULONG channels, ULONG typeId,
                            const KSPROPERTY_STEPPING_LONG& range) {
  // For two channels this is 40 + 16 + 2 * 16 = 88 bytes, for eight it is 184.
  const ULONG full = sizeof(KSPROPERTY_DESCRIPTION) + sizeof(KSPROPERTY_MEMBERSHEADER) +
                     channels * sizeof(KSPROPERTY_STEPPING_LONG);
  if (request->ValueSize >= sizeof(KSPROPERTY_DESCRIPTION)) {
    auto* out = static_cast<PUCHAR>(request->Value);
    KSPROPERTY_DESCRIPTION d = {};
    d.AccessFlags = kGetSetAndSupport;
    // The full size is reported even when only the description fits, so the caller can learn it
    // here and ask again with a larger buffer.
    d.DescriptionSize = full;
    d.PropTypeSet.Set = KSPROPTYPESETID_General;
    d.PropTypeSet.Id = typeId;
    d.MembersListCount = 1;
    memcpy(out, &d, sizeof d);
    if (request->ValueSize < full) {
      request->ValueSize = sizeof d;
      return STATUS_SUCCESS;
    }
    // The multichannel flag makes the member count a channel count: member c describes channel c.
    // The same range is written for each of them.
    KSPROPERTY_MEMBERSHEADER h = {KSPROPERTY_MEMBER_STEPPEDRANGES, sizeof(KSPROPERTY_STEPPING_LONG), channels,
                                  KSPROPERTY_MEMBER_FLAG_BASICSUPPORT_MULTICHANNEL};
    memcpy(out + sizeof d, &h, sizeof h);
    for (ULONG c = 0; c < channels; ++c) {
      memcpy(out + sizeof d + sizeof h + c * sizeof range, &range, sizeof range);
    }
    request->ValueSize = full;
    return STATUS_SUCCESS;
  }
  if (request->ValueSize >= sizeof(ULONG)) {
    *static_cast<PULONG>(request->Value) = kGetSetAndSupport;
    request->ValueSize = sizeof(ULONG);
    return STATUS_SUCCESS;
  }
  request->ValueSize = 0;
  return STATUS_BUFFER_TOO_SMALL;
}

// The channels the play pair of the first wave device carries: 2 or 8.
ULONG ChannelCount(CVornAdapter* adapter) {
  // Two channels is also the answer when there is no adapter. A setting of 4 or 6 is widened to 8,
  // so the volume node then takes channels 0 to 7.
  ULONG channels = 2;
  if (adapter) adapter->GetDev1Channels(&channels);
  return channels > 2 ? 8 : 2;
}

// The jack pins: the line in and the speaker.
NTSTATUS JackChecks(PPCPROPERTY_REQUEST request) {
  // The pin number comes as instance data; its size and pointer are tested before it is read.
  if (request->InstanceSize < sizeof(ULONG) || !request->Instance) return STATUS_INVALID_DEVICE_REQUEST;
  ULONG pin = *static_cast<PULONG>(request->Instance);
  // These are positions in kPins. The two pins facing the wave filter have no physical jack and
  // are refused.
  if (pin != 1 && pin != 2) return STATUS_INVALID_DEVICE_REQUEST;
  if (request->Verb & KSPROPERTY_TYPE_SET) return STATUS_INVALID_DEVICE_REQUEST;
  return STATUS_SUCCESS;
}

// Attenuation n (half-dB steps) of a line volume as the card's output lines hold it.
ULONG AttenuationOf(const CHalAdapter* hal, LONG v) {
  // Cards with this line type count in steps of -5 per half dB, so -60 gives 12, which is 6 dB.
  if (hal->HasOutputLine16()) return static_cast<ULONG>(v / -5);
  if (hal->HasOutputLine11()) return static_cast<ULONG>(v);
  // The remaining cards hold a linear gain. The search stops at the first entry not above v: 32846
  // gives 12, and 40000, between entries 8 and 9, gives 9. A gain of 0 runs to entry 101.
  ULONG i = 0;
  while (i < 101 && static_cast<ULONG>(v) < kVornAttenuationTable[i]) ++i;
  return i;
}

// The line volume for attenuation n (0..192).
ULONG LineValueOf(const CHalAdapter* hal, ULONG n) {
  // The inverse of AttenuationOf: n = 12 gives -60, and n = 192 gives -960, which is also the
  // floor.
  if (hal->HasOutputLine16()) {
    LONG v = -5 * static_cast<LONG>(n);
    return static_cast<ULONG>(v < -960 ? -960 : v);
  }
  if (hal->HasOutputLine11()) return n;
  // The table ends at 101, so greater attenuations become gain 0. On such a card a request for -60
  // dB (n = 120) is written as silence and reads back as 101 steps, -50.5 dB.
  return kVornAttenuationTable[n > 101 ? 101 : n];
}

enum class LineControl { Volume, Mute };

// Serves both nodes. The steps run from what needs no card to what does: support and size
// questions are answered first, then the channel is checked, and only then are the adapter and its
// lock required.
NTSTATUS LineProperty(PPCPROPERTY_REQUEST request, LineControl kind) {
  if (request->Node == PCFILTER_NODE) return STATUS_INVALID_PARAMETER;
  CVornAdapter* adapter = AdapterOf(request);
  const ULONG channels = ChannelCount(adapter);
  if (request->Verb & KSPROPERTY_TYPE_BASICSUPPORT) {
    // The volume range has 192 steps of 32768 from -6291456 (-96 dB) to 0, the same limits that a
    // set is clamped to below.
    if (kind == LineControl::Volume) {
      return RangedBasicSupport(request, channels, VORN_KS_TYPE_LONG,
                                {static_cast<ULONG>(kHalfDb), 0, {kMinLevel, 0}});
    }
    return RangedBasicSupport(request, channels, VORN_KS_TYPE_BOOL, {1, 0, {0, 1}});
  }
  if (!(request->Verb & (KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET))) return STATUS_INVALID_DEVICE_REQUEST;
  NTSTATUS status;
  if (SizeRefused(request, sizeof(LONG), &status)) return status;
  if (request->InstanceSize < sizeof(LONG) || !request->Instance) return STATUS_INVALID_PARAMETER;
  LONG channel = *static_cast<PLONG>(request->Instance);
  // KS uses -1 for the master channel. Here it acts on the first channel alone.
  if (channel == -1) channel = 0;
  // Volume follows the play pair's channel count; mute takes channels 0 and 1 whatever that count
  // is.
  const ULONG limit = kind == LineControl::Volume ? channels : 2;
  if (channel < 0 || static_cast<ULONG>(channel) >= limit) return STATUS_INVALID_DEVICE_REQUEST;
  if (!adapter) return STATUS_UNSUCCESSFUL;

  // The channel is added to the first output line, which relies on the output lines being numbered
  // in sequence.
  const USHORT line = static_cast<USHORT>(LINE_OUT_1 + channel);
  const USHORT control = kind == LineControl::Volume ? CONTROL_VOLUME : CONTROL_MUTE;
  // Held until the function returns, so the mixer access and the scale conversion see one state of
  // the card.
  CVornHalLock lock(adapter);
  if (!lock.Acquired()) return lock.Status();
  CHalAdapter* hal = adapter->GetHalAdapter();
  CHalCardMixer* mixer = hal->GetMixer();
  if (request->Verb & KSPROPERTY_TYPE_GET) {
    ULONG v = 0;
    if (mixer->GetControl(line, LINE_NO_SOURCE, control, 0, &v, sizeof v) != HAL_SUCCESS) return STATUS_UNSUCCESSFUL;
    // A stored -60 becomes 12 steps and is reported as -393216, that is -6 dB. Mute is reduced to
    // 0 or 1.
    LONG out = kind == LineControl::Volume ? -static_cast<LONG>(AttenuationOf(hal, static_cast<LONG>(v))) * kHalfDb
                                           : (v ? 1 : 0);
    *static_cast<PLONG>(request->Value) = out;
    request->ValueSize = sizeof(LONG);
    return STATUS_SUCCESS;
  }
  ULONG v;
  if (kind == LineControl::Volume) {
    // Levels outside -96 dB..0 are taken as the nearest end.
    LONG level = *static_cast<PLONG>(request->Value);
    // Clamping also keeps the negation below from overflowing on the lowest LONG.
    level = level < kMinLevel ? kMinLevel : level > 0 ? 0 : level;
    // The division drops part steps: -49152 (-0.75 dB) gives n = 1 and sets -0.5 dB.
    v = LineValueOf(hal, static_cast<ULONG>(-level) / kHalfDb);
  } else {
    v = *static_cast<PULONG>(request->Value);
  }
  HalStatus hs = mixer->SetControl(line, LINE_NO_SOURCE, control, 0, v);
  // Sent after the write and whatever its result, so it must not be read as proof that the value
  // was taken.
  mixer->ControlChanged(line, LINE_NO_SOURCE, control);
  request->ValueSize = sizeof(LONG);
  return hs == HAL_SUCCESS ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

}  // namespace

NTSTATUS PropertyHandlerComponentId(PPCPROPERTY_REQUEST request) {
  if (request->Verb & KSPROPERTY_TYPE_BASICSUPPORT) return PlainBasicSupport(request, kGetAndSupport);
  if (!(request->Verb & KSPROPERTY_TYPE_GET)) return STATUS_INVALID_DEVICE_REQUEST;
  NTSTATUS status;
  if (SizeRefused(request, sizeof(KSCOMPONENTID), &status)) return status;
  // These values stay in place when no adapter or HAL object can be reached, so the request still
  // succeeds with an id.
  USHORT deviceId = 0xFFFF;
  ULONG adapterNumber = 0xFFFFFFFF;
  if (CVornAdapter* adapter = AdapterOf(request)) {
    if (CHalAdapter* hal = adapter->GetHalAdapter()) {
      deviceId = hal->GetDeviceId();
      adapterNumber = hal->GetAdapterNumber();
    }
  }
  KSCOMPONENTID id = {};
  id.Manufacturer = VornMmregManufacturerGuid(VORN_DESC_MANUFACTURER_ID);
  // The model number fills the low byte and the adapter number bits 12 to 15, so several cards of
  // one model get different products. Model 0x12 on adapter 2 gives 0x2012.
  id.Product = VornMmregProductGuid(
      static_cast<USHORT>((VornMixerModelNumber(deviceId) & 0xFF) | (adapterNumber & 0xF) << 12));
  id.Component = GUID_NULL;
  // The low byte of the device id goes into the high byte of the second field: device 0x1234 gives
  // 0x3401.
  id.Name = {0x4BBE0C62, static_cast<USHORT>(((deviceId & 0xFF) << 8) + 1), 0x405B,
             {0x80, 0x7A, 0xC0, 0xD3, 0x82, 0x97, 0x56, 0x72}};
  id.Version = 2;
  id.Revision = 24;
  memcpy(request->Value, &id, sizeof id);
  request->ValueSize = sizeof id;
  return STATUS_SUCCESS;
}

// Both jack descriptions: the pin checks, basic support, then the fixed value copied out.
static NTSTATUS AnswerJack(PPCPROPERTY_REQUEST request, const void* value, ULONG size) {
  // The pin is checked before basic support, so a pin without a jack does not claim the property.
  NTSTATUS status = JackChecks(request);
  if (!NT_SUCCESS(status)) return status;
  if (request->Verb & KSPROPERTY_TYPE_BASICSUPPORT) return PlainBasicSupport(request, kGetAndSupport);
  if (SizeRefused(request, size, &status)) return status;
  memcpy(request->Value, value, size);
  request->ValueSize = size;
  return STATUS_SUCCESS;
}

NTSTATUS PropertyHandlerJackDescription(PPCPROPERTY_REQUEST request) {
  // The header's size counts itself and the one item after it: 8 + 28 = 36. The last field reports
  // the jack as connected; it is fixed, not sensed.
  struct {
    KSMULTIPLE_ITEM header;
    KSJACK_DESCRIPTION jack;
  } value = {{36, 1}, {0, 0x00FF00, 6, 7, 0, 0, 1}};
  static_assert(sizeof value == 36, "jack description value");
  return AnswerJack(request, &value, sizeof value);
}

NTSTATUS PropertyHandlerJackDescription2(PPCPROPERTY_REQUEST request) {
  struct {
    KSMULTIPLE_ITEM header;
    KSJACK_DESCRIPTION2 jack;
  } value = {{16, 1}, {0, 0}};
  // Guards the 16 written by hand in the header, 8 + 8, against a change of either structure.
  static_assert(sizeof value == 16, "jack description value");
  return AnswerJack(request, &value, sizeof value);
}

NTSTATUS PropertyHandlerVolume(PPCPROPERTY_REQUEST request) { return LineProperty(request, LineControl::Volume); }
NTSTATUS PropertyHandlerMute(PPCPROPERTY_REQUEST request) { return LineProperty(request, LineControl::Mute); }

// The outer object is not used, so the miniport is never aggregated. The caller receives the inner
// unknown with one reference of its own; if allocation fails the result stays null.
NTSTATUS CreateMiniportTopology(PUNKNOWN* unknown, REFCLSID, PUNKNOWN, POOL_TYPE poolType) {
  *unknown = nullptr;
  auto* object = new (poolType, VORN_PORTCLS_TAG) CMiniportTopology(nullptr);
  if (!object) return STATUS_INSUFFICIENT_RESOURCES;
  *unknown = object->GetInnerUnknown();
  object->NonDelegatingAddRef();
  return STATUS_SUCCESS;
}
