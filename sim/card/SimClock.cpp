/*
 * Simulates the card's clock side: frequency counters, the clock register and the family's
 * converter, recovery, trim and channel registers. The constructor claims the registers on the
 * CardBus and installs handlers that keep what the host writes and return what the simulation has
 * set. Input rates serve twice: Encode turns them into the count and scale words the host reads,
 * and RateFromClockRegister uses them when the register selects an outside source. State is
 * guarded by mu_, which must be recursive because these methods call one another while holding it.
 */
#include "sim/SimClock.h"

#include <platform/clock.h>

namespace vorn::sim {

namespace {

// Reference frequency in Hz, used both to encode the counters and as the internal clock source.
ULONG ReferenceOf(Family f) {
  switch (f) {
    case Family::PciAnalog: return 32000000;
    case Family::PcieDigital: return 50000000;
    default: return 40000000;
  }
}

}  // namespace

// reference_ is computed from family_, so family_ must be declared ahead of it in the class.
SimClock::SimClock(CardBus& card) : card_(card), family_(card.GetFamily()), reference_(ReferenceOf(family_)) {
  card_.Claim(SIM_REG_COUNTER_FIRST, 2 * SIM_COUNTERS, "clock");
  card_.Claim(SIM_REG_CLOCK, 2, "clock");
  if (family_ == Family::PciAnalog || IsPcieGeneration(family_)) card_.Claim(SIM_REG_MISC_CONTROL, 1, "clock");
  // One claim covers the whole run from the first channel control register up to and including the
  // AES50 status.
  if (IsPcieGeneration(family_)) card_.Claim(SIM_REG_CHANNEL_CONTROL, SIM_REG_AES50_STATUS + 1 - SIM_REG_CHANNEL_CONTROL, "clock");
  if (family_ == Family::PcieAnalog) card_.Claim(SIM_REG_TRIM, 1, "clock");
  for (ULONG k = 0; k < SIM_COUNTERS; ++k) {
    // Counters occupy register pairs, the count at the even offset and the scale word at the odd
    // one.
    card_.SetReadHandler(SIM_REG_COUNTER_FIRST + 2 * k, [this, k] { return CounterRead(k, false); });
    card_.SetReadHandler(SIM_REG_COUNTER_FIRST + 2 * k + 1, [this, k] { return CounterRead(k, true); });
  }

  card_.SetRegisterKind(SIM_REG_CLOCK, RegisterKind::WriteOnly);
  card_.SetWriteHandler(SIM_REG_CLOCK, [this](ULONG v) {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    card_.Poke(SIM_REG_CLOCK, v);
    clock_ = v;
    // Tells a register never written, which has no rate, from one that was written with 0.
    clockWritten_ = true;
  });

  if (family_ == Family::PciAnalog) {
    // Converter-chip port: 71 latches the byte, the address written into 70 moves it.
    card_.SetReadHandler(SIM_REG_MISC_CONTROL, [] { return 0u; });
    card_.SetWriteHandler(SIM_REG_MISC_CONTROL, [this](ULONG v) {
      std::lock_guard<std::recursive_mutex> lock(mu_);
      card_.Poke(SIM_REG_MISC_CONTROL, v);
      codecLatch_ = v & 0xFF;
    });
    card_.SetReadHandler(SIM_REG_CODEC_ADDRESS, [] { return 0u; });
    card_.SetWriteHandler(SIM_REG_CODEC_ADDRESS, [this](ULONG v) {
      std::lock_guard<std::recursive_mutex> lock(mu_);
      card_.Poke(SIM_REG_CODEC_ADDRESS, v);
      const ULONG address = v & 0xFF;
      const ULONG value = codecLatch_;
      if (codecHook_) {
        // The hook may write the port again; the transfer in flight keeps its own value.
        auto hook = codecHook_;
        // Called through a copy, so the hook may also replace itself. It runs before the transfer
        // is stored and logged, so a transfer it starts itself appears in the log first.
        hook(address, value);
      }
      // An address outside the register array is not stored, but it still goes into the log below.
      if (address < SIM_CODEC_REGISTERS) codec_[address] = static_cast<UCHAR>(value);
      codecLog_.push_back({address, value});
    });
  } else {
    // Clock recovery (PCI and PCIe digital, PCIe analog): writes control it, reads report it.
    card_.SetReadHandler(SIM_REG_CLOCK_RECOVERY, [this] {
      std::lock_guard<std::recursive_mutex> lock(mu_);
      return recoveryStatus_;
    });
    card_.SetWriteHandler(SIM_REG_CLOCK_RECOVERY, [this](ULONG v) {
      std::lock_guard<std::recursive_mutex> lock(mu_);
      card_.Poke(SIM_REG_CLOCK_RECOVERY, v);
      recoveryControl_ = v;
    });
  }

  if (IsPcieGeneration(family_)) {
    card_.SetReadHandler(SIM_REG_MISC_CONTROL, [] { return 0u; });
    card_.SetWriteHandler(SIM_REG_MISC_CONTROL, [this](ULONG v) {
      std::lock_guard<std::recursive_mutex> lock(mu_);
      card_.Poke(SIM_REG_MISC_CONTROL, v);
      misc_ = v;
    });
    for (ULONG n = 0; n < 8; ++n) {
      card_.SetReadHandler(SIM_REG_CHANNEL_CONTROL + n, [] { return 0u; });
      card_.SetWriteHandler(SIM_REG_CHANNEL_CONTROL + n, [this, n](ULONG v) {
        std::lock_guard<std::recursive_mutex> lock(mu_);
        card_.Poke(SIM_REG_CHANNEL_CONTROL + n, v);
        channelControl_[n] = v;
      });
      card_.SetReadHandler(SIM_REG_CHANNEL_STATUS + n, [this, n] {
        std::lock_guard<std::recursive_mutex> lock(mu_);
        return channelStatus_[n];
      });
      // A host write replaces the same value that SetChannelStatus sets and reads return.
      card_.SetWriteHandler(SIM_REG_CHANNEL_STATUS + n, [this, n](ULONG v) {
        std::lock_guard<std::recursive_mutex> lock(mu_);
        channelStatus_[n] = v;
      });
    }
    card_.SetReadHandler(SIM_REG_AES50_STATUS, [this] {
      std::lock_guard<std::recursive_mutex> lock(mu_);
      return aes50Status_;
    });
    // Host writes are dropped, so reads keep returning what SetAes50Status last set.
    card_.SetWriteHandler(SIM_REG_AES50_STATUS, [](ULONG) {});
  }

  if (family_ == Family::PcieAnalog) {
    card_.SetReadHandler(SIM_REG_TRIM, [] { return 0u; });
    card_.SetWriteHandler(SIM_REG_TRIM, [this](ULONG v) {
      std::lock_guard<std::recursive_mutex> lock(mu_);
      card_.Poke(SIM_REG_TRIM, v);
      trims_ = v;
      // The time is kept with the value, so the spacing between trim writes can be examined.
      trimWrites_.push_back({v, vorn::clock::Now()});
    });
  }
}

// ---- Frequency counters ----

void SimClock::Encode(ULONG referenceHz, ULONGLONG rawHz, ULONG* count, ULONG* scale) {
  *count = 0;
  *scale = 0;
  // No input signal reads as count 0 and scale 0.
  if (rawHz == 0) return;
  // count = reference x 2^(scale + 2) / f: the finest scale whose count fits 16 bits.
  for (ULONG s = 15; s >= 1; --s) {
    // Widened before the shift, as a 32-bit product would overflow. For 48000 Hz on a 40 MHz
    // reference, scale 5 gives 106667, which is too large, and scale 4 gives 53333, which is the
    // result.
    const ULONGLONG scaled = static_cast<ULONGLONG>(referenceHz) << (s + 2);
    const ULONGLONG c = (scaled + rawHz / 2) / rawHz;
    // Scale 1 is the last resort, where an input too slow for 16 bits is held at 0xFFFF: 1000 Hz
    // on 40 MHz would need 320000. A quotient of 0 becomes 1, so a very fast input differs from
    // none.
    if (c <= 0xFFFF || s == 1) {
      *count = c > 0xFFFF ? 0xFFFF : (c == 0 ? 1 : static_cast<ULONG>(c));
      *scale = s;
      return;
    }
  }
}

// These counters see 128 times the rate. An input of 48000 Hz is counted as 6,144,000 Hz, which on
// 40 MHz encodes as count 53333 with scale 11.
bool SimClock::Prescaled(ULONG k) const {
  if (family_ == Family::PciAnalog) return k == 1;
  if (family_ == Family::PciDigital) return k >= 5 && k <= 12;
  return false;
}

void SimClock::SetCounterRate(ULONG k, ULONG hz) {
  if (k >= SIM_COUNTERS) return;
  std::lock_guard<std::recursive_mutex> lock(mu_);
  rates_[k] = hz;
  // An explicit rate for counter 0 ends its following of the clock register;
  // SetCounterFollowsClock turns that back on.
  if (k == 0) counter0FollowsClock_ = false;
}

void SimClock::SetCounterFollowsClock() {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  counter0FollowsClock_ = true;
}

ULONG SimClock::CounterRate(ULONG k) const {
  if (k >= SIM_COUNTERS) return 0;
  std::lock_guard<std::recursive_mutex> lock(mu_);
  if (k == 0 && counter0FollowsClock_) return RateFromClockRegister();
  return rates_[k];
}

ULONGLONG SimClock::RawInput(ULONG k) const {
  const ULONGLONG rate = CounterRate(k);
  return Prescaled(k) ? rate * 128 : rate;
}

ULONG SimClock::CounterRead(ULONG k, bool scaleWord) const {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  ULONG count = 0;
  ULONG scale = 0;
  Encode(reference_, RawInput(k), &count, &scale);
  if (!scaleWord) return count;
  ULONG v = scale;
  // The scale is at most 15, so bit 4 is free for the flag. Only counter 0 carries it.
  if (k == 0 && ntsc_) v |= 0x10;
  return v;
}

void SimClock::SetSyncInNtsc(bool ntsc) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  ntsc_ = ntsc;
}

