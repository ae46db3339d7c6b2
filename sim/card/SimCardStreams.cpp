// The simulated card's streaming side: the frame edge of register 75, the buffer lists that the
// card fetches from host memory through the machine's physical map, and the DMA engine's status
// and position registers.
#include <platform/clock.h>

#include <algorithm>

#include "sim/SimCard.h"

namespace vorn::sim {

namespace {

constexpr ULONG kFrameEdgeBit = 1u << 22;
// The low 22 bits of a descriptor's second word hold its length in 32-bit words; bit 22 asks for
// an interrupt on completion.
constexpr ULONG kDescriptorLength = 0x3FFFFF;
constexpr ULONG kDescriptorInterrupt = 0x400000;
// Each slot owns 16 descriptors of 8 bytes in the host page, which is why the descriptor index
// wraps at 15.
constexpr ULONG kSlotBytes = 128;
// Once a slot has captured this many played words, playing goes on but further words are not
// recorded.
constexpr size_t kPlayedLimit = 1u << 20;

// Stream control register bits: start, list running, prefetch (PCIe layout / PCI layout).
struct StreamLayout {
  ULONG start;
  ULONG running;
  // This mask contains the running bit too (0x700 includes 0x100), so a test must compare against
  // the whole mask; a nonzero result alone would also match a list that merely runs.
  ULONG prefetch;
};
constexpr StreamLayout kPcieLayout{0x1, 0x100, 0x700};
constexpr StreamLayout kPciLayout{0x1000, 0x100000, 0x10300000};

// PCI layout status flags.
constexpr ULONG kStatusRanEmpty = 1u << 15;
constexpr ULONG kStatusOverrun = 1u << 16;

// The low byte of the firmware word is the revision and bits 8-13 are the sub-revision, which
// counts only when the revisions are equal. Against 12, 12 the word 0x0C0C passes, while 0x3F0B
// fails because revision 11 is too low whatever its sub-revision.
bool FirmwareFrom(USHORT firmware, ULONG revision, ULONG sub) {
  const ULONG r = firmware & 0xFF;
  const ULONG s = (firmware >> 8) & 0x3F;
  return r > revision || (r == revision && s >= sub);
}

}  // namespace

// Chooses between the two streaming models. With an engine RunBufferList returns at once; without
// one AdvanceEngine and AdvanceDevice do.
bool SimCard::HasDmaEngine() const {
  switch (family_) {
    case Family::PcieDigital: return FirmwareFrom(config_.firmware, 12, 12);
    case Family::Thunderbolt: return FirmwareFrom(config_.firmware, 4, 3);
    case Family::Thunderbolt3:
    case Family::PcieAnalog: return true;
    default: return false;
  }
}

// The second layout changes the status fields in EngineStatusValue and the buffer size codes in
// EngineBufferDwords. Thunderbolt3 falls to the default and has it at any revision.
bool SimCard::HasDmaEngine2() const {
  if (!HasDmaEngine()) return false;
  const ULONG rev = config_.firmware & 0xFF;
  switch (family_) {
    case Family::PcieDigital: return rev >= 14;
    case Family::Thunderbolt: return rev >= 6;
    case Family::PcieAnalog: return rev >= 2;
    default: return true;
  }
}

// Hooks the streaming registers up to the card's state. Cards with an engine get the per-device
// blocks and return early, so the buffer list handlers are installed only on cards without one.
void SimCard::InstallStreamBehaviour() {
  const size_t n = regs_.size();

  if (SIM_REG_FRAME_STATUS < n) {
    regs_[SIM_REG_FRAME_STATUS].read = [this] {
      ULONG value = windows_[0]->words[SIM_REG_FRAME_STATUS] & ~kFrameEdgeBit;
      // The bit is set during the first half of each period: with a period of 1000 ns, time 2300
      // reads as set and 2700 as clear. A period of 0 keeps it clear and also avoids a division by
      // zero.
      if (framePeriod_ != 0 && vorn::clock::Now() % framePeriod_ < framePeriod_ / 2) value |= kFrameEdgeBit;
      return value;
    };
  }

  if (IsPcieGeneration(family_)) {
    regs_[SIM_REG_DMA_STATUS].read = [this] { return EngineStatusValue(enginePosition_); };
  }

  if (HasDmaEngine()) {
    // Per-device engine blocks: 0 control, 1 position and status, 2-5 host addresses.
    for (ULONG slot = 0; slot < 32; ++slot) {
      const ULONG base = SIM_REG_DMA_BLOCK + 8 * slot;
      // Stops before a block that would reach past the end of the register table.
      if (base + 5 >= n) break;
      for (ULONG r : {0u, 2u, 3u, 4u, 5u}) regs_[base + r].kind = RegisterKind::WriteOnly;
      regs_[base + 1].read = [this, slot] { return EngineStatusValue(deviceEngines_[slot].position); };
    }
    return;
  }

  // Buffer lists: register 65 gives the card the descriptor page once.
  const bool pcie = IsPcieGeneration(family_);
  regs_[SIM_REG_DMA_CONTROL].write = [this, pcie](ULONG value) {
    windows_[0]->words[SIM_REG_DMA_CONTROL] = value;
    // Bit 0 is the enable and the rest encodes the page address. On the PCIe generation 0x200001
    // gives 0x200000 << 11, which is 4 GB, so the value must be widened before the shift. With bit
    // 0 clear hostPage_ becomes 0, which TakeDescriptor and RunBufferList treat as no page.
    hostPage_ = (value & 1) ? ULONGLONG(value & ~1u) << (pcie ? 11 : 10) : 0;
  };
  const ULONG slots = pcie ? 32 : 16;
  const ULONG statusBase = pcie ? SIM_REG_PCIE_STREAM_STATUS : SIM_REG_PCI_STREAM_STATUS;
  for (ULONG slot = 0; slot < slots; ++slot) {
    const ULONG control = SIM_REG_STREAM_CONTROL + slot;
    const ULONG status = statusBase + slot;
    if (status >= n) break;
    regs_[control].write = [this, slot](ULONG value) { StreamControlWrite(slot, value); };
    regs_[status].kind = RegisterKind::ReadOnly;
    if (pcie) {
      regs_[status].read = [this, slot, status] {
        // The current descriptor index is laid over bits 13-16 as the register is read; the stored
        // word stays as it was.
        return (windows_[0]->words[status] & ~(0xFu << 13)) | (lists_[slot].current << 13);
      };
    } else {
      regs_[control].read = [this, slot, control] {
        // The PCI layout shows the index in bits 22-25 of the control register instead, so a read
        // there can differ from the last value written.
        return (windows_[0]->words[control] & ~(0xFu << 22)) | (lists_[slot].current << 22);
      };
      regs_[status].read = [this, slot, status] {
        const ULONG flags = lists_[slot].status;
        lists_[slot].status = 0;  // event flags clear when read
        return windows_[0]->words[status] | flags;
      };
    }
  }
}

// Stores the new control word and acts on two things: a cleared running bit resets the list, and a
// newly completed prefetch pattern takes the first descriptor.
void SimCard::StreamControlWrite(ULONG slot, ULONG value) {
  const StreamLayout& l = IsPcieGeneration(family_) ? kPcieLayout : kPciLayout;
  ULONG& stored = windows_[0]->words[SIM_REG_STREAM_CONTROL + slot];
  // Kept before the store, because the prefetch test below needs the old value to see the change.
  const ULONG previous = stored;
  stored = value;
  ListState& st = lists_[slot];
  if ((value & l.running) == 0) {
    // List stopped: the next run begins again at descriptor 0.
    st.current = 0;
    // A length of 0 stands for no descriptor in work. The words already captured in played are
    // kept across the stop.
    st.length = 0;
    st.done = 0;
    st.prefetched = false;
    return;
  }
  // Rewriting the same control value does not prefetch again, and the prefetched flag holds off a
  // second one until the list is stopped.
  if ((value & l.prefetch) == l.prefetch && (previous & l.prefetch) != l.prefetch && !st.prefetched) {
    // Prefetch of a play list: descriptor 0 is taken at once.
    st.prefetched = true;
    TakeDescriptor(slot, prefetchWords_);
  }
}

// Moves up to 'words' of the descriptor in work, fetching it from host memory first when none is
// (an empty descriptor leaves the list without one). The length field in host memory follows
// what is left of it. Completion is left to the caller. Returns the words moved.
ULONG SimCard::TakeDescriptor(ULONG slot, ULONG words) {
  ListState& st = lists_[slot];
  if (hostPage_ == 0) return 0;
  // Slot 16 with index 3 lies 128 * 16 + 8 * 3 = 2072 bytes into the page.
  const ULONGLONG at = hostPage_ + kSlotBytes * slot + 8 * st.current;
  ULONG d[2];
  if (!hostMemory_->Read(at, d, sizeof d)) return 0;
  // The full length is taken only once, since the word in host memory then counts down. Later
  // calls for the same descriptor work from st.length and st.done.
  if (st.length == 0) {
    if ((d[1] & kDescriptorLength) == 0) return 0;
    st.length = d[1] & kDescriptorLength;
    st.done = 0;
  }
  const ULONG n = std::min(words, st.length - st.done);
  const ULONGLONG buffer = ULONGLONG(d[0]) + 4ull * st.done;
  // Play lists are the prefetched ones (and, on the PCIe generation, those of slots 16 on).
  const bool play = st.prefetched || (IsPcieGeneration(family_) && slot >= 16);
  for (ULONG i = 0; i < n; ++i) {
    ULONG w = 0;
    if (play) {
      hostMemory_->Read(buffer + 4ull * i, &w, 4);
      if (st.played.size() < kPlayedLimit) st.played.push_back(w);
    } else {
      // Record slots share one running counter, so the words are numbered in the order in which
      // they are moved, across slots.
      w = recordWord_++;
      hostMemory_->Write(buffer + 4ull * i, &w, 4);
    }
  }
  st.done += n;
  // Only the length field changes, so the interrupt flag survives for RunBufferList to read at
  // completion. A descriptor of 256 words with 64 done is written back as 192.
  d[1] = (d[1] & ~kDescriptorLength) | (st.length - st.done);
  hostMemory_->Write(at + 4, &d[1], 4);
  return n;
}

// Runs a started list for up to 'words' words, crossing as many descriptors as that takes, and
// returns how many were moved. Fewer come back when the list runs empty.
ULONG SimCard::RunBufferList(ULONG slot, ULONG words) {
  ULONG moved = 0;
  bool raise = false;
  {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    if (slot >= 32 || HasDmaEngine() || hostPage_ == 0 || gone_) return 0;
    const StreamLayout& l = IsPcieGeneration(family_) ? kPcieLayout : kPciLayout;
    const ULONG control = windows_[0]->words[SIM_REG_STREAM_CONTROL + slot];
    if ((control & l.running) == 0 || (control & l.start) == 0) return 0;
    ListState& st = lists_[slot];
    for (;;) {
      // Completion is tested before the word budget, so a descriptor that ends exactly on the last
      // word is finished in this call. With two 64-word descriptors and words = 64, the second
      // pass moves the index to 1 and then leaves.
      if (st.length != 0 && st.done == st.length) {
        // Descriptor done: its interrupt, then the next one in ring order.
        const ULONGLONG at = hostPage_ + kSlotBytes * slot + 8 * st.current;
        ULONG lengthWord = 0;
        hostMemory_->Read(at + 4, &lengthWord, 4);
        // The flag is read at completion and not when the descriptor is taken, so one the host
        // sets in the meantime still counts.
        if (lengthWord & kDescriptorInterrupt) {
          windows_[0]->words[SIM_REG_DEVICE_STATUS] |= 1u << slot;
          raise = true;
        }
        st.current = (st.current + 1) & 15;
        st.length = 0;
      }
      if (moved == words) break;
      moved += TakeDescriptor(slot, words - moved);
      // TakeDescriptor leaves the length at 0 when it finds an empty descriptor.
      if (st.length == 0) {
        // Ran empty: no descriptor to take.
        if (!IsPcieGeneration(family_) && !st.ranEmpty) {
          st.ranEmpty = true;
          st.status |= kStatusRanEmpty;
          windows_[0]->words[SIM_REG_DEVICE_STATUS] |= 1u << slot;
          raise = true;
        }
        break;
      }
      st.ranEmpty = false;
    }
  }
  // Delivered once, after this method has let go of mu_, however many descriptors asked for it.
  if (raise) DeliverInterrupt();
  return moved;
}

void SimCard::SignalOverrun(ULONG slot) {
  {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    if (slot >= 32 || gone_) return;
    if (IsPcieGeneration(family_)) {
      // The PCIe generation counts overruns in bits 22-31 and raises no interrupt here. The count
      // wraps after 1024 without touching the lower bits.
      windows_[0]->words[SIM_REG_PCIE_STREAM_STATUS + slot] += 1u << 22;
      return;
    }
    if (slot >= 16) return;
    lists_[slot].status |= kStatusOverrun;
    windows_[0]->words[SIM_REG_DEVICE_STATUS] |= 1u << slot;
  }
  DeliverInterrupt();
}

ULONGLONG SimCard::HostPagePhysical() const {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  return hostPage_;
}

void SimCard::SetPrefetchWords(ULONG words) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  prefetchWords_ = words;
}

