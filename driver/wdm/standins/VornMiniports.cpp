// Stand-in miniports (see VornMiniports.h).
#include "VornMiniports.h"

#include "VornAdapter.h"

const GUID IID_IVornStandInMiniport = {0x56F0A801, 0x7C2D, 0x4E6B, {0x9A, 0x10, 0x56, 0x4F, 0x52, 0x4E, 0x01, 0x01}};

namespace {

volatile LONG gFailingWaveIndex = -1;

// A small wave filter of four pins, enough for programs to look at and for the physical
// connections between a wave filter (pins 2 and 3) and the topology filter (pins 0 and 3).
//
// A wave filter plays on pin 0 and records on pin 1 (one stream each, stereo PCM of 16 to 32 bits
// at 44.1 to 192 kHz); pin 2 carries the played signal to the topology filter, pin 3 brings the
// recorded one from it.
const KSDATARANGE_AUDIO kPcmRange = {{{sizeof(KSDATARANGE_AUDIO), 0, 0, 0, KSDATAFORMAT_TYPE_AUDIO,
                                       KSDATAFORMAT_SUBTYPE_PCM, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX}},
                                     2, 16, 32, 44100, 192000};
const KSDATARANGE kAnalogRange = {{sizeof(KSDATARANGE), 0, 0, 0, KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_ANALOG,
                                   KSDATAFORMAT_SPECIFIER_NONE}};
const PKSDATARANGE kPcmRanges[] = {const_cast<PKSDATARANGE>(&kPcmRange.DataRange)};
const PKSDATARANGE kAnalogRanges[] = {const_cast<PKSDATARANGE>(&kAnalogRange)};

constexpr PCPIN_DESCRIPTOR StreamPin(const PKSDATARANGE* ranges, KSPIN_DATAFLOW flow) {
  return {1, 1, 0, nullptr, {0, nullptr, 0, nullptr, 1, ranges, flow, KSPIN_COMMUNICATION_SINK, &KSCATEGORY_AUDIO,
                             nullptr, {0}}};
}
constexpr PCPIN_DESCRIPTOR BridgePin(KSPIN_DATAFLOW flow, const GUID* category = nullptr) {
  return {0, 0, 0, nullptr, {0, nullptr, 0, nullptr, 1, kAnalogRanges, flow, KSPIN_COMMUNICATION_BRIDGE, category,
                             nullptr, {0}}};
}

const PCPIN_DESCRIPTOR kWavePins[4] = {StreamPin(kPcmRanges, KSPIN_DATAFLOW_IN), StreamPin(kPcmRanges, KSPIN_DATAFLOW_OUT),
                                       BridgePin(KSPIN_DATAFLOW_OUT), BridgePin(KSPIN_DATAFLOW_IN)};
const GUID kRenderCategories[] = {KSCATEGORY_AUDIO, KSCATEGORY_RENDER, KSCATEGORY_CAPTURE};
const PCFILTER_DESCRIPTOR kWaveFilter = {0, nullptr, sizeof(PCPIN_DESCRIPTOR), 4, kWavePins, sizeof(PCNODE_DESCRIPTOR),
                                         0, nullptr, 0, nullptr, 3, kRenderCategories};

// What every stand-in miniport answers the same way: its filter, no data-range intersection of
// its own, and the adapter's interface it keeps from its Init.
template <class Interface>
class CStandInBase : public Interface, public CUnknown {
 public:
  CStandInBase(PUNKNOWN outer, const PCFILTER_DESCRIPTOR* filter) : CUnknown(outer), m_Filter(filter) {}
  ~CStandInBase() override {
    if (m_Adapter) m_Adapter->Release();
  }
  STDMETHODIMP_(NTSTATUS) GetDescription(PPCFILTER_DESCRIPTOR* description) override {
    *description = const_cast<PPCFILTER_DESCRIPTOR>(m_Filter);
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) DataRangeIntersection(ULONG, PKSDATARANGE, PKSDATARANGE, ULONG, PVOID, PULONG) override {
    return STATUS_NOT_IMPLEMENTED;
  }