// ---- Clock register ----

bool SimClock::SixteenRegisterLines() const {
  // The answer decides the field positions in RateFromClockRegister: with sixteen lines the source
  // code is four bits wide and the bypass and speed fields sit one bit higher.
  const ULONG firmware = card_.Config().firmware & 0xFF;
  switch (family_) {
    case Family::PcieAnalog:
    case Family::Thunderbolt:
      return true;
    case Family::PcieDigital:
      return firmware >= 8;
    default:
      return false;
  }
}

// Counter that measures a clock source, by the source code in register 69.
ULONG SimClock::CounterOfSource(ULONG code) const {
  // SIM_COUNTERS, one past the last index, stands for a source that no counter shows. On the
  // digital cards code 4 maps to counter 5, and on PcieAnalog code 3 does.
  switch (family_) {
    case Family::PciAnalog:
      // 1 direct, 2-3 references, 5-6 expansion ports; source 4 locks to house sync, whose
      // PLL reference the counters do not show.
      return (code <= 6 && code != 4) ? code : SIM_COUNTERS;
    case Family::PciDigital:
    case Family::PcieDigital:
      if (code <= 3) return code;
      if (code <= 11) return code + 1;  // digital inputs 1-8 on counters 5-12
      if (code == 12) return 13;        // AES50 port
      return SIM_COUNTERS;
    case Family::PcieAnalog:
      if (code <= 2) return code;
      if (code <= 4) return code + 2;   // digital inputs 1-2 on counters 5-6
      return SIM_COUNTERS;
    default:
      return SIM_COUNTERS;
  }
}

