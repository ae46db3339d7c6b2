#include "sim/SimBufferLists.h"

#include <algorithm>

#include "sim/CardBus.h"
#include "sim/SimInterrupts.h"

namespace vorn::sim {

namespace {

constexpr ULONG kDescriptorLength = 0x3FFFFF;
constexpr ULONG kDescriptorInterrupt = 0x400000;
constexpr ULONG kSlotBytes = 128;
constexpr size_t kPlayedLimit = 1u << 20;

// Stream control register bits: start, list running, prefetch (PCIe layout / PCI layout).
// sync: the second start bit, with which a start waits for the go bit of register 68.
struct StreamLayout {
  ULONG start;
  ULONG sync;
  ULONG running;
  ULONG prefetch;
  ULONG widthShift;
  ULONG stereo;
  // Option E: a stereo stream's two channels lie in two blocks 4096 bytes apart in each buffer
  // (left words from the buffer's start, right words from 4096 bytes on), as the ASIO device lays
  // out its halves.
  ULONG split;
};
constexpr StreamLayout kPcieLayout{0x1, 0x2, 0x100, 0x700, 2, 1u << 4, 1u << 7};
constexpr StreamLayout kPciLayout{0x1000, 0x2000, 0x100000, 0x10300000, 14, 1u << 16, 1u << 30};
constexpr ULONGLONG kSplitBytes = 4096;
constexpr ULONG kGo = 1u << 12;             // register 68: armed streams start
constexpr ULONG kBufferSizeMask = 0xFFF;    // PCI: register 68 bits 0-11 hold 4096 - samples
constexpr ULONG kPciLimitShift = 16;        // PCI: limit bit of device d is bit d + 16 of register 67

// PCI layout status flags.
constexpr ULONG kStatusRanEmpty = 1u << 15;
constexpr ULONG kStatusOverrun = 1u << 16;

}  // namespace

SimBufferLists::SimBufferLists(CardBus& card, SimInterrupts& interrupts) : card_(card), interrupts_(interrupts), pcie_(IsPcieGeneration(card.GetFamily())) {
  const ULONG slots = pcie_ ? 32 : 16;
  const ULONG statusBase = pcie_ ? SIM_REG_PCIE_STREAM_STATUS : SIM_REG_PCI_STREAM_STATUS;
  card_.Claim(SIM_REG_DMA_CONTROL, 1, "buffer lists");
  card_.Claim(SIM_REG_BUFFER_SIZE, 1, "buffer lists");
  card_.Claim(SIM_REG_STREAM_CONTROL, slots, "buffer lists");
  card_.Claim(statusBase, slots, "buffer lists");
  card_.SetRegisterKind(SIM_REG_BUFFER_SIZE, RegisterKind::WriteOnly);
  card_.SetWriteHandler(SIM_REG_BUFFER_SIZE, [this](ULONG value) {
    card_.Stored(SIM_REG_BUFFER_SIZE) = value;
    if (value & kGo) Go();
  });

  // Register 65 gives the card the descriptor page.
  card_.SetRegisterKind(SIM_REG_DMA_CONTROL, RegisterKind::WriteOnly);
  card_.SetWriteHandler(SIM_REG_DMA_CONTROL, [this](ULONG value) {
    card_.Stored(SIM_REG_DMA_CONTROL) = value;
    hostPage_ = (value & 1) ? ULONGLONG(value & ~1u) << (pcie_ ? 11 : 10) : 0;
  });
  for (ULONG slot = 0; slot < slots; ++slot) {
    const ULONG control = SIM_REG_STREAM_CONTROL + slot;
    const ULONG status = statusBase + slot;
    if (status >= card_.RegisterCount()) break;
    card_.SetWriteHandler(control, [this, slot](ULONG value) { ControlWrite(slot, value); });
    card_.SetRegisterKind(status, RegisterKind::ReadOnly);
    if (pcie_) {
      card_.SetReadHandler(status, [this, slot, status] {
        return (card_.Stored(status) & ~(0xFu << 13)) | (lists_[slot].current << 13);
      });
    } else {
      card_.SetReadHandler(control, [this, slot, control] {
        return (card_.Stored(control) & ~(0xFu << 22)) | (lists_[slot].current << 22);
      });
      card_.SetReadHandler(status, [this, slot, status] {
        const ULONG flags = lists_[slot].status;
        lists_[slot].status = 0;  // event flags clear when read
        return card_.Stored(status) | flags;
      });
    }
  }
}

void SimBufferLists::ControlWrite(ULONG slot, ULONG value) {
  const StreamLayout& l = pcie_ ? kPcieLayout : kPciLayout;
  ULONG& stored = card_.Stored(SIM_REG_STREAM_CONTROL + slot);
  const ULONG previous = stored;
  stored = value;
  ListState& st = lists_[slot];
  if ((value & l.start) == 0) st.waitingGo = false;
  if ((value & l.running) == 0) {
    // List stopped: the next run begins again at descriptor 0.
    st.current = 0;
    st.length = 0;
    st.done = 0;
    st.prefetched = false;
    st.sinceLimit = 0;
    return;
  }
  // A start with the second start bit waits for the go bit.
  if ((value & (l.start | l.sync)) == (l.start | l.sync) && (previous & l.start) == 0) st.waitingGo = true;
  if ((value & l.prefetch) == l.prefetch && (previous & l.prefetch) != l.prefetch && !st.prefetched) {
    // Prefetch of a play list: descriptor 0 is taken at once.
    st.prefetched = true;
    TakeDescriptor(slot, prefetchWords_);
  }
}

// Moves up to 'words' of the descriptor in work, fetching it from host memory first when none is
// (an empty descriptor leaves the list without one). The length field in host memory follows
// what is left of it. Completion is left to the caller. Returns the words moved.
ULONG SimBufferLists::TakeDescriptor(ULONG slot, ULONG words) {
  ListState& st = lists_[slot];
  if (hostPage_ == 0) return 0;
  PhysicalMemory& memory = card_.HostMemory();
  const ULONGLONG at = hostPage_ + kSlotBytes * slot + 8 * st.current;
  ULONG d[2];
  if (!memory.Read(at, d, sizeof d)) return 0;
  if (st.length == 0) {
    if ((d[1] & kDescriptorLength) == 0) return 0;
    st.length = d[1] & kDescriptorLength;
    st.done = 0;
  }
  const ULONG n = std::min(words, st.length - st.done);
  const StreamLayout& l = pcie_ ? kPcieLayout : kPciLayout;
  const ULONG control = card_.Stored(SIM_REG_STREAM_CONTROL + slot);
  const bool split = (control & l.split) != 0 && (control & l.stereo) != 0;
  auto address = [&](ULONG i) {
    const ULONG k = st.done + i;  // word of the buffer
    return split ? ULONGLONG(d[0]) + (k & 1) * kSplitBytes + 4ull * (k / 2) : ULONGLONG(d[0]) + 4ull * k;
  };
  // Play lists are the prefetched ones (and, on the PCIe generation, those of slots 16 on).
  const bool play = st.prefetched || (pcie_ && slot >= 16);
  for (ULONG i = 0; i < n; ++i) {
    ULONG w = 0;
    if (play) {
      memory.Read(address(i), &w, 4);
      Played(slot, w);
    } else {
      if (loopback_ && pcie_ && slot + 16 < kSlots) {
        // What the play list of the same index moved since, oldest first.
        std::deque<ULONG>& heard = recent_[slot + 16];
        w = 0;
        if (!heard.empty()) {
          w = heard.front();
          heard.pop_front();
        }
      } else {
        w = recordWord_++;
      }
      memory.Write(address(i), &w, 4);
    }
  }
  st.done += n;
  d[1] = (d[1] & ~kDescriptorLength) | (st.length - st.done);
  memory.Write(at + 4, &d[1], 4);
  return n;
}

// A word a play list moved: kept for the capture, and heard by a loopback record list.
void SimBufferLists::Played(ULONG slot, ULONG w) {
  ListState& st = lists_[slot];
  if (st.played.size() < kPlayedLimit) st.played.push_back(w);
  if (loopback_) {
    recent_[slot].push_back(w);
    if (recent_[slot].size() > kPlayedLimit) recent_[slot].pop_front();
  }
}

void SimBufferLists::HostPlay(bool on, bool loop, ULONG words) {
  constexpr ULONG kHostPlayBit = 0x100;
  std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
  ULONG slot = kSlots;
  for (ULONG s = pcie_ ? 16 : 0; on && s < (pcie_ ? kSlots : 16); ++s) {
    if (card_.Stored(SIM_REG_STREAM_CONTROL + s) & kHostPlayBit) {
      slot = s;
      break;
    }
  }
  if (slot == kSlots || hostPage_ == 0 || card_.IsGone()) {
    hostPlaying_ = false;
    return;
  }
  ListState& st = lists_[slot];
  if (!hostPlaying_) {
    hostPlaying_ = true;
    hostFinished_ = false;
    hostDone_ = 0;
    st.current = 0;
  }
  PhysicalMemory& memory = card_.HostMemory();
  bool wrapped = false;  // an empty list must not spin
  while (words > 0 && !hostFinished_) {
    ULONG d[2];
    if (!memory.Read(hostPage_ + kSlotBytes * slot + 8 * st.current, d, sizeof d)) return;
    const ULONG length = d[1] & kDescriptorLength;
    if (length == 0 || hostDone_ >= length) {
      if (st.current == 0 || !loop || wrapped) {
        hostFinished_ = !loop || st.current == 0;
        return;
      }
      st.current = 0;
      hostDone_ = 0;
      wrapped = true;
      continue;
    }
    const ULONG n = std::min(words, length - hostDone_);
    for (ULONG i = 0; i < n; ++i) {
      ULONG w = 0;
      memory.Read(ULONGLONG(d[0]) + 4ull * (hostDone_ + i), &w, 4);
      Played(slot, w);
    }
    words -= n;
    hostDone_ += n;
    wrapped = false;
    if (hostDone_ == length) {
      hostDone_ = 0;
      st.current = (st.current + 1) & 15;
      if (st.current == 0) {
        if (!loop) hostFinished_ = true;
        wrapped = true;
      }
    }
  }
}

ULONG SimBufferLists::Run(ULONG slot, ULONG words) {
  ULONG moved = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
    if (slot >= kSlots || hostPage_ == 0 || card_.IsGone()) return 0;
    const ULONG control = card_.Stored(SIM_REG_STREAM_CONTROL + slot);
    if (!Started(slot, control)) return 0;
    PhysicalMemory& memory = card_.HostMemory();
    ListState& st = lists_[slot];
    for (;;) {
      if (st.length != 0 && st.done == st.length) {
        // Descriptor done: its interrupt, then the next one in ring order.
        const ULONGLONG at = hostPage_ + kSlotBytes * slot + 8 * st.current;
        ULONG lengthWord = 0;
        memory.Read(at + 4, &lengthWord, 4);
        if (lengthWord & kDescriptorInterrupt) interrupts_.LatchLocked(0, 1u << slot);
        st.current = (st.current + 1) & 15;
        st.length = 0;
      }
      if (moved == words) break;
      moved += TakeDescriptor(slot, words - moved);
      if (st.length == 0) {
        // Ran empty: no descriptor to take.
        if (!pcie_ && !st.ranEmpty) {
          st.ranEmpty = true;
          st.status |= kStatusRanEmpty;
          interrupts_.LatchLocked(0, 1u << slot);
        }
        break;
      }
      st.ranEmpty = false;
    }
    // PCI cards: every common buffer size's worth of words moved raises the device's limit bit.
    const ULONG limit = 4096 - (card_.Stored(SIM_REG_BUFFER_SIZE) & kBufferSizeMask);
    if (!pcie_ && slot < 16 && limit > 0 && limit <= 4096) {
      st.sinceLimit += moved;
      if (st.sinceLimit >= limit) {
        st.sinceLimit %= limit;
        interrupts_.LatchLocked(0, 1u << (slot + kPciLimitShift));
      }
    }
  }
  interrupts_.DeliverAfterAccess();
  return moved;
}

