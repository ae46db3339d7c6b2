// Clock, converter-chip and PCIe I/O registers of a simulated card:
//  - frequency counters 0-15 (registers 32-63): each reports a rate set by the test, encoded as
//    count (bits 0-15 of register 32 + 2k) and scale (bits 0-3 of register 33 + 2k) against the
//    card's reference clock the way the hardware measures; counter 0 follows the clock register
//    unless the test sets it; register 33 bit 4 is the house-sync NTSC flag;
//  - the clock register 69 (write-only) and, on the clock-recovery models, register 70
//    (writes: control; reads: the recovery status set by the test);
//  - the converter-chip port of the PCI analog family: register 71 latches a byte, a write of a
//    chip address into register 70 transfers it; every transfer is logged;
//  - the trim relays of the PCIe analog family (register 76, write-only; writes are logged with
//    the machine time);
//  - the PCIe I/O block: channel control registers 512-519 (write-only), channel status
//    registers 520-527 and the AES50 status register 528 (values set by the test), and the misc
//    control register 71 (write-only).
// sim/README.md describes each behaviour.
#pragma once

#include <platform/wintypes.h>

#include <functional>
#include <mutex>
#include <vector>

#include "sim/CardBus.h"

namespace vorn::sim {

enum : ULONG {
  SIM_REG_COUNTER_FIRST = 32,  // counter k: count at 32 + 2k, scale at 33 + 2k
  SIM_REG_CLOCK = 69,
  SIM_REG_CLOCK_RECOVERY = 70,
  SIM_REG_CHANNEL_CONTROL = 512,
  SIM_REG_CHANNEL_STATUS = 520,
  SIM_REG_AES50_STATUS = 528,
};

constexpr ULONG SIM_COUNTERS = 16;
constexpr ULONG SIM_CODEC_REGISTERS = 150;

struct CodecTransfer {
  ULONG address;
  ULONG value;
};

struct TimedWrite {
  ULONG value;
  ULONGLONG timeNs;  // machine clock at the write
};

class SimClock {
 public:
  // Installs the register behaviour on the card. The card must outlive this object.
  explicit SimClock(CardBus& card);

  // ---- Frequency counters ----
  // The frequency the driver is to report for counter k (after its own corrections: counters the
  // hardware prescales by 128 are encoded at 128 times the rate). 0: no signal (count and scale 0).
  void SetCounterRate(ULONG k, ULONG hz);
  // Counter 0 follows the clock register again (the default).
  void SetCounterFollowsClock();
  ULONG CounterRate(ULONG k) const;
  // Count and scale of a raw input frequency against a reference clock: the largest scale whose
  // count still fits 16 bits, the count rounded to nearest. 0 Hz gives (0, 0).
  static void Encode(ULONG referenceHz, ULONGLONG rawHz, ULONG* count, ULONG* scale);
  void SetSyncInNtsc(bool ntsc);

  // ---- Clock register ----
  ULONG ClockRegister() const;        // last value written to register 69
  ULONG RateFromClockRegister() const;  // the rate the card's clock runs at, 0 when unknown
  void SetRecoveryStatus(ULONG status);  // what register 70 reads on the clock-recovery models
  ULONG RecoveryControl() const;      // last value written to register 70 there

  // ---- Converter-chip port (PCI analog family) ----
  std::vector<CodecTransfer> CodecLog() const;
  void ClearCodecLog();
  UCHAR Codec(ULONG address) const;
  // Called on every transfer, with the card locked, before the transfer is logged (a test uses
  // it to make a second write arrive while the first is on its way).
  void SetCodecTransferHook(std::function<void(ULONG address, ULONG value)> hook);

  // ---- Trim relays (PCIe analog family) ----
  std::vector<TimedWrite> TrimWrites() const;
  ULONG Trims() const;

  // ---- PCIe I/O block ----
  ULONG ChannelControl(ULONG channel) const;
  void SetChannelStatus(ULONG channel, ULONG status);
  void SetAes50Status(ULONG status);
  ULONG MiscControl() const;

  ULONG ReferenceClock() const { return reference_; }

 private:
  bool Prescaled(ULONG k) const;
  bool SixteenRegisterLines() const;
  ULONG CounterWordClock(ULONG sourceCode) const;
  ULONG CounterOfSource(ULONG sourceCode) const;
  ULONGLONG RawInput(ULONG k) const;
  ULONG CounterRead(ULONG k, bool scaleWord) const;

  mutable std::recursive_mutex mu_;
  CardBus& card_;
  Family family_;
  ULONG reference_ = 0;
  ULONG rates_[SIM_COUNTERS] = {};
  bool counter0FollowsClock_ = true;
  bool ntsc_ = false;
  ULONG clock_ = 0;
  bool clockWritten_ = false;
  ULONG recoveryControl_ = 0;
  ULONG recoveryStatus_ = 0;
  ULONG codecLatch_ = 0;
  UCHAR codec_[SIM_CODEC_REGISTERS] = {};
  std::vector<CodecTransfer> codecLog_;
  std::function<void(ULONG, ULONG)> codecHook_;
  std::vector<TimedWrite> trimWrites_;
  ULONG trims_ = 0;
  ULONG channelControl_[8] = {};
  ULONG channelStatus_[8] = {};
  ULONG aes50Status_ = 0;
  ULONG misc_ = 0;
};

}  // namespace vorn::sim