// Reads rates_ directly and not through CounterRate, which for counter 0 may call
// RateFromClockRegister and so come back here without end. The caller holds mu_.
ULONG SimClock::CounterWordClock(ULONG code) const {
  const ULONG k = CounterOfSource(code);
  return k < SIM_COUNTERS ? rates_[k] : 0;
}

// Computes the sample rate from the fields of the last written word: M in bits 0-10, N in bits
// 12-22, P in bits 23-24 and the source from bit 25. A result of 0 means that no rate can be
// derived.
ULONG SimClock::RateFromClockRegister() const {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  if (!clockWritten_) return 0;
  const bool sixteen = SixteenRegisterLines();
  const ULONG v = clock_;
  const ULONG m = v & 0x7FF;
  const ULONG n = (v >> 12) & 0x7FF;
  const ULONG p = (v >> 23) & 3;
  const ULONG code = (v >> 25) & (sixteen ? 0xF : 0x7);
  const ULONG bypass = (v >> (sixteen ? 29 : 28)) & 1;
  const ULONG speed = (v >> (sixteen ? 30 : 29)) & 3;
  if (bypass) {
    // The source's word clock drives the converters; N above the speed's base doubles it
    // (wide wire).
    const ULONG base = speed == 0 ? 0x400 : (speed == 1 ? 0x200 : 0x100);
    // A 48000 Hz source at speed 1 with N = 0x400 gives 48000 * 0x400 / 0x200 = 96000. The product
    // is formed in 64 bits before the division.
    return static_cast<ULONG>(static_cast<ULONGLONG>(CounterWordClock(code)) * n / base);
  }
  // M is a factor of the divisor below, so 0 must leave here.
  if (m == 0) return 0;
  const ULONGLONG reference = code == 0 ? reference_ : CounterWordClock(code);
  const ULONGLONG divider = static_cast<ULONGLONG>(speed == 2 ? 256 : 512) << p;
  const ULONGLONG den = m * divider;
  // Rounded to the nearest Hz. With a 40 MHz reference, N = 384, M = 625, P = 0 and speed 0, this
  // is 40,000,000 * 384 / (625 * 512) = 48000; speed 2 halves the divider and gives 96000.
  return static_cast<ULONG>((reference * n + den / 2) / den);
}

