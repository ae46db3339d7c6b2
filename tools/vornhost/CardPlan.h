// The --card argument of vornhost: a model and knobs of one simulated card.
#pragma once

#include <string>

#include "sim/SimCard.h"
#include "sim/SimMeters.h"
#include "sim/kest/KestMidiFace.h"

namespace vornhost {

struct CardPlan {
  vorn::sim::CardConfig config;
  bool badRam = false;  // a stuck bit in the on-board memory
  ULONG badRamWord = 0;
  ULONG badRamBit = 0;
  bool badRamValue = false;
  bool wrongMagic = false;
  bool midiLoop = false;   // a bridge's MIDI output comes back to its input
  bool aesLoop = false;    // PCI digital cards: AES output i feeds input i
  bool badIdcode = false;  // PCI cards: the JTAG chain's device answers another identification code
  bool ltc = false;        // a time code at the LTC reader's input (Pentra-A/B/C)
  bool ltcLoop = false;    // the LTC generator's frames are what the reader reads
  ULONG ltcPosition = 0;   // frames in bits 0-7, seconds, minutes, hours
  ULONG ltcRate = 3;
  bool ltcDropFrame = false;
  bool signal = false;     // a steady signal at every input and output (SimMeters::SetSignal)
  double signalDb = 0.0;
  // A converter unit on a bridge's MIDI cable (converter= a converter model on KC-TB or KC-TB3),
  // with the unit's knobs (kestfw=, flags=, its faults).
  bool unit = false;
  // Modules on the expansion ports VL1 and VL2 (vl1=, vl2=): 0 none, 1 VL-ADAT, 2 VL-AES.
  UCHAR vlink[2] = {};
  vorn::sim::KestSetup unitSetup;
};

// Parses "MODEL[,key=value]..." where MODEL is a model id ("0x34") or a name ("Dezu2"). False
// with *error set for an unknown model, an unknown knob or a malformed value.
bool ParseCardPlan(const std::string& text, CardPlan* card, std::string* error);

// The name of a model id, or "" when it has none.
const char* ModelName(unsigned model);

// What --help prints about SPEC.
extern const char kCardPlanHelp[];

}  // namespace vornhost
