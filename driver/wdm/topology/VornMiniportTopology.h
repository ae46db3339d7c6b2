// The card's topology miniport: the filter "Topology" ties the first wave filter's play path to
// a master volume and mute node (served by the card mixer on the first output lines) and a
// speaker pin, and the line in to the first wave filter's recording. It answers the component
// id and the jack descriptions, and links itself to the adapter object.
#pragma once

#include <platform/ks_topology.h>
#include <platform/portcls.h>

NTSTATUS CreateMiniportTopology(PUNKNOWN* unknown, REFCLSID classId, PUNKNOWN outer, POOL_TYPE poolType);

// {245AE964-49C8-11D2-95D7-00C04FB925D3}: also answered with the miniport.
extern const GUID IID_VornTopologyExtra;

// The linear gain of an attenuation of i/2 dB (i 0..100); entry 101 is silence.
extern const USHORT kVornAttenuationTable[102];

// Property handlers of the filter and its nodes (port-class property requests).
NTSTATUS PropertyHandlerComponentId(PPCPROPERTY_REQUEST request);
NTSTATUS PropertyHandlerJackDescription(PPCPROPERTY_REQUEST request);
NTSTATUS PropertyHandlerJackDescription2(PPCPROPERTY_REQUEST request);
NTSTATUS PropertyHandlerVolume(PPCPROPERTY_REQUEST request);
NTSTATUS PropertyHandlerMute(PPCPROPERTY_REQUEST request);
