// Many threads at one card at once: requests, interrupts, the watchdog (the clock advancing),
// suspends and resumes, and power transitions; and cards starting and stopping together. Built
// and run under ThreadSanitizer by the tsan test step (scripts/tsan-stress), where a breach of the
// adapter's exclusion rule for HAL state shows as a data race; in the ordinary build it checks
// that nothing deadlocks and every count comes out right.
#include <atomic>
#include <thread>

#include "VornAsio.h"
#include "VornMixer.h"
#include "driver_fixture.h"

using namespace wdmtest;

namespace {

constexpr vorn::clock::Nanoseconds kMs = 1000000;

class StressTest : public DriverTest {};

// What a request thread does with the card: lookups, mixer requests, and HAL operations that
// change HAL state (buffer size, device claims, the cached serial number), each under the HAL lock.
void Requests(const std::atomic<bool>* stop, std::atomic<int>* served, std::atomic<int>* refused) {
  for (int i = 0; !*stop || i < 200; ++i) {
    CVornAdapter* a = CVornAdapter::ReferenceAdapter(0);
    if (!a) continue;
    ULONG value = 0;
    NTSTATUS s = a->GetMixer()->GetControl(48, 51, 250, 0, &value);
    if (s == STATUS_POWER_STATE_INVALID) ++*refused;
    a->GetMixer()->SetControl(48, 51, 250, 0, 2);
    {
      CVornHalLock lock(a);
      if (lock.Acquired()) {
        CHalAdapter* hal = a->GetHalAdapter();
        hal->SetBufferSize((i % 4 + 1) * 256);
        if (hal->ClaimRecordDevices(2) == HAL_SUCCESS) hal->ReleaseRecordDevices();
        hal->GetSerialNumber();
        ++*served;
      } else {
        ++*refused;
      }
    }
    a->ReleaseReference();
  }
}

TEST_F(StressTest, RequestsInterruptsWatchdogAndPowerAtOnce) {
  Plugged& p = PlugAndStart(Model(0x28));
  CVornAdapter* a = Adapter(0);
  ASSERT_NE(a, nullptr);

  std::atomic<bool> stop{false};
  std::atomic<int> served{0}, refused{0}, raised{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) threads.emplace_back(Requests, &stop, &served, &refused);
  threads.emplace_back([&] {  // the card's interrupts
    for (int i = 0; !stop; ++i) {
      p.card->RaiseInterrupt(0, 1u << (i % 16));
      ++raised;
    }
  });
  threads.emplace_back([&] {  // time: the watchdog's timer and DPC
    while (!stop) vorn::clock::Advance(50 * kMs);
  });
  threads.emplace_back([&] {  // streams starting and stopping
    for (int i = 0; !stop; ++i) {
      a->SuspendWatchdog();
      if (i % 2) a->SuspendWatchdog(), a->ResumeWatchdog();
      a->ResumeWatchdog();
    }
  });
  // Power transitions from this thread, as the port-class library sends them.
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(vk::SetDevicePowerState(p.pdo, i % 4 == 3 ? PowerDeviceD1 : PowerDeviceD3), STATUS_SUCCESS);
    EXPECT_EQ(vk::SetDevicePowerState(p.pdo, PowerDeviceD0), STATUS_SUCCESS);
  }
  stop = true;
  for (auto& t : threads) t.join();

  EXPECT_GE(served + refused, 600);
  EXPECT_GT(served, 0);
  EXPECT_GT(raised, 0);
  EXPECT_EQ(a->GetWatchdogSuspendCount(), 0);
  EXPECT_TRUE(a->GetHalAdapter()->IsOpen());
  EXPECT_EQ(a->GetMixer()->GetPowerState(), PowerDeviceD0);
  // Still serviced and still watched after all that.
  const auto before = a->GetStatistics();
  p.card->RaiseInterrupt(0, 1);
  vorn::clock::Advance(250 * kMs);
  const auto after = a->GetStatistics();
  EXPECT_GT(after.EntriesServiced, before.EntriesServiced);
  EXPECT_GT(after.WatchdogTicks, before.WatchdogTicks);
}

TEST_F(StressTest, CardsStartingAndStoppingTogether) {
  constexpr int kCards = 4;
  for (int round = 0; round < 3; ++round) {
    std::vector<Plugged*> plugged;
    for (int i = 0; i < kCards; ++i) plugged.push_back(&Plug(Model(0x28, 0x00001000)));
    std::vector<std::thread> threads;
    std::atomic<int> started{0};
    for (Plugged* p : plugged) {
      threads.emplace_back([&, p] {
        if (Start(*p) == STATUS_SUCCESS) ++started;
      });
    }
    for (auto& t : threads) t.join();
    threads.clear();
    EXPECT_EQ(started, kCards);
    EXPECT_EQ(CVornAdapter::GetAdapterCount(), kCards);
    EXPECT_NE(vk::FindDevice(u"\\Device\\PxAsio"), nullptr);
    ULONG seen = 0;
    for (ULONG n = 0; n < kCards; ++n) seen += Adapter(n) != nullptr;
    EXPECT_EQ(seen, ULONG(kCards));

    for (Plugged* p : plugged) threads.emplace_back([&, p] { Remove(*p); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(CVornAdapter::GetAdapterCount(), 0);
    EXPECT_EQ(vk::FindDevice(u"\\Device\\PxAsio"), nullptr);
  }
}

}  // namespace
