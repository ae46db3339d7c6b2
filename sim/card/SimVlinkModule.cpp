/*
 * Simulates an expansion module on a card's port, with separate paths in each direction. The
 * card's writes land in image_ through Written, and the module answers by queueing register
 * reports on its ports. Samples advances an ADAT module's position, from which come periodic
 * position reports and a one-time cue start. Once plugged, the module's state is guarded by the
 * ports' mutex, and Locked delivers queued reports after releasing it.
 */
#include "sim/SimVlinkModule.h"

#include <cstring>
#include <memory>
#include <mutex>

namespace vorn::sim {

namespace {

// Some numbers mean different things by direction: 2 is written as the mode but reported as the
// firmware, and 4 is written as an interval byte but reported as the unlocked bits. Registers 5-8
// are written as the cue and reported as the position.
enum : ULONG {
  REG_TYPE = 0,
  REG_PCB = 1,
  REG_FIRMWARE = 2,
  ADAT_MODE = 2,
  ADAT_INTERVAL_LOW = 3,
  ADAT_INTERVAL_HIGH = 4,
  ADAT_UNLOCKED = 4,
  ADAT_POSITION = 5,  // 5-8, little-endian
  ADAT_MIDI = 9,
  AES_PAIR_STATUS = 19,  // + 3 x pair: status high, status low, SRC ratio
};
constexpr UCHAR kPositionReports = 1u << 3;
constexpr UCHAR kCueArmed = 1u << 5;

}  // namespace

SimVlinkModule::SimVlinkModule(UCHAR type, UCHAR pcb, UCHAR firmware) : type_(type), pcb_(pcb), firmware_(firmware) {}

template <typename F>
void SimVlinkModule::Locked(F f) {
  // Without ports the action is skipped altogether, not kept for later.
  if (ports_ == nullptr) return;  // not plugged
  {
    std::lock_guard<std::recursive_mutex> lock(ports_->Mutex());
    f();
  }
  ports_->Deliver();
}

void SimVlinkModule::Plugged(SimExpansionPorts& ports, ULONG port) {
  ports_ = &ports;
  port_ = port;
  Announce(false);
}

void SimVlinkModule::Announce(bool restarted) {
  // The top bit of the type tells a restart from a first plugging.
  ports_->QueueReport(port_, REG_TYPE, static_cast<UCHAR>(type_ | (restarted ? 0x80 : 0)));
  ports_->QueueReport(port_, REG_PCB, pcb_);
  ports_->QueueReport(port_, REG_FIRMWARE, firmware_);
}

void SimVlinkModule::Written(ULONG reg, UCHAR value) {
  if (reg >= sizeof(image_)) return;
  image_[reg] = value;
  // Each mode write sets the arming afresh, so writing the bit again rearms a cue that has already
  // fired.
  if (type_ == kAdat && reg == ADAT_MODE) cueArmed_ = (value & kCueArmed) != 0;
}

UCHAR SimVlinkModule::Register(ULONG reg) const {
  if (ports_ == nullptr || reg >= sizeof(image_)) return reg < sizeof(image_) ? image_[reg] : 0;
  std::lock_guard<std::recursive_mutex> lock(ports_->Mutex());
  return image_[reg];
}

ULONG SimVlinkModule::Position() const {
  if (ports_ == nullptr) return position_;
  std::lock_guard<std::recursive_mutex> lock(ports_->Mutex());
  return position_;
}

ULONG SimVlinkModule::CueStarts() const {
  if (ports_ == nullptr) return cueStarts_;
  std::lock_guard<std::recursive_mutex> lock(ports_->Mutex());
  return cueStarts_;
}

void SimVlinkModule::ReportPosition() {
  // The same offset is used in the cue test in Samples, so reported positions and cue values share
  // one scale.
  const ULONG raw = position_ + kPositionOffset;
  for (ULONG b = 0; b < 4; ++b) ports_->QueueReport(port_, ADAT_POSITION + b, static_cast<UCHAR>(raw >> (8 * b)));
}

void SimVlinkModule::Samples(ULONGLONG frames, ULONG rate) {
  if (type_ != kAdat || ports_ == nullptr) return;
  // An ADAT stream carries at most 48 kHz: above that the card's samples are split over it.
  const ULONGLONG perSample = rate > 100000 ? 4 : (rate > 50000 ? 2 : 1);
  const ULONGLONG total = frameCarry_ + frames;
  const ULONG samples = static_cast<ULONG>(total / perSample);
  // Keeps the remainder so that uneven blocks lose nothing: at 96 kHz, 7 frames give 3 samples and
  // carry 1.
  frameCarry_ = total % perSample;
  if (samples == 0) return;
  position_ += samples;
  if (image_[ADAT_MODE] & kPositionReports) {
    // The registers hold the interval less one, so zeros mean one sample.
    const ULONG interval = (ULONG(image_[ADAT_INTERVAL_LOW]) | ULONG(image_[ADAT_INTERVAL_HIGH]) << 8) + 1;
    sinceReport_ += samples;
    if (sinceReport_ >= interval) {
      // A block spanning several intervals gives one report. With an interval of 256, a count of
      // 600 reports once and keeps 88.
      sinceReport_ %= interval;
      ReportPosition();
    }
  }
  if (cueArmed_) {
    ULONG cue = 0;
    for (ULONG b = 0; b < 4; ++b) cue |= ULONG(image_[ADAT_POSITION + b]) << (8 * b);
    // The test is not for equality because a block can step past the cue.
    if (position_ + kPositionOffset >= cue) {
      // Disarmed first, so one arming gives one start.
      cueArmed_ = false;
      ++cueStarts_;
      ports_->Go();
    }
  }
}

// Clearing the image also turns off position reports. The position and the count of cue starts
// survive.
void SimVlinkModule::Restart() {
  Locked([this] {
    std::memset(image_, 0, sizeof(image_));
    cueArmed_ = false;
    sinceReport_ = 0;
    Announce(true);
  });
}

void SimVlinkModule::SetUnlocked(UCHAR bits) {
  Locked([&] { ports_->QueueReport(port_, ADAT_UNLOCKED, static_cast<UCHAR>(bits & 3)); });
}

void SimVlinkModule::SendMidi(UCHAR byte) {
  Locked([&] { ports_->QueueReport(port_, ADAT_MIDI, byte); });
}

void SimVlinkModule::SetPosition(ULONG samples) {
  // Set directly here, because Locked would discard the change while unplugged.
  if (ports_ == nullptr) {
    position_ = samples;
    return;
  }
  Locked([&] {
    position_ = samples;
    if (image_[ADAT_MODE] & kPositionReports) ReportPosition();
  });
}

void SimVlinkModule::SetPairStatus(ULONG pair, USHORT status, UCHAR ratio) {
  if (pair >= 4) return;
  Locked([&] {
    // Three registers per pair: pair 2 uses 25, 26 and 27.
    ports_->QueueReport(port_, AES_PAIR_STATUS + 3 * pair, static_cast<UCHAR>(status >> 8));
    ports_->QueueReport(port_, AES_PAIR_STATUS + 3 * pair + 1, static_cast<UCHAR>(status));
    ports_->QueueReport(port_, AES_PAIR_STATUS + 3 * pair + 2, ratio);
  });
}

// An unknown name returns false and leaves the type untouched; "none" gives 0, which
// PlugVlinkModule takes as a request to empty the port.
bool ParseVlinkModule(const std::string& name, UCHAR* type) {
  if (name == "adat") {
    *type = SimVlinkModule::kAdat;
  } else if (name == "aes") {
    *type = SimVlinkModule::kAes;
  } else if (name == "none") {
    *type = 0;
  } else {
    return false;
  }
  return true;
}

bool PlugVlinkModule(SimExpansionPorts& ports, ULONG port, UCHAR type) {
  if (!ports.HasPorts() || port >= SimExpansionPorts::kPorts) return false;
  // Comes before the new module is plugged, so a failure to plug does not bring the former one
  // back.
  ports.Unplug(port);
  return type == 0 || ports.PlugOwned(port, std::make_unique<SimVlinkModule>(type));
}

// Gives null when the port's module is of another class.
SimVlinkModule* VlinkModuleOn(SimExpansionPorts& ports, ULONG port) {
  return dynamic_cast<SimVlinkModule*>(ports.Module(port));
}

}  // namespace vorn::sim