bool SimBufferLists::Started(ULONG slot, ULONG control) const {
  const StreamLayout& l = pcie_ ? kPcieLayout : kPciLayout;
  return (control & l.running) != 0 && (control & l.start) != 0 && !lists_[slot].waitingGo;
}

ULONG SimBufferLists::FrameBytes(ULONG slot) const {
  std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
  if (slot >= kSlots || (!pcie_ && slot >= 16) || hostPage_ == 0) return 0;
  const ULONG control = card_.Stored(SIM_REG_STREAM_CONTROL + slot);
  if (!Started(slot, control)) return 0;
  const StreamLayout& l = pcie_ ? kPcieLayout : kPciLayout;
  ULONG channels = (control & l.stereo) ? 2 : 1;
  // A multichannel claim (register 68: channels - 1, bits 16-19 record, 20-23 play) holds every
  // other device of its direction, so the one list of that direction that runs carries all the
  // claimed channels in each frame.
  const bool play = pcie_ ? slot >= 16 : lists_[slot].prefetched;
  const ULONG claim = (card_.Stored(SIM_REG_BUFFER_SIZE) >> (play ? 20 : 16)) & 0xF;
  if (claim != 0) channels = claim + 1;
  return (((control >> l.widthShift) & 3) + 1) * channels;
}

