/*
 * Simulates the card's LTC reader and generator with a clock alarm that fires four times a frame.
 * Every fourth Tick passes one frame through a pair of four-register buffers used in turn, and
 * latches the interrupt of the buffer it has just used. Control writes, SetReader and SetLoopback
 * start the alarm through EnsureRunning, and it stops renewing itself once NeedsFrames is false.
 * The card's mutex guards registers and signal state, while mu_ guards the alarm's state. A
 * control write may take mu_ with the card locked, so the card must not be locked while holding
 * mu_.
 */
#include "sim/SimTimecode.h"

#include <platform/clock.h>

#include "sim/CardBus.h"
#include "sim/SimInterrupts.h"

namespace vorn::sim {

namespace {

constexpr ULONG kReaderBuffer = 192;
constexpr ULONG kGeneratorBuffer = 200;
constexpr ULONG kLtcControl = 224;
constexpr ULONG kReaderStatus = 226;
constexpr ULONG kReaderPeriod = 227;
constexpr ULONG kGeneratorRunning = 3u << 2;
constexpr ULONG kQuarterFrames = 1u << 9;
constexpr ULONG kMiscReader0 = 1u << 0;
constexpr ULONG kMiscGenerator0 = 1u << 2;
constexpr ULONG kMiscQuarterFrame = 1u << 4;
constexpr ULONG kDropFrameBit = 1u << 10;
constexpr size_t kFrameLimit = 1u << 16;

ULONG Fps(ULONG code) { return code == 0 ? 24 : code == 1 ? 25 : 30; }
ULONG LastFrame(ULONG code) { return Fps(code) - 1; }
// Tens go in the second byte and units in the first: 29 becomes 0x209.
ULONG Bcd(ULONG v) { return (v / 10) << 8 | (v % 10); }
// The mask keeps flag bits out of the tens. Frame 29 with the drop-frame bit is 0x609, and a mask
// of 3 still gives 29.
ULONG Unbcd(ULONG w, ULONG tensMask) { return (w & 0xF) + ((w >> 8) & tensMask) * 10; }

// A position packs hours, minutes, seconds and frames, one byte each, with frames lowest.
ULONG Advance(ULONG position, ULONG code, bool dropFrame) {
  ULONG f = position & 0xFF, s = position >> 8 & 0xFF, m = position >> 16 & 0xFF, h = position >> 24 & 0xFF;
  if (++f > LastFrame(code)) {
    // Drop-frame counting skips frames 0 and 1 of each minute not divisible by ten. The test looks
    // at the minute that is ending: 00:00:59:29 goes to 00:01:00:02, but 00:09:59:29 goes to
    // 00:10:00:00.
    f = (code >= 2 && dropFrame && s == 59 && m % 10 != 9) ? 2 : 0;
    if (++s >= 60) {
      s = 0;
      if (++m >= 60) {
        m = 0;
        if (++h >= 24) h = 0;
      }
    }
  }
  return f | s << 8 | m << 16 | h << 24;
}

}  // namespace

SimTimecode::SimTimecode(CardBus& card, SimInterrupts& interrupts) : card_(card), interrupts_(interrupts) {
  // Covers both pairs: the reader's at 192 and 196, the generator's at 200 and 204.
  card_.Claim(kReaderBuffer, 16, "LTC frame buffers");
  card_.Claim(kLtcControl, 4, "LTC control, reader status and period");
  card_.SetWriteHandler(kLtcControl, [this](ULONG value) {
    card_.Stored(kLtcControl) = value;
    EnsureRunning();
  });
  card_.SetRegisterKind(kReaderStatus, RegisterKind::ReadOnly);
  card_.SetReadHandler(kReaderStatus, [this] { return ReadStatus(); });
  card_.SetRegisterKind(kReaderPeriod, RegisterKind::ReadOnly);
  card_.SetReadHandler(kReaderPeriod, [this] { return ReadPeriod(); });
}

SimTimecode::~SimTimecode() {
  std::unique_lock<std::mutex> guard(mu_);
  alive_ = false;
  if (scheduled_) vorn::clock::Cancel(alarm_);
  // A callback counted in running_ still uses this object, so wait for it. The wait releases mu_,
  // which the callback needs to finish.
  idle_.wait(guard, [this] { return running_ == 0; });
}

ULONG SimTimecode::ReadStatus() {
  // In loopback the reader counts as locked exactly while the generator runs.
  if (loopback_) return (card_.Stored(kLtcControl) & kGeneratorRunning) == kGeneratorRunning ? 1u : 0u;
  if (!readerOn_ || !reader_.locked) return 0;
  return 1u | (reader_.reverse ? 2u : 0u);
}

ULONG SimTimecode::ReadPeriod() {
  if ((ReadStatus() & 1) == 0) return 0;
  const ULONG code = loopback_ ? (card_.Stored(kLtcControl) >> 7 & 3) : reader_.rateCode;
  // At 25 frames a second this is 50000000 / 2000 - 1 = 24999.
  return 50000000 / (80 * Fps(code)) - 1;
}

void SimTimecode::SetReader(const SimLtcSignal& signal) {
  {
    std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
    reader_ = signal;
    readerOn_ = true;
  }
  EnsureRunning();
}

// The alarm needs no cancelling: if nothing else needs frames, it does not renew itself.
void SimTimecode::StopReader() {
  std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
  readerOn_ = false;
}

void SimTimecode::SetLoopback(bool on) {
  {
    std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
    loopback_ = on;
  }
  EnsureRunning();
}

std::vector<ULONG> SimTimecode::GeneratedFrames() const {
  std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
  return generated_;
}

void SimTimecode::EnsureRunning() {
  // Read before mu_ is taken, since it locks the card.
  const ULONG code = RunningRateCode();
  std::lock_guard<std::mutex> guard(mu_);
  // Starts an alarm even if nothing needs frames; the callback finds that out and lets it lapse.
  if (alive_ && !scheduled_) Schedule(code);
}

// The frame rate code of what runs: the reader's signal, else the generator's setting.
ULONG SimTimecode::RunningRateCode() const {
  std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
  return readerOn_ && !loopback_ ? reader_.rateCode : (card_.Stored(kLtcControl) >> 7 & 3);
}

bool SimTimecode::NeedsFrames() const {
  std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
  return readerOn_ || loopback_ || (card_.Stored(kLtcControl) & (kGeneratorRunning | kQuarterFrames)) != 0;
}

// One alarm a quarter frame, at the rate of what is running. Called with mu_ held.
void SimTimecode::Schedule(ULONG rateCode) {
  scheduled_ = true;
  // At 25 frames a second the alarm comes every 10 ms.
  alarm_ = vorn::clock::Schedule(vorn::clock::Now() + 1000000000ull / (4 * Fps(rateCode)), [this] {
    {
      std::lock_guard<std::mutex> guard(mu_);
      if (!alive_) return;
      ++running_;
    }
    Tick();
    // A write that starts the port from here on finds no alarm and starts one itself.
    {
      std::lock_guard<std::mutex> guard(mu_);
      scheduled_ = false;
    }
    // Asked only after scheduled_ is cleared. A start made before that found an alarm pending and
    // set none, so it has to be seen here.
    const bool more = NeedsFrames();
    const ULONG code = RunningRateCode();
    std::lock_guard<std::mutex> guard(mu_);
    --running_;
    // A start made in the meantime may already have set an alarm; a second one would double the
    // rate.
    if (alive_ && more && !scheduled_) Schedule(code);
    idle_.notify_all();
  });
}

void SimTimecode::FillReader(ULONG position, bool dropFrame) {
  const ULONG at = kReaderBuffer + 4 * readerBuffer_;
  card_.Stored(at) = Bcd(position & 0xFF) | (dropFrame ? kDropFrameBit : 0);
  card_.Stored(at + 1) = Bcd(position >> 8 & 0xFF);
  card_.Stored(at + 2) = Bcd(position >> 16 & 0xFF);
  card_.Stored(at + 3) = Bcd(position >> 24 & 0xFF);
  // Latched after the four words are stored, and before the flip so that the bit names the buffer
  // just filled: bit 1 for registers 196 to 199.
  interrupts_.LatchLocked(kMiscReader0 << readerBuffer_, 0);
  readerBuffer_ ^= 1;
}

void SimTimecode::Tick() {
  {
    std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
    const ULONG control = card_.Stored(kLtcControl);
    if (control & kQuarterFrames) interrupts_.LatchLocked(kMiscQuarterFrame, 0);
    if (quarter_++ % 4 == 0) {
      if ((control & kGeneratorRunning) == kGeneratorRunning) {
        const ULONG at = kGeneratorBuffer + 4 * generatorBuffer_;
        const ULONG w0 = card_.Stored(at);
        const ULONG position = Unbcd(w0, 3) | Unbcd(card_.Stored(at + 1), 7) << 8 | Unbcd(card_.Stored(at + 2), 7) << 16 |
                               Unbcd(card_.Stored(at + 3), 3) << 24;
        if (generated_.size() < kFrameLimit) generated_.push_back(position);
        // Tells the driver that this buffer has been read and can be refilled while the other is
        // in use.
        interrupts_.LatchLocked(kMiscGenerator0 << generatorBuffer_, 0);
        generatorBuffer_ ^= 1;
        if (loopback_) FillReader(position, (w0 & kDropFrameBit) != 0);
      } else if (readerOn_ && reader_.locked && !loopback_) {
        FillReader(reader_.position, reader_.dropFrame);
        reader_.position = Advance(reader_.position, reader_.rateCode, reader_.dropFrame);
      }
    }
  }
  interrupts_.DeliverAfterAccess();
}

}  // namespace vorn::sim