 protected:
  NTSTATUS TakeAdapter(PUNKNOWN unknownAdapter) {
    return unknownAdapter->QueryInterface(IID_IAdapterCommon, reinterpret_cast<PVOID*>(&m_Adapter));
  }
  // The miniport's own interfaces (and IUnknown, IMiniport) give this object.
  NTSTATUS Answer(REFIID iid, const GUID& own, PVOID* object) {
    if (iid == IID_IUnknown || iid == IID_IMiniport || iid == own) {
      *object = PVOID(static_cast<Interface*>(this));
      static_cast<PUNKNOWN>(*object)->AddRef();
      return STATUS_SUCCESS;
    }
    *object = nullptr;
    return STATUS_INVALID_PARAMETER;
  }

  PADAPTERCOMMON m_Adapter = nullptr;

 private:
  const PCFILTER_DESCRIPTOR* m_Filter;
};

// ---- Wave and MIDI ---------------------------------------------------------------------------

// A wave miniport learns which record/play pair it serves from the adapter; a MIDI miniport
// serves the card as a whole.
template <class Interface>
class CStandInMiniport : public CStandInBase<Interface>, public IVornStandInMiniport {
 public:
  DECLARE_STD_UNKNOWN();
  CStandInMiniport(PUNKNOWN outer, const GUID& own, bool wave)
      : CStandInBase<Interface>(outer, &kWaveFilter), m_Own(own), m_Wave(wave) {}
  STDMETHODIMP_(LONG) GetDeviceIndex() override { return m_DeviceIndex; }

 protected:
  NTSTATUS InitAgainst(PUNKNOWN unknownAdapter) {
    NTSTATUS status = this->TakeAdapter(unknownAdapter);
    if (!NT_SUCCESS(status)) return status;
    CVornAdapter* adapter = CVornAdapter::FromAdapterCommon(this->m_Adapter);
    if (!adapter) return STATUS_INVALID_PARAMETER;
    if (m_Wave) m_DeviceIndex = adapter->GetWaveSubdeviceIndex();
    if (m_Wave && VornStandInWaveInitFails(m_DeviceIndex)) return STATUS_UNSUCCESSFUL;
    return STATUS_SUCCESS;
  }

 private:
  const GUID& m_Own;
  bool m_Wave;
  LONG m_DeviceIndex = -1;
};

template <class Interface>
STDMETHODIMP_(NTSTATUS) CStandInMiniport<Interface>::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (iid == IID_IVornStandInMiniport) {
    *object = PVOID(static_cast<IVornStandInMiniport*>(this));
    static_cast<PUNKNOWN>(*object)->AddRef();
    return STATUS_SUCCESS;
  }
  return this->Answer(iid, m_Own, object);
}

class CStandInWavePci : public CStandInMiniport<IMiniportWavePci> {
 public:
  explicit CStandInWavePci(PUNKNOWN outer) : CStandInMiniport(outer, IID_IMiniportWavePci, true) {}
  STDMETHODIMP_(NTSTATUS) Init(PUNKNOWN unknownAdapter, PRESOURCELIST, PPORTWAVEPCI, PSERVICEGROUP* group) override {
    if (group) *group = nullptr;
    return InitAgainst(unknownAdapter);
  }
  STDMETHODIMP_(NTSTATUS) NewStream(PMINIPORTWAVEPCISTREAM* stream, PUNKNOWN, POOL_TYPE, PPORTWAVEPCISTREAM, ULONG,
                                    BOOLEAN, PKSDATAFORMAT, PDMACHANNEL* channel, PSERVICEGROUP*) override {
    *stream = nullptr;
    *channel = nullptr;
    return STATUS_NOT_SUPPORTED;
  }
  STDMETHODIMP_(void) Service() override {}
};

template <class T>
NTSTATUS Create(PUNKNOWN* unknown, POOL_TYPE poolType) {
  *unknown = nullptr;
  T* object = new (poolType, VORN_PORTCLS_TAG) T(nullptr);
  if (!object) return STATUS_INSUFFICIENT_RESOURCES;
  *unknown = object->GetInnerUnknown();
  object->NonDelegatingAddRef();
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS CreateMiniportWavePci(PUNKNOWN* unknown, REFCLSID, PUNKNOWN, POOL_TYPE poolType) {
  return Create<CStandInWavePci>(unknown, poolType);
}

void PrepareWavePciPropertyTables() {}

void VornStandInFailWaveInit(LONG deviceIndex) { InterlockedExchange(&gFailingWaveIndex, deviceIndex); }

bool VornStandInWaveInitFails(LONG deviceIndex) {
  return deviceIndex == InterlockedCompareExchange(&gFailingWaveIndex, 0, 0);
}

