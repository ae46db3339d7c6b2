// The shared-memory request channel on its own: hand-offs, the futex path, closing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <vector>

#include <platform/hostlink/channel.h>

using namespace vorn::hostlink;

namespace {

// Serves the channel until it closes: each request's output is its input with every byte plus one.
void Host(Channel& channel, SpinPolicy spin) {
  for (;;) {
    int index;
    while ((index = channel.TakePosted()) >= 0) {
      SlotHeader& slot = channel.slot(static_cast<uint32_t>(index));
      uint8_t* data = channel.data(static_cast<uint32_t>(index));
      for (uint32_t i = 0; i < slot.inLength; ++i) data[i] = static_cast<uint8_t>(data[i] + 1);
      slot.status = 0;
      slot.information = slot.inLength;
      channel.Complete(static_cast<uint32_t>(index));
    }
    if (channel.Closed()) return;
    channel.WaitForPost(spin);
  }
}

}  // namespace

TEST(Channel, AttachChecksTheFileAndSharesTheMemory) {
  auto channel = Channel::Create(4, 256);
  ASSERT_NE(channel, nullptr);
  auto peer = Channel::Attach(dup(channel->fd()));
  ASSERT_NE(peer, nullptr);
  EXPECT_EQ(peer->slotCount(), 4u);
  EXPECT_EQ(peer->slotCapacity(), 256u);
  std::memcpy(channel->data(3), "abc", 3);
  EXPECT_EQ(std::memcmp(peer->data(3), "abc", 3), 0);

  // A file that is no channel, or has been cut short, is refused.
  int other = memfd_create("other", MFD_CLOEXEC);
  ASSERT_EQ(ftruncate(other, 8192), 0);
  EXPECT_EQ(Channel::Attach(other), nullptr);
  int shortened = memfd_create("short", MFD_CLOEXEC);
  ASSERT_EQ(ftruncate(shortened, 4096 + 64), 0);
  ASSERT_EQ(pwrite(shortened, channel->data(0) - 4096 - sizeof(SlotHeader), 4096, 0), 4096);  // the header
  EXPECT_EQ(Channel::Attach(shortened), nullptr);

  EXPECT_EQ(Channel::Create(0, 256), nullptr);
}

// Spinning and sleeping both hand every request over and back, from several threads at once.
TEST(Channel, RequestsFromManyThreadsComeBackWithTheirOwnResults) {
  for (auto spin : {std::chrono::nanoseconds(0), std::chrono::nanoseconds(std::chrono::microseconds(50))}) {
    SCOPED_TRACE(spin.count());
    SpinPolicy policy;
    policy.spin = spin;
    auto channel = Channel::Create(4, 64);
    ASSERT_NE(channel, nullptr);
    std::thread host([&] { Host(*channel, policy); });
    std::vector<std::thread> programs;
    std::atomic<int> wrong{0};
    for (uint32_t t = 0; t < 4; ++t) {
      programs.emplace_back([&, t] {
        for (int n = 0; n < 500; ++n) {
          uint8_t* data = channel->data(t);
          for (int i = 0; i < 8; ++i) data[i] = static_cast<uint8_t>(t * 16 + n + i);
          channel->slot(t).inLength = 8;
          channel->Post(t, policy);
          if (!channel->WaitDone(t, policy)) ++wrong;
          for (int i = 0; i < 8; ++i) {
            if (data[i] != static_cast<uint8_t>(t * 16 + n + i + 1)) ++wrong;
          }
          if (channel->slot(t).information != 8) ++wrong;
          channel->Release(t);
        }
      });
    }
    for (auto& p : programs) p.join();
    channel->MarkClosed();
    host.join();
    EXPECT_EQ(wrong.load(), 0);
  }
}

// A post tells the program whether the host had to be woken (its answer is then not a spin away):
// yes for a host asleep on the doorbell, no for one that is awake.
TEST(Channel, APostSaysWhetherItWokeASleepingHost) {
  SpinPolicy sleepAtOnce;
  sleepAtOnce.spin = std::chrono::nanoseconds(0);
  auto channel = Channel::Create(2, 64);
  ASSERT_NE(channel, nullptr);
  EXPECT_FALSE(channel->HostSleeping());
  EXPECT_FALSE(channel->Post(0, sleepAtOnce));  // nobody sleeps: no doorbell
  ASSERT_EQ(channel->TakePosted(), 0);
  channel->Complete(0);
  ASSERT_TRUE(channel->WaitDone(0, sleepAtOnce));
  channel->Release(0);

  std::thread host([&] { channel->WaitForPost(sleepAtOnce); });
  while (!channel->HostSleeping()) std::this_thread::yield();
  EXPECT_TRUE(channel->Post(1, sleepAtOnce));
  host.join();  // the doorbell woke it
  EXPECT_FALSE(channel->HostSleeping());
  EXPECT_EQ(channel->TakePosted(), 1);
  channel->MarkClosed();
}

TEST(Channel, ClosingWakesASleepingProgramAndASleepingHost) {
  SpinPolicy sleepAtOnce;
  sleepAtOnce.spin = std::chrono::nanoseconds(0);
  auto channel = Channel::Create(2, 64);
  ASSERT_NE(channel, nullptr);

  auto idle = Channel::Create(2, 64);
  ASSERT_NE(idle, nullptr);

  // Nobody serves slot 0: the program sleeps until the channel closes, and learns the result is lost.
  bool finished = true;
  std::thread program([&] {
    channel->Post(0, sleepAtOnce);
    finished = channel->WaitDone(0, sleepAtOnce);
  });
  // Nobody posts on the other channel: its host sleeps until it closes.
  std::thread host([&] { idle->WaitForPost(sleepAtOnce); });
  channel->MarkClosed();
  idle->MarkClosed();
  program.join();
  host.join();
  EXPECT_FALSE(finished);
  EXPECT_TRUE(channel->Closed());
  EXPECT_TRUE(idle->Closed());
}

// The program gets the channel's file sealed: it can neither cut it short (the host's next touch
// of a slot past the end would die of SIGBUS) nor make it longer.
TEST(Channel, TheFileCannotBeResizedByTheOtherSide) {
  auto channel = Channel::Create(4, 256);
  ASSERT_NE(channel, nullptr);
  EXPECT_TRUE(channel->Intact());
  int theirs = dup(channel->fd());
  struct stat st {};
  ASSERT_EQ(fstat(theirs, &st), 0);
  for (off_t size : {off_t{0}, off_t{4096}, st.st_size - 1, st.st_size + 4096}) {
    SCOPED_TRACE(size);
    EXPECT_NE(ftruncate(theirs, size), 0);
    EXPECT_EQ(errno, EPERM);
  }
  EXPECT_NE(fcntl(theirs, F_ADD_SEALS, F_SEAL_WRITE), 0);  // nor seal it further against the host
  EXPECT_TRUE(channel->Intact());
  auto peer = Channel::Attach(theirs);
  ASSERT_NE(peer, nullptr);
  std::memcpy(peer->data(3), "xyz", 3);
  EXPECT_EQ(std::memcmp(channel->data(3), "xyz", 3), 0);
}
