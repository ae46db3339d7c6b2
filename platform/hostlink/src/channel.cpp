#include <platform/hostlink/channel.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "futex.h"

namespace vorn::hostlink {
namespace {

constexpr size_t kHeaderBytes = 4096;

// Each slot starts on a cache line of its own.
size_t SlotStride(uint32_t capacity) {
  return (sizeof(SlotHeader) + static_cast<size_t>(capacity) + 63) & ~size_t{63};
}

// Spins on `done` for the policy's time, checking the clock every few rounds (the first time
// only once a short spin has not been enough); true when it held.
template <typename Done>
bool Spin(const SpinPolicy& policy, Done done) {
  if (done()) return true;
  if (policy.spin.count() <= 0) return false;
  std::chrono::steady_clock::time_point end{};
  for (bool timed = false;;) {
    for (int i = 0; i < 64; ++i) {
      detail::CpuRelax();
      if (done()) return true;
    }
    auto now = std::chrono::steady_clock::now();
    if (!timed) {
      end = now + policy.spin;
      timed = true;
    } else if (now >= end) {
      return false;
    }
  }
}

// Maps the whole file shared; on failure closes it and keeps errno.
void* MapOrClose(int fd, size_t length) {
  void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (base != MAP_FAILED) return base;
  int e = errno;
  close(fd);
  errno = e;
  return nullptr;
}

}  // namespace

size_t ChannelBytes(uint32_t slotCount, uint32_t slotCapacity) {
  return kHeaderBytes + slotCount * SlotStride(slotCapacity);
}

Channel::Channel(int fd, void* base, size_t length, uint32_t slotCount, uint32_t slotCapacity)
    : fd_(fd),
      base_(base),
      length_(length),
      header_(static_cast<ChannelHeader*>(base)),
      slots_(static_cast<uint8_t*>(base) + kHeaderBytes),
      stride_(SlotStride(slotCapacity)),
      slotCount_(slotCount),
      slotCapacity_(slotCapacity),
      takenPost_(slotCount, 0) {}

Channel::~Channel() {
  munmap(base_, length_);
  close(fd_);
}

std::unique_ptr<Channel> Channel::Create(uint32_t slotCount, uint32_t slotCapacity) {
  if (slotCount == 0 || slotCount > 1024 || slotCapacity == 0 || slotCapacity > (256u << 20)) {
    errno = EINVAL;
    return nullptr;
  }
  int fd = memfd_create("vorn-channel", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return nullptr;
  size_t length = ChannelBytes(slotCount, slotCapacity);
  // Sealed at its size before anyone else sees it: a program that could shrink the file would
  // make the host's next touch of a slot beyond the end die of SIGBUS.
  if (ftruncate(fd, static_cast<off_t>(length)) != 0 ||
      fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
    int e = errno;
    close(fd);
    errno = e;
    return nullptr;
  }
  void* base = MapOrClose(fd, length);
  if (base == nullptr) return nullptr;
  auto* header = new (base) ChannelHeader{};
  header->magic = kChannelMagic;
  header->version = kChannelVersion;
  header->slotCount = slotCount;
  header->slotCapacity = slotCapacity;
  std::unique_ptr<Channel> channel(new Channel(fd, base, length, slotCount, slotCapacity));
  for (uint32_t i = 0; i < slotCount; ++i) new (&channel->slot(i)) SlotHeader{};
  return channel;
}

bool Channel::Intact() const {
  constexpr int kSeals = F_SEAL_SHRINK | F_SEAL_GROW;
  struct stat st {};
  return fstat(fd_, &st) == 0 && static_cast<size_t>(st.st_size) == length_ &&
         (fcntl(fd_, F_GET_SEALS) & kSeals) == kSeals;
}

std::unique_ptr<Channel> Channel::Attach(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(kHeaderBytes)) {
    close(fd);
    errno = EINVAL;
    return nullptr;
  }
  size_t length = static_cast<size_t>(st.st_size);
  void* base = MapOrClose(fd, length);
  if (base == nullptr) return nullptr;
  auto* header = static_cast<ChannelHeader*>(base);
  if (header->magic != kChannelMagic || header->version != kChannelVersion || header->slotCount == 0 ||
      header->slotCount > 1024 || ChannelBytes(header->slotCount, header->slotCapacity) != length) {
    munmap(base, length);
    close(fd);
    errno = EPROTO;
    return nullptr;
  }
  return std::unique_ptr<Channel>(new Channel(fd, base, length, header->slotCount, header->slotCapacity));
}

bool Channel::Post(uint32_t index, const SpinPolicy&) {
  SlotHeader& h = slot(index);
  h.sequence = h.sequence + 1;
  h.state.store(kSlotPosted, std::memory_order_seq_cst);
  // The host sets its flag before it looks at the slots once more and sleeps; one of the two
  // sides always sees the other's write. The doorbell is rung only for a sleeping host.
  if (header_->hostSleeping.load(std::memory_order_seq_cst) == 0) return false;
  header_->doorbell.fetch_add(1, std::memory_order_seq_cst);
  detail::FutexWakeAll(&header_->doorbell);
  return true;
}

bool Channel::WaitDone(uint32_t index, const SpinPolicy& policy) {
  std::atomic<uint32_t>& state = slot(index).state;
  auto done = [&] { return (state.load(std::memory_order_acquire) & kSlotStateMask) == kSlotDone; };
  if (Spin(policy, [&] { return done() || (state.load(std::memory_order_relaxed) & kSlotDead) != 0; })) {
    if (done()) return true;
  }
  for (;;) {
    uint32_t s = state.load(std::memory_order_acquire);
    if ((s & kSlotStateMask) == kSlotDone) return true;
    if ((s & kSlotDead) != 0 || Closed()) return false;
    if ((s & kSlotWaiter) == 0) {
      if (!state.compare_exchange_weak(s, s | kSlotWaiter, std::memory_order_seq_cst)) continue;
      s |= kSlotWaiter;
    }
    // MarkClosed sets `closed` before it changes the slot words, so a close after this check
    // changes the word and the wait returns at once.
    if (Closed()) continue;
    detail::FutexWait(&state, s);
  }
}

void Channel::Release(uint32_t index) { slot(index).state.store(kSlotFree, std::memory_order_release); }

// A slot posted and not taken yet: its post number differs from the one taken last. The program
// changes the number only while the slot is free, and a slot stays posted until it is done.
bool Channel::Untaken(uint32_t index) const {
  const SlotHeader& h = slot(index);
  return (h.state.load(std::memory_order_acquire) & kSlotStateMask) == kSlotPosted &&
         h.sequence != takenPost_[index];
}

int Channel::TakePosted() {
  // The scan starts after the slot taken last, so that every posting thread gets its turn.
  uint32_t index = cursor_ < slotCount_ ? cursor_ : 0;
  for (uint32_t n = 0; n < slotCount_; ++n, index = index + 1 < slotCount_ ? index + 1 : 0) {
    if (Untaken(index)) {
      takenPost_[index] = slot(index).sequence;
      cursor_ = index + 1;
      return static_cast<int>(index);
    }
  }
  return -1;
}

bool Channel::AnyPosted() const {
  for (uint32_t i = 0; i < slotCount_; ++i) {
    if (Untaken(i)) return true;
  }
  return false;
}

void Channel::WaitForPost(const SpinPolicy& policy) {
  if (Spin(policy, [&] { return AnyPosted() || Closed(); })) return;
  // The doorbell is read before the flag is set: a post that sees the flag rings it afterwards,
  // and a post the flag came too late for is seen by the look at the slots below (both seq_cst).
  uint32_t bell = header_->doorbell.load(std::memory_order_seq_cst);
  header_->hostSleeping.store(1, std::memory_order_seq_cst);
  if (!AnyPosted() && !Closed()) detail::FutexWait(&header_->doorbell, bell);
  header_->hostSleeping.store(0, std::memory_order_seq_cst);
}

void Channel::Complete(uint32_t index) {
  std::atomic<uint32_t>& state = slot(index).state;
  // Posted -> Done in one read-modify-write, keeping the waiter and dead flags.
  uint32_t old = state.fetch_or(kSlotDone, std::memory_order_seq_cst);
  if ((old & (kSlotWaiter | kSlotDead)) != 0) detail::FutexWakeAll(&state);
}

void Channel::MarkClosed() {
  header_->closed.store(1, std::memory_order_seq_cst);
  for (uint32_t i = 0; i < slotCount_; ++i) {
    slot(i).state.fetch_or(kSlotDead, std::memory_order_seq_cst);
    detail::FutexWakeAll(&slot(i).state);
  }
  header_->doorbell.fetch_add(1, std::memory_order_seq_cst);
  detail::FutexWakeAll(&header_->doorbell);
}

}  // namespace vorn::hostlink
