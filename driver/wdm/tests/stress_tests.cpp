// Many threads at one card at once: requests, interrupts, the watchdog (the clock advancing),
// suspends and resumes, and power transitions; and cards starting and stopping together. Built
// and run under ThreadSanitizer by the tsan test step (scripts/tsan-stress), where a breach of the
// adapter's exclusion rule for HAL state shows as a data race; in the ordinary build it checks
// that nothing deadlocks and every count comes out right.
#include <atomic>
#include <thread>

#include <vorn_ioctl.h>

#include "VornAsio.h"
#include "VornMixer.h"
#include "driver_fixture.h"

using namespace wdmtest;

namespace {

constexpr vorn::clock::Nanoseconds kMs = 1000000;

class StressTest : public DriverTest {};

// What a request thread does with the card: get and set control requests through its own handle
// on the mixer device, and HAL operations that change HAL state (buffer size, device claims, the
// cached serial number) under the HAL lock, as the streams and control devices make them.
void Requests(std::shared_ptr<vk::File> file, const std::atomic<bool>* stop, std::atomic<int>* served,
              std::atomic<int>* refused) {
  for (int i = 0; !*stop || i < 200; ++i) {
    ControlRequest request{};
    request.destination = 48;
    request.source = 51;
    request.control = 250;
    request.size = 4;
    ULONG_PTR information = 0;
    NTSTATUS s = file->DeviceControl(i % 2 ? IOCTL_MIXER_SET_CONTROL : IOCTL_MIXER_GET_CONTROL, &request,
                                     sizeof request, &request, sizeof request, &information);
    if (s == STATUS_POWER_STATE_INVALID) ++*refused;
    CVornAdapter* a = CVornAdapter::ReferenceAdapter(0);
    if (!a) continue;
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
    std::this_thread::yield();  // a caller between requests
  }
  file->Close();
}

TEST_F(StressTest, RequestsInterruptsWatchdogAndPowerAtOnce) {
  Plugged& p = PlugAndStart(Model(0x28));
  CVornAdapter* a = Adapter(0);
  ASSERT_NE(a, nullptr);

  std::atomic<bool> stop{false};
  std::atomic<int> served{0}, refused{0}, raised{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    std::shared_ptr<vk::File> file;
    ASSERT_EQ(vk::OpenFile(u"\\??\\PxMixer0", &file), STATUS_SUCCESS);
    threads.emplace_back(Requests, file, &stop, &served, &refused);
  }
  // The card's interrupts: a burst of them, each as soon as the ring has room. (A DPC services
  // interrupts for as long as they keep coming, on whatever thread it runs on; an endless stream
  // would keep it, and the thread it borrowed, busy for good.)
  threads.emplace_back([&] {
    CHalAdapter* hal = a->GetHalAdapter();
    for (int i = 0; i < 3000 && !stop; ++i) {
      while (hal->GetPendingInterrupts() >= 4 && !stop) std::this_thread::yield();
      p.card->RaiseInterrupt(0, 1u << (i % 16));
      ++raised;
      std::this_thread::yield();
    }
  });
  threads.emplace_back([&] {  // time: the watchdog's timer and DPC
    while (!stop) {
      vorn::clock::Advance(50 * kMs);
      std::this_thread::yield();
    }
  });
  threads.emplace_back([&] {  // streams starting and stopping
    for (int i = 0; !stop; ++i) {
      a->SuspendWatchdog();
      if (i % 2) a->SuspendWatchdog(), a->ResumeWatchdog();
      a->ResumeWatchdog();
      std::this_thread::yield();
    }
  });
  // Power transitions from this thread, as the port-class library sends them.
  for (int i = 0; i < 200; ++i) {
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
