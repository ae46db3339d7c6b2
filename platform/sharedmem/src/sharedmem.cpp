/*
 * Hands out page-aligned blocks from one memory file that is mapped once, on the first Allocate.
 * Two maps keyed by file offset record the free and used ranges; Allocate moves pages from free to
 * used, and Free moves them back and merges neighbours. Find turns an address in a live block into
 * a place in the file. Every public call that touches this state holds the arena's mutex.
 */
#include <platform/sharedmem.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define VORN_POISON(a, n) ASAN_POISON_MEMORY_REGION((a), (n))
#define VORN_UNPOISON(a, n) ASAN_UNPOISON_MEMORY_REGION((a), (n))
#else
#define VORN_POISON(a, n) ((void)(a), (void)(n))
#define VORN_UNPOISON(a, n) ((void)(a), (void)(n))
#endif

namespace vorn::sharedmem {
namespace {

// The file is sparse: only pages in use take memory. Its size bounds what can be live at once.
constexpr uint64_t kLargestFile = uint64_t{16} << 30;
// Ready halves the size from 16 GiB down to this one, 256 MiB, until both sizing and mapping
// succeed.
constexpr uint64_t kSmallestFile = uint64_t{256} << 20;

// Once mapped, free and used together cover [0, size) without overlap, in whole pages.
struct Arena {
  std::mutex mu;
  bool tried = false;
  int fd = -1;
  uint8_t* base = nullptr;
  uint64_t size = 0;
  std::map<uint64_t, uint64_t> free;  // offset -> bytes, coalesced
  std::map<uint64_t, uint64_t> used;  // offset -> bytes (whole pages)

  // Call with mu held. Setup is tried once; after a failure every later call returns false without
  // trying again.
  bool Ready() {
    if (tried) return base != nullptr;
    tried = true;
    fd = memfd_create("vorn-shared", MFD_CLOEXEC);
    if (fd < 0) return false;
    for (uint64_t s = kLargestFile; s >= kSmallestFile; s /= 2) {
      if (ftruncate(fd, static_cast<off_t>(s)) != 0) continue;
      void* p = mmap(nullptr, s, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_NORESERVE, fd, 0);
      if (p == MAP_FAILED) continue;
      base = static_cast<uint8_t*>(p);
      size = s;
      free[0] = s;
      return true;
    }
    close(fd);
    fd = -1;
    return false;
  }
};

Arena& TheArena() {
  static Arena* arena = new Arena;  // lives as long as the process (blocks may outlive statics)
  return *arena;
}

// Rounds up to whole pages: 1 and 4096 give 4096, 4097 gives 8192.
uint64_t Pages(size_t bytes) { return (uint64_t{bytes} + kPageSize - 1) / kPageSize * kPageSize; }

}  // namespace

void* Allocate(size_t bytes) {
  if (bytes == 0) return nullptr;
  const uint64_t length = Pages(bytes);
  Arena& a = TheArena();
  std::lock_guard<std::mutex> lock(a.mu);
  if (!a.Ready()) return nullptr;
  // First fit: the map is ordered by offset, so the lowest range that is large enough is taken and
  // its tail stays free.
  for (auto it = a.free.begin(); it != a.free.end(); ++it) {
    if (it->second < length) continue;
    // Both numbers are read before the erase, which invalidates the iterator.
    const uint64_t offset = it->first, rest = it->second - length;
    a.free.erase(it);
    if (rest != 0) a.free[offset + length] = rest;
    a.used[offset] = length;
    uint8_t* p = a.base + offset;
    // Under the address sanitizer the rest of the last page, and a block once freed, are poisoned.
    VORN_UNPOISON(p, bytes);
    VORN_POISON(p + bytes, length - bytes);
    return p;
  }
  return nullptr;
}

bool Free(void* address) {
  Arena& a = TheArena();
  std::lock_guard<std::mutex> lock(a.mu);
  if (a.base == nullptr || address < a.base || address >= a.base + a.size) return false;
  uint64_t offset = static_cast<uint64_t>(static_cast<uint8_t*>(address) - a.base);
  // Only the exact start of a block matches, so an address inside a block, or one already freed,
  // returns false.
  auto it = a.used.find(offset);
  if (it == a.used.end()) return false;
  uint64_t length = it->second;
  a.used.erase(it);
  // The pages go back to the system; they read as zero when the range is handed out again.
  if (fallocate(a.fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                static_cast<off_t>(length)) != 0) {
    // Without hole punching the pages are zeroed by hand. The tail of the last page may still be
    // poisoned, so the block is unpoisoned before the memset.
    VORN_UNPOISON(a.base + offset, length);
    std::memset(a.base + offset, 0, length);
  }
  VORN_POISON(a.base + offset, length);
  // Merges with the free range after the block, then with the one before it. With 0 to 4095 and
  // 8192 to 12287 free, freeing 4096 to 8191 leaves a single range of 12288 bytes at 0.
  auto next = a.free.lower_bound(offset);
  if (next != a.free.end() && next->first == offset + length) {
    length += next->second;
    next = a.free.erase(next);
  }
  if (next != a.free.begin()) {
    auto prev = std::prev(next);
    if (prev->first + prev->second == offset) {
      prev->second += length;
      return true;
    }
  }
  a.free[offset] = length;
  return true;
}

bool Find(const void* address, size_t length, Backing* backing) {
  Arena& a = TheArena();
  std::lock_guard<std::mutex> lock(a.mu);
  auto p = static_cast<const uint8_t*>(address);
  if (a.base == nullptr || p < a.base || p >= a.base + a.size) return false;
  const uint64_t at = static_cast<uint64_t>(p - a.base);
  // upper_bound gives the first block that starts beyond the address, so the one before it is the
  // only block that can contain it.
  auto it = a.used.upper_bound(at);
  if (it == a.used.begin()) return false;
  --it;
  const uint64_t end = at + (length != 0 ? length : 1);
  // The first test catches a length that wraps around; the second rejects a range that leaves the
  // block, or an address in the free space behind it.
  if (end < at || end > it->first + it->second) return false;
  backing->fd = a.fd;
  // For a block at 8192 of 8192 bytes, a range at 12300 of 100 bytes gives offset 12288,
  // pageOffset 12 and length 4096.
  backing->offset = at / kPageSize * kPageSize;
  backing->pageOffset = static_cast<size_t>(at - backing->offset);
  backing->length = static_cast<size_t>(Pages(static_cast<size_t>(end - backing->offset)));
  return true;
}

size_t LiveBlockCount() {
  Arena& a = TheArena();
  std::lock_guard<std::mutex> lock(a.mu);
  return a.used.size();
}

}  // namespace vorn::sharedmem
