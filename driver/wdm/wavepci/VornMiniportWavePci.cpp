// CMiniportWavePci: one wave filter of a card on the WavePci port (see VornWavePci.h).
#include <cstring>

#include "HalAdapter.h"
#include "HalSampleClock.h"
#include "HalWaveDevice.h"
#include "VornMiniports.h"
#include "VornWavePci.h"

namespace {

// Presents one wave filter of a card to the WavePci port, creates its streams and answers its
// property requests. The filter description and format rules come from the shared CVornWaveFilter
// base, which is given the automation tables here. Init takes the port, sets up the base and makes
// one master DMA channel, which the filter's streams then share. NewStream opens the HAL wave
// device under the lock before building a stream on it. Power changes are passed on to the
// streams, and a channel configuration request changes the card's device-1 channel count.
const PCPROPERTY_ITEM kFilterProperties[] = {
    {&KSPROPSETID_General, KSPROPERTY_GENERAL_COMPONENTID, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_BASICSUPPORT,
     CMiniportWavePci::PropertyHandlerComponentId},
    {&KSPROPSETID_Pin, KSPROPERTY_PIN_PROPOSEDATAFORMAT,
     KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_BASICSUPPORT,
     CMiniportWavePci::PropertyHandlerProposedFormat},
};
const PCAUTOMATION_TABLE kFilterAutomation = {sizeof(PCPROPERTY_ITEM), 2, kFilterProperties, 0, 0, nullptr,
                                              0, 0, nullptr, 0};

// Wave1's DAC node: the speaker configuration of its multichannel output.
const PCPROPERTY_ITEM kDacProperties[] = {{&KSPROPSETID_Audio, KSPROPERTY_AUDIO_CHANNEL_CONFIG,
                                           KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET,
                                           CMiniportWavePci::PropertyHandlerChannelConfig}};
const PCAUTOMATION_TABLE kDacAutomation = {sizeof(PCPROPERTY_ITEM), 1, kDacProperties, 0, 0, nullptr, 0, 0, nullptr, 0};

// A proposed format is read as far as its wave format (no extensible part).
constexpr ULONG kProposedSize = sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEX);  // 82

}  // namespace

// The property tables are constant data, so there is nothing to build at run time.
void PrepareWavePciPropertyTables() {}

NTSTATUS CreateMiniportWavePci(PUNKNOWN* unknown, REFCLSID, PUNKNOWN outer, POOL_TYPE poolType) {
  *unknown = nullptr;
  auto* miniport = new (poolType, VORN_PORTCLS_TAG) CMiniportWavePci(outer);
  if (!miniport) return STATUS_INSUFFICIENT_RESOURCES;
  *unknown = PUNKNOWN(static_cast<IMiniportWavePci*>(miniport));
  miniport->AddRef();
  return STATUS_SUCCESS;
}

// The base receives only the addresses of the tables; they are static and outlive the filter.
CMiniportWavePci::CMiniportWavePci(PUNKNOWN outer)
    : CUnknown(outer), CVornWaveFilter(&kFilterAutomation, &kDacAutomation) {}

// Either pointer can be null when Init stopped early. The channel goes first because the port made
// it.
CMiniportWavePci::~CMiniportWavePci() {
  if (m_DmaChannel) m_DmaChannel->Release();
  if (m_Port) m_Port->Release();
}

// The two interfaces are separate bases with different addresses, so each id needs its own cast.
// Through IPowerNotify the port class delivers PowerChangeNotify.
NTSTATUS CMiniportWavePci::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (iid == IID_IUnknown || iid == IID_IMiniport || iid == IID_IMiniportWavePci) {
    *object = PVOID(static_cast<IMiniportWavePci*>(this));
  } else if (iid == IID_IPowerNotify) {
    *object = PVOID(static_cast<IPowerNotify*>(this));
  } else {
    *object = nullptr;
    return STATUS_INVALID_PARAMETER;
  }
  static_cast<PUNKNOWN>(*object)->AddRef();
  return STATUS_SUCCESS;
}

