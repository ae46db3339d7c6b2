// Mixer registers of the card: the output lines' peak and overload bits, the record channels'
// meters, the play meters and (sixteen-register kind) the write-only mix registers. The line
// generation follows model and firmware as the HAL decides it (GetLineKind).
#pragma once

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

 private:
  CardBus& card_;
  LineKind kind_;
  ULONG linePeak_[kLines] = {};
  bool lineOverload_[kLines] = {};
  ULONG recordPeak_[kLines] = {};
  ULONG playMeter_[kLines] = {};
};

}  // namespace vorn::sim
