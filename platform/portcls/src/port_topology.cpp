// The topology port: binds the topology miniport and registers it as a subdevice.
#include "port.h"

namespace vorn::portcls {
namespace {

class CPortTopology : public CPort<IPortTopology, IMiniportTopology> {
 public:
  explicit CPortTopology(PUNKNOWN outer) : CPort(outer, IID_IPortTopology, IID_IMiniportTopology) {}

 protected:
  NTSTATUS InitMiniport(IMiniportTopology* miniport, PUNKNOWN unknownAdapter, PRESOURCELIST resourceList) override {
    return miniport->Init(unknownAdapter, resourceList, this);
  }
};

}  // namespace

NTSTATUS CreatePortTopology(PUNKNOWN* unknown, REFCLSID classId, PUNKNOWN outer, POOL_TYPE pool) {
  return CreateObject<CPortTopology>(unknown, classId, outer, pool);
}

}  // namespace vorn::portcls