// What has been taken when a step fails is left for the destructor to release.
NTSTATUS CMiniportWavePci::Init(PUNKNOWN unknownAdapter, PRESOURCELIST, PPORTWAVEPCI port,
                                PSERVICEGROUP* serviceGroup) {
  // The port is stored with its own reference before anything can fail, which matches the release
  // in the destructor.
  m_Port = port;
  if (m_Port) m_Port->AddRef();
  if (serviceGroup) *serviceGroup = nullptr;
  m_PowerState = PowerDeviceD0;
  NTSTATUS status = InitFilter(unknownAdapter);
  if (!NT_SUCCESS(status)) return status;
  if (VornStandInWaveInitFails(m_DeviceIndex)) return STATUS_UNSUCCESSFUL;
  if (!m_Port) return STATUS_INVALID_PARAMETER;
  // Asks for a scatter/gather bus-master channel with 32-bit addresses and transfers of up to 16
  // MB. The port's status is the result of Init.
  return m_Port->NewMasterDmaChannel(&m_DmaChannel, nullptr, NonPagedPoolNx, nullptr, TRUE, TRUE, FALSE, FALSE,
                                     Width32Bits, MaximumDmaSpeed, 0x1000000, 0);
}

NTSTATUS CMiniportWavePci::GetDescription(PPCFILTER_DESCRIPTOR* description) {
  *description = &m_Filter;
  return STATUS_SUCCESS;
}

NTSTATUS CMiniportWavePci::DataRangeIntersection(ULONG pinId, PKSDATARANGE clientRange, PKSDATARANGE ownRange,
                                                 ULONG outputLength, PVOID result, PULONG resultLength) {
  return Intersect(pinId, clientRange, ownRange, outputLength, result, resultLength);
}

// Before Vista Wave1 may take as many channels as the card's device-1 setting, past its range's 8.
ULONG CMiniportWavePci::IntersectionChannels(ULONG, const KSDATARANGE_AUDIO& client, const KSDATARANGE_AUDIO& own,
                                             ULONG*) {
  if (m_DeviceIndex == 0 && !IoIsWdmVersionAvailable(6, 0)) {
    // The result is the smaller of the client's maximum and the card's setting, 2 if no adapter is
    // there. With a setting of 6, a client offering 8 gets 6.
    ULONG channels = 2;
    if (CVornAdapter* adapter = GetAdapter()) adapter->GetDev1Channels(&channels);
    return client.MaximumChannels < channels ? client.MaximumChannels : channels;
  }
  return client.MaximumChannels < own.MaximumChannels ? client.MaximumChannels : own.MaximumChannels;
}

