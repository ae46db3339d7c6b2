// Register shadows and the register accessor.
#include <gtest/gtest.h>

#include <vector>

#include <platform/register_windows.h>

#include "HalRegisterAccess.h"
#include "test_support.h"

using haltest::Card;
using haltest::Rig;

namespace {

constexpr ULONG kScratch = 1000;  // a plain read/write register of the simulated card (no behaviour)

// Opens the card and then empties the log, so that a test sees only its own register traffic. The
// check is an EXPECT because a fatal gtest assertion cannot be used in a constructor.
struct ShadowRig : Rig {
  ShadowRig() : Rig(Card(0x28)) {
    EXPECT_EQ(HAL_SUCCESS, adapter.Open(false));
    card.ClearLog();
  }
  volatile ULONG* Reg(ULONG n) { return adapter.GetRegisters() + n; }
};

}  // namespace

// A shadow without Init has no register to reach. Even the shadow value stays 0 after a write, so
// the object can be used before binding without effect.
TEST(HalRegister, UnboundShadowReadsZeroAndWritesNothing) {
  CHalRegister r;
  EXPECT_EQ(0u, r.Read());
  r.Write(5);
  EXPECT_EQ(0u, r.GetShadow());
  EXPECT_EQ(0u, r.Read());
}

TEST(HalRegister, AccessKinds) {
  ShadowRig rig;
  rig.card.Poke(kScratch, 0x1111);

  // Both kinds must pass the same steps: reads come from the card and writes reach it.
  for (ULONG kind : {HAL_REG_READ_WRITE, HAL_REG_CARD_CHANGED}) {
    rig.card.ClearLog();
    CHalRegister rw;
    rw.Init(&rig.adapter, rig.Reg(kScratch), kind, 7);
    EXPECT_EQ(7u, rw.GetShadow());  // Init writes nothing and keeps the initial shadow
    EXPECT_TRUE(rig.card.WriteLog().empty());
    EXPECT_EQ(0x1111u, rw.Read());
    rw.Write(0x2222);
    EXPECT_EQ(0x2222u, rig.card.Peek(kScratch));
    // Restores the value that the next kind expects to read.
    rig.card.Poke(kScratch, 0x1111);
  }
  rig.card.ClearLog();

  // Write-only: reads give the last written value and touch no bus.
  CHalRegister wo;
  wo.Init(&rig.adapter, rig.Reg(kScratch), HAL_REG_WRITE_ONLY);
  wo.Write(0xABCD);
  EXPECT_EQ(0xABCDu, rig.card.Peek(kScratch));
  // Changes the card behind the shadow's back, so the next read shows which of the two it returns.
  rig.card.Poke(kScratch, 0x5555);
  EXPECT_EQ(0xABCDu, wo.Read());
  EXPECT_EQ(0u, rig.card.ReadCount(kScratch));

  // Read-only: a write changes the shadow only.
  rig.card.ClearLog();
  CHalRegister ro;
  ro.Init(&rig.adapter, rig.Reg(kScratch), HAL_REG_READ_ONLY);
  ro.Write(0x77);
  EXPECT_EQ(0x77u, ro.GetShadow());
  EXPECT_TRUE(rig.card.WriteLog().empty());
  // Reads still go to the card: 0x5555 comes back, not the 0x77 held in the shadow.
  EXPECT_EQ(0x5555u, ro.Read());
}

TEST(HalRegister, ReadModifyWriteWorksOnTheShadow) {
  ShadowRig rig;
  CHalRegister r;
  r.Init(&rig.adapter, rig.Reg(kScratch), HAL_REG_CARD_CHANGED);
  r.Write(0xF0);
  rig.card.Poke(kScratch, 0xFFFF0000);  // the card changed bits the shadow does not know
  // (0xF0 & ~0x0F) | 0x0A = 0xFA. Had the old value been read from the card, the result would be
  // 0xFFFF000A.
  r.WriteMasked(0x0A, 0x0F);
  EXPECT_EQ(0xFAu, rig.card.Peek(kScratch));
  r.SetBits(0x300, true);
  EXPECT_EQ(0x3FAu, rig.card.Peek(kScratch));
  r.SetBits(0x0F0, false);
  EXPECT_EQ(0x30Au, rig.card.Peek(kScratch));
  EXPECT_EQ(0x30Au, r.GetShadow());
}

