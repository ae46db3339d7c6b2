/*
 * Checks the public clock functions: virtual time, alarm order, cancelling, stepped reads and real
 * mode. The clock is shared by the whole process, so the fixture resets it before and after each
 * test, which also ends the thread that real mode starts.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

namespace vc = vorn::clock;

class ClockTest : public ::testing::Test {
 protected:
  void SetUp() override { vc::Reset(); }
  void TearDown() override { vc::Reset(); }
};

TEST_F(ClockTest, VirtualTimeStandsStillUntilAdvanced) {
  EXPECT_EQ(vc::Now(), 0u);
  EXPECT_EQ(vc::Now(), 0u);
  vc::Advance(1500);
  EXPECT_EQ(vc::Now(), 1500u);
  vc::AdvanceTo(1000);  // never backwards
  EXPECT_EQ(vc::Now(), 1500u);
}

TEST_F(ClockTest, AlarmsRunInDueOrderAtTheirDueTime) {
  std::vector<std::pair<int, vc::Nanoseconds>> ran;
  vc::Schedule(300, [&] { ran.push_back({3, vc::Now()}); });
  vc::Schedule(100, [&] { ran.push_back({1, vc::Now()}); });
  vc::Schedule(100, [&] { ran.push_back({2, vc::Now()}); });  // same due time: scheduling order
  vc::Schedule(900, [&] { ran.push_back({9, vc::Now()}); });
  vc::Advance(500);
  ASSERT_EQ(ran.size(), 3u);
  EXPECT_EQ(ran[0], std::make_pair(1, vc::Nanoseconds{100}));
  EXPECT_EQ(ran[1], std::make_pair(2, vc::Nanoseconds{100}));
  EXPECT_EQ(ran[2], std::make_pair(3, vc::Nanoseconds{300}));
  EXPECT_EQ(vc::Now(), 500u);
  EXPECT_EQ(vc::NextDue(), 900u);
}

// Fires at 250, 500, 750 and 1000; the alarm for 1250 lies beyond the advance and stays pending.
TEST_F(ClockTest, AlarmRearmedFromItselfFiresAgainWithinOneAdvance) {
  int fired = 0;
  std::function<void()> tick = [&] {
    ++fired;
    vc::Schedule(vc::Now() + 250, tick);
  };
  vc::Schedule(250, tick);
  vc::Advance(1000);
  EXPECT_EQ(fired, 4);
}

TEST_F(ClockTest, CancelledAlarmNeverRuns) {
  bool ran = false;
  auto id = vc::Schedule(10, [&] { ran = true; });
  EXPECT_TRUE(vc::Cancel(id));
  EXPECT_FALSE(vc::Cancel(id));
  vc::Advance(100);
  EXPECT_FALSE(ran);
}

TEST_F(ClockTest, StepPerReadLetsBusyWaitsEnd) {
  vc::SetStepPerRead(1000);
  // This read already steps to 1000. The loop ends when a read gives 51000, and the final check
  // reads 52000.
  auto start = vc::Now();
  while (vc::Now() - start < 50000) {
  }
  EXPECT_GE(vc::Now(), 50000u);
}

TEST_F(ClockTest, RealModeRunsAlarmsOnItsOwnThread) {
  vc::SetMode(vc::Mode::Real);
  std::mutex mu;
  std::condition_variable cv;
  bool ran = false;
  auto t0 = vc::Now();
  vc::Schedule(t0 + 1000000, [&] {
    std::lock_guard<std::mutex> lock(mu);
    ran = true;
    cv.notify_all();
  });
  std::unique_lock<std::mutex> lock(mu);
  // The predicate covers an alarm that ran before the wait began. The 30 seconds are only an upper
  // limit for a slow machine.
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return ran; }));
  EXPECT_GE(vc::Now(), t0 + 1000000);
}
