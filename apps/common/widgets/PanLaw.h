// The fader and pan law of a crosspoint strip, shared by the card mixer's input and play strips
// and the converter remote's sources: a fader in half-decibel steps from -60.0 to +12.0 dB and a
// pan knob from -128 (left) to +128 (right) give the left and right crosspoint gains in tenths of
// a decibel (-960 = off), and two reported gains read back as the knob, its tooltip and the fader.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace strips {

// Gains of a crosspoint pair in tenths of a decibel.
constexpr int kOffGain = -960;
constexpr int kTopGain = 120;

struct PanLaw {
  int gain;       // the fader in tenths, -960 at the bottom
  int steps;      // half-decibel steps below +12.0 (216 = off)
  int pan;        // the knob, truncated
  int32_t left;   // left crosspoint gain
  int32_t right;  // right crosspoint gain
};
// The pan law: the centre leaves both sides at the fader; turning one way lowers the other side
// along the half-decibel steps above off.
PanLaw ApplyPanLaw(double fader, double pan);

// What a crosspoint pair's two gains show: the law read backwards.
struct CrosspointView {
  bool off;              // both sides off: the fader at its bottom, "off", the knob untouched
  int pan;               // knob value (not for off)
  juce::String tooltip;  // knob tooltip: "Center", "64R", "-64L" (not for off)
  int gain;              // the louder side, for the fader (gain / 10.0) and the level text
};
// Gains outside -960..120 are taken as their limit.
CrosspointView ReadPanLaw(int left, int right);

}  // namespace strips