void SimBufferLists::SignalOverrun(ULONG slot) {
  {
    std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
    if (slot >= kSlots || card_.IsGone()) return;
    if (pcie_) {
      card_.Stored(SIM_REG_PCIE_STREAM_STATUS + slot) += 1u << 22;
      return;
    }
    if (slot >= 16) return;
    lists_[slot].status |= kStatusOverrun;
    interrupts_.LatchLocked(0, 1u << slot);
  }
  interrupts_.DeliverAfterAccess();
}

ULONGLONG SimBufferLists::HostPagePhysical() const {
  std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
  return hostPage_;
}

void SimBufferLists::SetPrefetchWords(ULONG words) {
  std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
  prefetchWords_ = words;
}

ULONG SimBufferLists::CurrentEntry(ULONG slot) const {
  std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
  return slot < kSlots ? lists_[slot].current : 0;
}

std::vector<ULONG> SimBufferLists::PlayedWords(ULONG slot) const {
  std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
  return slot < kSlots ? lists_[slot].played : std::vector<ULONG>{};
}

void SimBufferLists::Go() {
  std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
  for (ListState& st : lists_) st.waitingGo = false;
}

void SimBufferLists::SetLoopback(bool on) {
  std::lock_guard<std::recursive_mutex> lock(card_.Mutex());
  loopback_ = on;
  for (auto& r : recent_) r.clear();
}

}  // namespace vorn::sim