ULONG SimCard::CurrentEntry(ULONG slot) const {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  return slot < 32 ? lists_[slot].current : 0;
}

std::vector<ULONG> SimCard::PlayedWords(ULONG slot) const {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  return slot < 32 ? lists_[slot].played : std::vector<ULONG>{};
}

void SimCard::SetFramePeriod(ULONGLONG nanoseconds) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  framePeriod_ = nanoseconds;
}

// ---- DMA engine ----

ULONG SimCard::EngineStatusValue(ULONG dwords) const {
  // The second layout reports the position in dwords in 20 bits, with ready at bit 21 and latency
  // from bit 22. The first reports units of 16 dwords in 16 bits, with ready at bit 17 and latency
  // from bit 18. Position 1600 thus reads as 1600 or as 100.
  const bool second = HasDmaEngine2();
  ULONG value = second ? (dwords & 0xFFFFF) : ((dwords / 16) & 0xFFFF);
  if (HasDmaEngine() && engineReady_) value |= second ? (1u << 21) : (1u << 17);
  value |= latency_ << (second ? 22 : 18);
  return value;
}

// Decodes the ring size from a control word. A 1024-dword buffer is code 4 in the second layout
// (64 << 4) and code 5 in the first (32 << 5). Unknown codes give 0, which the callers take as a
// reason not to run.
ULONG SimCard::EngineBufferDwords(ULONG control, bool deviceRegister) const {
  if (HasDmaEngine2()) {
    const ULONG k = (control >> 9) & 0x1F;
    if (k <= 13) return 64u << k;
    // Only the per-device registers know these sizes in steps from 1536; code 17 gives 3072.
    if (deviceRegister && k >= 16 && k <= 21) return 1536u << (k - 16);
    return 0;
  }
  const ULONG k = (control >> 8) & 0xF;
  return k <= 14 ? 32u << k : 0;
}

