/*
 * Answers a card's word window on behalf of a converter. ReadWord and WriteWord are the bus side,
 * while the setters and ApplyKnob change what the bus will read. Written register words pass
 * through pending_ on their way to registers_ and can be held there for a number of reads, so a
 * new value may show late. Public methods that touch the shared state take lock_ themselves; it is
 * not recursive, so none of them may call another while holding it.
 */
#include "sim/kest/KestLinkFace.h"

#include <platform/clock.h>

#include <cstdlib>

namespace vorn::sim {

namespace {
constexpr ULONG kStrobe = 0x8000;
constexpr size_t kLogLines = 2000;
}  // namespace

const char kKestLinkKnobHelp[] =
    "level=N:V (byte N of words 160-191: 0-15 analog in, 16-31 analog out, 32-47 digital in, 48-63 digital out; 255 overload), frontpanel=W, fallback=0|1, digitalin=B, temp=C, "
    "counts=ERASE:COMPLETE:STORE, lag=READS, command6=0|1, linkreg=R:V";

KestLinkFace::KestLinkFace(SimConverter& unit, bool bridge) : unit_(unit), bridge_(bridge) {
  // A Vestra's front panel: QSlot out source 0, trims from the panel; the others report their
  // information word there (a Vestra(n): 8 channels).
  const uint8_t model = unit.Config().model;
  frontPanel_ = (model == 0x26 || model == 0x27) ? 0x380 : 0;
  // The converter's output mixer: input A plays its own channel at 192, input B is muted.
  for (uint32_t c = 0; c < 32; ++c) {
    // registers_ begins at link register 128 and gives each output four bytes: output 5 has index
    // 20 to 23, registers 148 to 151, and 149 starts as 5.
    registers_[4 * c] = 192;
    registers_[4 * c + 1] = static_cast<uint8_t>(c);
    registers_[4 * c + 2] = 255;
    registers_[4 * c + 3] = 0;
  }
}

uint64_t KestLinkFace::Now() const { return vorn::clock::Now(); }

// One read of the read window brings every pending register word one read nearer; those due
// land in the order they were written.
void KestLinkFace::ApplyPending(bool all) {
  if (!all) {
    for (Pending& p : pending_) {
      if (p.reads > 0) --p.reads;
    }
  }
  // Only the front is tested, so after the lag is lowered a newer word still waits behind an older
  // one. With a lag of 2, the first read returns the old value and the second the new one.
  while (!pending_.empty() && (all || pending_.front().reads == 0)) {
    const Pending& p = pending_.front();
    registers_[2 * p.k] = static_cast<uint8_t>(p.value);
    registers_[2 * p.k + 1] = static_cast<uint8_t>(p.value >> 8);
    pending_.pop_front();
  }
}

ULONG KestLinkFace::ReadWord(ULONG n) {
  std::lock_guard<std::mutex> guard(lock_);
  const ConverterConfig c = unit_.Config();
  switch (n) {
    case 128: return commandStatus_ | (ULONG(c.model) << 8);
    case 129: return trim_ | (ULONG(unit_.ClockByte()) << 8) | (fallback_ ? 0x8000u : 0u);
    case 130: return frontPanel_ & 0x3FFF;
    case 131: return digitalIn_ | (ULONG(unit_.Read(124, Now())) << 8);
    case 132: return command6_ ? 0x8000u : 0u;
    // Firmware 6.2 on hardware revision 3 reads as 0x3086.
    case 133: return (c.firmwareMajor & 0x3Fu) | ((c.firmwareMinor & 0x3Fu) << 6) | ((c.hardwareRevision & 0xFu) << 12);
    case 134:
      // A write to word 6 or word 7 switches both serial words to the written values. Before that
      // the configured serial is spread out: 0xABCDEF reads as 0x2A3C here and as 0xDEF in word
      // 135.
      if (serialSet_) return serialHigh_ & 0x3F3F;
      return ((c.serial >> 12) & 0x3F) | (((c.serial >> 20) & 0xF) << 8) | (((c.serial >> 18) & 3) << 12);
    case 135: return serialSet_ ? (serialLow_ & 0xFFFu) : (c.serial & 0xFFF);
    case 136: return c.module | (ULONG(unit_.Peek(17)) << 8);
    case 137: return unit_.Peek(18) | (ULONG(moduleMode_) << 8);
    case 138: return erase_ | (ULONG(complete_) << 8);
    case 139: return store_;
    case 140: return temperature_;
    default: break;
  }
  if (n >= 160 && n < 192) {
    // Two levels share a word, the even one in the low byte: level 17 is the high byte of word
    // 168.
    const uint32_t k = n - 160;
    return levels_[2 * k] | (ULONG(levels_[2 * k + 1]) << 8);
  }
  if (n >= 192 && n < 256) {
    // The queue ages before the value is fetched, and only reads of this window age it; polling
    // the status words brings no pending write nearer.
    ApplyPending(false);
    const uint32_t k = n - 192;
    return registers_[2 * k] | (ULONG(registers_[2 * k + 1]) << 8);
  }
  return 0;
}

void KestLinkFace::WriteWord(ULONG n, ULONG value) {
  std::lock_guard<std::mutex> guard(lock_);
  const ULONG raw = value;
  // On a bridge every write counts and all 16 bits are data. Elsewhere bit 15 is the strobe and is
  // cleared from the data, so 0x8540 stores 0x40 in the even register and 0x05 in the odd one.
  const bool strobed = bridge_ || (value & kStrobe) != 0;
  if (!bridge_ && strobed) value &= ~kStrobe;
  if (n >= 64 && n < 128) {
    // Without the strobe a register word only fills the block buffer (for command 4).
    writeWindow_[n - 64] = static_cast<uint16_t>(value);
    log_.push_back({n, raw});
    if (!strobed) return;
    pending_.push_back({n - 64, static_cast<uint16_t>(value), lag_});
    // Without lag the whole queue lands, including words queued under an earlier lag, so the order
    // of writes holds.
    if (lag_ == 0) ApplyPending(true);
    return;
  } else if (!strobed) {
    return;
  } else if (n == 0) {
    const uint8_t command = static_cast<uint8_t>(value);
    commandStatus_ = command;
    ++commands_[command];
    if (command == 4) {
      // Words still queued must land before the block is copied; left in the queue, they would
      // overwrite the newer block at a later read.
      ApplyPending(true);
      for (uint32_t k = 0; k < 64; ++k) {
        registers_[2 * k] = static_cast<uint8_t>(writeWindow_[k]);
        registers_[2 * k + 1] = static_cast<uint8_t>(writeWindow_[k] >> 8);
      }
    }
  } else if (n == 1) {
    // Model 0x31 ignores the trim byte, but the high byte goes to converter register 3 for every
    // model.
    if (unit_.Config().model != 0x31) trim_ = static_cast<uint8_t>(value);
    unit_.Write(3, static_cast<uint8_t>(value >> 8), Now());
  } else if (n == 2) {
    option2_ = static_cast<uint16_t>(value);
    // Only the low ten bits are replaced: 0x3C00 written with 5 becomes 0x3C05.
    frontPanel_ = static_cast<uint16_t>((frontPanel_ & ~0x3FFu) | (value & 0x3FF));
  } else if (n == 6) {
    serialHigh_ = static_cast<uint16_t>(value);
    serialSet_ = true;
  } else if (n == 7) {
    serialLow_ = static_cast<uint16_t>(value);
    serialSet_ = true;
  } else if (n == 9) {
    moduleMode_ = static_cast<uint8_t>(value >> 8);
  }
  // The log gets the word as the bus sent it, strobe included. Unstrobed words outside the
  // register window have returned by now and leave no entry.
  log_.push_back({n, raw});
  if (log_.size() > kLogLines) log_.erase(log_.begin());
}

void KestLinkFace::SetLevel(uint32_t channel, uint8_t level) {
  std::lock_guard<std::mutex> guard(lock_);
  if (channel < kLevels) levels_[channel] = level;
}
void KestLinkFace::SetFrontPanel(uint16_t word) {
  std::lock_guard<std::mutex> guard(lock_);
  frontPanel_ = word & 0x3FFF;
}
void KestLinkFace::SetClockFallback(bool on) {
  std::lock_guard<std::mutex> guard(lock_);
  fallback_ = on;
}
void KestLinkFace::SetDigitalInStatus(uint8_t status) {
  std::lock_guard<std::mutex> guard(lock_);
  digitalIn_ = status;
}
void KestLinkFace::SetTemperature(uint8_t celsius) {
  std::lock_guard<std::mutex> guard(lock_);
  temperature_ = celsius;
}
void KestLinkFace::SetCounts(uint8_t erase, uint8_t complete, uint16_t store) {
  std::lock_guard<std::mutex> guard(lock_);
  erase_ = erase;
  complete_ = complete;
  store_ = store;
}
void KestLinkFace::SetLag(uint32_t reads) {
  std::lock_guard<std::mutex> guard(lock_);
  // Counts for words written from now on; those already queued keep the number of reads they were
  // given.
  lag_ = reads;
}
void KestLinkFace::SetCommand6(bool on) {
  std::lock_guard<std::mutex> guard(lock_);
  command6_ = on;
}
void KestLinkFace::SetLinkRegister(uint32_t reg, uint8_t value) {
  std::lock_guard<std::mutex> guard(lock_);
  if (reg >= 128 && reg < 256) registers_[reg - 128] = value;
}

uint8_t KestLinkFace::LinkRegister(uint32_t reg) const {
  std::lock_guard<std::mutex> guard(lock_);
  // Shows the landed value only: a pending write is not seen here, and asking does not age the
  // queue.
  return reg >= 128 && reg < 256 ? registers_[reg - 128] : 0;
}
uint8_t KestLinkFace::TrimByte() const {
  std::lock_guard<std::mutex> guard(lock_);
  return trim_;
}
uint16_t KestLinkFace::OptionWord2() const {
  std::lock_guard<std::mutex> guard(lock_);
  return option2_;
}
uint8_t KestLinkFace::ModuleMode() const {
  std::lock_guard<std::mutex> guard(lock_);
  return moduleMode_;
}
uint32_t KestLinkFace::CommandCount(uint8_t command) const {
  std::lock_guard<std::mutex> guard(lock_);
  return commands_[command];
}
std::vector<LinkWrite> KestLinkFace::WriteLog() const {
  std::lock_guard<std::mutex> guard(lock_);
  return log_;
}
void KestLinkFace::ClearLog() {
  std::lock_guard<std::mutex> guard(lock_);
  log_.clear();
}

namespace {
bool Number(const std::string& text, unsigned long max, unsigned long* out) {
  if (text.empty()) return false;
  // Base 0 accepts decimal, 0x hex and octal with a leading 0. Overflow and "-1" both give the
  // largest unsigned long, which the callers' limits then refuse.
  char* end = nullptr;
  *out = std::strtoul(text.c_str(), &end, 0);
  return end != nullptr && *end == '\0' && *out <= max;
}
bool Pair(const std::string& text, unsigned long max1, unsigned long max2, unsigned long* a, unsigned long* b) {
  const size_t colon = text.find(':');
  return colon != std::string::npos && Number(text.substr(0, colon), max1, a) &&
         Number(text.substr(colon + 1), max2, b);
}
}  // namespace

// Takes no lock because each setter does. A value is parsed and range-checked in full before its
// setter runs, so a bad one changes nothing; error may be null.
bool KestLinkFace::ApplyKnob(const std::string& name, const std::string& value, std::string* error) {
  unsigned long a = 0, b = 0, c = 0;
  bool ok = false;
  if (name == "level") {
    ok = Pair(value, kLevels - 1, 255, &a, &b);
    if (ok) SetLevel(a, static_cast<uint8_t>(b));
  } else if (name == "frontpanel") {
    ok = Number(value, 0x3FFF, &a);
    if (ok) SetFrontPanel(static_cast<uint16_t>(a));
  } else if (name == "fallback" || name == "command6") {
    ok = Number(value, 1, &a);
    if (ok) (name == "fallback" ? SetClockFallback(a != 0) : SetCommand6(a != 0));
  } else if (name == "digitalin" || name == "temp") {
    ok = Number(value, 255, &a);
    if (ok) (name == "temp" ? SetTemperature(static_cast<uint8_t>(a)) : SetDigitalInStatus(static_cast<uint8_t>(a)));
  } else if (name == "lag") {
    ok = Number(value, 1000000, &a);
    if (ok) SetLag(static_cast<uint32_t>(a));
  } else if (name == "linkreg") {
    ok = Pair(value, 255, 255, &a, &b) && a >= 128;
    if (ok) SetLinkRegister(static_cast<uint32_t>(a), static_cast<uint8_t>(b));
  } else if (name == "counts") {
    // Splitting at the last colon leaves a pair in front: "1:2:300" becomes "1:2" and "300". A
    // fourth field fails, since Number accepts no colon.
    const size_t colon = value.rfind(':');
    ok = colon != std::string::npos && Pair(value.substr(0, colon), 255, 255, &a, &b) &&
         Number(value.substr(colon + 1), 0xFFFF, &c);
    if (ok) SetCounts(static_cast<uint8_t>(a), static_cast<uint8_t>(b), static_cast<uint16_t>(c));
  } else {
    if (error != nullptr) *error = "unknown converter knob: " + name;
    return false;
  }
  if (!ok && error != nullptr) *error = "bad value for converter knob " + name + ": " + value;
  return ok;
}

}  // namespace vorn::sim

#include "sim/SimAesIO.h"
#include "sim/SimCard.h"
#include "sim/SimClock.h"

namespace vorn::sim {

// Does nothing on a card without a link window. A null face is still passed to the window, but
// then the card's input 0 is left alone, as it is on a bridge. Otherwise input 0 is set through
// the AES part where the card has one, else through the clock.
void AttachLinkFace(SimCard& card, KestLinkFace* face) {
  if (card.LinkWindow() == nullptr) return;
  card.LinkWindow()->Attach(face);
  if (face == nullptr || IsBridge(card.GetFamily())) return;
  if (card.Aes() != nullptr) {
    card.Aes()->SetReceiver(0, SimAesReceiver{});
  } else {
    card.Clock().SetChannelStatus(0, 1);
  }
}

}  // namespace vorn::sim
