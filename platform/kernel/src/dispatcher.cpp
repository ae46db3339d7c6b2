// Waits, events, mutexes, semaphores, DPCs, timers, time and interrupts, on the machine clock.
#include <platform/clock.h>
#include <platform/shared_event.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <atomic>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "internal.h"

using namespace vorn::kernel;
using vorn::kernel::detail::CheckIrqlAtMost;
using vorn::kernel::detail::Format;
using vorn::kernel::detail::Thread;
namespace vclock = vorn::clock;

namespace {

// These values go into Header.Type and choose what a satisfied wait does to the object. The two
// notification types have no case in Acquire or Release, so they stay signalled for every waiter
// until something resets them.
enum : UCHAR {
  kNotificationEvent = 0,
  kSynchronizationEvent = 1,
  kMutant = 2,
  kSemaphore = 5,
  kNotificationTimer = 8,
  kSynchronizationTimer = 9,
};

std::mutex gDisp;               // guards every dispatcher object's state
std::condition_variable gWake;  // any object signalled, or a time-out came due

// Events shared with programs (their state lives in the shared object, not in the header), marked
// in the header's spare byte.
constexpr UCHAR kSharedMark = 0x5E;
// The map holds a reference to each shared event, so the raw pointer SharedOf returns stays good
// at least until DetachSharedEvent erases the entry.
std::map<const DISPATCHER_HEADER*, std::shared_ptr<vorn::sharedobj::Event>> gShared;  // under gDisp

// The mark spares ordinary objects the map lookup, but the map decides: a header that carries the
// mark by chance and has no entry counts as an ordinary object. The caller holds gDisp.
vorn::sharedobj::Event* SharedOf(const DISPATCHER_HEADER* h) {
  if (h->Reserved != kSharedMark) return nullptr;
  auto it = gShared.find(h);
  return it == gShared.end() ? nullptr : it->second.get();
}

// A wait that involves shared events sleeps on their sequence words and on this word, which every
// wake of the kernel's own counts up while such a wait sleeps.
std::atomic<uint32_t> gWakeSequence{0};
// Counts the waits asleep on sequence words. While it is zero, WakeWaiters needs only the
// condition variable.
std::atomic<int> gWordSleepers{0};

// Under gDisp.
void WakeWaiters() {
  gWake.notify_all();
  if (gWordSleepers.load() != 0) {
    gWakeSequence.fetch_add(1);
    vorn::sharedobj::WakeAll(&gWakeSequence);
  }
}

// Only looks and changes nothing, so a wait for all can test every object before it takes the
// first. A mutex also counts as signalled for the thread that owns it, which is what lets an owner
// acquire it again.
bool IsSignaled(DISPATCHER_HEADER* h, PKTHREAD me) {
  if (auto* shared = SharedOf(h)) return shared->State() > 0;
  if (h->Type == kMutant) {
    auto m = reinterpret_cast<PKMUTEX>(h);
    return h->SignalState > 0 || m->OwnerThread == me;
  }
  return h->SignalState > 0;
}

// Takes a signalled object for a satisfied wait; false when a shared event was taken elsewhere first.
bool Acquire(DISPATCHER_HEADER* h, PKTHREAD me) {
  if (auto* shared = SharedOf(h)) return shared->TryTake();
  switch (h->Type) {
    case kSynchronizationEvent:
    case kSynchronizationTimer:
      h->SignalState = 0;
      break;
    case kMutant:
      // The state runs down from 1: the first acquire makes it 0, a second by the same owner makes
      // it -1. Each acquire needs its own release before the state is back at 1 and the mutex is
      // free.
      h->SignalState--;
      reinterpret_cast<PKMUTEX>(h)->OwnerThread = me;
      break;
    case kSemaphore:
      h->SignalState--;
      break;
    default:
      break;
  }
  return true;
}

// Gives back what Acquire took (a wait for all that could not take a shared event).
void Release(DISPATCHER_HEADER* h) {
  if (auto* shared = SharedOf(h)) {
    shared->GiveBack();
    return;
  }
  // No wake is needed here. The taking and the giving back happen under one hold of gDisp, so no
  // other waiter saw these objects in the taken state.
  switch (h->Type) {
    case kSynchronizationEvent:
    case kSynchronizationTimer:
      h->SignalState = 1;
      break;
    case kMutant:
      if (++h->SignalState == 1) reinterpret_cast<PKMUTEX>(h)->OwnerThread = nullptr;
      break;
    case kSemaphore:
      h->SignalState++;
      break;
    default:
      break;
  }
}

// Clock nanoseconds for a Windows time-out value (see KeWaitForSingleObject).
vclock::Nanoseconds Deadline(LONGLONG timeout) {
  // A negative value is relative, in units of 100 ns: -10000 gives now plus 1,000,000 ns, one
  // millisecond. Any other value is an absolute system time. With a base of 1000, the value 1500
  // falls 500 units after clock zero, at 50,000 ns; a time before clock zero becomes 0, which is
  // already due.
  if (timeout < 0) return vclock::Now() + static_cast<vclock::Nanoseconds>(-timeout) * 100;
  int64_t rel = timeout - vorn::kernel::detail::SystemTimeBase();
  return rel <= 0 ? 0 : static_cast<vclock::Nanoseconds>(rel) * 100;
}

}  // namespace

