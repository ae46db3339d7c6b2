/*
 * Converts a fader and knob to a pair of crosspoint gains and back, counting in half-decibel steps
 * above off: -960 is 0 and 120 is 216. ApplyPanLaw scales one side's count by the knob, and
 * ReadPanLaw recovers the knob from the two counts.
 */
#include "widgets/PanLaw.h"

#include <algorithm>
#include <cstdio>

namespace strips {

PanLaw ApplyPanLaw(double fader, double pan) {
  PanLaw law{};
  // Fader values come in half-decibel steps; the nudge keeps 2.5 x 10 from truncating to 24.
  const double tenths = fader * 10.0;
  law.gain = static_cast<int>(tenths + (tenths >= 0 ? 1e-6 : -1e-6));
  if (law.gain > kTopGain)
    law.gain = kTopGain;
  else if (law.gain < -599)
    law.gain = kOffGain;
  law.steps = (kTopGain - law.gain) / 5;
  law.pan = static_cast<int>(pan);
  law.left = law.right = law.gain;
  // Fader 2.5 with pan 64 gives gain 25, steps 19 and range 197; left is then 64 * 197 / 128 = 98
  // steps, or -470.
  const int range = 216 - law.steps;
  if (law.pan < 0)
    law.right = ((law.pan + 128) * range / 128) * 5 + kOffGain;
  else if (law.pan > 0)
    law.left = ((128 - law.pan) * range / 128) * 5 + kOffGain;
  return law;
}

CrosspointView ReadPanLaw(int left, int right) {
  // Gains outside the fader's range would otherwise divide by zero below.
  left = std::clamp(left, kOffGain, kTopGain);
  right = std::clamp(right, kOffGain, kTopGain);
  CrosspointView view{};
  // Tested before equality, which two off sides would also meet.
  if (left == kOffGain && right == kOffGain) {
    view.off = true;
    view.gain = kOffGain;
    return view;
  }
  if (left == right) {
    view.pan = 0;
    view.tooltip = "Center";
    view.gain = left;
    return view;
  }
  const int a = (left - kTopGain) / 5 + 216;
  const int b = (right - kTopGain) / 5 + 216;
  const int d = (b - a) * 128;
  char text[16];
  // Gains -470 and 25 give a = 98, b = 197 and 12672 / 197 = 64, shown as "64R". The divisor is
  // the larger count, at least 1 here.
  if (a < b) {
    view.pan = d / b;
    std::snprintf(text, sizeof text, "%dR", view.pan);
    view.gain = right;
  } else {
    view.pan = d / a;
    std::snprintf(text, sizeof text, "%dL", view.pan);
    view.gain = left;
  }
  view.tooltip = text;
  return view;
}

}  // namespace strips
