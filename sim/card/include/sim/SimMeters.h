// Mixer registers of the card: the output lines' peak and overload bits, the record channels'
// meters, the play meters and (sixteen-register kind) the write-only mix registers. The line
// generation follows model and firmware as the HAL decides it (GetLineKind).
#pragma once

#include <string>

#include <platform/wintypes.h>

namespace vorn::sim {

class CardBus;
enum class LineKind;

class SimMeters {
 public:
  static constexpr ULONG kLines = 32;

  explicit SimMeters(CardBus& card);

  LineKind Kind() const { return kind_; }
  void SetLinePeak(ULONG hwLine, ULONG peak);
  void RaiseLineOverload(ULONG hwLine);
  void SetRecordPeak(ULONG channel, ULONG peak);
  void SetPlayMeter(ULONG index, ULONG value);
  ULONG LinePeak(ULONG hwLine) const;
  bool LineOverload(ULONG hwLine) const;
  ULONG RecordPeak(ULONG channel) const;

  // A steady signal at every input and output: `db` decibels below (or above) full scale with a
  // slow wobble of up to 3 dB down, different per channel; where it reaches 0 dB the line
  // overloads. Off by default; the levels set above still count where they are louder.
  void SetSignal(bool on, double db = 0.0);
  bool SignalOn() const { return signalOn_; }
  // The signal's peak (bits 0-19) on channel or line i now, and whether it overloads.
  ULONG SignalPeak(ULONG i, bool* overload) const;
  // "-12", "0", "3.5" (decibels, -96 to +12): false with *error set otherwise.
  static bool ParseSignal(const std::string& text, double* db, std::string* error);

 private:
  CardBus& card_;
  LineKind kind_;
  ULONG linePeak_[kLines] = {};
  bool lineOverload_[kLines] = {};
  ULONG recordPeak_[kLines] = {};
  ULONG playMeter_[kLines] = {};
  bool signalOn_ = false;
  double signalDb_ = 0.0;
};

}  // namespace vorn::sim
