/*
 * Checks how host buffers get simulated physical addresses: Map picks a page-aligned one and
 * returns 0 when nothing fits, while MapAt takes the caller's. Read, Write and Translate then
 * reach the mapped buffer itself, not a copy.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sim/PhysicalMemory.h"

using vorn::sim::PhysicalMemory;

TEST(PhysicalMemory, PlacesAlignedRangesBelowTheLimit) {
  PhysicalMemory mem;
  std::vector<char> a(6000), b(4096), c(100);
  const ULONGLONG pa = mem.Map(a.data(), a.size());
  const ULONGLONG pb = mem.Map(b.data(), b.size());
  ASSERT_NE(0u, pa);
  ASSERT_NE(0u, pb);
  EXPECT_EQ(0u, pa % 4096);
  EXPECT_EQ(0u, pb % 4096);
  // The first range ends at pa + 6000, inside its second page, so an aligned pb is at least pa +
  // 8192.
  EXPECT_GE(pb, pa + a.size());  // no overlap
  // Nothing fits below a limit under the first free address.
  EXPECT_EQ(0u, mem.Map(c.data(), c.size(), 0x1000));
  EXPECT_EQ(2u, mem.RangeCount());
  // A freed range is used again.
  ASSERT_TRUE(mem.Unmap(pa));
  EXPECT_EQ(pa, mem.Map(c.data(), c.size()));
  // This address lies inside the range now at pa, but only a range's start unmaps it.
  EXPECT_FALSE(mem.Unmap(pa + 4));
}

TEST(PhysicalMemory, TranslatesReadsAndWritesInsideOneRange) {
  PhysicalMemory mem;
  std::vector<ULONG> buf(1024, 0);
  const ULONGLONG p = mem.Map(buf.data(), 4096);
  ULONG v = 0xA5A5;
  ASSERT_TRUE(mem.Write(p + 8, &v, 4));
  EXPECT_EQ(0xA5A5u, buf[2]);
  buf[3] = 77;
  ULONG out = 0;
  ASSERT_TRUE(mem.Read(p + 12, &out, 4));
  EXPECT_EQ(77u, out);
  // Byte 4092 is word 1023, the last that fits in 4096 bytes.
  EXPECT_EQ(&buf[1023], mem.Translate(p + 4092, 4));
  EXPECT_EQ(nullptr, mem.Translate(p + 4092, 8));  // runs past the range
  EXPECT_EQ(nullptr, mem.Translate(p - 4, 4));
  EXPECT_FALSE(mem.Read(p + 4096, &out, 4));
}

TEST(PhysicalMemory, MapAtRefusesOverlaps) {
  PhysicalMemory mem;
  std::vector<char> a(8192), b(4096);
  ASSERT_TRUE(mem.MapAt(0x200000, a.data(), a.size()));
  EXPECT_FALSE(mem.MapAt(0x201000, b.data(), b.size()));
  // Ends at 0x200800, overlapping the first range from below.
  EXPECT_FALSE(mem.MapAt(0x1FF800, b.data(), b.size()));
  // Starts exactly where 0x200000 + 8192 ends: ranges may touch.
  EXPECT_TRUE(mem.MapAt(0x202000, b.data(), b.size()));
  EXPECT_EQ(a.data() + 0x10, mem.Translate(0x200010, 16));
}