// ---- Waits ----------------------------------------------------------------------------------------

NTSTATUS KeWaitForMultipleObjects(ULONG count, PVOID objects[], WAIT_TYPE waitType, KWAIT_REASON,
                                  KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER timeout, PVOID) {
  // A time-out of zero asks for a single look without sleeping, so it is the one form of wait
  // accepted at dispatch level. No time-out at all means wait without end.
  bool poll = timeout && timeout->QuadPart == 0;
  KIRQL irql = Thread().irql;
  if (!poll && irql >= DISPATCH_LEVEL) {
    bool mutex = false;
    for (ULONG i = 0; i < count; ++i) mutex |= static_cast<DISPATCHER_HEADER*>(objects[i])->Type == kMutant;
    ReportViolation("IRQL", Format("%s wait at IRQL %u (waits need IRQL below dispatch level)",
                                   mutex ? "mutex" : "object", irql));
  }
  PKTHREAD me = KeGetCurrentThread();
  bool timed = timeout != nullptr && !poll;
  vclock::Nanoseconds deadline = timed ? Deadline(timeout->QuadPart) : 0;
  vclock::AlarmId alarm = 0;
  NTSTATUS result = STATUS_TIMEOUT;
  {
    std::unique_lock<std::mutex> lock(gDisp);
    // Each pass looks at every object afresh under gDisp, and then leaves or sleeps. Being woken
    // proves nothing by itself, since another waiter may have taken the object first.
    for (;;) {
      auto header = [&](ULONG i) { return static_cast<DISPATCHER_HEADER*>(objects[i]); };
      // The shared events' sequences are read before their states, so that a set from another
      // process after the look ends the sleep below.
      std::vector<std::atomic<uint32_t>*> words;
      // The two vectors run in parallel: seen[n] is the value words[n] had before this pass looked
      // at the states.
      std::vector<uint32_t> seen;
      for (ULONG i = 0; i < count; ++i) {
        if (auto* shared = SharedOf(header(i))) {
          words.push_back(shared->SequenceWord());
          seen.push_back(words.back()->load());
        }
      }
      if (waitType == WaitAny) {
        // The lowest index that can be both seen signalled and taken wins, and it is added to
        // STATUS_WAIT_0. When a shared event is lost between the look and the take, the search
        // just moves on to the next object.
        ULONG i = 0;
        while (i < count && !(IsSignaled(header(i), me) && Acquire(header(i), me))) ++i;
        if (i < count) {
          result = STATUS_WAIT_0 + static_cast<NTSTATUS>(i);
          break;
        }
      } else {
        // All or nothing: no object is touched until all of them look signalled. If a shared event
        // is then lost to another process, the ones already taken are given back in reverse order,
        // so that this wait never sleeps while holding part of its set.
        bool all = true;
        for (ULONG i = 0; i < count && all; ++i) all = IsSignaled(header(i), me);
        ULONG taken = 0;
        while (all && taken < count && Acquire(header(taken), me)) ++taken;
        if (all && taken == count) {
          result = STATUS_SUCCESS;
          break;
        }
        while (taken > 0) Release(header(--taken));
      }
      if (poll) break;
      if (timed) {
        // The deadline is tested after the objects, so an object signalled just as the time runs
        // out still satisfies the wait.
        if (vclock::Now() >= deadline) break;
        // The alarm is set once, on the first pass that has to sleep. The mutex is let go around
        // Schedule because the callback takes it too, and the objects are looked at again
        // afterwards, since a signal may have come in that gap.
        if (!alarm) {
          lock.unlock();
          // The callback captures nothing from this stack frame, so it does no harm if it runs
          // after the wait has returned. It only wakes the sleepers, and each one checks its own
          // deadline.
          alarm = vclock::Schedule(deadline, [] {
            std::lock_guard<std::mutex> l(gDisp);
            WakeWaiters();
          });
          lock.lock();
          continue;
        }
      }
      if (words.empty()) {
        gWake.wait(lock);
        continue;
      }
      // The kernel's own sequence is read and the sleeper count raised before gDisp is released.
      // WakeWaiters runs under gDisp, so any later wake sees the count, moves the sequence away
      // from the value in seen, and the sleep ends or never starts. In the other order a wake
      // could fall in between and be lost.
      words.push_back(&gWakeSequence);
      seen.push_back(gWakeSequence.load());
      gWordSleepers.fetch_add(1);
      lock.unlock();
      vorn::sharedobj::WaitForChange(words, seen, nullptr);
      gWordSleepers.fetch_sub(1);
      lock.lock();
    }
  }
  // By now gDisp has been released, which matters because the alarm's callback locks it.
  if (alarm) vclock::Cancel(alarm);
  return result;
}

NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON reason, KPROCESSOR_MODE mode, BOOLEAN alertable,
                               PLARGE_INTEGER timeout) {
  PVOID objects[1] = {object};
  return KeWaitForMultipleObjects(1, objects, WaitAny, reason, mode, alertable, timeout, nullptr);
}

// ---- Events, mutexes, semaphores --------------------------------------------------------------------

void KeInitializeEvent(PRKEVENT event, EVENT_TYPE type, BOOLEAN state) {
  memset(event, 0, sizeof *event);
  event->Header.Type = type == NotificationEvent ? kNotificationEvent : kSynchronizationEvent;
  event->Header.SignalState = state ? 1 : 0;
}

// Returns the state from before the call. All sleepers wake even for a synchronization event: the
// first to get gDisp takes it and sets the state back to 0, and the others find it unsignalled and
// sleep again.
LONG KeSetEvent(PRKEVENT event, KPRIORITY, BOOLEAN) {
  CheckIrqlAtMost(DISPATCH_LEVEL, "KeSetEvent");
  std::lock_guard<std::mutex> lock(gDisp);
  if (auto* shared = SharedOf(&event->Header)) {
    LONG prev = shared->Set();
    WakeWaiters();
    return prev;
  }
  LONG prev = event->Header.SignalState;
  event->Header.SignalState = 1;
  WakeWaiters();
  return prev;
}

// Wakes nobody, because clearing an event cannot satisfy a wait.
LONG KeResetEvent(PRKEVENT event) {
  std::lock_guard<std::mutex> lock(gDisp);
  if (auto* shared = SharedOf(&event->Header)) return shared->Reset();
  LONG prev = event->Header.SignalState;
  event->Header.SignalState = 0;
  return prev;
}

void KeClearEvent(PRKEVENT event) { KeResetEvent(event); }

LONG KeReadStateEvent(PRKEVENT event) {
  std::lock_guard<std::mutex> lock(gDisp);
  if (auto* shared = SharedOf(&event->Header)) return shared->State();
  return event->Header.SignalState;
}

void KeInitializeMutex(PRKMUTEX mutex, ULONG level) {
  memset(mutex, 0, sizeof *mutex);
  mutex->Header.Type = kMutant;
  mutex->Header.SignalState = 1;
  mutex->Level = level;
}

LONG KeReleaseMutex(PRKMUTEX mutex, BOOLEAN) {
  CheckIrqlAtMost(DISPATCH_LEVEL, "KeReleaseMutex");
  std::lock_guard<std::mutex> lock(gDisp);
  LONG prev = mutex->Header.SignalState;
  // Both tests are made before the state is changed, so a wrong release leaves the owner and the
  // count as they were.
  if (mutex->OwnerThread != KeGetCurrentThread() || mutex->Header.SignalState > 0) {
    ReportViolation("mutex", Format("KeReleaseMutex(%p) by a thread that does not own it", (void*)mutex));
    return prev;
  }
  // Only the outermost release frees the mutex. After two acquires the state is -1: the first
  // release makes it 0 and wakes nobody, the second makes it 1, clears the owner and wakes the
  // waiters.
  if (++mutex->Header.SignalState == 1) {
    mutex->OwnerThread = nullptr;
    WakeWaiters();
  }
  return prev;
}

LONG KeReadStateMutex(PRKMUTEX mutex) {
  std::lock_guard<std::mutex> lock(gDisp);
  return mutex->Header.SignalState;
}

void KeInitializeSemaphore(PRKSEMAPHORE semaphore, LONG count, LONG limit) {
  memset(semaphore, 0, sizeof *semaphore);
  semaphore->Header.Type = kSemaphore;
  semaphore->Header.SignalState = count;
  semaphore->Limit = limit;
}

LONG KeReleaseSemaphore(PRKSEMAPHORE semaphore, KPRIORITY, LONG adjustment, BOOLEAN) {
  std::lock_guard<std::mutex> lock(gDisp);
  LONG prev = semaphore->Header.SignalState;
  // The count may never pass the limit, and a refused release changes nothing. With a limit of 5
  // and a count of 4, an adjustment of 2 would give 6 and raises the status; an adjustment of 1 is
  // accepted.
  if (adjustment <= 0 || prev + adjustment > semaphore->Limit) ExRaiseStatus((NTSTATUS)0xC0000047);
  semaphore->Header.SignalState = prev + adjustment;
  WakeWaiters();
  return prev;
}

LONG KeReadStateSemaphore(PRKSEMAPHORE semaphore) {
  std::lock_guard<std::mutex> lock(gDisp);
  return semaphore->Header.SignalState;
}

