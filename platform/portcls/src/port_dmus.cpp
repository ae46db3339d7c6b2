// The DirectMusic port: binds a MIDI miniport, keeps the service group its Init hands back, and
// registers it as a subdevice.
#include "port.h"

namespace vorn::portcls {
namespace {

class CPortDMus : public CPort<IPortDMus, IMiniportDMus> {
 public:
  explicit CPortDMus(PUNKNOWN outer) : CPort(outer, IID_IPortDMus, IID_IMiniportDMus) {}

 protected:
  NTSTATUS InitMiniport(IMiniportDMus* miniport, PUNKNOWN unknownAdapter, PRESOURCELIST resourceList) override {
    return miniport->Init(unknownAdapter, resourceList, this, &m_ServiceGroup);
  }

 public:
  // The group the miniport's Init handed back is already kept (m_ServiceGroup).
  STDMETHODIMP_(void) RegisterServiceGroup(PSERVICEGROUP) override {}
  STDMETHODIMP_(void) Notify(PSERVICEGROUP serviceGroup) override {
    if (serviceGroup) serviceGroup->RequestService();
  }
};

}  // namespace

NTSTATUS CreatePortDMus(PUNKNOWN* unknown, REFCLSID classId, PUNKNOWN outer, POOL_TYPE pool) {
  return CreateObject<CPortDMus>(unknown, classId, outer, pool);
}

}  // namespace vorn::portcls
