#include "sim/SimDmaEngine.h"

#include <algorithm>

#include "sim/CardBus.h"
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
  card_.SetRegisterKind(SIM_REG_DMA_CONTROL, RegisterKind::WriteOnly);
  card_.SetRegisterKind(SIM_REG_BUFFER_SIZE, RegisterKind::WriteOnly);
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
    AdvanceRing(&position_, size, dwords, &half, &end);
    interrupts_.LatchLocked((half ? 1u << 16 : 0u) | (end ? 1u << 17 : 0u), 0);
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

void SimDmaEngine::AdvanceDevice(ULONG slot, ULONG dwords) {
  {
    std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
    if (slot >= kSlots || card_.IsGone() || !present_) return;
    const ULONG control = card_.Stored(SIM_REG_DMA_BLOCK + 8 * slot);
    const ULONG size = BufferDwords(control, true);
    // Enabled (bits 0 and 3) in per-device mode (bit 2).
    if ((control & 0xD) != 0xD || size == 0) return;
    bool half = false, end = false;
    ULONG& position = devicePositions_[slot];
    position %= size;
    AdvanceRing(&position, size, dwords, &half, &end);
    if (half || end) interrupts_.LatchLocked(0, 1u << slot);
  }
  interrupts_.DeliverAfterAccess();
}

}  // namespace vorn::sim
