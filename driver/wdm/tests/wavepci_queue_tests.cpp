// The WavePci stream's ring of mappings: moving entries, renumbering on stop and before a start,
// and taking revoked tag ranges out.
#include <gtest/gtest.h>

#include <vector>

#include "VornWavePciQueue.h"

namespace {

// Checks the ring's moves, renumbering and range removal on queues whose contents give themselves
// away. MakeQueue fills a ring from a chosen head with consecutive tags and derives the other
// fields from each tag; a test then runs one operation, and QueuedTags walks the result from head
// to tail, confirming whole entries and a matching tail. Expected orders are written as offsets
// from the first tag. The ring has sixteen slots, and the fullest queue here holds fifteen.
constexpr ULONG kFirstTag = 100;

// A queue holding count mappings from head on, tagged kFirstTag, kFirstTag + 1, ..; the address
// of each records the tag, so that a moved entry is seen to move whole.
VornWavePciQueue MakeQueue(ULONG head, ULONG count) {
  VornWavePciQueue q;
  // The filler breaks the rule that the address is 0x10000 times the tag, so a queue that takes in
  // an unused slot fails in QueuedTags.
  for (ULONG i = 0; i < VORN_WAVEPCI_QUEUE_ENTRIES; ++i) q.Entries[i] = {0xDEAD, 0, 0, 0};
  q.Head = head;
  q.Count = count;
  q.Tail = (head + count) % VORN_WAVEPCI_QUEUE_ENTRIES;
  for (ULONG i = 0; i < count; ++i) {
    ULONG tag = kFirstTag + i;
    // Tag 102, for example, gets address 0x660000, 408 bytes and frame offset 2.
    q.Entries[(head + i) % VORN_WAVEPCI_QUEUE_ENTRIES] = {tag, 0x10000ull * tag, 4 * tag, tag % 4};
  }
  return q;
}

// The tags from head to tail, checking that every entry is whole.
std::vector<ULONG> QueuedTags(const VornWavePciQueue& q) {
  std::vector<ULONG> tags;
  for (ULONG i = 0; i < q.Count; ++i) {
    const VornWavePciMapping& e = q.Entries[(q.Head + i) % VORN_WAVEPCI_QUEUE_ENTRIES];
    EXPECT_EQ(e.PhysicalAddress, 0x10000ull * e.Tag);
    EXPECT_EQ(e.ByteCount, 4 * e.Tag);
    EXPECT_EQ(e.FrameOffset, e.Tag % 4);
    tags.push_back(e.Tag);
  }
  EXPECT_EQ(q.Tail, (q.Head + q.Count) % VORN_WAVEPCI_QUEUE_ENTRIES);
  return tags;
}

std::vector<ULONG> Tags(std::initializer_list<ULONG> offsets) {
  std::vector<ULONG> tags;
  for (ULONG o : offsets) tags.push_back(kFirstTag + o);
  return tags;
}

TEST(WavePciQueue, MoveEntriesCopiesARangeAndRotatesTheRingOnAnEmptyRange) {
  VornWavePciQueue q = MakeQueue(0, 15);
  // MakeQueue leaves slot 15 as filler here; a real entry makes all sixteen tags distinct for the
  // full rotation.
  q.Entries[15] = {kFirstTag + 15, 0x10000ull * (kFirstTag + 15), 4 * (kFirstTag + 15), (kFirstTag + 15) % 4};
  // from == to + 1: all sixteen entries, entry 5 lands at 0.
  q.MoveEntries(5, 4, 0);
  // Slot 11 thus holds tag 100 again, as (11 + 5) % 16 is 0.
  for (ULONG i = 0; i < VORN_WAVEPCI_QUEUE_ENTRIES; ++i) EXPECT_EQ(q.Entries[i].Tag, kFirstTag + (i + 5) % 16);

  // An overlapping range that wraps past 15: 14, 15, 0 go to 1, 2, 3; the rest stay.
  q = MakeQueue(0, 15);
  q.MoveEntries(14, 0, 1);
  EXPECT_EQ(q.Entries[1].Tag, kFirstTag + 14);
  // Slot 15 was not refilled after the second MakeQueue, so its filler is what arrives here.
  EXPECT_EQ(q.Entries[2].Tag, 0xDEADu);
  EXPECT_EQ(q.Entries[3].Tag, kFirstTag);
  EXPECT_EQ(q.Entries[4].Tag, kFirstTag + 4);
  // The source slot keeps its entry: the move copies and does not clear.
  EXPECT_EQ(q.Entries[0].Tag, kFirstTag);
}

TEST(WavePciQueue, RenumberOnStopGivesTheCurrentMappingIndexZero) {
  struct Case {
    const char* what;
    ULONG head, count;
    LONG current;
    ULONG newHead;
  };
  // The new head is 16 minus the current slot's distance from the old head, modulo 16. With head 3
  // and current 5 the distance is 2, so the head goes to 14 and tag 102 to slot 0. In the wrapped
  // row, slot 1 is 5 past head 12, which gives 11.
  const Case cases[] = {
      {"current in the middle", 3, 5, 5, 14},
      {"current -1 means the head", 3, 5, -1, 0},
      {"current at the head", 3, 5, 3, 0},
      {"slot before the head: the hardware finished, head stays first", 3, 5, 2, 0},
      {"slot before the head of a full queue is its last entry", 3, 15, 2, 1},
      {"wrapped queue", 12, 6, 1, 11},
      {"empty queue", 7, 0, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VornWavePciQueue q = MakeQueue(c.head, c.count);
    std::vector<ULONG> before = QueuedTags(q);
    q.RenumberOnStop(c.current);
    EXPECT_EQ(q.Head, c.newHead);
    EXPECT_EQ(QueuedTags(q), before);
    // Adding 16 first keeps the difference from going below zero: 1 + 16 - 12 = 5.
    ULONG fromHead = (static_cast<ULONG>(c.current) + 16 - c.head) % 16;
    // Slot 0 is checked only if the current slot is within the queue. In the full-queue row the
    // distance is 15, not below the count of 15, so just the head and the order are checked.
    if (c.current >= 0 && fromHead < c.count) {
      EXPECT_EQ(q.Entries[0].Tag, kFirstTag + fromHead);
    }
  }
}

TEST(WavePciQueue, RenumberFromZeroKeepsTheOrder) {
  // Head 0 is already in place, while 9 and 15 make ten entries wrap past slot 15.
  for (ULONG head : {0u, 9u, 15u}) {
    VornWavePciQueue q = MakeQueue(head, 10);
    q.RenumberFromZero();
    EXPECT_EQ(q.Head, 0u);
    EXPECT_EQ(q.Tail, 10u);
    EXPECT_EQ(QueuedTags(q), Tags({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  }
}

TEST(WavePciQueue, RemoveRangeTable) {
  struct Case {
    const char* what;
    ULONG head, count;
    ULONG first, last;  // tag offsets
    bool found;
    ULONG head2, tail2;
    std::vector<ULONG> left;
  };
  // In a wrapped queue, entries ahead of the gap move up towards slot 15 and those behind it move
  // down towards slot 0. Removing slots 15 and 0 from 12..1 therefore moves the head to 13 and the
  // tail to 1. An unwrapped queue closes downwards and keeps its head, even when the range starts
  // there. The full queue at 1..15 has tail 0 and behaves as wrapped: its head moves to 3.
  // Removing everything resets both ends to 0.
  const Case cases[] = {
      // Queue at 12..15, 0, 1; the mappings at 14 and 15 go, those at 12 and 13 move up to them.
      {"head 12, upper part", 12, 6, 2, 3, true, 14, 2, Tags({0, 1, 4, 5})},
      {"range wraps past 15", 12, 6, 3, 4, true, 13, 1, Tags({0, 1, 2, 5})},
      {"range wraps, starts at the head", 12, 6, 0, 4, true, 0, 1, Tags({5})},
      {"range below the tail of a wrapped queue", 12, 6, 4, 4, true, 12, 1, Tags({0, 1, 2, 3, 5})},
      {"unwrapped, middle", 2, 8, 3, 5, true, 2, 7, Tags({0, 1, 2, 6, 7})},
      {"unwrapped, at the end", 0, 8, 6, 7, true, 0, 6, Tags({0, 1, 2, 3, 4, 5})},
      {"unwrapped, at the head", 4, 8, 0, 1, true, 4, 10, Tags({2, 3, 4, 5, 6, 7})},
      {"every mapping", 10, 9, 0, 8, true, 0, 0, {}},
      {"full queue", 1, 15, 13, 14, true, 3, 0, Tags({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})},
      {"one entry, its tag", 9, 1, 0, 0, true, 0, 0, {}},
      {"one entry, another tag", 9, 1, 1, 1, false, 9, 10, Tags({0})},
      {"first tag not queued", 12, 6, 9, 2, false, 12, 2, Tags({0, 1, 2, 3, 4, 5})},
      {"last tag not queued", 12, 6, 2, 9, false, 12, 2, Tags({0, 1, 2, 3, 4, 5})},
      {"last before first", 12, 6, 4, 1, false, 12, 2, Tags({0, 1, 2, 3, 4, 5})},
      {"empty queue", 0, 0, 0, 0, false, 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VornWavePciQueue q = MakeQueue(c.head, c.count);
    // A refused range must leave this value alone, so it starts at a number no removal could give.
    ULONG removed = 0xFFFF;
    EXPECT_EQ(q.RemoveRange(kFirstTag + c.first, kFirstTag + c.last, &removed), c.found);
    // In the first row 6 queued less 4 left makes 2 removed.
    ULONG expectRemoved = c.found ? static_cast<ULONG>(c.count - c.left.size()) : 0xFFFFu;
    EXPECT_EQ(removed, expectRemoved);
    EXPECT_EQ(q.Head, c.head2);
    EXPECT_EQ(q.Tail, c.tail2);
    EXPECT_EQ(q.Count, c.left.size());
    EXPECT_EQ(QueuedTags(q), c.left);
  }
}

}  // namespace
