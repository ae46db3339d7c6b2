/*
 * Keeps a table of simulated physical address ranges, each backed by host memory, so that card
 * code can follow bus addresses. Map picks a free address and MapAt takes a given one; Translate,
 * Read and Write then look addresses up. Ranges never overlap, and the lookups rely on that. The
 * table does not own the host memory behind it.
 */
#include "sim/PhysicalMemory.h"

#include <cstring>

namespace vorn::sim {

namespace {
// Physical memory handed out starts above the first megabyte, as on a PC.
constexpr ULONGLONG kFirstAddress = 0x100000;
}  // namespace

PhysicalMemory& PhysicalMemory::Machine() {
  static PhysicalMemory machine;
  return machine;
}

// First fit over ranges sorted by address. With ranges of 0x1000 at 0x100000 and at 0x103000, a
// request for 0x2000 aligned to 0x1000 lands at 0x101000. A result of 0 means failure.
ULONGLONG PhysicalMemory::Map(void* host, size_t length, ULONGLONG highest, size_t align) {
  if (host == nullptr || length == 0) return 0;
  if (align == 0) align = 1;
  std::lock_guard<std::mutex> lock(mu_);
  ULONGLONG candidate = kFirstAddress;
  auto alignUp = [align](ULONGLONG a) { return (a + align - 1) / align * align; };
  candidate = alignUp(candidate);
  for (const auto& [start, range] : ranges_) {
    if (candidate + length <= start) break;
    // The test keeps a range placed below the candidate by MapAt from pulling it back.
    if (start + range.length > candidate) candidate = alignUp(start + range.length);
  }
  if (candidate + length - 1 > highest) return 0;
  ranges_[candidate] = Range{host, length};
  return candidate;
}

bool PhysicalMemory::MapAt(ULONGLONG physical, void* host, size_t length) {
  if (host == nullptr || length == 0) return false;
  std::lock_guard<std::mutex> lock(mu_);
  auto next = ranges_.lower_bound(physical);
  // Checking the two neighbours is enough because existing ranges are disjoint. Ranges that just
  // touch are allowed.
  if (next != ranges_.end() && next->first < physical + length) return false;
  if (next != ranges_.begin()) {
    auto prev = std::prev(next);
    if (prev->first + prev->second.length > physical) return false;
  }
  ranges_[physical] = Range{host, length};
  return true;
}

bool PhysicalMemory::Unmap(ULONGLONG physical) {
  std::lock_guard<std::mutex> lock(mu_);
  return ranges_.erase(physical) != 0;
}

void* PhysicalMemory::Translate(ULONGLONG physical, size_t length) const {
  std::lock_guard<std::mutex> lock(mu_);
  // Finds the first range above the address, so the one before it is the only one that can contain
  // it. A span across two adjoining ranges fails.
  auto it = ranges_.upper_bound(physical);
  if (it == ranges_.begin()) return nullptr;
  --it;
  const ULONGLONG offset = physical - it->first;
  if (offset + length > it->second.length) return nullptr;
  return static_cast<char*>(it->second.host) + offset;
}

bool PhysicalMemory::Read(ULONGLONG physical, void* out, size_t length) const {
  void* p = Translate(physical, length);
  if (p == nullptr) return false;
  std::memcpy(out, p, length);
  return true;
}

bool PhysicalMemory::Write(ULONGLONG physical, const void* data, size_t length) {
  void* p = Translate(physical, length);
  if (p == nullptr) return false;
  // The lock is already released here, so the range must stay mapped until the copy ends.
  std::memcpy(p, data, length);
  return true;
}

size_t PhysicalMemory::RangeCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return ranges_.size();
}

}  // namespace vorn::sim