TEST(HalRegister, GoneAdapterIsNotWrittenOrRead) {
  ShadowRig rig;
  rig.card.Poke(kScratch, 0x10);
  CHalRegister r;
  r.Init(&rig.adapter, rig.Reg(kScratch), HAL_REG_READ_WRITE);
  // Loads 0x10 into the shadow, the starting value for all the steps after the adapter is gone.
  EXPECT_EQ(0x10u, r.Read());
  ASSERT_EQ(HAL_SUCCESS, rig.adapter.SetGone(true));
  rig.card.ClearLog();

  // A full write is dropped together with its value, but the two masked calls below still update
  // the shadow: 0x10, then 0x13, then 0x113. None of them reaches the card.
  r.Write(0x99);
  EXPECT_EQ(0x10u, r.GetShadow());
  r.WriteMasked(0x3, 0xF);
  EXPECT_EQ(0x13u, r.GetShadow());
  r.SetBits(0x100, true);
  EXPECT_EQ(0x113u, r.GetShadow());
  EXPECT_TRUE(rig.card.WriteLog().empty());
  // The card now differs from the shadow, so returning 0x113 proves that the read did not touch
  // the bus.
  rig.card.Poke(kScratch, 0x4444);
  EXPECT_EQ(0x113u, r.Read());
  EXPECT_EQ(0u, rig.card.ReadCount(kScratch));
  EXPECT_EQ(0x4444u, rig.card.Peek(kScratch));
}

TEST(RegisterAccess, PlainMemoryIsLoadedAndStored) {
  std::vector<ULONG> mem(16, 0);
  HalWriteRegister(mem.data(), 3, 0xCAFEF00D);
  EXPECT_EQ(0xCAFEF00Du, mem[3]);
  mem[5] = 42;
  EXPECT_EQ(42u, HalReadRegister(mem.data(), 5));
  EXPECT_FALSE(vorn::regwindow::IsOwned(mem.data()));
}

TEST(RegisterAccess, OwnedWindowRunsItsHandlers) {
  struct Log {
    size_t lastRead = 0, lastWrite = 0;
    ULONG value = 0;
  } log;
  std::vector<ULONG> mem(64, 0);
  // Holds the read handler, the write handler and the context pointer passed to both. The context
  // is a local object here, so the window has to be detached before it goes out of scope.
  vorn::regwindow::Owner owner{
      [](void* c, size_t offset) -> ULONG {
        static_cast<Log*>(c)->lastRead = offset;
        return 0x1000 + static_cast<ULONG>(offset);
      },
      [](void* c, size_t offset, ULONG value) {
        static_cast<Log*>(c)->lastWrite = offset;
        static_cast<Log*>(c)->value = value;
      },
      &log};
  // The size is in bytes: 128 bytes cover indexes 0 to 31, half of the array.
  ASSERT_TRUE(vorn::regwindow::Attach(mem.data(), 128, owner));
  // Starts at byte 64, inside the first window. Two owners for one address would leave it unclear
  // whose handler runs.
  EXPECT_FALSE(vorn::regwindow::Attach(mem.data() + 16, 64, owner));  // overlaps
  // Registers are numbered in ULONGs, but handlers get byte offsets: index 10 arrives as 40, and
  // index 31, the last one owned, as 124.
  EXPECT_EQ(0x1000u + 40, HalReadRegister(mem.data(), 10));
  HalWriteRegister(mem.data(), 31, 9);
  EXPECT_EQ(124u, log.lastWrite);
  EXPECT_EQ(9u, log.value);
  // The handler replaces the store, so the memory underneath keeps its old value.
  EXPECT_EQ(0u, mem[31]);
  // Past the window: plain memory again.
  HalWriteRegister(mem.data(), 32, 8);
  EXPECT_EQ(8u, mem[32]);
  EXPECT_TRUE(vorn::regwindow::IsOwned(mem.data() + 31));
  EXPECT_FALSE(vorn::regwindow::IsOwned(mem.data() + 32));

  // The window is found by its start address and can be removed only once. After that the same
  // write goes to memory again.
  ASSERT_TRUE(vorn::regwindow::Detach(mem.data()));
  EXPECT_FALSE(vorn::regwindow::Detach(mem.data()));
  HalWriteRegister(mem.data(), 31, 7);
  EXPECT_EQ(7u, mem[31]);
}