namespace {

// Moves a ring position on, reporting the half-way and end marks it passes.
void Advance(ULONG* position, ULONG size, ULONG dwords, bool* half, bool* end) {
  // The position must be below size on entry, which the callers ensure with a modulo. From 500 in
  // a ring of 1024, 600 dwords go 12 to the half mark, 512 to the end and 76 into the next lap, so
  // both flags are set and the position is 76. A start exactly on the half mark does not report it
  // again.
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

void SimCard::SetEngineReady(bool ready) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  engineReady_ = ready;
}

void SimCard::SetPcieLatency(ULONG latency) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  latency_ = latency;
}

// Stored as given, even beyond the buffer; AdvanceEngine brings it into range when it next runs.
void SimCard::SetEnginePosition(ULONG dwords) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  enginePosition_ = dwords;
}

ULONG SimCard::EnginePosition() const {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  return enginePosition_;
}

// Moves the engine's common position. The half mark latches bit 16 and the end mark bit 17, and a
// call that passes several marks still delivers one interrupt.
void SimCard::AdvanceEngine(ULONG dwords) {
  bool half = false, end = false;
  {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    const ULONG control = windows_[0]->words[SIM_REG_DMA_CONTROL];
    const ULONG size = EngineBufferDwords(control, false);
    if (gone_ || !HasDmaEngine() || (control & 1) == 0 || size == 0) return;
    // The position may have been set by hand, or the buffer size may have shrunk since the last
    // call.
    enginePosition_ %= size;
    Advance(&enginePosition_, size, dwords, &half, &end);
    if (half) miscLatched_ |= 1u << 16;
    if (end) miscLatched_ |= 1u << 17;
  }
  if (half || end) DeliverInterrupt();
}

