// The DirectMusic miniport of "MIDI1" (see VornMiniportDMus.h): its filter, its Init against the
// adapter, stream creation within the stream limits, power and the synthesizer properties.
#include "VornMiniportDMus.h"

#include "VornPinDescriptor.h"

#include <cstring>

namespace {

// NewStream compares the stream counters with these limits. With two render streams open the test
// is 2 < 2, so a third is refused, while a single capture stream already fills its limit.
constexpr ULONG kMaxRenderStreams = 2;
constexpr ULONG kMaxCaptureStreams = 1;
constexpr ULONG kStreamTag = 0x774E6350;  // 'PcNw', the port-class default tag

const KSDATARANGE kBridgeRange = {{sizeof(KSDATARANGE), 0, 0, 0, KSDATAFORMAT_TYPE_MUSIC,
                                   KSDATAFORMAT_SUBTYPE_MIDI_BUS, KSDATAFORMAT_SPECIFIER_NONE}};
const PKSDATARANGE kBridgeRanges[] = {const_cast<PKSDATARANGE>(&kBridgeRange)};

// Nodes 0 (output synthesizer) and 1 (input synthesizer) share one table.
const PCPROPERTY_ITEM kSynthProperties[] = {
    {&KSPROPSETID_Synth, KSPROPERTY_SYNTH_CAPS, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_BASICSUPPORT,
     CMiniportDMus::PropertyHandlerSynth},
    {&KSPROPSETID_Synth, KSPROPERTY_SYNTH_PORTPARAMETERS, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_BASICSUPPORT,
     CMiniportDMus::PropertyHandlerSynth},
    {&KSPROPSETID_Synth, KSPROPERTY_SYNTH_CHANNELGROUPS,
     KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_BASICSUPPORT, CMiniportDMus::PropertyHandlerSynth},
    {&KSPROPSETID_Synth, KSPROPERTY_SYNTH_LATENCYCLOCK, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_BASICSUPPORT,
     CMiniportDMus::PropertyHandlerSynth},
};
// The 4 is the length of kSynthProperties and has to be raised with it, or a new entry would lie
// past the end that port class searches.
const PCAUTOMATION_TABLE kSynthTable = {sizeof(PCPROPERTY_ITEM), 4, kSynthProperties, 0, 0, nullptr, 0, 0, nullptr, 0};
const PCNODE_DESCRIPTOR kNodes[] = {{0, &kSynthTable, &KSNODETYPE_SYNTHESIZER, nullptr},
                                    {0, &kSynthTable, &KSNODETYPE_SYNTHESIZER, nullptr}};
// Entries read from-node, from-pin, to-node, to-pin. MIDI pin 0 goes straight to bridge pin 2,
// while DirectMusic pin 1 reaches it through node 0. Capture runs from bridge pin 3 through node 1
// to pin 4. Pin numbers on the filter side are indexes into m_Pins, so reordering the pins means
// rewriting this table.
const PCCONNECTION_DESCRIPTOR kConnections[] = {
    {PCFILTER_NODE, 0, PCFILTER_NODE, 2}, {PCFILTER_NODE, 1, 0, 1}, {0, 0, PCFILTER_NODE, 2},
    {PCFILTER_NODE, 3, 1, 1},             {1, 0, PCFILTER_NODE, 4}};
const GUID kCategories[] = {KSCATEGORY_AUDIO, KSCATEGORY_RENDER, KSCATEGORY_CAPTURE};

// Builds a range for one MIDI subformat with all sixteen channel bits set in the mask. The
// technology given here is only a start value, since Init overwrites it in both member ranges.
constexpr KSDATARANGE_MUSIC MusicRange(const GUID& subFormat) {
  return {{{sizeof(KSDATARANGE_MUSIC), 0, 0, 0, KSDATAFORMAT_TYPE_MUSIC, subFormat, KSDATAFORMAT_SPECIFIER_NONE}},
          KSMUSIC_TECHNOLOGY_PORT,
          0,
          0,
          0xFFFF};
}

}  // namespace

// ---- Creation and interfaces ------------------------------------------------------------------

