// The interrupt service routine and DPC, the 250 ms watchdog, and the card's power states.
#include "VornMixer.h"
#include "driver_fixture.h"

#include <vorn_ioctl.h>

using namespace wdmtest;

namespace {

// The virtual clock counts nanoseconds, so the tests write waits as a number of milliseconds times
// this: 249 * kMs is 249,000,000.
constexpr vorn::clock::Nanoseconds kMs = 1000000;

class InterruptPowerTest : public DriverTest {
 protected:
  // The card's mixer device as a request reaches it (a control every card answers or refuses; what
  // matters is whether the request is let through).
  static NTSTATUS Request(CVornAdapter* a) {
    // One character is appended for the number, so this works for adapters 0 to 9.
    std::u16string name = u"\\??\\PxMixer" + std::u16string(1, static_cast<char16_t>(u'0' + a->GetAdapterNumber()));
    std::shared_ptr<vk::File> file;
    NTSTATUS status = vk::OpenFile(name, &file);
    // A sleeping card already refuses the open, so the power error a caller sees can come from
    // here as well as from the control request below.
    if (!NT_SUCCESS(status)) return status;
    ControlRequest request{};
    request.adapter = static_cast<USHORT>(a->GetAdapterNumber());
    request.destination = 48;
    request.source = 51;
    request.control = 250;
    request.size = 4;
    ULONG_PTR information = 0;
    // One buffer serves as input and output. The byte count is dropped because callers look at the
    // status alone.
    status = file->DeviceControl(IOCTL_MIXER_GET_CONTROL, &request, sizeof request, &request, sizeof request, &information);
    file->Close();
    return status;
  }
  static LONG Ticks(CVornAdapter* a) { return a->GetStatistics().WatchdogTicks; }
};

TEST_F(InterruptPowerTest, InterruptsQueuedBeforeTheDpcRunsAreServicedByOneDpc) {
  Plugged& p = PlugAndStart(Model(0x28));
  CVornAdapter* a = Adapter(0);
  // The counters are compared as differences from this snapshot, so whatever the start of the card
  // counted does not matter.
  const auto before = a->GetStatistics();

  // At dispatch level the DPC waits; the two interrupts each leave a ring entry.
  KIRQL old;
  // Interrupts run above dispatch level and so still reach the service routine, while the DPC
  // stays queued until the level drops. A DPC that is already queued is not queued a second time,
  // which is why two interrupts end in one run.
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  p.card->RaiseInterrupt(0, 1u << 0);
  p.card->RaiseInterrupt(0, 1u << 9);
  EXPECT_FALSE(p.card->IsInterruptAsserted());  // both acknowledged
  EXPECT_EQ(a->GetStatistics().InterruptDpcs, before.InterruptDpcs);
  // The waiting DPC runs inside this call, so the second snapshot has to be taken after it.
  KeLowerIrql(old);

  const auto after = a->GetStatistics();
  EXPECT_EQ(after.InterruptDpcs - before.InterruptDpcs, 1);
  EXPECT_EQ(after.EntriesServiced - before.EntriesServiced, 2);

  // Nothing pending on the card: the interrupt is not its, and is offered on.
  EXPECT_FALSE(vk::RaiseInterrupt(p.vector));
  EXPECT_EQ(a->GetStatistics().InterruptDpcs, after.InterruptDpcs);
}

TEST_F(InterruptPowerTest, AFullRingStillAcknowledgesAndClaimsTheInterrupt) {
  Plugged& p = PlugAndStart(Model(0x28));
  CVornAdapter* a = Adapter(0);
  const auto before = a->GetStatistics();
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  // The count is chosen to overrun the ring: 127 entries are serviced later, so the last 3 of the
  // 130 interrupts leave none. They must still be acknowledged, or the card would go on asserting
  // its line.
  for (int i = 0; i < 130; ++i) {
    p.card->RaiseInterrupt(0, 1);
    ASSERT_FALSE(p.card->IsInterruptAsserted()) << "interrupt " << i;
  }
  KeLowerIrql(old);
  const auto after = a->GetStatistics();
  EXPECT_EQ(after.InterruptDpcs - before.InterruptDpcs, 1);
  EXPECT_EQ(after.EntriesServiced - before.EntriesServiced, 127);
}

TEST_F(InterruptPowerTest, WatchdogRunsEvery250msAndStaysStoppedUntilEverySuspendIsResumed) {
  PlugAndStart(Model(0x28));
  CVornAdapter* a = Adapter(0);
  EXPECT_EQ(Ticks(a), 0);
  // The first tick comes a full period after the start: none at 249 ms, one at 250 ms. The next
  // 1000 ms hold four periods, which makes five.
  vorn::clock::Advance(249 * kMs);
  EXPECT_EQ(Ticks(a), 0);
  vorn::clock::Advance(1 * kMs);
  EXPECT_EQ(Ticks(a), 1);
  vorn::clock::Advance(1000 * kMs);
  EXPECT_EQ(Ticks(a), 5);

  // ASIO and a WaveRT stream both running.
  a->SuspendWatchdog();
  // Suspends are counted. After two of them the first resume leaves the watchdog stopped, and the
  // second starts it again.
  a->SuspendWatchdog();
  vorn::clock::Advance(1000 * kMs);
  EXPECT_EQ(Ticks(a), 5);
  a->ResumeWatchdog();
  vorn::clock::Advance(1000 * kMs);
  EXPECT_EQ(Ticks(a), 5);
  a->ResumeWatchdog();
  // The periods spent suspended are not made up: 2000 ms went by without a tick, yet the first 250
  // ms after the last resume add just one.
  vorn::clock::Advance(250 * kMs);
  EXPECT_EQ(Ticks(a), 6);
  vorn::clock::Advance(250 * kMs);
  EXPECT_EQ(Ticks(a), 7);
}

TEST_F(InterruptPowerTest, SleepClosesAndReopensTheCardWithoutMappingItAgain) {
  Plugged& p = PlugAndStart(Model(0x28));
  CVornAdapter* a = Adapter(0);
  // The HAL and mixer pointers are fetched once and used on both sides of the sleep, since the
  // same objects live through it.
  CHalAdapter* hal = a->GetHalAdapter();
  CVornMixer* mixer = a->GetMixer();
  ASSERT_NE(mixer, nullptr);
  const int maps = p.maps;
  EXPECT_NE(Request(a), STATUS_POWER_STATE_INVALID);
  // Starting the card already counts as one restore, so the wake-up below brings the count to 2.
  EXPECT_EQ(mixer->RestoreCount(), 1);

  ASSERT_EQ(vk::SetDevicePowerState(p.pdo, PowerDeviceD3), STATUS_SUCCESS);
  EXPECT_FALSE(hal->IsOpen());
  EXPECT_EQ(mixer->GetPowerState(), PowerDeviceD3);
  EXPECT_EQ(mixer->SaveCount(), 1);
  EXPECT_EQ(Request(a), STATUS_POWER_STATE_INVALID);
  {
    // The inner scope releases the lock before the power state changes again.
    CVornHalLock lock(a);
    EXPECT_EQ(lock.Status(), STATUS_POWER_STATE_INVALID);
  }
  const LONG ticks = Ticks(a);
  vorn::clock::Advance(1000 * kMs);
  EXPECT_EQ(Ticks(a), ticks);
  EXPECT_FALSE(vk::RaiseInterrupt(p.vector));  // disconnected

  ASSERT_EQ(vk::SetDevicePowerState(p.pdo, PowerDeviceD0), STATUS_SUCCESS);
  EXPECT_TRUE(hal->IsOpen());
  EXPECT_EQ(p.maps, maps);  // the windows stayed mapped through the sleep
  EXPECT_EQ(mixer->GetPowerState(), PowerDeviceD0);
  EXPECT_EQ(mixer->RestoreCount(), 2);
  EXPECT_NE(Request(a), STATUS_POWER_STATE_INVALID);
  EXPECT_TRUE(hal->AreInterruptsEnabled());
  vorn::clock::Advance(250 * kMs);
  EXPECT_EQ(Ticks(a), ticks + 1);

  const auto before = a->GetStatistics();
  // At the normal level nothing holds the DPC back, so the entry is already counted when this call
  // returns.
  p.card->RaiseInterrupt(0, 1);
  EXPECT_EQ(a->GetStatistics().EntriesServiced, before.EntriesServiced + 1);
}

TEST_F(InterruptPowerTest, D1KeepsTheCardOpenAndItsMixerStateUntouched) {
  Plugged& p = PlugAndStart(Model(0x28));
  CVornAdapter* a = Adapter(0);
  CVornMixer* mixer = a->GetMixer();
  ASSERT_EQ(vk::SetDevicePowerState(p.pdo, PowerDeviceD1), STATUS_SUCCESS);
  EXPECT_TRUE(a->GetHalAdapter()->IsOpen());
  EXPECT_FALSE(vk::RaiseInterrupt(p.vector));  // disconnected
  // The watchdog gets time to notice that the card has left D0 and to stop. The baseline is read
  // after that, so it does not matter whether the stopping tick was counted.
  vorn::clock::Advance(500 * kMs);
  const LONG ticks = Ticks(a);
  ASSERT_EQ(vk::SetDevicePowerState(p.pdo, PowerDeviceD0), STATUS_SUCCESS);
  EXPECT_TRUE(a->GetHalAdapter()->IsOpen());
  // No save and still just the one restore from the start: D1 and back leave the mixer out of it.
  EXPECT_EQ(mixer->SaveCount(), 0);
  EXPECT_EQ(mixer->RestoreCount(), 1);
  // The watchdog, stopped at its first tick outside D0, runs again.
  vorn::clock::Advance(250 * kMs);
  EXPECT_EQ(Ticks(a), ticks + 1);
  const auto before = a->GetStatistics();
  p.card->RaiseInterrupt(0, 1);
  EXPECT_EQ(a->GetStatistics().EntriesServiced, before.EntriesServiced + 1);
}

TEST_F(InterruptPowerTest, AFailedReopenLeavesTheCardWithoutRequestsInterruptsAndWatchdog) {
  Plugged& p = PlugAndStart(Model(0x28));
  CVornAdapter* a = Adapter(0);
  ASSERT_EQ(vk::SetDevicePowerState(p.pdo, PowerDeviceD3), STATUS_SUCCESS);
  // The identity is changed while the card sleeps, so the start succeeds and the reopen is what
  // fails. The power request still reports success. The failure shows in the closed HAL and in the
  // mixer, which stays in D3 and refuses requests.
  p.card->SetWrongIdentity(true);
  ASSERT_EQ(vk::SetDevicePowerState(p.pdo, PowerDeviceD0), STATUS_SUCCESS);
  EXPECT_FALSE(a->GetHalAdapter()->IsOpen());
  EXPECT_EQ(a->GetMixer()->GetPowerState(), PowerDeviceD3);
  EXPECT_EQ(Request(a), STATUS_POWER_STATE_INVALID);
  const LONG ticks = Ticks(a);
  vorn::clock::Advance(1000 * kMs);
  EXPECT_EQ(Ticks(a), ticks);
  // Removed in that state, the card leaves nothing mapped (the fixture checks for leftovers).
  Remove(p);
}

}  // namespace