// Named events are kept by the object manager (io.cpp) but signalled here.
namespace vorn::kernel::detail {
// From here on the state in the header is ignored: setting, resetting, reading and waiting all go
// to the shared object through SharedOf.
void AttachSharedEvent(PKEVENT event, std::shared_ptr<vorn::sharedobj::Event> shared) {
  std::lock_guard<std::mutex> lock(gDisp);
  event->Header.Reserved = kSharedMark;
  gShared[&event->Header] = std::move(shared);
}

// Does nothing for an event that was never attached. Clearing the mark makes the header's own
// SignalState count again.
void DetachSharedEvent(PKEVENT event) {
  std::shared_ptr<vorn::sharedobj::Event> gone;  // closed after the lock
  std::lock_guard<std::mutex> lock(gDisp);
  auto it = gShared.find(&event->Header);
  if (it == gShared.end()) return;
  gone = std::move(it->second);
  gShared.erase(it);
  event->Header.Reserved = 0;
}

// Called by FireTimer with gTimerMu held, so the lock order is gTimerMu first, then gDisp. Code
// that holds gDisp must not take gTimerMu.
void SignalTimerObject(PKTIMER timer) {
  std::lock_guard<std::mutex> lock(gDisp);
  timer->Header.SignalState = 1;
  WakeWaiters();
}
}  // namespace vorn::kernel::detail

// ---- DPCs --------------------------------------------------------------------------------------

namespace {
std::mutex gDpcMu;
std::condition_variable gDpcIdle;
LIST_ENTRY gDpcQueue = {&gDpcQueue, &gDpcQueue};
// True while some thread is inside a DPC routine. One flag serves all threads, so DPC routines
// never overlap each other.
bool gDpcRunning = false;
// The queue's length, changed under gDpcMu with the queue. A thread lowering its IRQL reads it
// without the lock: zero means the queue was empty at that moment, as a look under the lock would
// have found (a DPC queued just after is run by the thread that queued it, or a later one).
std::atomic<int> gDpcQueued{0};
}  // namespace

// Runs queued DPCs one by one on the calling thread until the queue is empty or another thread is
// running one. That other thread loops too, so it picks up whatever is left. A DPC queued from
// inside a DPC routine is not run nested: the thread is at dispatch level, so this returns at once
// and the outer loop gets to it.
void vorn::kernel::detail::DrainDpcs() {
  if (gDpcQueued.load(std::memory_order_acquire) == 0) return;
  _KTHREAD& t = Thread();
  if (t.irql >= DISPATCH_LEVEL) return;
  for (;;) {
    PKDPC dpc;
    PKDEFERRED_ROUTINE routine;
    PVOID context, a1, a2;
    {
      std::lock_guard<std::mutex> lock(gDpcMu);
      if (gDpcRunning || IsListEmpty(&gDpcQueue)) return;
      gDpcRunning = true;
      dpc = CONTAINING_RECORD(RemoveHeadList(&gDpcQueue), KDPC, DpcListEntry);
      gDpcQueued.fetch_sub(1, std::memory_order_relaxed);
      dpc->DpcData = nullptr;  // may be queued again from here on
      // Everything needed is copied under the lock. Once it is released the DPC may be queued
      // again with new arguments, and the routine may free it, so the structure is not read after
      // the call.
      routine = dpc->DeferredRoutine;
      context = dpc->DeferredContext;
      a1 = dpc->SystemArgument1;
      a2 = dpc->SystemArgument2;
    }
    KIRQL saved = t.irql;
    t.irql = DISPATCH_LEVEL;
    t.dpcDepth++;
    routine(dpc, context, a1, a2);
    t.dpcDepth--;
    if (t.irql != DISPATCH_LEVEL) {
      ReportViolation("IRQL", Format("DPC routine %p returned at IRQL %u", (void*)routine, t.irql));
    }
    if (t.spinLocksHeld > 0) {
      ReportViolation("spin lock", Format("DPC routine %p returned holding a spin lock", (void*)routine));
    }
    // Puts back the level from before the call even when the routine left a wrong one, so that the
    // next turn of the loop starts from a known state.
    t.irql = saved;
    {
      std::lock_guard<std::mutex> lock(gDpcMu);
      gDpcRunning = false;
      gDpcIdle.notify_all();
    }
  }
}

void KeInitializeDpc(PRKDPC dpc, PKDEFERRED_ROUTINE routine, PVOID context) {
  memset(dpc, 0, sizeof *dpc);
  dpc->Type = 0x13;
  dpc->Importance = MediumImportance;
  dpc->DeferredRoutine = routine;
  dpc->DeferredContext = context;
}

// Differs from an ordinary DPC only in its Type, which the queue and DrainDpcs do not look at, so
// it runs in the same way, at dispatch level.
void KeInitializeThreadedDpc(PRKDPC dpc, PKDEFERRED_ROUTINE routine, PVOID context) {
  KeInitializeDpc(dpc, routine, context);
  dpc->Type = 0x18;
}

// Importance is read only at the moment of queueing, so a change does not move a DPC that is
// already in the queue.
void KeSetImportanceDpc(PRKDPC dpc, UCHAR importance) { dpc->Importance = importance; }