NTSTATUS CreateMiniportDMus(PUNKNOWN* unknown, REFCLSID, PUNKNOWN outer, POOL_TYPE poolType) {
  if (!unknown) return STATUS_INVALID_PARAMETER;
  *unknown = nullptr;
  auto* miniport = new (poolType, VORN_PORTCLS_TAG) CMiniportDMus(outer);
  if (!miniport) return STATUS_INSUFFICIENT_RESOURCES;
  // The temporary reference keeps the object alive across the query. If the query fails, the
  // release below drops the last reference and the miniport is destroyed; if it succeeds, the
  // caller's reference remains.
  miniport->NonDelegatingAddRef();
  NTSTATUS status = miniport->NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<PVOID*>(unknown));
  miniport->NonDelegatingRelease();
  return status;
}

CMiniportDMus::CMiniportDMus(PUNKNOWN outer) : CUnknown(outer) {
  KeInitializeSpinLock(&m_StreamLock);
  BuildDescription();
}

// Fills the filter tables inside the object. The pins point at member range arrays, which in turn
// point at m_MidiRange and m_DMusicRange, so the technology Init writes later shows through
// without a rebuild. For the same reason these members must live as long as the descriptor is in
// use.
void CMiniportDMus::BuildDescription() {
  m_MidiRange = MusicRange(KSDATAFORMAT_SUBTYPE_MIDI);
  m_DMusicRange = MusicRange(KSDATAFORMAT_SUBTYPE_DIRECTMUSIC);
  m_MidiRanges[0] = &m_MidiRange.DataRange;
  m_DMusicRanges[0] = &m_DMusicRange.DataRange;
  m_CaptureRanges[0] = &m_MidiRange.DataRange;
  m_CaptureRanges[1] = &m_DMusicRange.DataRange;
  const GUID* audio = &KSCATEGORY_AUDIO;
  m_Pins[0] =
      VornPinDescriptor(1, 1, m_MidiRanges, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_SINK, audio, &KSAUDFNAME_MIDI);
  m_Pins[1] = VornPinDescriptor(1, 1, m_DMusicRanges, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_SINK, audio,
                                &KSAUDFNAME_DMUSIC_MPU_OUT);
  m_Pins[2] = VornPinDescriptor(0, 1, kBridgeRanges, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_NONE, audio, nullptr);
  m_Pins[3] = VornPinDescriptor(0, 1, kBridgeRanges, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_NONE, audio, nullptr);
  // The capture pin offers both ranges, MIDI first and DirectMusic second, so its range count is
  // 2, where the render side has a separate pin for each format.
  m_Pins[4] = VornPinDescriptor(1, 2, m_CaptureRanges, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_SINK, audio,
                                &KSAUDFNAME_DMUSIC_MPU_IN);
  // The counts 5, 2, 5 and 3 must match the pins, nodes, connections and categories they stand
  // beside, as nothing derives them from the arrays.
  m_Filter = {0,
              nullptr,
              sizeof(PCPIN_DESCRIPTOR),
              5,
              m_Pins,
              sizeof(PCNODE_DESCRIPTOR),
              2,
              kNodes,
              5,
              kConnections,
              3,
              kCategories};
}

// Gives back the references Init took. The pointers are tested because the miniport may be
// destroyed before Init ran or after it failed.
CMiniportDMus::~CMiniportDMus() {
  if (m_Adapter) m_Adapter->Release();
  if (m_ServiceGroup) m_ServiceGroup->Release();
  if (m_Port) m_Port->Release();
}

// Each interface is a different base of the object, so the cast has to name the base before the
// pointer becomes a PVOID; a plain cast of this could give the wrong vtable. An unknown interface
// clears the result and adds no reference.
STDMETHODIMP_(NTSTATUS) CMiniportDMus::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (!object) return STATUS_INVALID_PARAMETER;
  if (iid == IID_IUnknown || iid == IID_IMiniport || iid == IID_IMiniportDMus) {
    *object = PVOID(static_cast<IMiniportDMus*>(this));
  } else if (iid == IID_IMusicTechnology) {
    *object = PVOID(static_cast<IMusicTechnology*>(this));
  } else if (iid == IID_IPowerNotify) {
    *object = PVOID(static_cast<IPowerNotify*>(this));
  } else {
    *object = nullptr;
    return STATUS_INVALID_PARAMETER;
  }
  static_cast<PUNKNOWN>(*object)->AddRef();
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CMiniportDMus::SetTechnology(const GUID* technology) {
  // m_Port doubles as the sign that Init has succeeded. After that the technology is already
  // copied into the ranges, so a change is refused. A null pointer is accepted and leaves the
  // current value in place.
  if (m_Port) return STATUS_UNSUCCESSFUL;
  if (technology) m_Technology = *technology;
  return STATUS_SUCCESS;
}

