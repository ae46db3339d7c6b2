// Mixer registers of the simulated cards: the output lines' peak and overload bits, the record
// channels' meters and the play meters. See sim/README.md ("Mixer") for the behaviour and why.
#include "sim/SimCard.h"

namespace vorn::sim {

namespace {

constexpr ULONG kPeakMask = 0xFFFFF;  // bits 0-19

// Four- and eleven-register kinds: line register and record meter register.
constexpr ULONG kPeakReset = 1u << 20;
constexpr ULONG kOverloadSeen = 1u << 21;
constexpr ULONG kOverloadClear = 1u << 22;
// Sixteen-register kind: line status register.
constexpr ULONG kOverloadSeen16 = 1u << 20;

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

void SimCard::InstallMixerBehaviour() {
  lineKind_ = KindOf(family_, config_.firmware);
  const size_t n = regs_.size();
  Layout layout{};
  switch (lineKind_) {
    case LineKind::Four: layout = {16, 400, 384, 0}; break;
    case LineKind::Eleven: layout = {16, 464, 480, 0}; break;
    case LineKind::Sixteen: layout = {32, 1568, 1632, 1024}; break;
    case LineKind::None: return;
  }

  for (ULONG i = 0; i < layout.lines; ++i) {
    const ULONG line = layout.lineBase + i;
    const ULONG meter = layout.recordMeterBase + i;
    if (line >= n || meter >= n) break;
    if (lineKind_ == LineKind::Sixteen) {
      // The status register shows the peak held and the overload seen since it was last read;
      // the read restarts both.
      regs_[line].read = [this, i] {
        ULONG value = (linePeak_[i] & kPeakMask) | (lineOverload_[i] ? kOverloadSeen16 : 0);
        linePeak_[i] = 0;
        lineOverload_[i] = false;
        return value;
      };
      regs_[line].write = [](ULONG) {};
      regs_[meter].read = [this, i] {
        ULONG value = recordPeak_[i] & kPeakMask;
        recordPeak_[i] = 0;
        return value;
      };
      regs_[meter].write = [](ULONG) {};
    } else {
      // Peak and overload hold until the driver writes the reset or clear bit.
      regs_[line].read = [this, i] {
        return (linePeak_[i] & kPeakMask) | (lineOverload_[i] ? kOverloadSeen : 0);
      };
      regs_[line].write = [](ULONG) {};
      regs_[line].actMask = kPeakReset | kOverloadClear;
      regs_[line].act = [this, i](ULONG bits) {
        if (bits & kPeakReset) linePeak_[i] = 0;
        if (bits & kOverloadClear) lineOverload_[i] = false;
      };
      regs_[meter].read = [this, i] { return recordPeak_[i] & kPeakMask; };
      regs_[meter].write = [](ULONG) {};
      regs_[meter].actMask = kPeakReset;
      regs_[meter].act = [this, i](ULONG) { recordPeak_[i] = 0; };
    }
  }

  if (lineKind_ == LineKind::Sixteen) {
    for (ULONG r = layout.mixBase; r < layout.mixBase + 512 && r < n; ++r) regs_[r].kind = RegisterKind::WriteOnly;
    // Play meters (registers 1664-1695), where the firmware has them: read-only holds, restarted
    // by each read like the line status.
    for (ULONG i = 0; i < 32 && 1664 + i < n; ++i) {
      regs_[1664 + i].read = [this, i] {
        ULONG value = playMeter_[i];
        playMeter_[i] = 0;
        return value;
      };
      regs_[1664 + i].kind = RegisterKind::ReadOnly;
    }
  }
}

void SimCard::SetLinePeak(ULONG hwLine, ULONG peak) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  if (hwLine < 32) linePeak_[hwLine] = peak;
}

void SimCard::RaiseLineOverload(ULONG hwLine) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  if (hwLine < 32) lineOverload_[hwLine] = true;
}

void SimCard::SetRecordPeak(ULONG channel, ULONG peak) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  if (channel < 32) recordPeak_[channel] = peak;
}

void SimCard::SetPlayMeter(ULONG index, ULONG value) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  if (index < 32) playMeter_[index] = value;
}

ULONG SimCard::LinePeak(ULONG hwLine) const {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  return hwLine < 32 ? linePeak_[hwLine] : 0;
}

bool SimCard::LineOverload(ULONG hwLine) const {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  return hwLine < 32 && lineOverload_[hwLine];
}

ULONG SimCard::RecordPeak(ULONG channel) const {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  return channel < 32 ? recordPeak_[channel] : 0;
}

}  // namespace vorn::sim
