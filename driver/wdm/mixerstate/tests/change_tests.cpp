// Change notification: first requests pend, changes come oldest first and once, sequences ahead of
// the counter are refused, cancellation and handle close complete queued waits, signals from
// DISPATCH_LEVEL keep the list consistent.
#include <atomic>
#include <thread>

#include "mixerstate_fixture.h"

using namespace mixerstate_test;

namespace {

ChangeNotifyRequest Request(LONGLONG sequence, UCHAR armed = 1) {
  ChangeNotifyRequest r = {};
  r.sequence = sequence;
  r.armed = armed;
  return r;
}

ChangeNotifyRequest Answer(const std::shared_ptr<vk::Request>& r) {
  ChangeNotifyRequest a = {};
  EXPECT_EQ(r->Output().size(), sizeof a);
  if (r->Output().size() == sizeof a) memcpy(&a, r->Output().data(), sizeof a);
  return a;
}

class ChangeTest : public MixerStateTest {
 protected:
  void SetUp() override {
    MixerStateTest::SetUp();
    Plug(Config(0x20));
  }
  std::shared_ptr<vk::Request> Wait(const std::shared_ptr<vk::File>& f, ChangeNotifyRequest r) {
    return f->Submit(IOCTL_MIXER_WAIT_FOR_CHANGE, &r, sizeof r, sizeof r);
  }
  void SignalControl(ULONG index) { core->GetChanges().SignalChange(core->GetChanges().ControlNode(index)); }
  void SignalLine(ULONG index) { core->GetChanges().SignalChange(core->GetChanges().LineNode(index)); }
};

TEST_F(ChangeTest, FirstRequestPendsThenChangesComeOldestFirstAndOnce) {
  auto f = Open();
  SignalControl(5);  // before the client's first request
  auto first = Wait(f, Request(0, 0));
  EXPECT_FALSE(first->Done());
  EXPECT_EQ(core->GetChanges().GetPendingCount(), 1u);

  SignalControl(5);
  ASSERT_TRUE(first->Done());
  EXPECT_EQ(first->Status(), STATUS_SUCCESS);
  EXPECT_EQ(first->Information(), 16u);
  ChangeNotifyRequest a = Answer(first);
  EXPECT_EQ(a.sequence, 2);
  EXPECT_EQ(a.armed, 1);
  EXPECT_EQ(a.kind, VORN_CHANGE_KIND_CONTROL);
  EXPECT_EQ(a.index, 5);

  // Control 5 three times, then line 2: a client at sequence 0 gets control 5 at 3, line 2 at 4.
  SignalControl(5);
  SignalLine(2);
  LONGLONG seen = 0;
  std::vector<std::pair<USHORT, USHORT>> got;
  for (int i = 0; i < 2; i++) {
    auto r = Wait(f, Request(seen));
    ASSERT_TRUE(r->Done());  // answered at once, completed once (the stand-in reports a second completion)
    ChangeNotifyRequest ans = Answer(r);
    got.emplace_back(ans.kind, ans.index);
    EXPECT_GT(ans.sequence, seen);
    seen = ans.sequence;
  }
  EXPECT_EQ(got, (std::vector<std::pair<USHORT, USHORT>>{{VORN_CHANGE_KIND_CONTROL, 5}, {VORN_CHANGE_KIND_LINE, 2}}));
  EXPECT_EQ(seen, 4);
  auto next = Wait(f, Request(seen));
  EXPECT_FALSE(next->Done());
  SignalLine(0);
  ASSERT_TRUE(next->Done());
  EXPECT_EQ(Answer(next).sequence, 5);
}

TEST_F(ChangeTest, SequenceAheadOfTheCounterAndShortBuffersAreRefused) {
  auto f = Open();
  SignalControl(1);
  auto ahead = Wait(f, Request(2));
  ASSERT_TRUE(ahead->Done());
  EXPECT_EQ(ahead->Status(), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(ahead->Information(), 0u);

  ChangeNotifyRequest r = Request(0);
  auto shortOut = f->Submit(IOCTL_MIXER_WAIT_FOR_CHANGE, &r, sizeof r, 8);
  ASSERT_TRUE(shortOut->Done());
  EXPECT_EQ(shortOut->Status(), STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(core->GetChanges().GetPendingCount(), 0u);
}

TEST_F(ChangeTest, CancelAndHandleCloseCompleteQueuedWaits) {
  auto a = Open();
  auto b = Open();
  auto waitA1 = Wait(a, Request(0, 0));
  auto waitA2 = Wait(a, Request(0, 0));
  auto waitB = Wait(b, Request(0, 0));
  EXPECT_EQ(core->GetChanges().GetPendingCount(), 3u);

  EXPECT_TRUE(waitA1->Cancel());
  ASSERT_TRUE(waitA1->Done());
  EXPECT_EQ(waitA1->Status(), STATUS_CANCELLED);

  a->Close();  // cleanup completes the handle's other queued wait
  ASSERT_TRUE(waitA2->Done());
  EXPECT_EQ(waitA2->Status(), STATUS_CANCELLED);
  EXPECT_FALSE(waitB->Done());
  EXPECT_EQ(core->GetChanges().GetPendingCount(), 1u);

  SignalControl(0);
  ASSERT_TRUE(waitB->Done());
  EXPECT_EQ(waitB->Status(), STATUS_SUCCESS);

  // The mixer going away cancels what is still queued.
  auto last = Wait(b, Request(core->GetChanges().GetCounter()));
  EXPECT_FALSE(last->Done());
  Unplug();
  ASSERT_TRUE(last->Done());
  EXPECT_EQ(last->Status(), STATUS_CANCELLED);
}

TEST_F(ChangeTest, CardMixerChangesAndWaveDevicesSignalTheirItems) {
  auto f = Open();
  // A set through the card mixer reports its control.
  auto w = Wait(f, Request(0, 0));
  ASSERT_EQ(HAL_SUCCESS, card->mixer->SetControl(LINE_RECORD_0, LINE_NO_SOURCE, CONTROL_MUTE, 0, 1));
  ASSERT_TRUE(w->Done());
  ChangeNotifyRequest a = Answer(w);
  EXPECT_EQ(a.kind, VORN_CHANGE_KIND_CONTROL);
  EXPECT_EQ(a.index, ControlIndex(LINE_RECORD_0, LINE_NO_SOURCE, CONTROL_MUTE));

  // Play device 1 starting: its LINE_PLAY_1 line.
  w = Wait(f, Request(a.sequence));
  core->LineChanged(card->adapter.GetNumRecordDevices() + 1);
  ASSERT_TRUE(w->Done());
  a = Answer(w);
  EXPECT_EQ(a.kind, VORN_CHANGE_KIND_LINE);
  EXPECT_EQ(a.index, LineIndex(LINE_PLAY_1));

  // A wave index beyond the devices names no described line: nothing is signalled.
  w = Wait(f, Request(a.sequence));
  core->LineChanged(1000);
  EXPECT_FALSE(w->Done());
}

TEST_F(ChangeTest, SignalsFromDispatchLevelKeepTheListConsistent) {
  auto f = Open();
  constexpr int kSignals = 400;
  std::atomic<bool> done{false};
  std::thread dpc([&] {
    for (int i = 0; i < kSignals; i++) {
      KIRQL old;
      KeRaiseIrql(DISPATCH_LEVEL, &old);
      core->ControlChanged(LINE_RECORD_0 + (i % 4), LINE_NO_SOURCE, CONTROL_MUTE);
      KeLowerIrql(old);
    }
    done = true;
  });
  // The client follows: each answer is newer than the last, none is lost at the end.
  LONGLONG seen = 0;
  int answers = 0;
  for (;;) {
    auto r = Wait(f, Request(seen));
    while (!r->Done() && !done) std::this_thread::yield();
    if (!r->Done()) {
      // Every signal has been given and none came after this request: it has nothing to report.
      EXPECT_EQ(seen, core->GetChanges().GetCounter());
      EXPECT_TRUE(r->Cancel());
      break;
    }
    ASSERT_EQ(r->Status(), STATUS_SUCCESS);
    ChangeNotifyRequest a = Answer(r);
    ASSERT_GT(a.sequence, seen);
    seen = a.sequence;
    answers++;
  }
  dpc.join();
  EXPECT_EQ(core->GetChanges().GetCounter(), kSignals);
  EXPECT_EQ(seen, kSignals);
  EXPECT_GE(answers, 4);
  EXPECT_EQ(core->GetChanges().GetPendingCount(), 0u);
}

}  // namespace