BOOLEAN KeInsertQueueDpc(PRKDPC dpc, PVOID systemArgument1, PVOID systemArgument2) {
  {
    std::lock_guard<std::mutex> lock(gDpcMu);
    // DpcData is the queued flag: it points at the DPC itself while queued and is null otherwise.
    // A second insert returns FALSE and leaves the first call's arguments in place.
    if (dpc->DpcData) return FALSE;
    dpc->DpcData = dpc;
    dpc->SystemArgument1 = systemArgument1;
    dpc->SystemArgument2 = systemArgument2;
    // High importance goes to the front, so of two such DPCs queued one after the other, the later
    // one runs first.
    if (dpc->Importance == HighImportance) InsertHeadList(&gDpcQueue, &dpc->DpcListEntry);
    else InsertTailList(&gDpcQueue, &dpc->DpcListEntry);
    gDpcQueued.fetch_add(1, std::memory_order_release);
  }
  // Called after the lock is released, because DrainDpcs takes it again. Below dispatch level the
  // DPC has often run by the time this function returns, so the caller must not hold a lock that
  // the routine needs.
  vorn::kernel::detail::DrainDpcs();
  return TRUE;
}

// Takes back only a DPC that is still waiting in the queue. FALSE does not mean that its routine
// is finished: the flag is cleared before the routine starts, so it may be running right now.
// KeFlushQueuedDpcs waits for that.
BOOLEAN KeRemoveQueueDpc(PRKDPC dpc) {
  std::lock_guard<std::mutex> lock(gDpcMu);
  if (!dpc->DpcData) return FALSE;
  RemoveEntryList(&dpc->DpcListEntry);
  gDpcQueued.fetch_sub(1, std::memory_order_relaxed);
  dpc->DpcData = nullptr;
  return TRUE;
}

void KeFlushQueuedDpcs() {
  // Inside a DPC gDpcRunning stays true until the routine returns, so waiting for it here would
  // never end.
  if (Thread().dpcDepth > 0 || Thread().irql > PASSIVE_LEVEL) {
    ReportViolation("IRQL", "KeFlushQueuedDpcs above passive level or inside a DPC");
    return;
  }
  vorn::kernel::detail::DrainDpcs();
  std::unique_lock<std::mutex> lock(gDpcMu);
  for (;;) {
    if (!gDpcRunning && IsListEmpty(&gDpcQueue)) return;
    // The queue holds work and nobody is running it, so this thread does it, without the lock,
    // since DrainDpcs locks it itself. When another thread is in a routine, the wait below lasts
    // until it reports the end.
    if (!gDpcRunning) {
      lock.unlock();
      vorn::kernel::detail::DrainDpcs();
      lock.lock();
      continue;
    }
    gDpcIdle.wait(lock);
  }
}

// ---- Timers --------------------------------------------------------------------------------------

namespace {
struct PendingTimer {
  PKTIMER timer;
  vclock::AlarmId alarm;
};
// Guards the map and also the Token, Period, DueTime and Dpc fields of the timers.
std::mutex gTimerMu;
// Keyed by a token that is new for each setting of a timer. An alarm carries the token and not the
// timer's address, so one that goes off late finds no entry and never touches a timer that was
// cancelled or set again.
std::map<ULONG64, PendingTimer> gTimers;
ULONG64 gNextTimerToken = 0;

void ScheduleTimer(ULONG64 token, vclock::Nanoseconds due);

void FireTimer(ULONG64 token) {
  PKDPC dpc = nullptr;
  {
    std::lock_guard<std::mutex> lock(gTimerMu);
    auto it = gTimers.find(token);
    if (it == gTimers.end()) return;  // cancelled or set again meanwhile
    PKTIMER timer = it->second.timer;
    if (timer->Period > 0) {
      // The next due time is counted from the last due time, not from now, so late firing does not
      // add up to drift. A period of 10 ms moves a due time of 5,000,000 ns to 15,000,000 ns. The
      // token stays the same, so the timer remains pending.
      timer->DueTime.QuadPart += static_cast<ULONGLONG>(timer->Period) * 1000000ULL;
      ScheduleTimer(token, timer->DueTime.QuadPart);
    } else {
      gTimers.erase(it);
      timer->Token = 0;
    }
    vorn::kernel::detail::SignalTimerObject(timer);
    dpc = timer->Dpc;
  }
  // Queued only after gTimerMu is released: the DPC may run at once on this thread, and its
  // routine may set or cancel a timer, which takes that mutex. The two arguments carry the low and
  // high halves of the system time.
  if (dpc) {
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    KeInsertQueueDpc(dpc, reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(now.u.LowPart)),
                     reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(static_cast<ULONG>(now.u.HighPart))));
  }
}

// gTimerMu held.
void ScheduleTimer(ULONG64 token, vclock::Nanoseconds due) {
  gTimers[token].alarm = vclock::Schedule(due, [token] { FireTimer(token); });
}
}  // namespace

void KeInitializeTimerEx(PKTIMER timer, TIMER_TYPE type) {
  memset(timer, 0, sizeof *timer);
  timer->Header.Type = type == NotificationTimer ? kNotificationTimer : kSynchronizationTimer;
}

