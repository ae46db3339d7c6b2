// The periodic tick from a timer descriptor on the message loop.
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <memory>
#include <optional>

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

// The tick rides on the framework's vertical-blank timer only where the two periods are the same
// (the framework's period for a rate is 1000 / Hz whole milliseconds; no rate gives it 100 Hz).
TEST(PollTickerTest, SharesTheVerticalBlankPeriodOnlyAtTheSameWholeMilliseconds) {
  struct Case {
    int periodMs;
    std::optional<double> hz;
    bool shares;
  } cases[] = {
      {16, 60.02, true},   {16, 59.94, true},   {16, 61.0, true},      // 16 ms
      {16, std::nullopt, false}, {16, 0.0, false}, {16, -5.0, false},  // unreported: 100 Hz, 10 ms
      {10, std::nullopt, true},  {16, 75.0, false}, {16, 144.0, false}, {16, 50.0, false},
      {0, 60.0, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PollTicker::SharesVerticalBlankPeriod(c.periodMs, c.hz), c.shares)
        << c.periodMs << " ms at " << c.hz.value_or(-1) << " Hz";
}

}  // namespace