// Both results are cleared first and filled only when the stream is complete, so a failure at any
// step leaves the caller with nulls.
NTSTATUS CMiniportWavePci::NewStream(PMINIPORTWAVEPCISTREAM* stream, PUNKNOWN outer, POOL_TYPE poolType,
                                     PPORTWAVEPCISTREAM portStream, ULONG, BOOLEAN capture, PKSDATAFORMAT dataFormat,
                                     PDMACHANNEL* dmaChannel, PSERVICEGROUP* serviceGroup) {
  *stream = nullptr;
  *dmaChannel = nullptr;
  // The stream has no service group: the HAL's callback and the port reach its Service. What the
  // caller's pointer held is not ours to release.
  if (serviceGroup) *serviceGroup = nullptr;
  // The format is checked before the lock is taken or a device opened, so a bad format has nothing
  // to undo.
  NTSTATUS status = ValidateFormat(dataFormat);
  if (!NT_SUCCESS(status)) return status;
  CVornAdapter* adapter = GetAdapter();
  if (!adapter) return STATUS_INVALID_DEVICE_STATE;
  CHalWaveDevice* wave = nullptr;
  {
    // The lock covers the lookup and the opening, and ends with this block. Allocation and the
    // stream's Init run outside it.
    CVornHalLock lock(adapter);
    if (!lock.Acquired()) return lock.Status();
    CHalAdapter* hal = adapter->GetHalAdapter();
    // The DMA-engine models read a cyclic buffer: they have no lists to queue mappings to.
    if (hal->HasDmaEngine()) return STATUS_DEVICE_CONFIGURATION_ERROR;
    const ULONG index = static_cast<ULONG>(m_DeviceIndex);
    wave = capture ? hal->GetRecordDevice(index) : hal->GetPlayDevice(index);
    if (!wave) return STATUS_INVALID_DEVICE_REQUEST;
    // An opening refused by the HAL is reported as busy, whatever its own status was.
    if (wave->Open() != HAL_SUCCESS) return STATUS_DEVICE_BUSY;
  }
  auto* created = new (poolType, VORN_PORTCLS_TAG) CMiniportWavePciStream(outer);
  if (!created) {
    // The device is already open and no stream exists to own it, so it is closed here, under a
    // freshly taken lock.
    CVornHalLock lock(adapter);
    if (lock.Acquired()) wave->Close();
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  created->NonDelegatingAddRef();
  status = created->Init(this, wave, portStream, capture ? 1 : 0, capture != FALSE, dataFormat);
  if (!NT_SUCCESS(status)) {
    // Gives back the reference taken before Init.
    created->NonDelegatingRelease();
    return status;
  }
  *stream = static_cast<IMiniportWavePciStream*>(created);
  *dmaChannel = m_DmaChannel;
  // The filter keeps its own reference, and the caller gets another with each stream, so the
  // channel can outlast either.
  if (m_DmaChannel) m_DmaChannel->AddRef();
  return STATUS_SUCCESS;
}

// A repeated state, or one outside D0 to D3, is ignored. Free stream slots are null and skipped.
// The new state is stored last, so during the calls m_PowerState still holds the old one.
void CMiniportWavePci::PowerChangeNotify(POWER_STATE state) {
  const ULONG next = state.DeviceState;
  if (next == m_PowerState || next < PowerDeviceD0 || next > PowerDeviceD3) return;
  for (CMiniportWavePciStream* stream : m_Streams) {
    if (stream) stream->PowerChange(next);
  }
  m_PowerState = next;
}

// ---- Property handlers ------------------------------------------------------------------------

CMiniportWavePci* CMiniportWavePci::FromRequest(PPCPROPERTY_REQUEST request) {
  // The step through PVOID converts nothing, so the target must be exactly the IMiniportWavePci
  // pointer handed out by this class, and not null.
  return static_cast<CMiniportWavePci*>(static_cast<IMiniportWavePci*>(static_cast<PVOID>(request->MajorTarget)));
}

NTSTATUS CMiniportWavePci::PropertyBasicSupport(PPCPROPERTY_REQUEST request, ULONG access, ULONG id) {
  // 0xFFFF marks a property without a value type; it is answered with an empty type set.
  if (id == 0xFFFF) return BasicSupport(request, access, GUID_NULL, 0);
  return BasicSupport(request, access, KSPROPTYPESETID_General, id);
}

NTSTATUS CMiniportWavePci::PropertyHandlerComponentId(PPCPROPERTY_REQUEST request) {
  // Get is tested first, so a request carrying both bits receives the id itself. The access value
  // 0x201 is get plus basic support.
  if (!(request->Verb & KSPROPERTY_TYPE_GET)) {
    if (request->Verb & KSPROPERTY_TYPE_BASICSUPPORT) return PropertyBasicSupport(request, 0x201, 0);
    return STATUS_INVALID_DEVICE_REQUEST;
  }
  if (request->ValueSize < sizeof(KSCOMPONENTID)) {
    if (request->ValueSize == 0) {
      request->ValueSize = sizeof(KSCOMPONENTID);
      return STATUS_BUFFER_OVERFLOW;
    }
    request->ValueSize = 0;
    return STATUS_BUFFER_TOO_SMALL;
  }
  CMiniportWavePci* self = FromRequest(request);
  // Used when there is no adapter. An adapter without a HAL object still supplies its number,
  // while the device id stays 0xFFFF.
  ULONG deviceId = 0xFFFF, adapterNumber = 0xFF;
  if (CVornAdapter* adapter = self->GetAdapter()) {
    if (adapter->GetHalAdapter()) deviceId = adapter->GetHalAdapter()->GetDeviceId();
    adapterNumber = adapter->GetAdapterNumber();
  }
  KSCOMPONENTID id;
  self->ComponentId(deviceId, adapterNumber, &id);
  std::memcpy(request->Value, &id, sizeof id);
  request->ValueSize = sizeof id;
  return STATUS_SUCCESS;
}

NTSTATUS CMiniportWavePci::PropertyHandlerProposedFormat(PPCPROPERTY_REQUEST request) {
  // 0x202 is set plus basic support: a format can be proposed but not read back.
  if (request->Verb & KSPROPERTY_TYPE_BASICSUPPORT) return PropertyBasicSupport(request, 0x202, 0xFFFF);
  // The size question comes before the verb test, so a get with an empty buffer also learns the 82
  // bytes. A short buffer is refused below with its size left unchanged.
  if (request->ValueSize == 0) {
    request->ValueSize = kProposedSize;
    return STATUS_BUFFER_OVERFLOW;
  }
  if (request->ValueSize < kProposedSize) return STATUS_BUFFER_TOO_SMALL;
  if (!(request->Verb & KSPROPERTY_TYPE_SET)) return STATUS_INVALID_PARAMETER;
  KSDATAFORMAT header;
  WAVEFORMATEX w;
  // Both parts are copied into locals, so the checks need no particular alignment of the caller's
  // buffer.
  std::memcpy(&header, request->Value, sizeof header);
  std::memcpy(&w, static_cast<const UCHAR*>(request->Value) + sizeof header, sizeof w);
  // The proposal is judged against the clock read at this moment, so the same format can get
  // another answer once the clock changes.
  return CheckProposedFormat(header, w, FromRequest(request)->ReadClock(), false, 16);
}

NTSTATUS CMiniportWavePci::PropertyHandlerChannelConfig(PPCPROPERTY_REQUEST request) {
  // The mask is a ULONG, so at least 4 bytes are needed. Reading the configuration is refused.
  if (!(request->Verb & KSPROPERTY_TYPE_SET) || request->ValueSize <= 3 || !request->Value) {
    return STATUS_INVALID_PARAMETER;
  }
  CMiniportWavePci* self = FromRequest(request);
  ULONG mask;
  std::memcpy(&mask, request->Value, sizeof mask);
  // Only the first wave device has a multichannel output; the others accept just front left and
  // right, mask 3.
  if (self->m_DeviceIndex != 0 && mask != 3) return STATUS_INVALID_PARAMETER;
  ULONG count = 2;
  NTSTATUS status = STATUS_SUCCESS;
  // In the accepted masks the count equals the number of speaker bits: 0x63F has six low bits and
  // two high ones, giving 8, and 0x107 has three and one, giving 4.
  switch (mask) {
    case 0xFF: case 0x63F: count = 8; break;
    case 0x3F: case 0x60F: count = 6; break;
    case 0x33: case 0x107: count = 4; break;
    case 3: count = 2; break;
    default: status = STATUS_INVALID_PARAMETER; break;  // 0x0F included, as the older systems had it
  }
  // Any other mask sets the card to two channels.
  if (CVornAdapter* adapter = self->GetAdapter()) adapter->SetDev1Channels(count);
  // For a refused mask the caller sees the error although the channel count has been set to 2. The
  // topology filter's volume node reads the same setting.
  return status;
}
