// Stand-ins for the miniports not built yet (topology, WaveRT, WavePci, DirectMusic) and for the
// streaming ports they plug into, until their own issues replace them. Each miniport is created
// by the creator the start-up passes to InstallSubdevice, initialises against the adapter as the
// real one does (the topology miniport registers itself with the adapter, a wave miniport takes
// its wave-subdevice index) and describes a small filter, so that the subdevices register under
// their names.
#pragma once

#include <platform/portcls.h>

NTSTATUS CreateMiniportTopology(PUNKNOWN* unknown, REFCLSID classId, PUNKNOWN outer, POOL_TYPE poolType);
NTSTATUS CreateMiniportWaveRT(PUNKNOWN* unknown, REFCLSID classId, PUNKNOWN outer, POOL_TYPE poolType);
NTSTATUS CreateMiniportWavePci(PUNKNOWN* unknown, REFCLSID classId, PUNKNOWN outer, POOL_TYPE poolType);
NTSTATUS CreateMiniportDMus(PUNKNOWN* unknown, REFCLSID classId, PUNKNOWN outer, POOL_TYPE poolType);

// Before the first WavePci install the wave miniports' shared property tables take the older
// systems' handlers (nothing to do for the stand-ins).
void PrepareWavePciPropertyTables();

// The stand-in miniports' own initialisation, called by the stand-in streaming ports.
// {56F0A801-7C2D-4E6B-9A10-564F524E0101}
extern const GUID IID_IVornStandInMiniport;
struct IVornStandInMiniport : IMiniport {
  STDMETHOD(Init)(PUNKNOWN unknownAdapter, PRESOURCELIST resourceList, PPORT port) PURE;
  // The wave-subdevice index the miniport took at Init (-1 for topology and MIDI).
  STDMETHOD_(LONG, GetDeviceIndex)() PURE;
};

// Tests: the wave miniport of that device index fails its Init (-1: none does).
void VornStandInFailWaveInit(LONG deviceIndex);

// Registers the stand-in streaming ports (WaveRT, WavePci, DirectMusic, and the wave-cyclic
// capability probe) with the port-class library for the classes it does not serve yet. The host
// and the tests call it once before they start cards.
void VornRegisterStandInPorts();
