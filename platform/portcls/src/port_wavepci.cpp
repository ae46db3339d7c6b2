// The WavePci port: binds a WavePci miniport, keeps the service group its Init hands back, and
// registers it as a subdevice.
#include "port.h"

namespace vorn::portcls {
namespace {

class CPortWavePci : public CPort<IPortWavePci, IMiniportWavePci> {
 public:
  explicit CPortWavePci(PUNKNOWN outer) : CPort(outer, IID_IPortWavePci, IID_IMiniportWavePci) {}

 protected:
  NTSTATUS InitMiniport(IMiniportWavePci* miniport, PUNKNOWN unknownAdapter, PRESOURCELIST resourceList) override {
    return miniport->Init(unknownAdapter, resourceList, this, &m_ServiceGroup);
  }
};

}  // namespace

NTSTATUS CreatePortWavePci(PUNKNOWN* unknown, REFCLSID classId, PUNKNOWN outer, POOL_TYPE pool) {
  return CreateObject<CPortWavePci>(unknown, classId, outer, pool);
}

}  // namespace vorn::portcls