void KeInitializeTimer(PKTIMER timer) { KeInitializeTimerEx(timer, NotificationTimer); }

BOOLEAN KeSetTimerEx(PKTIMER timer, LARGE_INTEGER dueTime, LONG periodMs, PKDPC dpc) {
  CheckIrqlAtMost(DISPATCH_LEVEL, "KeSetTimer");
  vclock::Nanoseconds due = Deadline(dueTime.QuadPart);
  vclock::Nanoseconds now = vclock::Now();
  // A time already past counts as due now. Without this a periodic timer given an old absolute
  // time would start from clock zero and fire once for each period missed since then.
  if (due < now) due = now;
  std::lock_guard<std::mutex> lock(gTimerMu);
  BOOLEAN wasSet = FALSE;
  if (timer->Token) {
    auto it = gTimers.find(timer->Token);
    if (it != gTimers.end()) {
      vclock::Cancel(it->second.alarm);
      gTimers.erase(it);
      wasSet = TRUE;
    }
  }
  {
    // The signal state belongs to gDisp, not to gTimerMu. Setting a timer clears the signal of an
    // earlier expiry, so that waiters wait for the new one.
    std::lock_guard<std::mutex> d(gDisp);
    timer->Header.SignalState = 0;
  }
  // Counting starts at 1, which leaves 0 to mean that the timer is not set.
  timer->Token = ++gNextTimerToken;
  timer->Dpc = dpc;
  timer->Period = periodMs > 0 ? periodMs : 0;
  timer->DueTime.QuadPart = due;
  // The entry must be there first, because ScheduleTimer fills in only the alarm and FireTimer
  // needs the timer pointer.
  gTimers[timer->Token] = PendingTimer{timer, 0};
  ScheduleTimer(timer->Token, due);
  return wasSet;
}

BOOLEAN KeSetTimer(PKTIMER timer, LARGE_INTEGER dueTime, PKDPC dpc) { return KeSetTimerEx(timer, dueTime, 0, dpc); }

// TRUE only if the timer was still pending. The signal state is left alone, so a timer that has
// already expired stays signalled, and a DPC it has already queued still runs.
BOOLEAN KeCancelTimer(PKTIMER timer) {
  CheckIrqlAtMost(DISPATCH_LEVEL, "KeCancelTimer");
  std::lock_guard<std::mutex> lock(gTimerMu);
  if (!timer->Token) return FALSE;
  auto it = gTimers.find(timer->Token);
  timer->Token = 0;
  if (it == gTimers.end()) return FALSE;
  vclock::Cancel(it->second.alarm);
  gTimers.erase(it);
  return TRUE;
}

BOOLEAN KeReadStateTimer(PKTIMER timer) {
  std::lock_guard<std::mutex> lock(gDisp);
  return timer->Header.SignalState > 0;
}

namespace vorn::kernel::detail {
// A periodic timer counts until it is cancelled, a one-shot timer only until it fires.
size_t PendingTimerCount() {
  std::lock_guard<std::mutex> lock(gTimerMu);
  return gTimers.size();
}
}  // namespace vorn::kernel::detail

// ---- Time ---------------------------------------------------------------------------------------

namespace {
std::atomic<uint64_t> gPerfFrequency{10000000};
std::mutex gTimeMu;
bool gHaveBase = false;
int64_t gSystemTimeBase = 0;  // system time at clock 0
}  // namespace

int64_t vorn::kernel::detail::InterruptTime100ns() { return static_cast<int64_t>(vclock::Now() / 100); }

int64_t vorn::kernel::detail::SystemTimeBase() {
  std::lock_guard<std::mutex> lock(gTimeMu);
  // The host's wall clock is read once, at first use, and after that system time moves only with
  // the machine clock. The result is in units of 100 ns, less what the machine clock already
  // shows, so that base plus clock gives the wall time.
  if (!gHaveBase) {
    using namespace std::chrono;
    constexpr int64_t kEpochDelta = 116444736000000000LL;
    int64_t wall = kEpochDelta + duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
    gSystemTimeBase = wall - static_cast<int64_t>(vclock::Now() / 100);
    gHaveBase = true;
  }
  return gSystemTimeBase;
}

namespace vorn::kernel {
void SetPerformanceFrequency(uint64_t hz) { gPerfFrequency = hz ? hz : 1; }

// Chooses the base so that base plus the present clock equals fileTime. Deadlines already worked
// out are clock times and do not move with it.
void SetSystemTime(int64_t fileTime) {
  int64_t now = static_cast<int64_t>(vclock::Now() / 100);
  std::lock_guard<std::mutex> lock(gTimeMu);
  gSystemTimeBase = fileTime - now;
  gHaveBase = true;
}
}  // namespace vorn::kernel

LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER performanceFrequency) {
  uint64_t f = gPerfFrequency;
  if (performanceFrequency) performanceFrequency->QuadPart = static_cast<LONGLONG>(f);
  // The product needs 128 bits: at 10,000,000 Hz it would pass 64 bits after about half an hour of
  // clock time. For example, 1,500,000,000 ns gives 15,000,000 ticks.
  unsigned __int128 ticks = static_cast<unsigned __int128>(vclock::Now()) * f / 1000000000u;
  LARGE_INTEGER r;
  r.QuadPart = static_cast<LONGLONG>(ticks);
  return r;
}

