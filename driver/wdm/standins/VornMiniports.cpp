// Stand-in miniports and streaming ports (see VornMiniports.h).
#include "VornMiniports.h"

#include <platform/portcls_host.h>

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

class CStandInMiniport : public CStandInBase<IVornStandInMiniport> {
 public:
  DECLARE_STD_UNKNOWN();
  CStandInMiniport(PUNKNOWN outer, bool wave) : CStandInBase(outer), m_Wave(wave) {}
  // A wave miniport learns which record/play pair it serves from the adapter.
  STDMETHODIMP_(NTSTATUS) Init(PUNKNOWN unknownAdapter, PRESOURCELIST, PPORT) override {
    NTSTATUS status = TakeAdapter(unknownAdapter);
    if (!NT_SUCCESS(status)) return status;
    CVornAdapter* adapter = CVornAdapter::FromAdapterCommon(m_Adapter);
    if (!adapter) return STATUS_INVALID_PARAMETER;
    if (m_Wave) m_DeviceIndex = adapter->GetWaveSubdeviceIndex();
    if (m_Wave && m_DeviceIndex == InterlockedCompareExchange(&gFailingWaveIndex, 0, 0)) return STATUS_UNSUCCESSFUL;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(LONG) GetDeviceIndex() override { return m_DeviceIndex; }

 private:
  bool m_Wave;
  LONG m_DeviceIndex = -1;
};

STDMETHODIMP_(NTSTATUS) CStandInMiniport::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  return Answer(iid, IID_IVornStandInMiniport, object);
}

template <class T, class... Args>
NTSTATUS Create(PUNKNOWN* unknown, POOL_TYPE poolType, Args... args) {
  *unknown = nullptr;
  T* object = new (poolType, VORN_PORTCLS_TAG) T(nullptr, args...);
  if (!object) return STATUS_INSUFFICIENT_RESOURCES;
  *unknown = PUNKNOWN(static_cast<PMINIPORT>(object));
  (*unknown)->AddRef();
  return STATUS_SUCCESS;
}

// ---- Streaming port ----------------------------------------------------------------------------

class CStandInPort : public IPort, public IPortEvents, public vorn::portcls::ISubdevice, public CUnknown {
 public:
  DECLARE_STD_UNKNOWN();
  CStandInPort(PUNKNOWN outer, const GUID* portInterface) : CUnknown(outer), m_PortInterface(portInterface) {}
  ~CStandInPort() override {
    if (m_Miniport) m_Miniport->Release();
  }

  STDMETHODIMP_(NTSTATUS) Init(PDEVICE_OBJECT deviceObject, PIRP, PUNKNOWN unknownMiniport, PUNKNOWN unknownAdapter,
                               PRESOURCELIST resourceList) override {
    m_DeviceObject = deviceObject;
    NTSTATUS status =
        unknownMiniport->QueryInterface(IID_IVornStandInMiniport, reinterpret_cast<PVOID*>(&m_Miniport));
    if (!NT_SUCCESS(status)) return status;
    status = m_Miniport->Init(unknownAdapter, resourceList, this);
    if (NT_SUCCESS(status)) status = m_Miniport->GetDescription(&m_Description);
    return status;
  }
  STDMETHODIMP_(NTSTATUS) GetDeviceProperty(DEVICE_REGISTRY_PROPERTY property, ULONG length, PVOID buffer,
                                            PULONG resultLength) override {
    return PcGetDeviceProperty(m_DeviceObject, property, length, buffer, resultLength);
  }
  STDMETHODIMP_(NTSTATUS) NewRegistryKey(PREGISTRYKEY* key, PUNKNOWN outer, ULONG type, ACCESS_MASK access,
                                         POBJECT_ATTRIBUTES attributes, ULONG options, PULONG disposition) override {
    return PcNewRegistryKey(key, outer, type, access, m_DeviceObject, nullptr, attributes, options, disposition);
  }
  STDMETHODIMP_(void) AddEventToEventList(PVOID) override {}
  STDMETHODIMP_(void) GenerateEventList(GUID*, ULONG, BOOL, ULONG, BOOL, ULONG) override {}
  STDMETHODIMP_(const PCFILTER_DESCRIPTOR*) GetFilterDescription() override { return m_Description; }
  STDMETHODIMP_(PUNKNOWN) GetMiniport() override { return m_Miniport; }
  STDMETHODIMP_(void) PowerChangeNotify(POWER_STATE) override {}

