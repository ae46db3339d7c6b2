// The WaveRT port: binds a WaveRT miniport and registers it as a subdevice.
#include "port.h"

namespace vorn::portcls {
namespace {

class CPortWaveRT : public CPort<IPortWaveRT, IMiniportWaveRT> {
 public:
  explicit CPortWaveRT(PUNKNOWN outer) : CPort(outer, IID_IPortWaveRT, IID_IMiniportWaveRT) {}

 protected:
  NTSTATUS InitMiniport(IMiniportWaveRT* miniport, PUNKNOWN unknownAdapter, PRESOURCELIST resourceList) override {
    return miniport->Init(unknownAdapter, resourceList, this);
  }
};

}  // namespace

NTSTATUS CreatePortWaveRT(PUNKNOWN* unknown, REFCLSID classId, PUNKNOWN outer, POOL_TYPE pool) {
  return CreateObject<CPortWaveRT>(unknown, classId, outer, pool);
}

}  // namespace vorn::portcls
