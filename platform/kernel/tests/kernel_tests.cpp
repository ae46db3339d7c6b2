// Status values, IRQL rules, spin locks, the mutex, events, DPCs, timers, time, pool, interrupts.
#include <atomic>
#include <thread>

#include "fixture.h"

namespace vk = vorn::kernel;
namespace vc = vorn::clock;

// The two top bits give the class: 0x00000103 is success, 0x80000005 a warning, 0xC0000001 an
// error. STATUS_PENDING and STATUS_TIMEOUT therefore pass NT_SUCCESS, and code that cares must
// compare them by name. A plain TEST is enough, as no machine state is involved.
TEST(StatusValues, KeepTheirWindowsNumbersAndClasses) {
  struct Row {
    NTSTATUS status;
    uint32_t number;
    bool success, warning, error;
  };
  const Row rows[] = {
      {STATUS_SUCCESS, 0x00000000, true, false, false},
      {STATUS_PENDING, 0x00000103, true, false, false},
      {STATUS_TIMEOUT, 0x00000102, true, false, false},
      {STATUS_BUFFER_OVERFLOW, 0x80000005, false, true, false},
      {STATUS_DEVICE_BUSY, 0x80000011, false, true, false},
      {STATUS_NO_MORE_ENTRIES, 0x8000001A, false, true, false},
      {STATUS_UNSUCCESSFUL, 0xC0000001, false, false, true},
      {STATUS_NOT_IMPLEMENTED, 0xC0000002, false, false, true},
      {STATUS_INVALID_PARAMETER, 0xC000000D, false, false, true},
      {STATUS_NO_SUCH_DEVICE, 0xC000000E, false, false, true},
      {STATUS_INVALID_DEVICE_REQUEST, 0xC0000010, false, false, true},
      {STATUS_MORE_PROCESSING_REQUIRED, 0xC0000016, false, false, true},
      {STATUS_NO_MEMORY, 0xC0000017, false, false, true},
      {STATUS_BUFFER_TOO_SMALL, 0xC0000023, false, false, true},
      {STATUS_INSUFFICIENT_RESOURCES, 0xC000009A, false, false, true},
      {STATUS_NOT_SUPPORTED, 0xC00000BB, false, false, true},
      {STATUS_DEVICE_DOES_NOT_EXIST, 0xC00000C0, false, false, true},
      {STATUS_ADAPTER_HARDWARE_ERROR, 0xC00000C2, false, false, true},
      {STATUS_INTERNAL_ERROR, 0xC00000E5, false, false, true},
      {STATUS_CANCELLED, 0xC0000120, false, false, true},
      {STATUS_DEVICE_CONFIGURATION_ERROR, 0xC0000182, false, false, true},
      {STATUS_DRIVER_INTERNAL_ERROR, 0xC0000183, false, false, true},
      {STATUS_NO_MATCH, 0xC0000272, false, false, true},
      {STATUS_POWER_STATE_INVALID, 0xC00002D3, false, false, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.number);
    // NTSTATUS is signed, so warnings and errors are negative; the cast lets them be compared with
    // the unsigned numbers of the table.
    EXPECT_EQ(static_cast<uint32_t>(r.status), r.number);
    EXPECT_EQ(NT_SUCCESS(r.status), r.success);
    EXPECT_EQ(NT_WARNING(r.status), r.warning);
    EXPECT_EQ(NT_ERROR(r.status), r.error);
  }
}

TEST_F(KernelTest, SpinLockRaisesToDispatchAndReportsMisuse) {
  KSPIN_LOCK lock;
  KeInitializeSpinLock(&lock);
  KIRQL old;
  KeAcquireSpinLock(&lock, &old);
  EXPECT_EQ(old, PASSIVE_LEVEL);
  EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
  // KeTestSpinLock returns TRUE when the lock is free, so FALSE here means held.
  EXPECT_FALSE(KeTestSpinLock(&lock));
  KeReleaseSpinLock(&lock, old);
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
  EXPECT_TRUE(Rules().empty());

  // Released by a thread that does not hold it.
  KeAcquireSpinLock(&lock, &old);
  std::thread([&] {
    KIRQL irql;
    // The thread raises its own IRQL first, so that the wrong owner is the only rule broken and
    // exactly one report results.
    KeRaiseIrql(DISPATCH_LEVEL, &irql);
    KeReleaseSpinLockFromDpcLevel(&lock);
    KeLowerIrql(irql);
  }).join();
  // The stray release did not take the lock away from its holder: this proper release adds no
  // second report.
  KeReleaseSpinLock(&lock, old);
  EXPECT_EQ(Rules(), std::vector<std::string>{"spin lock"});

  // At-DPC-level acquire from passive level.
  KeAcquireSpinLockAtDpcLevel(&lock);
  // The pair yields a single IRQL report, although both calls are made at passive level.
  KeReleaseSpinLockFromDpcLevel(&lock);
  EXPECT_EQ(Rules(), std::vector<std::string>{"IRQL"});
}

