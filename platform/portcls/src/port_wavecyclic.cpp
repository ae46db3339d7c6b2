// The wave-cyclic port exists for the system's capability probe: it answers its interfaces, but a
// miniport cannot be bound to it.
#include "internal.h"

namespace vorn::portcls {
namespace {

// Holds no device, miniport or other state of its own, so the methods below answer with fixed
// results whatever the caller passes.
class CPortWaveCyclic : public IPort, public IPortEvents, public CUnknown {
 public:
  explicit CPortWaveCyclic(PUNKNOWN outer) : CUnknown(outer) {}
  DECLARE_STD_UNKNOWN()
  STDMETHODIMP_(NTSTATUS) Init(PDEVICE_OBJECT, PIRP, PUNKNOWN, PUNKNOWN, PRESOURCELIST) override {
    // Fails without looking at an argument: no reference is taken on the miniport or adapter, so
    // the caller has nothing to undo.
    return STATUS_NOT_SUPPORTED;
  }
  STDMETHODIMP_(NTSTATUS) GetDeviceProperty(DEVICE_REGISTRY_PROPERTY, ULONG, PVOID, PULONG) override {
    // The buffer and the result length stay unwritten; only the status is meaningful.
    return STATUS_INVALID_DEVICE_REQUEST;
  }
  STDMETHODIMP_(NTSTATUS) NewRegistryKey(PREGISTRYKEY*, PUNKNOWN, ULONG, ACCESS_MASK, POBJECT_ATTRIBUTES, ULONG,
                                         PULONG) override {
    return STATUS_INVALID_DEVICE_REQUEST;
  }
  STDMETHODIMP_(void) AddEventToEventList(PVOID) override {}
  STDMETHODIMP_(void) GenerateEventList(GUID*, ULONG, BOOL, ULONG, BOOL, ULONG) override {}
};

// Both bases derive from IUnknown, so IUnknown is answered through IPort, giving one identity
// pointer.
NTSTATUS CPortWaveCyclic::NonDelegatingQueryInterface(REFIID riid, PVOID* object) {
  ANSWER(IID_IUnknown, IPort*)
  ANSWER(IID_IPort, IPort*)
  ANSWER(IID_IPortWaveCyclic, IPort*)
  ANSWER(IID_IPortEvents, IPortEvents*)
  NO_ANSWER();
}

}  // namespace

// The class is local to this source file, so other files create the port through here.
NTSTATUS CreatePortWaveCyclic(PUNKNOWN* unknown, REFCLSID classId, PUNKNOWN outer, POOL_TYPE pool) {
  return CreateObject<CPortWaveCyclic>(unknown, classId, outer, pool);
}

}  // namespace vorn::portcls
