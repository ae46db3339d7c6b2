// Which program serves each card. Start-up and the main window's tabs classify alike: a usable
// card gets a tab here; the other classes are handed to their companion programs.
#pragma once

#include <optional>

#include <platform/wintypes.h>

class CMixerAPI;

namespace vorn::mixer {

enum class AdapterClass {
  None,           // no card, or a model no program here serves
  Usable,         // this program shows it
  OlderCard,      // the PCI cards, and Digrae cards below firmware 9: the older mixer program
  Tb3Converter,   // KC-TB3 and Vestra(n)-TB3 without VESTRAN: the Thunderbolt 3 program
  KestConverter,  // Kest-TB and Kest-TB3 without KEST: the remote program
};

// The command line's requests and whether a keyboard modifier is down at start.
struct ClassifyFlags {
  bool kest = false;
  bool vestraN = false;
  bool modifier = false;
};

// Set from the command line at start-up and never cleared; the main component reads them again.
extern bool kestRequested;
extern bool vestraNRequested;

// The class of a model id. `firmware` is the CONTROL_FIRMWAREREV value, absent when its read
// failed; only the Digrae models look at it.
AdapterClass ClassifyModel(USHORT model, std::optional<ULONG> firmware, ClassifyFlags flags);

// The class of adapter 0..7 as the driver reports it (model id, and firmware for the Digrae models).
AdapterClass ClassifyAdapter(CMixerAPI& api, USHORT adapter, ClassifyFlags flags);

// The two request flags and the framework's last recorded Shift, Ctrl or Alt state.
ClassifyFlags CurrentClassifyFlags();

}  // namespace vorn::mixer
