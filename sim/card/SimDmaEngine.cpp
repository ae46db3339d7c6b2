#include "sim/SimDmaEngine.h"

#include <algorithm>

#include "sim/CardBus.h"
#include "sim/PhysicalMemory.h"
#include "sim/SimInterrupts.h"

namespace vorn::sim {

namespace {

bool EngineOf(const CardConfig& c, Family f) {
  switch (f) {
    case Family::PcieDigital: return FirmwareFrom(c.firmware, 12, 12);
    case Family::Thunderbolt: return FirmwareFrom(c.firmware, 4, 3);
    case Family::Thunderbolt3:
    case Family::PcieAnalog: return true;
    default: return false;
  }
}

bool SecondLayoutOf(const CardConfig& c, Family f) {
  if (!EngineOf(c, f)) return false;
  const ULONG rev = c.firmware & 0xFF;
  switch (f) {
    case Family::PcieDigital: return rev >= 14;
    case Family::Thunderbolt: return rev >= 6;
    case Family::PcieAnalog: return rev >= 2;
    default: return true;
  }
}

constexpr ULONG kStart = 0x1;          // stream control bit 0: start
constexpr ULONG kSyncStart = 0x3;      // bits 0 and 1: start at the go bit
constexpr ULONG kGo = 1u << 12;        // register 68: armed streams start
constexpr ULONG kOverrunShift = 22;    // stream status bits 22-31 count overruns
constexpr ULONG kOverrunMask = 0x3FFu << kOverrunShift;
constexpr size_t kPlayedLimit = 1u << 20;
constexpr size_t kRecentLimit = 1u << 16;

// Moves a ring position on, reporting the half-way and end marks it passes.
void AdvanceRing(ULONG* position, ULONG size, ULONG dwords, bool* half, bool* end) {
  const ULONG mid = size / 2;
  while (dwords > 0) {
    const ULONG mark = *position < mid ? mid : size;
    const ULONG step = std::min(dwords, mark - *position);
    *position += step;
    dwords -= step;
    if (*position == mid) *half = true;
    if (*position == size) {
      *end = true;
      *position = 0;
    }
  }
}

}  // namespace

SimDmaEngine::SimDmaEngine(CardBus& card, SimInterrupts& interrupts)
    : card_(card), interrupts_(interrupts),
      present_(EngineOf(card.Config(), card.GetFamily())),
      second_(SecondLayoutOf(card.Config(), card.GetFamily())) {
  card_.Claim(SIM_REG_DMA_STATUS, 1, "DMA engine");
  card_.SetRegisterKind(SIM_REG_DMA_STATUS, RegisterKind::ReadOnly);
  if (IsPcieGeneration(card_.GetFamily())) {
    card_.SetReadHandler(SIM_REG_DMA_STATUS, [this] { return StatusValue(position_); });
  }
  if (!present_) return;
  card_.Claim(SIM_REG_DMA_CONTROL, 1, "DMA engine");
  card_.Claim(SIM_REG_BUFFER_SIZE, 1, "DMA engine");
  card_.Claim(SIM_REG_DMA_BLOCK, 8 * kSlots, "DMA engine");
  card_.Claim(SIM_REG_STREAM_CONTROL, kSlots, "DMA engine");
  card_.Claim(SIM_REG_PCIE_STREAM_STATUS, kSlots, "DMA engine");
  card_.SetRegisterKind(SIM_REG_DMA_CONTROL, RegisterKind::WriteOnly);
  card_.SetRegisterKind(SIM_REG_BUFFER_SIZE, RegisterKind::WriteOnly);
  // Register 68 bit 12: the streams that wait for the sync start go.
  card_.SetWriteHandler(SIM_REG_BUFFER_SIZE, [this](ULONG value) {
    card_.Stored(SIM_REG_BUFFER_SIZE) = value;
    if (value & kGo) Go();
  });
  for (ULONG slot = 0; slot < kSlots; ++slot) {
    card_.SetWriteHandler(SIM_REG_STREAM_CONTROL + slot, [this, slot](ULONG value) { StreamControlWrite(slot, value); });
    card_.SetRegisterKind(SIM_REG_PCIE_STREAM_STATUS + slot, RegisterKind::ReadOnly);
  }
  // Per-device engine blocks: 0 control, 1 position and status, 2-5 host addresses.
  for (ULONG slot = 0; slot < kSlots; ++slot) {
    const ULONG base = SIM_REG_DMA_BLOCK + 8 * slot;
    if (base + 5 >= card_.RegisterCount()) break;
    for (ULONG r : {0u, 2u, 3u, 4u, 5u}) card_.SetRegisterKind(base + r, RegisterKind::WriteOnly);
    card_.SetReadHandler(base + 1, [this, slot] { return StatusValue(devicePositions_[slot]); });
  }
}

ULONG SimDmaEngine::StatusValue(ULONG dwords) const {
  ULONG value = second_ ? (dwords & 0xFFFFF) : ((dwords / 16) & 0xFFFF);
  if (present_ && ready_) value |= second_ ? (1u << 21) : (1u << 17);
  value |= latency_ << (second_ ? 22 : 18);
  return value;
}

ULONG SimDmaEngine::BufferDwords(ULONG control, bool deviceRegister) const {
  if (second_) {
    const ULONG k = (control >> 9) & 0x1F;
    if (k <= 13) return 64u << k;
    if (deviceRegister && k >= 16 && k <= 21) return 1536u << (k - 16);
    return 0;
  }
  const ULONG k = (control >> 8) & 0xF;
  return k <= 14 ? 32u << k : 0;
}

void SimDmaEngine::SetReady(bool ready) {
  std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
  ready_ = ready;
}

void SimDmaEngine::SetPcieLatency(ULONG latency) {
  std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
  latency_ = latency;
}

void SimDmaEngine::SetPosition(ULONG dwords) {
  std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
  position_ = dwords;
}

ULONG SimDmaEngine::Position() const {
  std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
  return position_;
}

void SimDmaEngine::Advance(ULONG dwords) {
  {
    std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
    const ULONG control = card_.Stored(SIM_REG_DMA_CONTROL);
    const ULONG size = BufferDwords(control, false);
    if (card_.IsGone() || !present_ || (control & 1) == 0 || size == 0) return;
    bool half = false, end = false;
    position_ %= size;
    // Streams in a global mode move with the engine, play streams first (a loopback record
    // stream hears this round's words).
    for (ULONG n = 0; n < kSlots; ++n) {
      const ULONG slot = (n + 16) % kSlots;
      const ULONG block = card_.Stored(SIM_REG_DMA_BLOCK + 8 * slot);
      if (started_[slot] && (block & 0x6) == 0x2) MoveGlobal(slot, position_, dwords, size);
    }
    AdvanceRing(&position_, size, dwords, &half, &end);
    // Misc bit 17 as the engine passes the middle of the ring, bit 16 as it wraps to the start.
    interrupts_.LatchLocked((half ? 1u << 17 : 0u) | (end ? 1u << 16 : 0u), 0);
  }
  interrupts_.DeliverAfterAccess();
}

void SimDmaEngine::SetDevicePosition(ULONG slot, ULONG dwords) {
  std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
  if (slot < kSlots) devicePositions_[slot] = dwords;
}

ULONG SimDmaEngine::DevicePosition(ULONG slot) const {
  std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
  return slot < kSlots ? devicePositions_[slot] : 0;
}

void SimDmaEngine::StreamControlWrite(ULONG slot, ULONG value) {
  card_.Stored(SIM_REG_STREAM_CONTROL + slot) = value;
  if ((value & kStart) == 0) {
    started_[slot] = waitingGo_[slot] = false;
  } else if ((value & kSyncStart) == kSyncStart) {
    if (!started_[slot]) waitingGo_[slot] = true;
  } else {
    started_[slot] = true;
    waitingGo_[slot] = false;
  }
}

bool SimDmaEngine::StreamStarted(ULONG slot) const {
  std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
  return slot < kSlots && started_[slot];
}

ULONG SimDmaEngine::FrameBytes(ULONG slot) const {
  std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
  if (slot >= kSlots || !started_[slot]) return 0;
  const ULONG control = card_.Stored(SIM_REG_STREAM_CONTROL + slot);
  const ULONG sampleBytes = ((control >> 2) & 3) + 1;
  ULONG channels = (control & (1u << 5)) ? 2 : 1;
  // A multichannel claim (register 68: channels - 1, bits 16-19 record, 20-23 play) makes the
  // first device of its direction carry all the claimed channels in its one ring.
  const ULONG claims = card_.Stored(SIM_REG_BUFFER_SIZE);
  const ULONG claim = slot == 0 ? (claims >> 16) & 0xF : slot == 16 ? (claims >> 20) & 0xF : 0;
  if (claim != 0) channels = claim + 1;
  return sampleBytes * channels;
}

// Moves 'dwords' of the host ring from ring position 'from': play streams (slots 16 on) are read
// into their capture, record streams get the card's running word count, or with loopback what the
// play stream of the same index played last.
bool SimDmaEngine::MoveWord(ULONG slot, ULONGLONG at) {
  PhysicalMemory& memory = card_.HostMemory();
  ULONG w = 0;
  if (slot >= 16) {
    if (!memory.Read(at, &w, 4)) return false;
    if (played_[slot].size() < kPlayedLimit) played_[slot].push_back(w);
    recent_[slot].push_back(w);
    if (recent_[slot].size() > kRecentLimit) recent_[slot].pop_front();
    return true;
  }
  if (loopback_ && slot + 16 < kSlots) {
    // The words the play stream moved since the record stream last took any, oldest first.
    std::deque<ULONG>& heard = recent_[slot + 16];
    if (!heard.empty()) {
      w = heard.front();
      heard.pop_front();
    }
  } else {
    w = recordWord_++;
  }
  return memory.Write(at, &w, 4);
}

void SimDmaEngine::MoveRing(ULONG slot, ULONG from, ULONG dwords, ULONG size) {
  const ULONG block = SIM_REG_DMA_BLOCK + 8 * slot;
  const ULONGLONG ring = ULONGLONG(card_.Stored(block + 2)) | ULONGLONG(card_.Stored(block + 3)) << 32;
  if (ring == 0) return;
  for (ULONG i = 0; i < dwords; ++i) {
    if (!MoveWord(slot, ring + 4ull * ((from + i) % size))) return;
  }
}

void SimDmaEngine::MoveGlobal(ULONG slot, ULONG from, ULONG frames, ULONG size) {
  const ULONG block = SIM_REG_DMA_BLOCK + 8 * slot;
  const ULONGLONG rings[2] = {ULONGLONG(card_.Stored(block + 2)) | ULONGLONG(card_.Stored(block + 3)) << 32,
                              ULONGLONG(card_.Stored(block + 4)) | ULONGLONG(card_.Stored(block + 5)) << 32};
  if (rings[0] == 0) return;
  for (ULONG i = 0; i < frames; ++i) {
    for (ULONGLONG ring : rings) {
      if (ring != 0 && !MoveWord(slot, ring + 4ull * ((from + i) % size))) return;
    }
  }
}

void SimDmaEngine::AdvanceDevice(ULONG slot, ULONG dwords) {
  {
    std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
    if (slot >= kSlots || card_.IsGone() || !present_ || !started_[slot]) return;
    const ULONG control = card_.Stored(SIM_REG_DMA_BLOCK + 8 * slot);
    const ULONG size = BufferDwords(control, true);
    // Enabled (bits 0 and 3) in per-device mode (bit 2).
    if ((control & 0xD) != 0xD || size == 0) return;
    ULONG& position = devicePositions_[slot];
    position %= size;
    // Mark by mark: the end of each half latches the device bit; one the driver has not taken
    // since the last mark means that half was lost.
    const ULONG bit = 1u << slot;
    for (ULONG left = dwords; left > 0;) {
      const ULONG mark = position < size / 2 ? size / 2 : size;
      const ULONG step = std::min(left, mark - position);
      MoveRing(slot, position, step, size);
      position += step;
      left -= step;
      if (position != mark) break;
      if (position == size) position = 0;
      if (card_.Stored(SIM_REG_DEVICE_STATUS) & bit) CountOverrun(slot);
      interrupts_.LatchLocked(0, bit);
    }
  }
  interrupts_.DeliverAfterAccess();
}

void SimDmaEngine::CountOverrun(ULONG slot) {
  ULONG& status = card_.Stored(SIM_REG_PCIE_STREAM_STATUS + slot);
  if ((status & kOverrunMask) != kOverrunMask) status += 1u << kOverrunShift;
}

void SimDmaEngine::SignalOverrun(ULONG slot) {
  std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
  if (slot < kSlots && present_ && !card_.IsGone()) CountOverrun(slot);
}

std::vector<ULONG> SimDmaEngine::PlayedWords(ULONG slot) const {
  std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
  return slot < kSlots ? played_[slot] : std::vector<ULONG>{};
}

void SimDmaEngine::SetLoopback(bool on) {
  std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
  loopback_ = on;
}

void SimDmaEngine::HostPlay(bool on, bool loop, ULONG words) {
  constexpr ULONG kSlot = 16;  // play device 0
  std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
  if (!on || !present_ || card_.IsGone()) {
    hostPlaying_ = false;
    return;
  }
  const ULONG control = card_.Stored(SIM_REG_DMA_BLOCK + 8 * kSlot);
  const ULONG size = BufferDwords(control, true);
  // Enabled (bit 0) in per-device mode (bit 2); interrupts play no part.
  if ((control & 0x5) != 0x5 || size == 0) return;
  if (!hostPlaying_) {
    hostPlaying_ = true;
    hostPlayed_ = 0;
    devicePositions_[kSlot] = 0;
  }
  if (!loop) words = static_cast<ULONG>(std::min<ULONGLONG>(words, hostPlayed_ < size ? size - hostPlayed_ : 0));
  ULONG& position = devicePositions_[kSlot];
  position %= size;
  MoveRing(kSlot, position, words, size);
  position = static_cast<ULONG>((ULONGLONG(position) + words) % size);
  hostPlayed_ += words;
}

void SimDmaEngine::Go() {
  std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
  for (ULONG slot = 0; slot < kSlots; ++slot) {
    if (waitingGo_[slot]) started_[slot] = true;
    waitingGo_[slot] = false;
  }
}

}  // namespace vorn::sim
