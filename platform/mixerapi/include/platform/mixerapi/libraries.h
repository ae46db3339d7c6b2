// The two mixer libraries of this machine, loaded by name:
//
// "VornWDM.Dll", the maker's mixer-API library (functions "Qmixer..."), installed with the
// maker's mixer package: it loads only while its file is in the library search order
// ($VORN_ROOT/C/Windows/System32/VornWDM.Dll, or beside the program). It offers one mixer device
// per card the driver serves (through \\.\PxMixer<n>), in adapter order.
//
// "WINMM.DLL", the system's multimedia library (functions "mixer..."): the mixer devices of the
// machine's sound hardware: the maker's cards as above, and the devices of other makers listed in
// VORN_WINMM_MIXERS ("Name:mid:pid" entries separated by ';', the entry "vorn" placing the
// maker's cards; unset: the maker's cards alone).
//
// A device of the maker's: manufacturer id kVornManufacturerId; product id 1 for the PCI analog
// cards (Pentra-A, -B, -C, Corla), else the card's model id (AdapterModelId); name
// "Vorn Card <adapter + 1>". Destinations 0 .. n-1 are the card's first n output lines (n the
// card's output count, at most 16), line id = output index, component type speakers, each with
// two controls: the line's level and its mute (MIXERCONTROL_CONTROLTYPE_MUTE). The level is
//   - a volume control (MIXERCONTROL_CONTROLTYPE_VOLUME, 0 .. 65535) on cards whose output lines
//     have a volume (the PCI analog cards, older PCI digital firmware),
//   - a decibel fader (MIXERCONTROL_CONTROLTYPE_DECIBEL_FADER) of -960 .. 0 tenths of a decibel on
//     cards with gain lines (PCIe analog, Thunderbolt, newer PCIe digital firmware),
//   - a decibel fader of 0 .. 254 (attenuation steps) on the others.
// Destination n (line id 48, component type undefined, name "Adapter") has one control, "Serial
// Number" (custom, 32-bit): the card's serial-number word.
// A device of another maker has no destinations.
#pragma once

#include <platform/wintypes.h>

namespace vorn::mixerapi {

constexpr WORD kVornManufacturerId = 0x5652;
constexpr DWORD kAdapterLineId = 48;

// Registers "VornWDM.Dll" and "WINMM.DLL" with the library loader (once; later calls do nothing).
void InstallLibraries();

}  // namespace vorn::mixerapi