void KeQuerySystemTime(PLARGE_INTEGER currentTime) {
  currentTime->QuadPart = vorn::kernel::detail::SystemTimeBase() + vorn::kernel::detail::InterruptTime100ns();
}

ULONGLONG KeQueryInterruptTime() { return static_cast<ULONGLONG>(vorn::kernel::detail::InterruptTime100ns()); }

void KeQueryTickCount(PLARGE_INTEGER tickCount) {
  tickCount->QuadPart = vorn::kernel::detail::InterruptTime100ns() / KeQueryTimeIncrement();
}

// In units of 100 ns, so a tick is 15.625 ms and KeQueryTickCount goes up by 64 in each second of
// clock time.
ULONG KeQueryTimeIncrement() { return 156250; }

// In virtual mode the stall moves the machine clock forward itself. Otherwise it spins on the
// host's steady clock without sleeping.
void KeStallExecutionProcessor(ULONG microseconds) {
  if (vclock::GetMode() == vclock::Mode::Virtual) {
    vclock::Advance(static_cast<vclock::Nanoseconds>(microseconds) * 1000);
    return;
  }
  auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(microseconds);
  while (std::chrono::steady_clock::now() < end) {
  }
}

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER interval) {
  CheckIrqlAtMost(APC_LEVEL, "KeDelayExecutionThread");
  vclock::Nanoseconds deadline = Deadline(interval->QuadPart);
  if (vclock::GetMode() == vclock::Mode::Virtual) {
    // In virtual time the delaying thread is the one that lets the time pass.
    vclock::AdvanceTo(deadline);
    return STATUS_SUCCESS;
  }
  // The machine clock decides when the delay is over, so it is read again after each sleep.
  for (;;) {
    vclock::Nanoseconds now = vclock::Now();
    if (now >= deadline) break;
    std::this_thread::sleep_for(std::chrono::nanoseconds(deadline - now));
  }
  return STATUS_SUCCESS;
}

// ---- Interrupts ------------------------------------------------------------------------------------

struct _KINTERRUPT {
  PKSERVICE_ROUTINE routine;
  PVOID context;
  // Used when the driver passes no spin lock of its own. The lock field may then point into this
  // same object, so the object must not be copied or moved.
  KSPIN_LOCK ownLock;
  PKSPIN_LOCK lock;
  ULONG vector;
  KIRQL irql;
  KIRQL syncIrql;
  bool shared;
  // Held while the service routine runs; a disconnect takes it, so once IoDisconnectInterrupt
  // returns no routine is running and none starts again.
  std::mutex gate;
  bool connected = true;
};