// ---- Init and description ---------------------------------------------------------------------

STDMETHODIMP_(NTSTATUS) CMiniportDMus::Init(PUNKNOWN unknownAdapter, PRESOURCELIST, PPORTDMUS port,
                                            PSERVICEGROUP* serviceGroup) {
  if (!unknownAdapter || !port) return STATUS_INVALID_PARAMETER;
  m_Port = port;
  m_Port->AddRef();
  // Zero is the unspecified power state, so a first notice of D0 after Init is not taken for a
  // return from D2 or D3.
  m_PowerState = 0;

  // From here on status carries the first failure past the remaining steps to the common cleanup
  // below, which undoes the port reference and the service group.
  NTSTATUS status = unknownAdapter->QueryInterface(IID_IAdapterCommon, reinterpret_cast<PVOID*>(&m_Adapter));
  if (NT_SUCCESS(status)) {
    m_VornAdapter = CVornAdapter::FromAdapterCommon(m_Adapter);
    if (!m_VornAdapter) status = STATUS_INVALID_PARAMETER;
  }
  if (NT_SUCCESS(status)) {
    m_HalAdapter = m_VornAdapter->GetHalAdapter();
    // Without an earlier SetTechnology the miniport reports itself as a plain port. The ranges are
    // updated here, before the port is given the service group.
    if (m_Technology == GUID_NULL) m_Technology = KSMUSIC_TECHNOLOGY_PORT;
    m_MidiRange.Technology = m_Technology;
    m_DMusicRange.Technology = m_Technology;
    m_StreamState = 0;
    m_RenderStreams = 0;
    m_CaptureStreams = 0;
    status = PcNewServiceGroup(&m_ServiceGroup, nullptr);
    if (NT_SUCCESS(status) && !m_ServiceGroup) status = STATUS_INSUFFICIENT_RESOURCES;
  }
  if (!NT_SUCCESS(status)) {
    if (m_ServiceGroup) m_ServiceGroup->Release();
    m_ServiceGroup = nullptr;
    // The caller's group was never written: it is only cleared.
    if (serviceGroup) *serviceGroup = nullptr;
    m_Port->Release();
    m_Port = nullptr;
    return status;
  }
  if (serviceGroup) {
    *serviceGroup = m_ServiceGroup;
    // The caller gets a reference of its own, apart from the one the miniport keeps until its
    // destructor.
    m_ServiceGroup->AddRef();
  }
  m_Port->RegisterServiceGroup(m_ServiceGroup);
  return STATUS_SUCCESS;
}

// Hands out a pointer into the miniport, not a copy, so it is valid only while the miniport lives.
STDMETHODIMP_(NTSTATUS) CMiniportDMus::GetDescription(PPCFILTER_DESCRIPTOR* description) {
  if (!description) return STATUS_INVALID_PARAMETER;
  *description = &m_Filter;
  return STATUS_SUCCESS;
}

STDMETHODIMP_(NTSTATUS) CMiniportDMus::DataRangeIntersection(ULONG, PKSDATARANGE, PKSDATARANGE, ULONG, PVOID,
                                                             PULONG) {
  return STATUS_NOT_IMPLEMENTED;  // the port's default intersection
}

// ---- Streams ----------------------------------------------------------------------------------

