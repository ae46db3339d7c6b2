// The machine's shared memory: page-aligned blocks in one shared-memory file that this process
// maps, so that another process can be given a view of the same pages (a program's view of
// driver memory: contiguous memory, pool blocks of a page or more, the simulated cards' register
// windows). A block owns whole pages: no other block shares a page with it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorn::sharedmem {

constexpr size_t kPageSize = 4096;

// Zero-filled memory of `bytes` rounded up to whole pages, page-aligned. NULL for 0 bytes, or
// when the file is full or cannot be made.
void* Allocate(size_t bytes);
// Gives a block back (its pages are dropped and read as zero when handed out again). False, with
// nothing done, when `address` is not the start of a live block.
bool Free(void* address);

// Where a range lies in the shared file: the pages that hold it.
struct Backing {
  int fd = -1;           // the file (this process's descriptor; pass a duplicate)
  uint64_t offset = 0;   // of the range's first page in the file
  size_t pageOffset = 0; // of the range's first byte in that page
  size_t length = 0;     // bytes from `offset` to the end of the range's last page
};
// True when all of [address, address + length) lies in one live block (length 0: one byte).
bool Find(const void* address, size_t length, Backing* backing);

size_t LiveBlockCount();

}  // namespace vorn::sharedmem