namespace {
std::mutex gIntMu;
// Kept in the order of connection, which is also the order in which RaiseInterrupt asks the
// routines on a shared vector.
std::vector<std::shared_ptr<_KINTERRUPT>> gInterrupts;

// Only ever raises: a thread already at a higher level stays there. The caller passes the returned
// level to KeLowerIrql later.
KIRQL RaiseTo(KIRQL irql) {
  _KTHREAD& t = Thread();
  KIRQL old = t.irql;
  if (irql > old) t.irql = irql;
  return old;
}

void SpinAt(PKSPIN_LOCK lock) {
  for (unsigned spins = 0;; ++spins) {
    // A free lock holds 0, a held one the address of its owner's thread record. A failed exchange
    // writes the value it found into expected, which is how the test below can tell that this
    // thread is the owner.
    ULONG_PTR expected = 0;
    if (__atomic_compare_exchange_n(lock, &expected, reinterpret_cast<ULONG_PTR>(&Thread()), false,
                                    __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
      Thread().spinLocksHeld++;
      return;
    }
    if (expected == reinterpret_cast<ULONG_PTR>(&Thread())) {
      ReportViolation("spin lock", "interrupt spin lock already held by this thread (deadlock)");
      return;
    }
    if (spins > 64) std::this_thread::yield();
  }
}

void SpinRelease(PKSPIN_LOCK lock) {
  // A lock that this thread does not hold is left alone, and so is the count of held locks.
  if (__atomic_load_n(lock, __ATOMIC_RELAXED) != reinterpret_cast<ULONG_PTR>(&Thread())) return;
  Thread().spinLocksHeld--;
  __atomic_store_n(lock, 0, __ATOMIC_RELEASE);
}
}  // namespace

NTSTATUS IoConnectInterrupt(PKINTERRUPT* interruptObject, PKSERVICE_ROUTINE serviceRoutine, PVOID serviceContext,
                            PKSPIN_LOCK spinLock, ULONG vector, KIRQL irql, KIRQL synchronizeIrql,
                            KINTERRUPT_MODE, BOOLEAN shareVector, KAFFINITY, BOOLEAN) {
  CheckIrqlAtMost(PASSIVE_LEVEL, "IoConnectInterrupt");
  // The service routine must run above dispatch level, and the level used for synchronizing may
  // not be below the interrupt's own.
  if (!interruptObject || !serviceRoutine || irql <= DISPATCH_LEVEL || synchronizeIrql < irql) {
    return STATUS_INVALID_PARAMETER;
  }
  auto intr = std::make_shared<_KINTERRUPT>();
  intr->routine = serviceRoutine;
  intr->context = serviceContext;
  intr->ownLock = 0;
  intr->lock = spinLock ? spinLock : &intr->ownLock;
  intr->vector = vector;
  intr->irql = irql;
  intr->syncIrql = synchronizeIrql;
  intr->shared = shareVector;
  std::lock_guard<std::mutex> lock(gIntMu);
  for (auto& other : gInterrupts) {
    // A vector can be shared only if both sides agree: one exclusive connection, old or new, is
    // enough to refuse.
    if (other->vector == vector && (!other->shared || !shareVector)) return STATUS_INVALID_PARAMETER;
  }
  gInterrupts.push_back(intr);
  *interruptObject = intr.get();
  return STATUS_SUCCESS;
}

void IoDisconnectInterrupt(PKINTERRUPT interruptObject) {
  CheckIrqlAtMost(PASSIVE_LEVEL, "IoDisconnectInterrupt");
  std::shared_ptr<_KINTERRUPT> gone;
  {
    std::lock_guard<std::mutex> lock(gIntMu);
    for (auto it = gInterrupts.begin(); it != gInterrupts.end(); ++it) {
      if (it->get() == interruptObject) {
        gone = *it;
        gInterrupts.erase(it);
        break;
      }
    }
  }
  // The list's mutex is already free here, so waiting for a slow routine does not hold up other
  // interrupts. The reference in gone keeps the object, and the gate inside it, alive until the
  // gate is unlocked.
  if (gone) {
    // An interrupt raised just before the erase may still be in its service routine: wait for it.
    std::lock_guard<std::mutex> inFlight(gone->gate);
    // A RaiseInterrupt that copied this object into its targets before the erase, but has not yet
    // got the gate, sees this and skips the routine.
    gone->connected = false;
    return;
  }
  ReportViolation("interrupt", Format("IoDisconnectInterrupt(%p): not connected", (void*)interruptObject));
}

// Runs the routine at the level and under the lock that RaiseInterrupt uses for the service
// routine, so the two cannot overlap. The lock is released before the level drops, because
// lowering the level can run DPCs, and they must not run with it held.
BOOLEAN KeSynchronizeExecution(PKINTERRUPT interrupt, PKSYNCHRONIZE_ROUTINE routine, PVOID context) {
  KIRQL old = RaiseTo(interrupt->syncIrql);
  SpinAt(interrupt->lock);
  BOOLEAN r = routine(context);
  SpinRelease(interrupt->lock);
  KeLowerIrql(old);
  return r;
}

KIRQL KeAcquireInterruptSpinLock(PKINTERRUPT interrupt) {
  KIRQL old = RaiseTo(interrupt->syncIrql);
  SpinAt(interrupt->lock);
  return old;
}

void KeReleaseInterruptSpinLock(PKINTERRUPT interrupt, KIRQL oldIrql) {
  SpinRelease(interrupt->lock);
  KeLowerIrql(oldIrql);
}

namespace vorn::kernel {

bool RaiseInterrupt(ULONG vector) {
  // The copies hold references, so the routines can run without gIntMu while another thread
  // disconnects one of them.
  std::vector<std::shared_ptr<_KINTERRUPT>> targets;
  {
    std::lock_guard<std::mutex> lock(gIntMu);
    for (auto& i : gInterrupts) {
      if (i->vector == vector) targets.push_back(i);
    }
  }
  bool claimed = false;
  for (auto& intr : targets) {
    // A thread at or above the interrupt's level could not be interrupted by it, so this target is
    // reported and skipped, and the others still get their turn.
    if (Thread().irql >= intr->irql) {
      ReportViolation("interrupt", Format("interrupt on vector %u raised by a thread already at IRQL %u", vector,
                                          Thread().irql));
      continue;
    }
    std::lock_guard<std::mutex> inFlight(intr->gate);
    if (!intr->connected) continue;
    KIRQL old = RaiseTo(intr->syncIrql);
    SpinAt(intr->lock);
    // The first routine that claims the interrupt ends the search, and later ones on the same
    // vector are not called. The result is false when none claims it or none is connected.
    claimed = intr->routine(intr.get(), intr->context) != FALSE;
    SpinRelease(intr->lock);
    KeLowerIrql(old);
    if (claimed) break;
  }
  return claimed;
}

}  // namespace vorn::kernel

namespace vorn::kernel::detail {
size_t ConnectedInterruptCount() {
  std::lock_guard<std::mutex> lock(gIntMu);
  return gInterrupts.size();
}
}  // namespace vorn::kernel::detail
