// The periodic tick from a timer descriptor on the message loop.
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <memory>

#include <widgets/PollTicker.h>

namespace {

// The poll's tick comes from the message loop: ticks arrive on the message thread, a restart
// leaves one source of ticks, and a tick may end its own ticker (the window closing from its poll).
TEST(PollTickerTest, TicksOnTheMessageLoopAndMayEndItself) {
  auto* messages = juce::MessageManager::getInstance();
  int ticks = 0;
  bool onMessageThread = true;
  std::unique_ptr<PollTicker> ticker;
  ticker = std::make_unique<PollTicker>([&] {
    onMessageThread = onMessageThread && messages->isThisTheMessageThread();
    if (++ticks == 3) ticker.reset();
  });
  EXPECT_FALSE(ticker->IsRunning());
  ticker->Start(16);
  ticker->Start(1);
  EXPECT_TRUE(ticker->IsRunning());
  EXPECT_EQ(ticker->GetPeriod(), 1);
  const juce::uint32 start = juce::Time::getMillisecondCounter();
  while (ticker != nullptr && juce::Time::getMillisecondCounter() - start < 10000) messages->runDispatchLoopUntil(5);
  EXPECT_EQ(ticker, nullptr);
  EXPECT_EQ(ticks, 3);
  EXPECT_TRUE(onMessageThread);

  PollTicker stopped([&] { ++ticks; });
  stopped.Start(1);
  stopped.Stop();
  EXPECT_FALSE(stopped.IsRunning());
}

}  // namespace
