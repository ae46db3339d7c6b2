// Ports and miniports by class id. The library builds the topology, wave-cyclic, WaveRT, WavePci
// and DirectMusic ports; it carries no miniport of its own.
#include <platform/portcls.h>

#include "internal.h"

namespace {

using namespace vorn::portcls;

struct PortClass {
  const GUID& id;
  PFNCREATEINSTANCE create;
};

const PortClass kPorts[] = {
    {CLSID_PortTopology, CreatePortTopology}, {CLSID_PortWaveCyclic, CreatePortWaveCyclic},
    {CLSID_PortWaveRT, CreatePortWaveRT},     {CLSID_PortWavePci, CreatePortWavePci},
    {CLSID_PortDMus, CreatePortDMus},
};

}  // namespace

NTSTATUS PcNewPort(PPORT* outPort, REFCLSID classId) {
  if (!outPort) return STATUS_INVALID_PARAMETER;
  *outPort = nullptr;
  for (const PortClass& c : kPorts) {
    if (!IsEqualGUIDAligned(c.id, classId)) continue;
    PUNKNOWN unknown = nullptr;
    NTSTATUS s = c.create(&unknown, classId, nullptr, NonPagedPoolNx);
    if (!NT_SUCCESS(s)) return s;
    s = unknown->QueryInterface(IID_IPort, reinterpret_cast<PVOID*>(outPort));
    unknown->Release();
    return s;
  }
  return STATUS_INVALID_PARAMETER;
}

NTSTATUS PcNewMiniport(PMINIPORT* outMiniport, REFCLSID) {
  if (!outMiniport) return STATUS_INVALID_PARAMETER;
  *outMiniport = nullptr;
  return STATUS_INVALID_PARAMETER;
}