ULONG SimClock::ClockRegister() const {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  return clock_;
}

// Independent of recoveryControl_: a host write to the register does not change what reads report.
void SimClock::SetRecoveryStatus(ULONG status) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  recoveryStatus_ = status;
}

ULONG SimClock::RecoveryControl() const {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  return recoveryControl_;
}

// ---- Converter chips ----

std::vector<CodecTransfer> SimClock::CodecLog() const {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  return codecLog_;
}

void SimClock::ClearCodecLog() {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  codecLog_.clear();
}

UCHAR SimClock::Codec(ULONG address) const {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  return address < SIM_CODEC_REGISTERS ? codec_[address] : 0;
}

// An empty function removes the hook. It is called with mu_ held, so it may use this object from
// the same thread but must not wait for another thread that does.
void SimClock::SetCodecTransferHook(std::function<void(ULONG, ULONG)> hook) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  codecHook_ = std::move(hook);
}

// ---- Trims ----

std::vector<TimedWrite> SimClock::TrimWrites() const {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  return trimWrites_;
}

ULONG SimClock::Trims() const {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  return trims_;
}

// ---- PCIe I/O ----

ULONG SimClock::ChannelControl(ULONG channel) const {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  return channel < 8 ? channelControl_[channel] : 0;
}

void SimClock::SetChannelStatus(ULONG channel, ULONG status) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  if (channel < 8) channelStatus_[channel] = status;
}

void SimClock::SetAes50Status(ULONG status) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  aes50Status_ = status;
}

// Follows host writes on the PCIe generation only; on PciAnalog a write to this register goes to
// codecLatch_ instead.
ULONG SimClock::MiscControl() const {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  return misc_;
}

}  // namespace vorn::sim
