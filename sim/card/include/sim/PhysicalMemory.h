// The machine's physical address space as the simulated cards see it: ranges of host memory
// placed at physical addresses, so that a card can read descriptors and buffers by the
// physical address the driver gave it.
#pragma once

#include <platform/wintypes.h>

#include <cstddef>
#include <map>
#include <mutex>

namespace vorn::sim {

class PhysicalMemory {
 public:
  // The one address space of the machine (cards, contiguous allocations and the kernel stand-in).
  static PhysicalMemory& Machine();

  // Places 'length' bytes of host memory at a free physical address, aligned to 'align', whose
  // whole range lies below 'highest' (inclusive). Returns the physical address, or 0 when no room.
  ULONGLONG Map(void* host, size_t length, ULONGLONG highest = 0xFFFFFFFFull, size_t align = 4096);
  // Places host memory at a chosen physical address; false when it overlaps a mapped range.
  bool MapAt(ULONGLONG physical, void* host, size_t length);
  // Removes the range that starts at 'physical'; false when none does.
  bool Unmap(ULONGLONG physical);
  // Host address of [physical, physical + length), or nullptr unless one range holds all of it.
  void* Translate(ULONGLONG physical, size_t length) const;
  bool Read(ULONGLONG physical, void* out, size_t length) const;
  bool Write(ULONGLONG physical, const void* data, size_t length);
  size_t RangeCount() const;

 private:
  struct Range {
    void* host;
    size_t length;
  };
  mutable std::mutex mu_;
  std::map<ULONGLONG, Range> ranges_;
};

}  // namespace vorn::sim
