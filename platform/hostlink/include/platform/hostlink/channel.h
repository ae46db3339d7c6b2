// The shared-memory request channel of one open device handle.
//
// The host creates the channel in an anonymous shared-memory file and hands its descriptor to the
// program over the handle's socket; both map it. The channel holds a header and a fixed number of
// slots; a slot carries one request at a time: its code and lengths, one buffer that holds the
// input and then the output (as a buffered request's system buffer does), and the result.
//
// A slot's state word moves Free -> Posted (the program) -> Done (the host) -> Free (the
// program). The program posts a request and waits on the slot's state word; the host watches the
// slots' state words. The host takes a posted slot without writing to it, so that the line the
// program polls stays put until the answer: it notes the slot's post number instead, which the
// program counts up with every post. Each side spins a short while before it sleeps with a futex (the
// program on its slot's word, the host on the header's doorbell), so that a request followed
// closely by the next costs no system call on either side, and a side that sleeps is woken only
// when the other saw it sleeping: the program rings the doorbell only when the host said it sleeps.
// A slot's header and the first bytes of its buffer share one cache line, so a small request (a
// control's get or set) moves between the two processes as one line each way.
// When either side goes away the channel is marked closed: every word is changed and woken, so no
// sleeper is left behind.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vorn::hostlink {

constexpr uint32_t kChannelMagic = 0x4B4E4C56;  // "VLNK"
constexpr uint32_t kChannelVersion = 3;
constexpr uint32_t kDefaultSlotCount = 16;
// Large enough for the largest request of the mixer device (its description, under 900 KB).
// Pages of the shared file are only allocated once written, so unused capacity costs nothing.
constexpr uint32_t kDefaultSlotCapacity = 1u << 20;

// Slot states, in the low byte of the state word.
enum SlotState : uint32_t { kSlotFree = 0, kSlotPosted = 1, kSlotDone = 3 };
constexpr uint32_t kSlotStateMask = 0xFF;
constexpr uint32_t kSlotWaiter = 0x100;  // the program sleeps on the word: wake it at Done
constexpr uint32_t kSlotDead = 0x200;    // the channel closed while the request was out

// A METHOD_NEITHER request (a kernel-streaming property) reads its output buffer too: a set
// carries its value there. Its slot holds the input, then from this offset the output buffer's
// bytes as the program left them; the answer's output starts at the slot's first byte as always.
constexpr uint32_t NeitherOutputOffset(uint32_t inLength) { return (inLength + 7u) & ~7u; }
constexpr bool IsNeitherRequest(uint32_t code) { return (code & 3u) == 3u; }

// Slots start on a cache line; the buffer follows the header directly.
struct SlotHeader {
  std::atomic<uint32_t> state;
  uint32_t code;
  uint32_t inLength;
  uint32_t outLength;
  int32_t status;
  uint32_t sequence;  // the program's count of posts of this slot
  uint64_t information;
};
static_assert(sizeof(SlotHeader) == 32, "SlotHeader size");
static_assert(offsetof(SlotHeader, information) == 24, "SlotHeader information offset");
static_assert(offsetof(SlotHeader, sequence) == 20, "SlotHeader sequence offset");
static_assert((kSlotPosted | kSlotDone) == kSlotDone, "completing a posted slot sets bits only");
static_assert(std::atomic<uint32_t>::is_always_lock_free, "futex words must be plain words");

struct ChannelHeader {
  uint32_t magic;
  uint32_t version;
  uint32_t slotCount;
  uint32_t slotCapacity;
  alignas(64) std::atomic<uint32_t> doorbell;  // rung for a post while the host sleeps, and at close
  std::atomic<uint32_t> hostSleeping;          // the host sleeps on the doorbell
  std::atomic<uint32_t> closed;                // either side has gone
};
static_assert(sizeof(ChannelHeader) == 128, "ChannelHeader size");

// How long a side spins on a word before it sleeps.
struct SpinPolicy {
  std::chrono::nanoseconds spin{std::chrono::microseconds(50)};
};

class Channel {
 public:
  // A new channel in an anonymous shared-memory file (host side), sealed at its size (it can
  // neither shrink nor grow). Null when the file cannot be made or mapped (errno tells why).
  static std::unique_ptr<Channel> Create(uint32_t slotCount = kDefaultSlotCount,
                                         uint32_t slotCapacity = kDefaultSlotCapacity);
  // Maps a channel whose file descriptor came from the host; takes the descriptor. Null when the
  // file is not a channel of this version or does not map.
  static std::unique_ptr<Channel> Attach(int fd);

  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  int fd() const { return fd_; }
  // The file still has the size this side mapped and is sealed against a change of it.
  bool Intact() const;
  // The geometry is kept in this process once checked, never re-read from the shared header.
  uint32_t slotCount() const { return slotCount_; }
  uint32_t slotCapacity() const { return slotCapacity_; }
  SlotHeader& slot(uint32_t index) const { return *reinterpret_cast<SlotHeader*>(slots_ + index * stride_); }
  uint8_t* data(uint32_t index) const { return slots_ + index * stride_ + sizeof(SlotHeader); }

  // ---- Program side ----
  // Hands a filled slot to the host. The slot must be Free (the program hands out its slots).
  // True when the host was asleep and had to be woken: its answer is then a wake-up away, not a
  // spin away.
  bool Post(uint32_t index, const SpinPolicy& = {});
  // Waits until the host has finished the slot; true then. False when the channel closed first
  // (the result is lost). The slot stays the program's either way: Release returns it.
  bool WaitDone(uint32_t index, const SpinPolicy& policy = {});
  void Release(uint32_t index);

  // ---- Host side ----
  // Takes the next posted slot not taken yet, or returns -1 when there is none. One thread takes.
  int TakePosted();
  // Waits until a slot is posted that was not taken yet, or the channel closed (the taking thread).
  void WaitForPost(const SpinPolicy& policy = {});
  // Publishes the slot's result and wakes the program when it sleeps.
  void Complete(uint32_t index);

  // ---- Both ----
  // Marks the channel closed and wakes every sleeper on it; idempotent.
  void MarkClosed();
  bool Closed() const { return header_->closed.load(std::memory_order_seq_cst) != 0; }
  // The host has said it sleeps on the doorbell.
  bool HostSleeping() const { return header_->hostSleeping.load(std::memory_order_seq_cst) != 0; }

 private:
  Channel(int fd, void* base, size_t length, uint32_t slotCount, uint32_t slotCapacity);

  int fd_;
  void* base_;
  size_t length_;
  ChannelHeader* header_;
  uint8_t* slots_;
  size_t stride_;
  uint32_t slotCount_;
  uint32_t slotCapacity_;

  // Host side, only for the taking thread.
  bool Untaken(uint32_t index) const;
  bool AnyPosted() const;
  uint32_t cursor_ = 0;             // where the next scan for posted slots starts
  std::vector<uint32_t> takenPost_;  // per slot: the post number taken last
};

// Total bytes of a channel file with this geometry.
size_t ChannelBytes(uint32_t slotCount, uint32_t slotCapacity);

}  // namespace vorn::hostlink