 private:
  const GUID* m_PortInterface;
  PDEVICE_OBJECT m_DeviceObject = nullptr;
  IVornStandInMiniport* m_Miniport = nullptr;
  PPCFILTER_DESCRIPTOR m_Description = nullptr;
};

STDMETHODIMP_(NTSTATUS) CStandInPort::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (iid == IID_IUnknown || iid == IID_IPort || iid == *m_PortInterface) {
    *object = PVOID(static_cast<IPort*>(this));
  } else if (iid == IID_IPortEvents) {
    *object = PVOID(static_cast<IPortEvents*>(this));
  } else if (iid == IID_ISubdevice) {
    *object = PVOID(static_cast<vorn::portcls::ISubdevice*>(this));
  } else {
    *object = nullptr;
    return STATUS_INVALID_PARAMETER;
  }
  static_cast<PUNKNOWN>(*object)->AddRef();
  return STATUS_SUCCESS;
}

template <const GUID* PortInterface>
NTSTATUS CreateStandInPort(PUNKNOWN* unknown, REFCLSID, PUNKNOWN outer, POOL_TYPE poolType) {
  *unknown = nullptr;
  CStandInPort* port = new (poolType, VORN_PORTCLS_TAG) CStandInPort(outer, PortInterface);
  if (!port) return STATUS_INSUFFICIENT_RESOURCES;
  *unknown = PUNKNOWN(static_cast<IPort*>(port));
  (*unknown)->AddRef();
  return STATUS_SUCCESS;
}

// Registers the stand-in for a port class the library cannot create yet.
void RegisterWhereMissing(const GUID& classId, PFNCREATEINSTANCE create) {
  PPORT port = nullptr;
  if (NT_SUCCESS(PcNewPort(&port, classId)) && port) {
    port->Release();
    return;
  }
  vorn::portcls::RegisterPortClass(classId, create);
}

}  // namespace

NTSTATUS CreateMiniportTopology(PUNKNOWN* unknown, REFCLSID, PUNKNOWN, POOL_TYPE poolType) {
  return Create<CStandInTopology>(unknown, poolType);
}

NTSTATUS CreateMiniportWaveRT(PUNKNOWN* unknown, REFCLSID, PUNKNOWN, POOL_TYPE poolType) {
  return Create<CStandInMiniport>(unknown, poolType, true);
}

NTSTATUS CreateMiniportWavePci(PUNKNOWN* unknown, REFCLSID, PUNKNOWN, POOL_TYPE poolType) {
  return Create<CStandInMiniport>(unknown, poolType, true);
}

NTSTATUS CreateMiniportDMus(PUNKNOWN* unknown, REFCLSID, PUNKNOWN, POOL_TYPE poolType) {
  return Create<CStandInMiniport>(unknown, poolType, false);
}

void PrepareWavePciPropertyTables() {}

void VornStandInFailWaveInit(LONG deviceIndex) { InterlockedExchange(&gFailingWaveIndex, deviceIndex); }

void VornRegisterStandInPorts() {
  RegisterWhereMissing(CLSID_PortWaveCyclic, CreateStandInPort<&IID_IPortWaveCyclic>);
  RegisterWhereMissing(CLSID_PortWaveRT, CreateStandInPort<&IID_IPortWaveRT>);
  RegisterWhereMissing(CLSID_PortWavePci, CreateStandInPort<&IID_IPortWavePci>);
  RegisterWhereMissing(CLSID_PortDMus, CreateStandInPort<&IID_IPortDMus>);
}
