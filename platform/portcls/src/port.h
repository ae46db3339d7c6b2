// What every port that binds a miniport shares: at Init it takes the miniport's own interface,
// lets the port class call the miniport's Init, and keeps the miniport's filter description; it
// answers as a subdevice, reads device properties and registry keys through its adapter's device,
// and passes power changes on to a miniport that asks for them. A port class names its two
// interfaces and says how its miniport's Init is called.
#pragma once

#include <platform/portcls.h>
#include <platform/portcls_host.h>

#include "internal.h"

namespace vorn::portcls {

template <class PortInterface, class MiniportInterface>
class CPort : public PortInterface, public IPortEvents, public ISubdevice, public CUnknown {
 public:
  CPort(PUNKNOWN outer, const GUID& portIid, const GUID& miniportIid)
      : CUnknown(outer), m_PortIid(portIid), m_MiniportIid(miniportIid) {}
  ~CPort() override {
    if (m_ServiceGroup) m_ServiceGroup->Release();
    if (m_Miniport) m_Miniport->Release();
  }
  DECLARE_STD_UNKNOWN()

  STDMETHODIMP_(NTSTATUS) Init(PDEVICE_OBJECT device, PIRP, PUNKNOWN unknownMiniport, PUNKNOWN unknownAdapter,
                               PRESOURCELIST resourceList) override {
    if (m_Miniport) return STATUS_INVALID_DEVICE_REQUEST;
    if (!device || !unknownMiniport) return STATUS_INVALID_PARAMETER;
    PVOID p = nullptr;
    NTSTATUS s = unknownMiniport->QueryInterface(m_MiniportIid, &p);
    if (!NT_SUCCESS(s) || !p) return STATUS_INVALID_PARAMETER;
    auto* miniport = static_cast<MiniportInterface*>(p);
    m_Device = device;
    s = InitMiniport(miniport, unknownAdapter, resourceList);
    PPCFILTER_DESCRIPTOR description = nullptr;
    if (NT_SUCCESS(s)) s = miniport->GetDescription(&description);
    if (NT_SUCCESS(s) && !description) s = STATUS_INVALID_PARAMETER;
    if (!NT_SUCCESS(s)) {
      if (m_ServiceGroup) m_ServiceGroup->Release();
      m_ServiceGroup = nullptr;
      miniport->Release();
      return s;
    }
    m_Miniport = miniport;
    m_Description = description;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) GetDeviceProperty(DEVICE_REGISTRY_PROPERTY property, ULONG length, PVOID buffer,
                                            PULONG result) override {
    return PcGetDeviceProperty(m_Device, property, length, buffer, result);
  }
  STDMETHODIMP_(NTSTATUS) NewRegistryKey(PREGISTRYKEY* key, PUNKNOWN outer, ULONG type, ACCESS_MASK access,
                                         POBJECT_ATTRIBUTES attributes, ULONG createOptions,
                                         PULONG disposition) override {
    return PcNewRegistryKey(key, outer, type, access, m_Device, static_cast<ISubdevice*>(this), attributes,
                            createOptions, disposition);
  }
  STDMETHODIMP_(void) AddEventToEventList(PVOID) override {}
  STDMETHODIMP_(void) GenerateEventList(GUID*, ULONG, BOOL, ULONG, BOOL, ULONG) override {}

  STDMETHODIMP_(const PCFILTER_DESCRIPTOR*) GetFilterDescription() override { return m_Description; }
  STDMETHODIMP_(PUNKNOWN) GetMiniport() override { return m_Miniport; }
  // The ports stream nothing yet: a pin is a file without a stream, and takes only properties.
  STDMETHODIMP_(NTSTATUS) NewPin(ULONG, const KSDATAFORMAT*, PUNKNOWN* stream) override {
    *stream = nullptr;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(void) ClosePin(ULONG, PUNKNOWN stream) override {
    if (stream) stream->Release();
  }
  STDMETHODIMP_(NTSTATUS) PinDeviceControl(ULONG, PUNKNOWN, PIRP) override { return STATUS_INVALID_DEVICE_REQUEST; }
  STDMETHODIMP_(NTSTATUS) PortPropertyRequest(BOOL, ULONG, PUNKNOWN, const void*, ULONG, PVOID, ULONG*) override {
    return STATUS_NOT_FOUND;
  }
  // The device is gone: the port lets go of its miniport (which may hold the port in turn), as
  // the port class releases a subdevice's children when it is unregistered.
  STDMETHODIMP_(void) DeviceRemoved() override {
    MiniportInterface* miniport = m_Miniport;
    PSERVICEGROUP group = m_ServiceGroup;
    m_Miniport = nullptr;
    m_Description = nullptr;
    m_ServiceGroup = nullptr;
    if (group) group->Release();
    if (miniport) miniport->Release();
  }
  STDMETHODIMP_(void) PowerChangeNotify(POWER_STATE state) override {
    PVOID p = nullptr;
    if (m_Miniport && NT_SUCCESS(m_Miniport->QueryInterface(IID_IPowerNotify, &p)) && p) {
      static_cast<PPOWERNOTIFY>(p)->PowerChangeNotify(state);
      static_cast<PPOWERNOTIFY>(p)->Release();
    }
  }

 protected:
  // Calls the miniport's own Init with this port; a service group it hands back goes to
  // m_ServiceGroup.
  virtual NTSTATUS InitMiniport(MiniportInterface* miniport, PUNKNOWN unknownAdapter,
                                PRESOURCELIST resourceList) = 0;

  MiniportInterface* Miniport() { return m_Miniport; }

  PSERVICEGROUP m_ServiceGroup = nullptr;

 private:
  const GUID& m_PortIid;
  const GUID& m_MiniportIid;
  PDEVICE_OBJECT m_Device = nullptr;
  MiniportInterface* m_Miniport = nullptr;
  const PCFILTER_DESCRIPTOR* m_Description = nullptr;
};

template <class PortInterface, class MiniportInterface>
NTSTATUS CPort<PortInterface, MiniportInterface>::NonDelegatingQueryInterface(REFIID riid, PVOID* object) {
  ANSWER(IID_IUnknown, PortInterface*)
  ANSWER(IID_IPort, PortInterface*)
  ANSWER(m_PortIid, PortInterface*)
  ANSWER(IID_IPortEvents, IPortEvents*)
  ANSWER(IID_ISubdevice, ISubdevice*)
  NO_ANSWER();
}

}  // namespace vorn::portcls