void SimCard::SetDevicePosition(ULONG slot, ULONG dwords) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  if (slot < 32) deviceEngines_[slot].position = dwords;
}

ULONG SimCard::DevicePosition(ULONG slot) const {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  return slot < 32 ? deviceEngines_[slot].position : 0;
}

// Does for one slot what AdvanceEngine does for the common position, with the size and enable bits
// taken from the slot's own control register.
void SimCard::AdvanceDevice(ULONG slot, ULONG dwords) {
  bool half = false, end = false;
  {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    if (slot >= 32 || gone_ || !HasDmaEngine()) return;
    const ULONG control = windows_[0]->words[SIM_REG_DMA_BLOCK + 8 * slot];
    const ULONG size = EngineBufferDwords(control, true);
    // Enabled (bits 0 and 3) in per-device mode (bit 2).
    if ((control & 0xD) != 0xD || size == 0) return;
    ULONG& position = deviceEngines_[slot].position;
    position %= size;
    Advance(&position, size, dwords, &half, &end);
    // Half and end marks share the slot's one bit in the device status, unlike the two latched
    // bits of the common engine.
    if (half || end) windows_[0]->words[SIM_REG_DEVICE_STATUS] |= 1u << slot;
  }
  if (half || end) DeliverInterrupt();
}

}  // namespace vorn::sim