TEST_F(KernelTest, MutexIsRecursivePerOwner) {
  KMUTEX m;
  KeInitializeMutex(&m, 0);
  ASSERT_EQ(KeWaitForSingleObject(&m, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
  ASSERT_EQ(KeWaitForSingleObject(&m, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
  // The state starts at 1 and drops by one for each acquisition: 1, 0, then -1 after the recursive
  // wait. It takes as many releases to get back to 1.
  EXPECT_EQ(KeReadStateMutex(&m), -1);

  std::atomic<bool> got{false};
  // Blocks until the owner's second release, with no timeout, so it does not depend on the virtual
  // clock.
  std::thread other([&] {
    KeWaitForSingleObject(&m, Executive, KernelMode, FALSE, nullptr);
    got = true;
    KeReleaseMutex(&m, FALSE);
  });
  // A poll from the other side fails while we hold it.
  std::thread([&] {
    LARGE_INTEGER zero;
    // A zero timeout tests the object and returns at once; no clock advance is needed to end it.
    zero.QuadPart = 0;
    EXPECT_EQ(KeWaitForSingleObject(&m, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
  }).join();
  KeReleaseMutex(&m, FALSE);
  EXPECT_FALSE(got);  // still held once
  KeReleaseMutex(&m, FALSE);
  other.join();
  EXPECT_TRUE(got);
  EXPECT_EQ(KeReadStateMutex(&m), 1);

  // The state is already back at 1 and nobody owns the mutex, so this extra release is the one
  // report expected below.
  KeReleaseMutex(&m, FALSE);  // not owned
  EXPECT_EQ(Rules(), std::vector<std::string>{"mutex"});
}

TEST_F(KernelTest, MutexWaitAtDispatchLevelIsReported) {
  KMUTEX m;
  KeInitializeMutex(&m, 0);
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  // The wait breaks a rule but still acquires the free mutex, so it has to be released afterwards.
  // The release comes after the IRQL is lowered and adds no report.
  KeWaitForSingleObject(&m, Executive, KernelMode, FALSE, nullptr);
  KeLowerIrql(old);
  KeReleaseMutex(&m, FALSE);
  EXPECT_EQ(Rules(), std::vector<std::string>{"IRQL"});
}

TEST_F(KernelTest, TimedWaitEndsWhenVirtualTimeReachesIt) {
  KEVENT e;
  KeInitializeEvent(&e, NotificationEvent, FALSE);
  std::atomic<NTSTATUS> result{STATUS_PENDING};
  std::thread waiter([&] {
    LARGE_INTEGER t;
    // Negative values are relative and count units of 100 ns: 500,000 units make 50 ms.
    t.QuadPart = -10 * 1000 * 50;  // 50 ms
    result = KeWaitForSingleObject(&e, Executive, KernelMode, FALSE, &t);
  });
  // The waiter's alarm is in place once the clock has something due.
  while (vc::NextDue() == UINT64_MAX) std::this_thread::yield();
  // Stops 1 ms short of the due time. Time moves only through Advance, so the waiter cannot expire
  // early however slowly the threads run.
  vc::Advance(49'000'000);
  EXPECT_EQ(result.load(), STATUS_PENDING);
  // Reaches exactly 50 ms, which is enough: a wait ends at its due time, not after it.
  vc::Advance(1'000'000);
  waiter.join();
  EXPECT_EQ(result.load(), STATUS_TIMEOUT);
}

TEST_F(KernelTest, SynchronizationEventWakesOneWaiter) {
  KEVENT e;
  KeInitializeEvent(&e, SynchronizationEvent, FALSE);
  std::atomic<int> woken{0};
  std::thread a([&] {
    KeWaitForSingleObject(&e, Executive, KernelMode, FALSE, nullptr);
    woken++;
  });
  std::thread b([&] {
    KeWaitForSingleObject(&e, Executive, KernelMode, FALSE, nullptr);
    woken++;
  });
  // Neither thread need be waiting yet. A synchronization event stays signalled until one wait
  // consumes it, so an early set is not lost.
  KeSetEvent(&e, 0, FALSE);
  while (woken < 1) std::this_thread::yield();
  EXPECT_EQ(KeReadStateEvent(&e), 0);  // reset by the waiter it released
  // This must come after the first signal has been consumed. Setting an event that is still
  // signalled changes nothing, so one waiter would stay blocked and its join would never return.
  KeSetEvent(&e, 0, FALSE);
  a.join();
  b.join();
  EXPECT_EQ(woken, 2);
}

namespace {
// Context for CountDpc, recording each run. timer and dpc need to be set only if rearm is above
// zero; they must then outlive the last expiry.
struct DpcLog {
  std::vector<KIRQL> irqls;
  int runs = 0;
  KTIMER* timer = nullptr;
  KDPC* dpc = nullptr;
  int rearm = 0;
  std::vector<vc::Nanoseconds> times;
};

void CountDpc(PKDPC, PVOID context, PVOID, PVOID) {
  auto log = static_cast<DpcLog*>(context);
  log->runs++;
  log->irqls.push_back(KeGetCurrentIrql());
  log->times.push_back(vc::Now());
  if (log->rearm > 0) {
    // Counted down before the timer is set again, so the chain ends by itself: rearm = 2 gives the
    // first run plus two more.
    log->rearm--;
    LARGE_INTEGER due;
    due.QuadPart = -2500000;  // 250 ms
    KeSetTimer(log->timer, due, log->dpc);
  }
}
}  // namespace

TEST_F(KernelTest, DpcRunsOnceAtDispatchLevel) {
  DpcLog log;
  KDPC dpc;
  KeInitializeDpc(&dpc, CountDpc, &log);
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  // At DISPATCH_LEVEL the DPC can only be queued, not run, which keeps runs at 0 until the IRQL is
  // lowered. A KDPC has one place in the queue, hence the second insert returns FALSE.
  EXPECT_TRUE(KeInsertQueueDpc(&dpc, nullptr, nullptr));
  EXPECT_FALSE(KeInsertQueueDpc(&dpc, nullptr, nullptr));  // already queued
  EXPECT_EQ(log.runs, 0);
  KeLowerIrql(old);  // runs as the IRQL drops
  EXPECT_EQ(log.runs, 1);
  EXPECT_EQ(log.irqls, std::vector<KIRQL>{DISPATCH_LEVEL});
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);

  KeRaiseIrql(DISPATCH_LEVEL, &old);
  KeInsertQueueDpc(&dpc, nullptr, nullptr);
  // Removed while the IRQL is still raised; after KeLowerIrql it would already have run.
  EXPECT_TRUE(KeRemoveQueueDpc(&dpc));
  KeLowerIrql(old);
  EXPECT_EQ(log.runs, 1);
}

TEST_F(KernelTest, TimerReArmedFromItsDpcFiresAgainInVirtualTime) {
  DpcLog log;
  KTIMER timer;
  KDPC dpc;
  KeInitializeTimer(&timer);
  KeInitializeDpc(&dpc, CountDpc, &log);
  log.timer = &timer;
  log.dpc = &dpc;
  log.rearm = 2;
  LARGE_INTEGER due;
  due.QuadPart = -2500000;
  // The return value tells whether the timer was already set, so the first call gives FALSE.
  EXPECT_FALSE(KeSetTimer(&timer, due, &dpc));
  // One nanosecond before 250 ms. The next single step reaches the due time and runs the DPC
  // within Advance.
  vc::Advance(249'999'999);
  EXPECT_EQ(log.runs, 0);
  vc::Advance(1);
  EXPECT_EQ(log.runs, 1);
  // One large step still stops at each due time on the way: the DPC reads 500 ms and 750 ms from
  // the clock, not the end of the step, and timers it sets along the way are honoured.
  vc::Advance(1'000'000'000);
  EXPECT_EQ(log.runs, 3);  // first expiry and two re-arms
  EXPECT_EQ(log.times, (std::vector<vc::Nanoseconds>{250'000'000, 500'000'000, 750'000'000}));
  EXPECT_TRUE(KeReadStateTimer(&timer));
  // The last expiry has left the timer signalled but no longer pending, so there is nothing to
  // cancel.
  EXPECT_FALSE(KeCancelTimer(&timer));

  // Cancelled before it is due: nothing runs.
  KeSetTimer(&timer, due, &dpc);
  EXPECT_TRUE(KeCancelTimer(&timer));
  vc::Advance(1'000'000'000);
  EXPECT_EQ(log.runs, 3);
}

TEST_F(KernelTest, PeriodicTimerAndAbsoluteDueTime) {
  DpcLog log;
  KTIMER timer;
  KDPC dpc;
  KeInitializeTimerEx(&timer, SynchronizationTimer);
  KeInitializeDpc(&dpc, CountDpc, &log);
  LARGE_INTEGER now;
  KeQuerySystemTime(&now);
  LARGE_INTEGER due;
  // A positive due time is an absolute system time in 100 ns units, so 100,000 units are added to
  // the current time.
  due.QuadPart = now.QuadPart + 10 * 1000 * 10;  // 10 ms from now, absolute
  // The period is in milliseconds, unlike the due time. The first expiry at 10 ms followed by
  // steps of 5 gives five runs up to and including 30 ms.
  KeSetTimerEx(&timer, due, 5, &dpc);
  vc::Advance(30'000'000);
  EXPECT_EQ(log.times, (std::vector<vc::Nanoseconds>{10'000'000, 15'000'000, 20'000'000, 25'000'000, 30'000'000}));
  // A periodic timer stays set after each expiry, so cancelling succeeds. It also has to happen
  // before timer and dpc go out of scope.
  EXPECT_TRUE(KeCancelTimer(&timer));
}

TEST_F(KernelTest, TimeFollowsTheClockAndTheWallClockMayJump) {
  vk::SetPerformanceFrequency(3'000'000);
  LARGE_INTEGER f;
  vc::Advance(2'000'000'000);
  // 2 s at 3,000,000 ticks per second are 6,000,000 ticks; interrupt time counts the same 2 s in
  // 100 ns units, giving 20,000,000.
  EXPECT_EQ(KeQueryPerformanceCounter(&f).QuadPart, 6'000'000);
  EXPECT_EQ(f.QuadPart, 3'000'000);
  EXPECT_EQ(KeQueryInterruptTime(), 20'000'000u);

  LARGE_INTEGER before, after;
  KeQuerySystemTime(&before);
  // 36,000,000,000 units of 100 ns are 3,600 s. Only the system time moves back; the performance
  // counter keeps its value, so intervals should be measured with that.
  vk::SetSystemTime(before.QuadPart - 36'000'000'000LL);  // the user sets the clock an hour back
  KeQuerySystemTime(&after);
  EXPECT_LT(after.QuadPart, before.QuadPart);
  EXPECT_EQ(KeQueryPerformanceCounter(nullptr).QuadPart, 6'000'000);

  // A delay in virtual time lets the time pass itself.
  LARGE_INTEGER d;
  d.QuadPart = -10'000;  // 1 ms
  // No other thread advances the clock here, so the delay has to do it: 2,000 ms becomes 2,001 ms.
  // The stall below takes microseconds and adds 5,000 ns.
  KeDelayExecutionThread(KernelMode, FALSE, &d);
  EXPECT_EQ(vc::Now(), 2'001'000'000u);
  KeStallExecutionProcessor(5);
  EXPECT_EQ(vc::Now(), 2'001'005'000u);
}

TEST_F(KernelTest, PoolCountsByTagAndReportsMisuse) {
  void* a = ExAllocatePoolWithTag(NonPagedPoolNx, 100, 'VORN');
  void* b = ExAllocatePool2(POOL_FLAG_NON_PAGED, 64, 'PcCr');
  void* c = new (NonPagedPoolNx, 'VORN') uint64_t[4];
  // Counts a and c, since the placement form of new draws from the same tagged pool.
  EXPECT_EQ(vk::PoolLiveCount('VORN'), 2u);
  EXPECT_EQ(vk::PoolLiveBytes('PcCr'), 64u);
  // ExAllocatePool2 zeroes its memory unless told otherwise, and the pool form of new does so here
  // too; the last element of each block is checked.
  EXPECT_EQ(static_cast<uint8_t*>(b)[63], 0);
  EXPECT_EQ(static_cast<uint64_t*>(c)[3], 0u);
  EXPECT_EQ(vk::TagName('VORN'), "VORN");

  // The mismatch is reported but the block is freed all the same: once b is gone too, c is the one
  // live block left.
  ExFreePoolWithTag(a, 'PcCr');  // wrong tag
  EXPECT_EQ(Rules(), std::vector<std::string>{"pool"});
  ExFreePool(b);
  ExFreePool(b);  // twice
  EXPECT_EQ(Rules(), std::vector<std::string>{"pool"});
  EXPECT_EQ(vk::PoolLiveCount(), 1u);
  ExFreePool(c);

  // Lets one allocation with this tag through, then fails one. The first call succeeds, the second
  // returns null and the third works again.
  vk::FailPoolAllocations('VORN', 1, 1);
  void* first = ExAllocatePoolWithTag(NonPagedPoolNx, 8, 'VORN');
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(ExAllocatePoolWithTag(NonPagedPoolNx, 8, 'VORN'), nullptr);
  void* third = ExAllocatePoolWithTag(NonPagedPoolNx, 8, 'VORN');
  EXPECT_NE(third, nullptr);
  ExFreePool(first);
  ExFreePool(third);

  void* leak = ExAllocatePoolWithTag(NonPagedPoolNx, 8, 'Leak');
  // ReportLeftovers records the block without freeing it, so the free further down is still valid
  // and adds no report.
  EXPECT_EQ(vk::ReportLeftovers(), 1u);
  // Taken directly rather than through Rules, because the tag is named in the detail text and
  // Rules keeps only the rule.
  auto v = vk::TakeViolations();
  ASSERT_EQ(v.size(), 1u);
  EXPECT_NE(v[0].detail.find("Leak"), std::string::npos);
  ExFreePool(leak);

  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  // Paged pool at DISPATCH_LEVEL is reported, yet the block is still handed out. It is freed once
  // the IRQL is back down, so one report remains.
  void* paged = ExAllocatePoolWithTag(PagedPool, 8, 'Page');
  KeLowerIrql(old);
  ExFreePool(paged);
  EXPECT_EQ(Rules(), std::vector<std::string>{"IRQL"});
}

TEST_F(KernelTest, PoolFillsAlignsAndKeepsEveryBlockThroughManyFrees) {
  // Uninitialised pool is filled so that a read before a write shows; zeroed pool is zero.
  auto* raw = static_cast<uint8_t*>(ExAllocatePoolWithTag(NonPagedPoolNx, 40, 'Fill'));
  auto* zero = static_cast<uint8_t*>(ExAllocatePool2(POOL_FLAG_NON_PAGED, 40, 'Fill'));
  auto* page = static_cast<uint8_t*>(ExAllocatePool2(POOL_FLAG_NON_PAGED | POOL_FLAG_UNINITIALIZED, 5000, 'Fill'));
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(raw[i], 0xCD) << i;
    EXPECT_EQ(zero[i], 0) << i;
  }
  // The last byte shows that the fill covers the whole block and not just its first page.
  EXPECT_EQ(page[4999], 0xCD);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(raw) % 16, 0u);
  // 5,000 bytes is more than a page, and pool blocks of a page or more start on a page boundary;
  // smaller ones are aligned to 16.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(page) % PAGE_SIZE, 0u);
  ExFreePool(raw);
  ExFreePool(zero);
  ExFreePool(page);

  // More blocks than the pool's table starts with, freed out of order: each is still known (no
  // report), counted by its tag, and freed once.
  std::vector<void*> blocks;
  for (int i = 0; i < 20000; ++i) {
    // Sizes run from 8 to 71 bytes. Multiples of three get 'Odds': from 0 to 19,999 there are
    // 6,667 of them. The frees below must work out the tag from the index in the same way.
    blocks.push_back(ExAllocatePoolWithTag(NonPagedPoolNx, 8 + i % 64, i % 3 ? 'Many' : 'Odds'));
  }
  EXPECT_EQ(vk::PoolLiveCount('Many') + vk::PoolLiveCount('Odds'), 20000u);
  EXPECT_EQ(vk::PoolLiveCount('Odds'), 6667u);
  for (size_t i = 0; i < blocks.size(); i += 2) ExFreePoolWithTag(blocks[i], i % 3 ? 'Many' : 'Odds');
  EXPECT_EQ(vk::PoolLiveCount('Many') + vk::PoolLiveCount('Odds'), 10000u);
  // Walks the odd indices from 19,999 down to 1. The unsigned index then wraps from 1 to a huge
  // value, which is no longer below size() and ends the loop.
  for (size_t i = blocks.size() - 1; i < blocks.size(); i -= 2) ExFreePoolWithTag(blocks[i], i % 3 ? 'Many' : 'Odds');
  EXPECT_EQ(vk::PoolLiveCount('Many') + vk::PoolLiveCount('Odds'), 0u);
  EXPECT_TRUE(Rules().empty());
}

namespace {
// Context shared by the service routine, its DPC and the synchronized routine. They append to one
// list, so order shows how their runs interleave.
struct IsrState {
  KDPC dpc;
  int isrRuns = 0;
  KIRQL isrIrql = 0;
  KIRQL dpcIrql = 0;
  bool claim = true;
  std::vector<std::string> order;
};
BOOLEAN TestIsr(PKINTERRUPT, PVOID context) {
  auto s = static_cast<IsrState*>(context);
  s->isrRuns++;
  s->isrIrql = KeGetCurrentIrql();
  s->order.push_back("isr");
  // At device IRQL the DPC is only queued; it runs once the IRQL drops. An unclaimed interrupt
  // queues nothing, and the FALSE returned says it was not for this device.
  if (s->claim) KeInsertQueueDpc(&s->dpc, nullptr, nullptr);
  return s->claim;
}
void TestDpc(PKDPC, PVOID context, PVOID, PVOID) {
  auto s = static_cast<IsrState*>(context);
  s->dpcIrql = KeGetCurrentIrql();
  s->order.push_back("dpc");
}
// The return value is passed on as the result of KeSynchronizeExecution.
BOOLEAN Synced(PVOID context) {
  static_cast<IsrState*>(context)->order.push_back("sync");
  return TRUE;
}
}  // namespace

TEST_F(KernelTest, InterruptRunsServiceRoutineThenDpc) {
  IsrState s;
  KeInitializeDpc(&s.dpc, TestDpc, &s);
  PKINTERRUPT intr;
  ASSERT_EQ(IoConnectInterrupt(&intr, TestIsr, &s, nullptr, 17, 9, 9, LevelSensitive, TRUE, 1, FALSE),
            STATUS_SUCCESS);
  // The DPC has run by the time RaiseInterrupt returns, so the order and both IRQLs can be checked
  // without waiting.
  EXPECT_TRUE(vk::RaiseInterrupt(17));
  EXPECT_FALSE(vk::RaiseInterrupt(18));  // nothing on that vector
  EXPECT_EQ(s.isrIrql, 9);
  EXPECT_EQ(s.dpcIrql, DISPATCH_LEVEL);
  EXPECT_TRUE(KeSynchronizeExecution(intr, Synced, &s));
  s.claim = false;
  EXPECT_FALSE(vk::RaiseInterrupt(17));
  EXPECT_EQ(s.order, (std::vector<std::string>{"isr", "dpc", "sync", "isr"}));
  IoDisconnectInterrupt(intr);
  EXPECT_FALSE(vk::RaiseInterrupt(17));
  // Two runs, one claimed and one not. The raise after the disconnect found no routine and added
  // none.
  EXPECT_EQ(s.isrRuns, 2);
}

namespace {
// Flags are atomic because the raising thread and the test thread hand control to each other
// through them.
struct SlowIsr {
  std::atomic<bool> entered{false};
  std::atomic<bool> release{false};
  std::atomic<bool> finished{false};
};
BOOLEAN SlowIsrRoutine(PKINTERRUPT, PVOID context) {
  auto s = static_cast<SlowIsr*>(context);
  s->entered = true;
  while (!s->release) std::this_thread::yield();
  s->finished = true;
  return TRUE;
}
}  // namespace

// A disconnect returns only once a service routine already running has finished, as the driver's
// teardown relies on: after it, nothing the routine touches is in use.
TEST_F(KernelTest, DisconnectWaitsForARunningServiceRoutine) {
  SlowIsr s;
  PKINTERRUPT intr;
  ASSERT_EQ(IoConnectInterrupt(&intr, SlowIsrRoutine, &s, nullptr, 21, 9, 9, LevelSensitive, FALSE, 1, FALSE),
            STATUS_SUCCESS);
  std::thread raiser([] { vk::RaiseInterrupt(21); });
  while (!s.entered) std::this_thread::yield();
  std::atomic<bool> disconnected{false};
  std::thread closer([&] {
    IoDisconnectInterrupt(intr);
    disconnected = true;
  });
  // Gives the closing thread time to return too early. If the disconnect waits as it should, this
  // check holds whatever the scheduling.
  for (int i = 0; i < 1000; ++i) std::this_thread::yield();
  EXPECT_FALSE(disconnected);
  // Must come before the joins: closer waits for the routine, and the routine waits for this flag.
  s.release = true;
  closer.join();
  raiser.join();
  EXPECT_TRUE(s.finished);
  EXPECT_FALSE(vk::RaiseInterrupt(21));
}

TEST_F(KernelTest, ExceptionGuardTurnsARaiseIntoItsStatus) {
  NTSTATUS caught = STATUS_SUCCESS;
  vk::TryExcept([] { ExRaiseStatus(STATUS_NO_MEMORY); }, [&](NTSTATUS code) { caught = code; });
  EXPECT_EQ(caught, STATUS_NO_MEMORY);
  caught = STATUS_SUCCESS;
  // An ordinary C++ exception carries no status, so the handler receives STATUS_ACCESS_VIOLATION
  // instead.
  vk::TryExcept([] { throw std::runtime_error("x"); }, [&](NTSTATUS code) { caught = code; });
  EXPECT_EQ(caught, STATUS_ACCESS_VIOLATION);
  bool ran = false;
  vk::TryExcept([&] { ran = true; }, [&](NTSTATUS) { ADD_FAILURE(); });
  EXPECT_TRUE(ran);
}

TEST_F(KernelTest, StringsAndInterlockedHelpers) {
  WCHAR buf[24];
  UNICODE_STRING s;
  s.Buffer = buf;
  s.Length = 0;
  // UNICODE_STRING lengths are in bytes: 24 characters give 48.
  s.MaximumLength = sizeof buf;
  ASSERT_EQ(RtlAppendUnicodeToString(&s, u"\\Device\\PxMixer"), STATUS_SUCCESS);
  WCHAR num[4];
  UNICODE_STRING n = {0, sizeof num, num};
  ASSERT_EQ(RtlIntegerToUnicodeString(7, 10, &n), STATUS_SUCCESS);
  ASSERT_EQ(RtlAppendUnicodeStringToString(&s, &n), STATUS_SUCCESS);
  EXPECT_EQ(std::u16string(buf, s.Length / 2), u"\\Device\\PxMixer7");
  // The string holds 16 characters, 32 bytes; ten more need 52 bytes and only 48 are available.
  EXPECT_EQ(RtlAppendUnicodeToString(&s, u"0123456789"), STATUS_BUFFER_TOO_SMALL);
  UNICODE_STRING a, b;
  RtlInitUnicodeString(&a, u"\\DosDevices\\PXMIXER7");
  RtlInitUnicodeString(&b, u"\\dosdevices\\PxMixer7");
  EXPECT_TRUE(RtlEqualUnicodeString(&a, &b, TRUE));
  EXPECT_FALSE(RtlEqualUnicodeString(&a, &b, FALSE));

  SHORT mask = 0;
  EXPECT_EQ(InterlockedCompareExchange16(&mask, 1, 0), 0);
  // The return value is the previous content. It is 1, not the expected 0, so 3 is not stored.
  EXPECT_EQ(InterlockedCompareExchange16(&mask, 3, 0), 1);  // someone else got there
  EXPECT_EQ(mask, 1);
  EXPECT_EQ(InterlockedOr16(&mask, 4), 1);
  EXPECT_EQ(mask, 5);

  vk::SetWindowsVersion(NTDDI_WINXP);
  EXPECT_FALSE(RtlIsNtDdiVersionAvailable(NTDDI_VISTA));
  // Goes back to the newer version after the XP check, since the setting would otherwise stay in
  // force for what follows.
  vk::SetWindowsVersion(NTDDI_WIN10);
  EXPECT_TRUE(RtlIsNtDdiVersionAvailable(NTDDI_VISTA));
  EXPECT_TRUE(IoIsWdmVersionAvailable(6, 0));
}
