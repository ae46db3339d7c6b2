// Mixer registers of the simulated cards: the output lines' peak and overload bits, the record
// channels' meters and the play meters. See sim/README.md ("Mixer") for the behaviour and why.
#include "sim/SimMeters.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <platform/clock.h>

#include "sim/CardBus.h"

namespace vorn::sim {

namespace {

constexpr ULONG kPeakMask = 0xFFFFF;  // bits 0-19

// Four- and eleven-register kinds: line register and record meter register.
constexpr ULONG kPeakReset = 1u << 20;
constexpr ULONG kOverloadSeen = 1u << 21;
constexpr ULONG kOverloadClear = 1u << 22;
// Sixteen-register kind: line status register.
constexpr ULONG kOverloadSeen16 = 1u << 20;
constexpr ULONG kPlayMeterBase = 1664;
// The signal knob: full scale of a peak, the wobble's depth and period.
constexpr double kFullScale = 524288.0;  // 2^19
constexpr double kWobbleDb = 3.0;
constexpr double kWobblePeriodNs = 4e9;

struct Layout {
  ULONG lines;        // line registers (four/eleven) or status registers (sixteen)
  ULONG lineBase;
  ULONG recordMeterBase;
  ULONG mixBase;      // sixteen-register kind: write-only mix registers
};

LineKind KindOf(Family family, USHORT firmware) {
  const ULONG rev = firmware & 0xFF;
  switch (family) {
    case Family::PciAnalog: return LineKind::Four;
    case Family::PciDigital: return rev >= 24 ? LineKind::Eleven : LineKind::Four;
    case Family::PcieDigital: return rev >= 8 ? LineKind::Sixteen : LineKind::Eleven;
    case Family::Thunderbolt:
    case Family::PcieAnalog: return LineKind::Sixteen;
    default: return LineKind::None;
  }
}

}  // namespace

SimMeters::SimMeters(CardBus& card) : card_(card), kind_(KindOf(card.GetFamily(), card.Config().firmware)) {
  const ULONG n = card_.RegisterCount();
  Layout layout{};
  switch (kind_) {
    case LineKind::Four: layout = {16, 400, 384, 0}; break;
    case LineKind::Eleven: layout = {16, 464, 480, 0}; break;
    case LineKind::Sixteen: layout = {32, 1568, 1632, 1024}; break;
    case LineKind::None: return;
  }
  card_.Claim(layout.lineBase, layout.lines, "meters");
  card_.Claim(layout.recordMeterBase, layout.lines, "meters");

  for (ULONG i = 0; i < layout.lines; ++i) {
    const ULONG line = layout.lineBase + i;
    const ULONG meter = layout.recordMeterBase + i;
    if (line >= n || meter >= n) break;
    if (kind_ == LineKind::Sixteen) {
      // The status register shows the peak held and the overload seen since it was last read;
      // the read restarts both.
      card_.SetReadHandler(line, [this, i] {
        bool overload = false;
        const ULONG signal = SignalPeak(i, &overload);
        ULONG value = (std::max(linePeak_[i], signal) & kPeakMask) | (lineOverload_[i] || overload ? kOverloadSeen16 : 0);
        linePeak_[i] = 0;
        lineOverload_[i] = false;
        return value;
      });
      card_.SetWriteHandler(line, [](ULONG) {});
      card_.SetReadHandler(meter, [this, i] {
        bool overload = false;
        ULONG value = std::max(recordPeak_[i], SignalPeak(i, &overload)) & kPeakMask;
        recordPeak_[i] = 0;
        return value;
      });
      card_.SetWriteHandler(meter, [](ULONG) {});
    } else {
      // Peak and overload hold until the driver writes the reset or clear bit.
      card_.SetReadHandler(line, [this, i] {
        bool overload = false;
        const ULONG signal = SignalPeak(i, &overload);
        return (std::max(linePeak_[i], signal) & kPeakMask) | (lineOverload_[i] || overload ? kOverloadSeen : 0);
      });
      card_.SetWriteHandler(line, [](ULONG) {});
      card_.SetActionBits(line, kPeakReset | kOverloadClear, [this, i](ULONG bits) {
        if (bits & kPeakReset) linePeak_[i] = 0;
        if (bits & kOverloadClear) lineOverload_[i] = false;
      });
      card_.SetReadHandler(meter, [this, i] {
        bool overload = false;
        return std::max(recordPeak_[i], SignalPeak(i, &overload)) & kPeakMask;
      });
      card_.SetWriteHandler(meter, [](ULONG) {});
      card_.SetActionBits(meter, kPeakReset, [this, i](ULONG) { recordPeak_[i] = 0; });
    }
  }

  if (kind_ == LineKind::Sixteen) {
    card_.Claim(layout.mixBase, 512, "meters");
    card_.Claim(kPlayMeterBase, kLines, "meters");
    for (ULONG r = layout.mixBase; r < layout.mixBase + 512 && r < n; ++r) card_.SetRegisterKind(r, RegisterKind::WriteOnly);
    // Play meters (registers 1664-1695), where the firmware has them: read-only holds, restarted
    // by each read like the line status.
    for (ULONG i = 0; i < kLines && kPlayMeterBase + i < n; ++i) {
      card_.SetReadHandler(kPlayMeterBase + i, [this, i] {
        ULONG value = playMeter_[i];
        playMeter_[i] = 0;
        return value;
      });
      card_.SetRegisterKind(kPlayMeterBase + i, RegisterKind::ReadOnly);
    }
  }
}

void SimMeters::SetLinePeak(ULONG hwLine, ULONG peak) {
  std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
  if (hwLine < kLines) linePeak_[hwLine] = peak;
}

void SimMeters::RaiseLineOverload(ULONG hwLine) {
  std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
  if (hwLine < kLines) lineOverload_[hwLine] = true;
}

void SimMeters::SetRecordPeak(ULONG channel, ULONG peak) {
  std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
  if (channel < kLines) recordPeak_[channel] = peak;
}

void SimMeters::SetPlayMeter(ULONG index, ULONG value) {
  std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
  if (index < kLines) playMeter_[index] = value;
}

ULONG SimMeters::LinePeak(ULONG hwLine) const {
  std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
  return hwLine < kLines ? linePeak_[hwLine] : 0;
}

bool SimMeters::LineOverload(ULONG hwLine) const {
  std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
  return hwLine < kLines && lineOverload_[hwLine];
}

void SimMeters::SetSignal(bool on, double db) {
  std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
  signalOn_ = on;
  signalDb_ = db;
}

ULONG SimMeters::SignalPeak(ULONG i, bool* overload) const {
  *overload = false;
  if (!signalOn_) return 0;
  // The wobble dips from the set level to 3 dB below it and back, each channel a little later.
  const double phase = 2.0 * M_PI * static_cast<double>(vorn::clock::Now() % static_cast<uint64_t>(kWobblePeriodNs)) /
                           kWobblePeriodNs + 0.4 * i;
  const double db = signalDb_ - kWobbleDb * (1.0 - std::cos(phase)) / 2.0;
  *overload = db >= -0.05;
  const double peak = kFullScale * std::pow(10.0, db / 20.0);
  return static_cast<ULONG>(std::min(peak, static_cast<double>(kPeakMask >> 1)));
}

bool SimMeters::ParseSignal(const std::string& text, double* db, std::string* error) {
  char* end = nullptr;
  const double value = text.empty() ? 0.0 : std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !std::isfinite(value) || value < -96.0 || value > 12.0) {
    *error = "signal takes decibels from -96 to 12, not '" + text + "'";
    return false;
  }
  *db = value;
  return true;
}

ULONG SimMeters::RecordPeak(ULONG channel) const {
  std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
  return channel < kLines ? recordPeak_[channel] : 0;
}

}  // namespace vorn::sim
