// Stand-in miniports (see VornMiniports.h).
#include "VornMiniports.h"

#include "VornAdapter.h"

const GUID IID_IVornStandInMiniport = {0x56F0A801, 0x7C2D, 0x4E6B, {0x9A, 0x10, 0x56, 0x4F, 0x52, 0x4E, 0x01, 0x01}};

namespace {

volatile LONG gFailingWaveIndex = -1;

// A filter of four pins and no nodes: enough for the physical connections between Wave1 (pins 2
// and 3) and the topology filter (pins 0 and 3).
const PCPIN_DESCRIPTOR kPins[4] = {};
const PCFILTER_DESCRIPTOR kFilter = {0, nullptr, sizeof(PCPIN_DESCRIPTOR), 4, kPins, sizeof(PCNODE_DESCRIPTOR),
                                     0, nullptr, 0, nullptr, 0, nullptr};

// What every stand-in miniport answers the same way: the small filter, no data-range
// intersection, and the adapter's interface it keeps from its Init.
template <class Interface>
class CStandInBase : public Interface, public CUnknown {
 public:
  explicit CStandInBase(PUNKNOWN outer) : CUnknown(outer) {}
  ~CStandInBase() override {
    if (m_Adapter) m_Adapter->Release();
  }
  STDMETHODIMP_(NTSTATUS) GetDescription(PPCFILTER_DESCRIPTOR* description) override {
    *description = const_cast<PPCFILTER_DESCRIPTOR>(&kFilter);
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
};

// ---- Topology --------------------------------------------------------------------------------

class CStandInTopology : public CStandInBase<IMiniportTopology> {
 public:
  DECLARE_STD_UNKNOWN();
  explicit CStandInTopology(PUNKNOWN outer) : CStandInBase(outer) {}
  // As the real topology miniport: registers itself with the adapter.
  STDMETHODIMP_(NTSTATUS) Init(PUNKNOWN unknownAdapter, PRESOURCELIST, PPORTTOPOLOGY) override {
    NTSTATUS status = TakeAdapter(unknownAdapter);
    if (NT_SUCCESS(status)) m_Adapter->SetTopologyMiniport(PUNKNOWN(static_cast<IMiniportTopology*>(this)));
    return status;
  }
};

STDMETHODIMP_(NTSTATUS) CStandInTopology::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  return Answer(iid, IID_IMiniportTopology, object);
}

// ---- Wave and MIDI ---------------------------------------------------------------------------

// A wave miniport learns which record/play pair it serves from the adapter; a MIDI miniport
// serves the card as a whole.
template <class Interface>
class CStandInMiniport : public CStandInBase<Interface>, public IVornStandInMiniport {
 public:
  DECLARE_STD_UNKNOWN();
  CStandInMiniport(PUNKNOWN outer, const GUID& own, bool wave) : CStandInBase<Interface>(outer), m_Own(own), m_Wave(wave) {}
  STDMETHODIMP_(LONG) GetDeviceIndex() override { return m_DeviceIndex; }

 protected:
  NTSTATUS InitAgainst(PUNKNOWN unknownAdapter) {
    NTSTATUS status = this->TakeAdapter(unknownAdapter);
    if (!NT_SUCCESS(status)) return status;
    CVornAdapter* adapter = CVornAdapter::FromAdapterCommon(this->m_Adapter);
    if (!adapter) return STATUS_INVALID_PARAMETER;
    if (m_Wave) m_DeviceIndex = adapter->GetWaveSubdeviceIndex();
    if (m_Wave && m_DeviceIndex == InterlockedCompareExchange(&gFailingWaveIndex, 0, 0)) return STATUS_UNSUCCESSFUL;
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

class CStandInWaveRT : public CStandInMiniport<IMiniportWaveRT> {
 public:
  explicit CStandInWaveRT(PUNKNOWN outer) : CStandInMiniport(outer, IID_IMiniportWaveRT, true) {}
  STDMETHODIMP_(NTSTATUS) Init(PUNKNOWN unknownAdapter, PRESOURCELIST, PPORTWAVERT) override {
    return InitAgainst(unknownAdapter);
  }
};

class CStandInWavePci : public CStandInMiniport<IMiniportWavePci> {
 public:
  explicit CStandInWavePci(PUNKNOWN outer) : CStandInMiniport(outer, IID_IMiniportWavePci, true) {}
  STDMETHODIMP_(NTSTATUS) Init(PUNKNOWN unknownAdapter, PRESOURCELIST, PPORTWAVEPCI, PSERVICEGROUP* group) override {
    if (group) *group = nullptr;
    return InitAgainst(unknownAdapter);
  }
};

class CStandInDMus : public CStandInMiniport<IMiniportDMus> {
 public:
  explicit CStandInDMus(PUNKNOWN outer) : CStandInMiniport(outer, IID_IMiniportDMus, false) {}
  STDMETHODIMP_(NTSTATUS) Init(PUNKNOWN unknownAdapter, PRESOURCELIST, PPORTDMUS, PSERVICEGROUP* group) override {
    if (group) *group = nullptr;
    return InitAgainst(unknownAdapter);
  }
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

NTSTATUS CreateMiniportTopology(PUNKNOWN* unknown, REFCLSID, PUNKNOWN, POOL_TYPE poolType) {
  return Create<CStandInTopology>(unknown, poolType);
}

NTSTATUS CreateMiniportWaveRT(PUNKNOWN* unknown, REFCLSID, PUNKNOWN, POOL_TYPE poolType) {
  return Create<CStandInWaveRT>(unknown, poolType);
}

NTSTATUS CreateMiniportWavePci(PUNKNOWN* unknown, REFCLSID, PUNKNOWN, POOL_TYPE poolType) {
  return Create<CStandInWavePci>(unknown, poolType);
}

NTSTATUS CreateMiniportDMus(PUNKNOWN* unknown, REFCLSID, PUNKNOWN, POOL_TYPE poolType) {
  return Create<CStandInDMus>(unknown, poolType);
}

void PrepareWavePciPropertyTables() {}

void VornStandInFailWaveInit(LONG deviceIndex) { InterlockedExchange(&gFailingWaveIndex, deviceIndex); }

