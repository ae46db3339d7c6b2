/*
 * Exercises the shared memory allocator through its public calls: blocks are allocated, looked up
 * with Find, mapped a second time through the descriptor that Find reports, and freed. The tests
 * check that both mappings show the same bytes, that Find and Free refuse bad addresses, and that
 * freed pages come back zeroed and merged. Live blocks are counted against the number at the
 * test's start, so earlier blocks do not disturb the result.
 */
#include <gtest/gtest.h>

#include <platform/sharedmem.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

namespace sm = vorn::sharedmem;

namespace {

// A second view of a range through the file, as another process would map it.
uint8_t* MapAgain(const sm::Backing& b) {
  // mmap takes only a page-aligned file offset, so the mapping starts at the page and pageOffset
  // is added to reach the range's first byte; whoever unmaps the view must subtract it again.
  void* p = mmap(nullptr, b.length, PROT_READ | PROT_WRITE, MAP_SHARED, b.fd, static_cast<off_t>(b.offset));
  return p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p) + b.pageOffset;
}

TEST(SharedMemory, ABlockIsSeenThroughTheFileAtItsOffset) {
  auto* block = static_cast<uint8_t*>(sm::Allocate(3 * sm::kPageSize + 10));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % sm::kPageSize, 0u);
  for (size_t i = 0; i < 3 * sm::kPageSize + 10; ++i) ASSERT_EQ(block[i], 0) << i;

  sm::Backing b;
  ASSERT_TRUE(sm::Find(block + sm::kPageSize + 100, 8000, &b));
  EXPECT_EQ(b.pageOffset, 100u);
  EXPECT_EQ(b.length, 2 * sm::kPageSize);  // bytes 100 to 8100 of the range's first page
  uint8_t* view = MapAgain(b);
  ASSERT_NE(view, nullptr);
  block[sm::kPageSize + 100] = 0x5A;
  EXPECT_EQ(view[0], 0x5A);
  view[1] = 0xA5;
  EXPECT_EQ(block[sm::kPageSize + 101], 0xA5);
  munmap(view - b.pageOffset, b.length);
  EXPECT_TRUE(sm::Free(block));
}

TEST(SharedMemory, FindRefusesRangesOutsideOneLiveBlock) {
  auto* a = static_cast<uint8_t*>(sm::Allocate(sm::kPageSize));
  auto* b = static_cast<uint8_t*>(sm::Allocate(sm::kPageSize));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  sm::Backing found;
  int onStack = 0;
  EXPECT_FALSE(sm::Find(&onStack, 4, &found));
  EXPECT_TRUE(sm::Find(a, sm::kPageSize, &found));
  EXPECT_FALSE(sm::Find(a + sm::kPageSize - 4, 8, &found)) << "runs past the block";
  EXPECT_FALSE(sm::Free(a + 1)) << "not a block's start";
  EXPECT_TRUE(sm::Free(a));
  EXPECT_FALSE(sm::Free(a)) << "freed twice";
  EXPECT_FALSE(sm::Find(a, 4, &found)) << "freed";
  EXPECT_TRUE(sm::Free(b));
}

TEST(SharedMemory, PagesComeBackZeroedAndFreedRangesJoin) {
  size_t before = sm::LiveBlockCount();
  auto* a = static_cast<uint8_t*>(sm::Allocate(sm::kPageSize));
  auto* b = static_cast<uint8_t*>(sm::Allocate(sm::kPageSize));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  std::memset(a, 0xCD, sm::kPageSize);
  std::memset(b, 0xCD, sm::kPageSize);
  EXPECT_EQ(sm::LiveBlockCount(), before + 2);
  ASSERT_TRUE(sm::Free(a));
  ASSERT_TRUE(sm::Free(b));
  // Two neighbouring free pages hold a two-page block again, zero-filled.
  auto* c = static_cast<uint8_t*>(sm::Allocate(2 * sm::kPageSize));
  ASSERT_NE(c, nullptr);
  // The joined range starts at the lower of the two addresses, whichever block was handed out
  // first.
  EXPECT_EQ(c, std::min(a, b));
  for (size_t i = 0; i < 2 * sm::kPageSize; ++i) ASSERT_EQ(c[i], 0) << i;
  EXPECT_TRUE(sm::Free(c));
  EXPECT_EQ(sm::LiveBlockCount(), before);
  EXPECT_EQ(sm::Allocate(0), nullptr);
}

}  // namespace
