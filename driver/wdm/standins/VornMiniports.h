// Stand-in miniports (WavePci). Each is created by the creator the
// start-up passes to InstallSubdevice, binds to its port through the port's own miniport
// interface, initialises against the adapter as the real one does (a wave miniport takes its
// wave-subdevice index) and describes
// a small filter, so that the subdevices register under their names.
#pragma once

#include <platform/portcls.h>

NTSTATUS CreateMiniportWavePci(PUNKNOWN* unknown, REFCLSID classId, PUNKNOWN outer, POOL_TYPE poolType);

// Before the first WavePci install the wave miniports' shared property tables take the older
// systems' handlers (nothing to do for the stand-ins).
void PrepareWavePciPropertyTables();

// Tests: what a stand-in wave miniport tells of itself.
// {56F0A801-7C2D-4E6B-9A10-564F524E0101}
extern const GUID IID_IVornStandInMiniport;
struct IVornStandInMiniport : IUnknown {
  // The wave-subdevice index the miniport took at Init.
  STDMETHOD_(LONG, GetDeviceIndex)() PURE;
};

// Tests: the wave miniport of that device index fails its Init (-1: none does). The wave
// miniports (the WaveRT one too) ask VornStandInWaveInitFails in their Init.
void VornStandInFailWaveInit(LONG deviceIndex);
bool VornStandInWaveInitFails(LONG deviceIndex);
