// The register-window table: owned ranges run their owner's routines, everything else is plain
// memory.
#include <gtest/gtest.h>

#include <vector>

#include <platform/register_windows.h>

namespace rw = vorn::regwindow;

namespace {

struct Log {
  size_t lastRead = 0, lastWrite = 0;
  ULONG value = 0;
};

// The lambdas capture nothing, so they convert to plain function pointers and reach the log
// through Context. The log must outlive the attachment.
rw::Owner LoggingOwner(Log* log) {
  return rw::Owner{[](void* c, size_t offset) -> ULONG {
                     static_cast<Log*>(c)->lastRead = offset;
                     // The result encodes the offset, so a test can tell it from the zeros in
                     // memory.
                     return 0x1000 + static_cast<ULONG>(offset);
                   },
                   [](void* c, size_t offset, ULONG value) {
                     static_cast<Log*>(c)->lastWrite = offset;
                     static_cast<Log*>(c)->value = value;
                   },
                   log};
}

}  // namespace

TEST(RegisterWindows, PlainMemoryIsLoadedAndStored) {
  std::vector<ULONG> mem(16, 0);
  rw::Write(mem.data(), 3, 0xCAFEF00D);
  EXPECT_EQ(0xCAFEF00Du, mem[3]);
  mem[5] = 42;
  EXPECT_EQ(42u, rw::Read(mem.data(), 5));
  EXPECT_FALSE(rw::IsOwned(mem.data()));
}

TEST(RegisterWindows, AnOwnedRangeRunsItsOwnerUntilDetached) {
  Log log;
  std::vector<ULONG> mem(64, 0);
  // The length is in bytes: 128 covers words 0 to 31 of the 64.
  ASSERT_TRUE(rw::Attach(mem.data(), 128, LoggingOwner(&log)));
  // Word 10 lies at byte offset 40, which is what the owner receives.
  EXPECT_EQ(0x1000u + 40, rw::Read(mem.data(), 10));
  EXPECT_EQ(40u, log.lastRead);
  rw::Write(mem.data(), 31, 9);
  EXPECT_EQ(124u, log.lastWrite);
  EXPECT_EQ(9u, log.value);
  // The owner took the write, so the memory beneath the window stays untouched.
  EXPECT_EQ(0u, mem[31]);
  // Past the window: plain memory again.
  rw::Write(mem.data(), 32, 8);
  EXPECT_EQ(8u, mem[32]);
  EXPECT_TRUE(rw::IsOwned(mem.data() + 31));
  EXPECT_FALSE(rw::IsOwned(mem.data() + 32));

  ASSERT_TRUE(rw::Detach(mem.data()));
  EXPECT_FALSE(rw::Detach(mem.data()));
  rw::Write(mem.data(), 31, 7);
  EXPECT_EQ(7u, mem[31]);
}

TEST(RegisterWindows, RefusesOverlapsAndIncompleteOwners) {
  Log log;
  std::vector<ULONG> mem(64, 0);
  // Takes bytes 64 to 127 of the buffer. Below, 68 bytes from the start run 4 bytes into it, and
  // word 31 begins at byte 124, its last word.
  ASSERT_TRUE(rw::Attach(mem.data() + 16, 64, LoggingOwner(&log)));
  EXPECT_FALSE(rw::Attach(mem.data(), 68, LoggingOwner(&log)));       // reaches into it
  EXPECT_FALSE(rw::Attach(mem.data() + 31, 16, LoggingOwner(&log)));  // starts inside it
  EXPECT_TRUE(rw::Attach(mem.data(), 64, LoggingOwner(&log)));        // ends where it begins
  EXPECT_FALSE(rw::Attach(mem.data() + 40, 0, LoggingOwner(&log)));
  rw::Owner noWrite = LoggingOwner(&log);
  noWrite.Write = nullptr;
  // Word 40 is byte 160, outside both windows, so the missing routine is the sole reason for
  // refusal.
  EXPECT_FALSE(rw::Attach(mem.data() + 40, 16, noWrite));
  EXPECT_FALSE(rw::IsOwned(mem.data() + 40));
  // The table is shared by the whole process, so windows must go before the buffer and log do.
  EXPECT_TRUE(rw::Detach(mem.data()));
  EXPECT_TRUE(rw::Detach(mem.data() + 16));
}