STDMETHODIMP_(NTSTATUS) CMiniportDMus::NewStream(PMXF* mxf, PUNKNOWN outerUnknown, POOL_TYPE poolType, ULONG,
                                                 DMUS_STREAM_TYPE streamType, PKSDATAFORMAT,
                                                 PSERVICEGROUP* serviceGroup, PALLOCATORMXF allocatorMXF,
                                                 PMASTERCLOCK masterClock, PULONGLONG schedulePreFetch) {
  // The outputs are cleared before the checks, so a refused call leaves no stale pointer or
  // prefetch time with the caller.
  if (schedulePreFetch) *schedulePreFetch = 0;
  if (mxf) *mxf = nullptr;
  if (serviceGroup) *serviceGroup = nullptr;
  const bool capture = streamType == DMUS_STREAM_MIDI_CAPTURE;
  if (!mxf || (!capture && streamType != DMUS_STREAM_MIDI_RENDER)) return STATUS_INVALID_DEVICE_REQUEST;

  // The stream's place is taken before it is built, so two creations cannot both pass the limit.
  KIRQL irql;
  KeAcquireSpinLock(&m_StreamLock, &irql);
  // A reference, so the same counter is raised here and lowered again if the allocation fails.
  // Check and increment must stay under one hold of the lock.
  USHORT& count = capture ? m_CaptureStreams : m_RenderStreams;
  const bool room = count < (capture ? kMaxCaptureStreams : kMaxRenderStreams);
  if (room) ++count;
  KeReleaseSpinLock(&m_StreamLock, irql);
  if (!room) return STATUS_INVALID_DEVICE_REQUEST;

  auto* stream = new (poolType, kStreamTag) CMiniportDMusStream(outerUnknown);
  // No stream exists yet, so no destructor will give the place back and it has to be done here.
  if (!stream) {
    KeAcquireSpinLock(&m_StreamLock, &irql);
    --count;
    KeReleaseSpinLock(&m_StreamLock, irql);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  // This local reference covers Init. On success the caller gets its own before the local one is
  // dropped; on failure the caller's pointer stays null.
  stream->NonDelegatingAddRef();
  NTSTATUS status = stream->Init(this, capture, allocatorMXF, masterClock);
  if (NT_SUCCESS(status)) {
    *mxf = stream;
    stream->AddRef();
    // Only a capture stream is handed the service group; for a render stream the caller's pointer
    // stays null even though the call succeeds.
    if (capture && serviceGroup && m_ServiceGroup) {
      *serviceGroup = m_ServiceGroup;
      m_ServiceGroup->AddRef();
    }
  }
  // A stream whose Init failed gives its place back in its destructor.
  stream->NonDelegatingRelease();
  return status;
}

// Counts the running streams of one direction and returns 1 when the first starts, -1 when the
// last stops and 0 otherwise. Two render streams starting give 1 then 0, and stopping give 0 then
// -1. No device is touched here; the result only reports the change.
int CMiniportDMus::StreamRunning(CMiniportDMusStream* stream, bool capture, bool start) {
  ULONG& running = capture ? m_RunningCapture : m_RunningRender;
  KIRQL irql;
  KeAcquireSpinLock(&m_StreamLock, &irql);
  int action = 0;
  // m_Started makes repeated calls harmless: a second start or stop of the same stream changes
  // nothing and returns 0, so the counter cannot drop below zero.
  if (start && !stream->m_Started) {
    stream->m_Started = true;
    if (running++ == 0) action = 1;
  } else if (!start && stream->m_Started) {
    stream->m_Started = false;
    if (--running == 0) action = -1;
  }
  KeReleaseSpinLock(&m_StreamLock, irql);
  return action;
}

// Frees the stream's slot and the place NewStream took. The capture flag must be the one the
// stream was created with, or the wrong counter is lowered. The running counters are left alone.
void CMiniportDMus::StreamClosed(CMiniportDMusStream* stream, bool capture) {
  KIRQL irql;
  KeAcquireSpinLock(&m_StreamLock, &irql);
  for (auto& s : m_Streams) {
    if (s == stream) s = nullptr;
  }
  USHORT& count = capture ? m_CaptureStreams : m_RenderStreams;
  // The test keeps the unsigned counter from wrapping from 0 to 65535, which would block every
  // later stream in that direction.
  if (count) --count;
  KeReleaseSpinLock(&m_StreamLock, irql);
}

// A power return from D2 or D3 re-opened the HAL, which re-initialised its MIDI devices: their
// callback and running state are gone. Running streams start their devices again, the capture
// stream registers its callback again, and render streams write what waited meanwhile.
STDMETHODIMP_(void) CMiniportDMus::PowerChangeNotify(POWER_STATE powerState) {
  const ULONG previous = m_PowerState;
  m_PowerState = powerState.DeviceState;
  // Only a step from D2 or D3 to D0 goes on. D1 to D0, or a repeated D0, just records the state.
  if (powerState.DeviceState != PowerDeviceD0 || (previous != PowerDeviceD2 && previous != PowerDeviceD3)) return;
  if (!m_VornAdapter || !m_HalAdapter) return;

  // The streams and running flags are copied under the spin lock and used after it is released,
  // because the HAL lock and the Resume calls come later. The references taken here are dropped in
  // the last loop.
  CMiniportDMusStream* streams[3] = {};
  KIRQL irql;
  KeAcquireSpinLock(&m_StreamLock, &irql);
  for (int i = 0; i < 3; ++i) {
    streams[i] = m_Streams[i];
    if (streams[i]) streams[i]->AddRef();
  }
  const bool renderRunning = m_RunningRender != 0;
  const bool captureRunning = m_RunningCapture != 0;
  KeReleaseSpinLock(&m_StreamLock, irql);

  {
    CVornHalLock hal(m_VornAdapter);
    if (hal.Acquired()) {
      for (auto* s : streams) {
        // Capture streams resume before the input device starts, so the callback is in place when
        // data begins to arrive.
        if (s && s->IsCapture()) s->Resume();
      }
      if (captureRunning) m_HalAdapter->GetMidiInDevice(0)->Start();
      if (renderRunning) m_HalAdapter->GetMidiOutDevice(0)->Start();
    }
  }
  for (auto* s : streams) {
    if (!s) continue;
    // Render streams resume once the HAL lock's scope has ended and after the output device was
    // started above. This loop runs even when the HAL lock was not acquired, so the references are
    // released either way.
    if (!s->IsCapture()) s->Resume();
    s->Release();
  }
}

// ---- Synthesizer properties -------------------------------------------------------------------

NTSTATUS CMiniportDMus::ValidatePropertyParams(PPCPROPERTY_REQUEST request, ULONG neededSize, bool valueRequired) {
  if (request->ValueSize == 0) {
    request->ValueSize = neededSize;
    return STATUS_BUFFER_OVERFLOW;
  }
  NTSTATUS status = STATUS_SUCCESS;
  if (request->ValueSize < neededSize) {
    status = STATUS_BUFFER_TOO_SMALL;
  } else if (valueRequired && !request->Value) {
    status = STATUS_INVALID_PARAMETER;
  }
  request->ValueSize = 0;
  return status;
}

NTSTATUS CMiniportDMus::PropertyHandlerSynth(PPCPROPERTY_REQUEST request) {
  const ULONG id = request->PropertyItem->Id;
  // The target is an IUnknown pointer that came from the IMiniportDMus base, so the cast goes
  // through that base to reach the right object address.
  auto* miniport = static_cast<CMiniportDMus*>(static_cast<IMiniportDMus*>(request->MajorTarget));
  NTSTATUS status;

  if (request->Verb & KSPROPERTY_TYPE_BASICSUPPORT) {
    status = ValidatePropertyParams(request, sizeof(ULONG), true);
    if (!NT_SUCCESS(status) || status == STATUS_BUFFER_OVERFLOW) return status;
    ULONG access = KSPROPERTY_TYPE_BASICSUPPORT;
    if (id == KSPROPERTY_SYNTH_CAPS || id == KSPROPERTY_SYNTH_CHANNELGROUPS) access |= KSPROPERTY_TYPE_GET;
    if (id == KSPROPERTY_SYNTH_CHANNELGROUPS) access |= KSPROPERTY_TYPE_SET;
    if (id == KSPROPERTY_SYNTH_PORTPARAMETERS) {
      // Port parameters belong to a stream, so even the support query is refused when the request
      // names no pin.
      if (!request->MinorTarget) return STATUS_INVALID_DEVICE_REQUEST;
      access |= KSPROPERTY_TYPE_GET;
    }
    *static_cast<PULONG>(request->Value) = access;
    request->ValueSize = sizeof(ULONG);
    return STATUS_SUCCESS;
  }

  const bool set = (request->Verb & KSPROPERTY_TYPE_SET) != 0;
  switch (id) {
    case KSPROPERTY_SYNTH_CAPS: {
      if (set) return STATUS_INVALID_DEVICE_REQUEST;
      status = ValidatePropertyParams(request, sizeof(SYNTHCAPS), true);
      if (!NT_SUCCESS(status) || status == STATUS_BUFFER_OVERFLOW) return status;
      SYNTHCAPS caps = {};
      const bool input = request->Node == 1;
      caps.Guid = input ? CLSID_MiniportDriverDMusUARTCapture : CLSID_MiniportDriverDMusUART;
      const char* text = input ? "Vorn Virtual DMusic In " : "Vorn Virtual DMusic Out ";
      // Widens the ASCII text character by character. caps was zeroed, so the text ends in a null
      // as long as it is shorter than Description; the longer text has 24 characters.
      for (size_t i = 0; text[i]; ++i) caps.Description[i] = static_cast<WCHAR>(text[i]);
      caps.Flags = SYNTH_PC_EXTERNAL;
      caps.MaxChannelGroups = 1;
      caps.MaxVoices = 0xFFFFFFFF;
      caps.MaxAudioChannels = 0xFFFFFFFF;
      std::memcpy(request->Value, &caps, sizeof caps);
      request->ValueSize = sizeof caps;
      return STATUS_SUCCESS;
    }
    case KSPROPERTY_SYNTH_PORTPARAMETERS: {
      if (!request->MinorTarget || set) return STATUS_INVALID_DEVICE_REQUEST;
      status = ValidatePropertyParams(request, sizeof(SYNTH_PORTPARAMS), true);
      if (!NT_SUCCESS(status) || status == STATUS_BUFFER_OVERFLOW) return status;
      // The parameters asked for come in the instance; a shorter one is refused.
      if (!request->Instance || request->InstanceSize < sizeof(SYNTH_PORTPARAMS)) return STATUS_INVALID_PARAMETER;
      SYNTH_PORTPARAMS params;
      std::memcpy(&params, request->Instance, sizeof params);
      // Only the channel-group bit survives, which tells the caller that other parameters were not
      // honoured. A request for 4 channel groups comes back with the bit set and ChannelGroups 1.
      params.ValidParams &= SYNTH_PORTPARAMS_CHANNELGROUPS;
      if (!(params.ValidParams & SYNTH_PORTPARAMS_CHANNELGROUPS) || params.ChannelGroups != 1) {
        params.ChannelGroups = 1;
      }
      std::memcpy(request->Value, &params, sizeof params);
      request->ValueSize = sizeof params;
      return STATUS_SUCCESS;
    }
    // Get and set share this path: a set does not read the value sent, but succeeds and writes 1,
    // the only group count there is.
    case KSPROPERTY_SYNTH_CHANNELGROUPS:
      status = ValidatePropertyParams(request, sizeof(ULONG), true);
      if (!NT_SUCCESS(status) || status == STATUS_BUFFER_OVERFLOW) return status;
      *static_cast<PULONG>(request->Value) = 1;
      request->ValueSize = sizeof(ULONG);
      return STATUS_SUCCESS;
    case KSPROPERTY_SYNTH_LATENCYCLOCK: {
      if (set) return STATUS_INVALID_DEVICE_REQUEST;
      status = ValidatePropertyParams(request, sizeof(ULONGLONG), true);
      if (!NT_SUCCESS(status) || status == STATUS_BUFFER_OVERFLOW) return status;
      // The pin is checked after the size, so a size query is answered even without a pin.
      if (!request->MinorTarget) return STATUS_INVALID_DEVICE_REQUEST;
      REFERENCE_TIME now = 0;
      // Without a master clock the reported time stays 0 and the request still succeeds.
      if (miniport && miniport->m_MasterClock) miniport->m_MasterClock->GetTime(&now);
      std::memcpy(request->Value, &now, sizeof now);
      request->ValueSize = sizeof now;
      return STATUS_SUCCESS;
    }
    default:
      return STATUS_SUCCESS;
  }
}
