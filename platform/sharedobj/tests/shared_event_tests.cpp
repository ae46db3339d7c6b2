/*
 * Tests shared events within one process and across a fork: named lifetime, auto-reset taking,
 * descriptor passing, waiting, and recovery of a name left behind. Each test opens a
 * ScopedTestRoot before it creates events. Several handles in one process stand for several
 * holders, which works because each handle opens the file for itself and so has its own lock.
 */
#include <gtest/gtest.h>

#include <platform/registry.h>
#include <platform/shared_event.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace so = vorn::sharedobj;

namespace {

// Gives an absolute CLOCK_MONOTONIC time, as WaitForChange expects. The carry keeps tv_nsec below
// one second: 1500 ms added to 10 s and 700000000 ns gives 11 s and 1200000000 ns, which becomes
// 12 s and 200000000 ns.
timespec FromNow(long ms) {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  t.tv_sec += ms / 1000;
  t.tv_nsec += (ms % 1000) * 1000000;
  if (t.tv_nsec >= 1000000000) {
    t.tv_sec++;
    t.tv_nsec -= 1000000000;
  }
  return t;
}

TEST(SharedEvents, ANameMeansOneObjectUntilItsLastHandleCloses) {
  vorn::registry::ScopedTestRoot root;
  bool existed = true;
  auto a = so::Event::Create("PxEA", true, false, &existed);
  ASSERT_NE(a, nullptr);
  EXPECT_FALSE(existed);
  struct stat st {};
  ASSERT_EQ(stat(so::ObjectDirectory().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto b = so::Event::Create("PxEA", false, true, &existed);  // opened as it is: type and state kept
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(existed);
  EXPECT_TRUE(b->ManualReset());
  EXPECT_EQ(b->State(), 0);
  EXPECT_EQ(a->Set(), 0);
  EXPECT_EQ(b->State(), 1);
  auto c = so::Event::Open("PxEA");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->Reset(), 1);
  EXPECT_EQ(a->State(), 0);

  int error = 0;
  EXPECT_EQ(so::Event::Open("pxea", &error), nullptr) << "names are compared as they are";
  EXPECT_EQ(error, ENOENT);
  a.reset();
  b.reset();
  EXPECT_NE(so::Event::Open("PxEA"), nullptr);  // c still holds it
  c.reset();
  EXPECT_EQ(so::Event::Open("PxEA", &error), nullptr);
  EXPECT_EQ(error, ENOENT);
}

TEST(SharedEvents, AnAutoResetEventReleasesOneWaiterAndADescriptorReachesTheSameObject) {
  vorn::registry::ScopedTestRoot root;
  auto e = so::Event::Create("", false, true);
  ASSERT_NE(e, nullptr);
  // Adopt closes the descriptor it is given, so it gets a duplicate and e keeps its own.
  auto other = so::Event::Adopt(dup(e->fd()));
  ASSERT_NE(other, nullptr);
  EXPECT_FALSE(other->ManualReset());
  EXPECT_TRUE(other->TryTake());
  EXPECT_FALSE(e->TryTake()) << "taken once";
  e->GiveBack();
  EXPECT_EQ(other->State(), 1);
  EXPECT_EQ(so::Event::Adopt(open("/dev/null", O_RDWR)), nullptr);
}

TEST(SharedEvents, AWaitEndsAtASetOrAtItsDeadline) {
  vorn::registry::ScopedTestRoot root;
  auto e = so::Event::Create("Wake", true, false);
  ASSERT_NE(e, nullptr);
  // Read before the setter starts, so a Set that lands between the State check and the sleep still
  // ends the wait.
  uint32_t seen = e->SequenceWord()->load();
  timespec soon = FromNow(20);
  EXPECT_FALSE(so::WaitForChange({e->SequenceWord()}, {seen}, &soon));

  std::thread setter([&] { so::Event::Open("Wake")->Set(); });
  timespec later = FromNow(60000);
  while (e->State() == 0) so::WaitForChange({e->SequenceWord()}, {seen}, &later);
  setter.join();
  EXPECT_NE(e->SequenceWord()->load(), seen);
}

// A name whose holders all died is made anew by the next create.
TEST(SharedEvents, ANameLeftByAProcessThatDiedIsMadeAnew) {
  vorn::registry::ScopedTestRoot root;
  pid_t child = fork();
  if (child == 0) {
    // The leftover record is manual-reset and signalled, the opposite of what the parent asks for
    // below, so the final checks show that it was rewritten rather than opened.
    auto e = so::Event::Create("Left", true, true);
    _exit(e != nullptr ? 0 : 1);  // no close: the name stays behind
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  bool existed = true;
  auto e = so::Event::Create("Left", false, false, &existed);
  ASSERT_NE(e, nullptr);
  EXPECT_FALSE(existed);
  EXPECT_FALSE(e->ManualReset());
  EXPECT_EQ(e->State(), 0);
}

}  // namespace
