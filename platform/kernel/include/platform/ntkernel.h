// The kernel stand-in: the Windows kernel calls the driver makes, declared with their Windows names
// and argument shapes, implemented on Linux by platform/kernel. Our own declarations: records carry
// the fields driver code touches, in a sensible order; none is meant to match a Windows binary.
//
// Execution model (see platform/kernel_host.h for the host side):
// - Each thread has an IRQL (passive, APC, dispatch, device levels). Rules the driver relies on are
//   checked and reported as violations (no waits at dispatch level with a time-out, spin locks
//   raise to dispatch level, a request completed twice ...).
// - Deferred procedure calls run one at a time at dispatch level, on the thread that lowers its
//   IRQL below dispatch level after they were queued (an interrupt's thread, a timer's clock
//   thread, or the caller of KeInsertQueueDpc when it runs at passive level).
// - Timers, the performance counter and the system time run on vorn::clock; in its virtual mode
//   nothing happens until a test advances the clock.
#pragma once

#include <cstddef>
#include <cstring>

#include <platform/ntstatus.h>
#include <platform/wintypes.h>

// ---------------------------------------------------------------------------------------------
// Base types

typedef char CCHAR;
typedef short CSHORT;
typedef UCHAR KIRQL, *PKIRQL;
typedef CCHAR KPROCESSOR_MODE;
typedef LONG KPRIORITY;
// Pointer-sized, so code can embed the lock in its own structures and pass its address. It holds
// no IRQL: the acquiring code must keep the old level itself.
typedef ULONG_PTR KSPIN_LOCK, *PKSPIN_LOCK;
typedef ULONG_PTR KAFFINITY;
typedef ULONG ACCESS_MASK;
typedef ULONG64 POOL_FLAGS;
typedef WCHAR* PWCH;
typedef const WCHAR* PCWCH;
typedef LARGE_INTEGER* PPHYSICAL_ADDRESS;
typedef const GUID* LPCGUID;
typedef const GUID& REFGUID;
typedef PVOID PSECURITY_DESCRIPTOR;

typedef union _ULARGE_INTEGER {
  struct {
    ULONG LowPart;
    ULONG HighPart;
  } u;
  ULONGLONG QuadPart;
} ULARGE_INTEGER, *PULARGE_INTEGER;

// Levels are ordered numbers, so code may compare them with < and >=. PASSIVE_LEVEL and LOW_LEVEL
// are the same level.
#define PASSIVE_LEVEL 0
#define LOW_LEVEL 0
#define APC_LEVEL 1
#define DISPATCH_LEVEL 2
#define PROFILE_LEVEL 27
#define HIGH_LEVEL 31

enum _MODE { KernelMode, UserMode, MaximumMode };

// PAGE_SIZE must stay a power of two and equal to 1 << PAGE_SHIFT, because the macros below use
// PAGE_SIZE - 1 as a bit mask and PAGE_SHIFT as the divisor.
#define PAGE_SIZE 0x1000
#define PAGE_SHIFT 12
// Keeps the low 12 bits: 0x12345 gives 0x345.
#define BYTE_OFFSET(va) ((ULONG)((ULONG_PTR)(va) & (PAGE_SIZE - 1)))
// Clears the low 12 bits at full pointer width, so the upper half of a 64-bit address survives:
// 0x12345 gives 0x12000.
#define PAGE_ALIGN(va) ((PVOID)((ULONG_PTR)(va) & ~(ULONG_PTR)(PAGE_SIZE - 1)))
// Adding PAGE_SIZE - 1 before masking rounds up without moving exact multiples: 1 gives 0x1000,
// 0x1000 stays 0x1000 and 0 stays 0. A value within the last page of the number range wraps to 0.
#define ROUND_TO_PAGES(n) (((ULONG_PTR)(n) + PAGE_SIZE - 1) & ~(ULONG_PTR)(PAGE_SIZE - 1))
// Counts the pages touched, which depends on where the range starts and not on its size alone. Two
// bytes at 0x1FFF give (0xFFF + 2 + 0xFFF) >> 12 = 2 pages. A size of 0 gives 0 on a page boundary
// but 1 elsewhere.
#define ADDRESS_AND_SIZE_TO_SPAN_PAGES(va, size) \
  ((ULONG)((BYTE_OFFSET(va) + (ULONG_PTR)(size) + PAGE_SIZE - 1) >> PAGE_SHIFT))

// Steps back from a member to the record that holds it, as list code does with an embedded
// LIST_ENTRY. Nothing checks that the address really is that field of that type; a list head
// passed here yields a pointer to a record that does not exist.
#define CONTAINING_RECORD(address, type, field) \
  ((type*)((PCHAR)(address) - offsetof(type, field)))
// May follow CONTAINING_RECORD, which names it, because a macro body is resolved only where it is
// expanded.
typedef CHAR* PCHAR;

#define UNREFERENCED_PARAMETER(p) ((void)(p))
#define ARGUMENT_PRESENT(p) ((p) != NULL)


// ---------------------------------------------------------------------------------------------
// Lists

typedef struct _LIST_ENTRY {
  // The list is a ring through its head: in the head, Flink is the first entry and Blink the last.
  // An initialised list therefore holds no null links, and the functions below test for none.
  struct _LIST_ENTRY* Flink;
  struct _LIST_ENTRY* Blink;
} LIST_ENTRY, *PLIST_ENTRY;

// Unlike LIST_ENTRY this chain ends in null, and the head is a plain entry whose Next is the first
// element.
typedef struct _SINGLE_LIST_ENTRY {
  struct _SINGLE_LIST_ENTRY* Next;
} SINGLE_LIST_ENTRY, *PSINGLE_LIST_ENTRY;

// Points the head at itself, which is what an empty list looks like. Zeroed memory is not an empty
// list: IsListEmpty would return FALSE for it and an insertion would write through a null link.
inline void InitializeListHead(PLIST_ENTRY head) { head->Flink = head->Blink = head; }
inline BOOLEAN IsListEmpty(const LIST_ENTRY* head) { return head->Flink == head; }
// Joins the two neighbours and returns TRUE when the list is now empty, since then both neighbours
// are the head. With head, A, B, removing A sees next B and prev head and returns FALSE; removing
// B then sees the head twice. The entry keeps its old links, so removing it a second time would
// corrupt the list unless it was initialised or inserted again.
inline BOOLEAN RemoveEntryList(PLIST_ENTRY entry) {
  PLIST_ENTRY next = entry->Flink, prev = entry->Blink;
  prev->Flink = next;
  next->Blink = prev;
  return next == prev;
}
// On an empty list this returns the head itself, never null, so callers must test IsListEmpty
// first, under the same lock as the removal.
inline PLIST_ENTRY RemoveHeadList(PLIST_ENTRY head) {
  PLIST_ENTRY entry = head->Flink;
  RemoveEntryList(entry);
  return entry;
}
// Takes the newest entry of a list filled with InsertTailList. As with RemoveHeadList, an empty
// list gives back the head.
inline PLIST_ENTRY RemoveTailList(PLIST_ENTRY head) {
  PLIST_ENTRY entry = head->Blink;
  RemoveEntryList(entry);
  return entry;
}
// Paired with RemoveHeadList this makes a first-in, first-out queue. The entry must not be on a
// list already: its links are overwritten, leaving the old neighbours pointing at it. These
// functions take no lock, so callers serialise them.
inline void InsertTailList(PLIST_ENTRY head, PLIST_ENTRY entry) {
  PLIST_ENTRY prev = head->Blink;
  entry->Flink = head;
  entry->Blink = prev;
  // On an empty list prev is the head, so this line also sets the head's Flink and no special case
  // is needed.
  prev->Flink = entry;
  head->Blink = entry;
}
// The mirror of InsertTailList. Here next is the head when the list is empty, so the head's Blink
// is set through it.
inline void InsertHeadList(PLIST_ENTRY head, PLIST_ENTRY entry) {
  PLIST_ENTRY next = head->Flink;
  entry->Flink = next;
  entry->Blink = head;
  next->Blink = entry;
  head->Flink = entry;
}
// The new entry takes over the old chain before the head is changed; reversed, the rest of the
// chain would be lost. The two writes are not atomic together, so concurrent users need a lock.
inline void PushEntryList(PSINGLE_LIST_ENTRY head, PSINGLE_LIST_ENTRY entry) {
  entry->Next = head->Next;
  head->Next = entry;
}
// Returns null on an empty list, unlike RemoveHeadList. The entry taken off still has its old Next
// value.
inline PSINGLE_LIST_ENTRY PopEntryList(PSINGLE_LIST_ENTRY head) {
  PSINGLE_LIST_ENTRY first = head->Next;
  if (first) head->Next = first->Next;
  return first;
}

// ---------------------------------------------------------------------------------------------
// Memory and strings

#define RtlZeroMemory(d, n) memset((d), 0, (n))
// The length comes before the value, the reverse of memset. Swapped arguments still compile and
// fill the wrong number of bytes.
#define RtlFillMemory(d, n, v) memset((d), (v), (n))
// Becomes memcpy, so the ranges must not overlap; use RtlMoveMemory when they may.
#define RtlCopyMemory(d, s, n) memcpy((d), (s), (n))
#define RtlMoveMemory(d, s, n) memmove((d), (s), (n))
// True when the bytes are equal, the opposite sense of memcmp's result.
#define RtlEqualMemory(a, b, n) (memcmp((a), (b), (n)) == 0)
// As on Windows, returns how many leading bytes match, so two blocks are equal when the result
// equals length, not when it is 0.
SIZE_T RtlCompareMemory(const void* a, const void* b, SIZE_T length);

// A counted string: the text need not end in a null, so C string functions must not be run on
// Buffer. The character count is Length / sizeof(WCHAR). Both sizes are USHORT, which limits a
// string to less than 64 KB.
typedef struct _UNICODE_STRING {
  USHORT Length;         // bytes, without a terminating null
  USHORT MaximumLength;  // bytes
  PWCH Buffer;
} UNICODE_STRING, *PUNICODE_STRING;
typedef const UNICODE_STRING* PCUNICODE_STRING;

// A counted string over a literal: DECLARE_CONST_UNICODE_STRING-style helper for our own code.
#define RTL_CONSTANT_STRING(s) \
  { (USHORT)(sizeof(s) - sizeof((s)[0])), (USHORT)sizeof(s), (PWCH)(s) }

// As on Windows, this points dest at source without copying, so source must outlive dest and must
// not be released through RtlFreeUnicodeString.
void RtlInitUnicodeString(PUNICODE_STRING dest, PCWSTR source);
// Returns nothing, so a source longer than dest's MaximumLength is cut short without notice.
// Compare the lengths first where that matters.
void RtlCopyUnicodeString(PUNICODE_STRING dest, PCUNICODE_STRING source);
// Unlike the copy above, appending returns a status. dest must already have a Buffer, a correct
// Length and room counted in MaximumLength.
NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING dest, PCWSTR source);
NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING dest, PCUNICODE_STRING source);
NTSTATUS RtlIntegerToUnicodeString(ULONG value, ULONG base, PUNICODE_STRING string);
LONG RtlCompareUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN caseInsensitive);
BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN caseInsensitive);
// Takes one packed NTDDI_ value, whereas IoIsWdmVersionAvailable takes major and minor numbers
// separately.
BOOLEAN RtlIsNtDdiVersionAvailable(ULONG version);
BOOLEAN IoIsWdmVersionAvailable(UCHAR majorVersion, UCHAR minorVersion);

// The upper 16 bits hold major and minor version, as in 0x0601 for 6.1, so a later system has the
// larger number and values can be compared.
#define NTDDI_WINXP 0x05010000
#define NTDDI_VISTA 0x06000000
#define NTDDI_WIN7 0x06010000
#define NTDDI_WIN8 0x06020000
#define NTDDI_WIN10 0x0A000000

// ---------------------------------------------------------------------------------------------
// Interlocked operations (full barriers)

inline LONG InterlockedIncrement(LONG volatile* p) { return __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST); }
// Increment and decrement return the new value. For a reference count this means exactly one
// caller sees 0, and that caller does the clean-up; reading the count again afterwards would be a
// race.
inline LONG InterlockedDecrement(LONG volatile* p) { return __atomic_sub_fetch(p, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedExchange(LONG volatile* p, LONG v) { return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST); }
// Returns the value before the addition, unlike InterlockedIncrement: with 5 stored and v of 3,
// memory becomes 8 and the result is 5.
inline LONG InterlockedExchangeAdd(LONG volatile* p, LONG v) { return __atomic_fetch_add(p, v, __ATOMIC_SEQ_CST); }
// Stores exchange only if *p equals comparand, and returns what *p held before in either case. The
// caller knows the swap happened when the result equals the comparand it passed. With 7 stored,
// comparand 5 leaves 7 and returns 7; comparand 7 stores exchange and also returns 7.
inline LONG InterlockedCompareExchange(LONG volatile* p, LONG exchange, LONG comparand) {
  // On failure the builtin writes the value it found into the local comparand; on success
  // comparand already equals the old value. The false argument asks for the strong form, which
  // does not fail spuriously.
  __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}
// Returns the bits as they were before, so a caller can tell whether it was the one that set a
// flag: (result & flag) == 0. InterlockedAnd does the same for clearing.
inline LONG InterlockedOr(LONG volatile* p, LONG v) { return __atomic_fetch_or(p, v, __ATOMIC_SEQ_CST); }
inline LONG InterlockedAnd(LONG volatile* p, LONG v) { return __atomic_fetch_and(p, v, __ATOMIC_SEQ_CST); }
// Returns the new value and wraps at 16 bits: 32767 becomes -32768.
inline SHORT InterlockedIncrement16(SHORT volatile* p) { return __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST); }
inline SHORT InterlockedDecrement16(SHORT volatile* p) { return __atomic_sub_fetch(p, 1, __ATOMIC_SEQ_CST); }
// Works as the 32-bit version does, through the local copy of comparand, but touches just two
// bytes, so a neighbouring SHORT is not disturbed.
inline SHORT InterlockedCompareExchange16(SHORT volatile* p, SHORT exchange, SHORT comparand) {
  __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}
inline SHORT InterlockedOr16(SHORT volatile* p, SHORT v) { return __atomic_fetch_or(p, v, __ATOMIC_SEQ_CST); }
inline SHORT InterlockedAnd16(SHORT volatile* p, SHORT v) { return __atomic_fetch_and(p, v, __ATOMIC_SEQ_CST); }
inline LONG64 InterlockedIncrement64(LONG64 volatile* p) { return __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST); }
inline LONG64 InterlockedDecrement64(LONG64 volatile* p) { return __atomic_sub_fetch(p, 1, __ATOMIC_SEQ_CST); }
inline LONG64 InterlockedExchange64(LONG64 volatile* p, LONG64 v) { return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST); }
inline LONG64 InterlockedExchangeAdd64(LONG64 volatile* p, LONG64 v) { return __atomic_fetch_add(p, v, __ATOMIC_SEQ_CST); }
// With exchange and comparand both 0 this serves as an atomic 64-bit read: a stored 0 is replaced
// by 0, and another value is left alone and returned.
inline LONG64 InterlockedCompareExchange64(LONG64 volatile* p, LONG64 exchange, LONG64 comparand) {
  __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}
inline PVOID InterlockedExchangePointer(PVOID volatile* p, PVOID v) { return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST); }
// Suits one-time publication of a pointer: with comparand NULL, a NULL result means this caller's
// pointer was stored; otherwise the result is the pointer already there and the caller must
// dispose of its own.
inline PVOID InterlockedCompareExchangePointer(PVOID volatile* p, PVOID exchange, PVOID comparand) {
  __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}
// Orders memory accesses on both sides of the call, for the compiler and the processor alike. It
// makes no access atomic by itself.
inline void KeMemoryBarrier() { __atomic_thread_fence(__ATOMIC_SEQ_CST); }

// ---------------------------------------------------------------------------------------------
// Exceptions: __try/__except become TryExcept (platform/kernel_host.h); ExRaiseStatus raises.

[[noreturn]] void ExRaiseStatus(NTSTATUS status);

// ---------------------------------------------------------------------------------------------
// IRQL and spin locks

KIRQL KeGetCurrentIrql();
// Can only go up or stay level. Keep the value stored in oldIrql and give it to KeLowerIrql.
void KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql);
// Deferred routines that were waiting can run inside this call, before it returns. Do not lower
// while holding a lock they take or while data they read is half updated.
void KeLowerIrql(KIRQL newIrql);
KIRQL KeRaiseIrqlToDpcLevel();

void KeInitializeSpinLock(PKSPIN_LOCK lock);
// oldIrql must be a variable of the caller's own, not one shared between threads, because the
// matching release needs the level this particular caller came from.
void KeAcquireSpinLock(PKSPIN_LOCK lock, PKIRQL oldIrql);
KIRQL KeAcquireSpinLockRaiseToDpc(PKSPIN_LOCK lock);
// With nested locks each release takes the level its own acquire produced. From passive level the
// outer acquire gives 0 and the inner one 2, so the inner release passes 2 and the outer 0; the
// reverse would drop to passive level with a lock still held.
void KeReleaseSpinLock(PKSPIN_LOCK lock, KIRQL newIrql);
// For callers already at dispatch level, such as a deferred routine: it leaves the IRQL alone, so
// there is no old level to keep. Pair it with KeReleaseSpinLockFromDpcLevel.
void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK lock);
void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK lock);
// Only a snapshot: another thread may take or release the lock before the caller acts on the
// answer.
BOOLEAN KeTestSpinLock(PKSPIN_LOCK lock);

// ---------------------------------------------------------------------------------------------
// Pool

typedef enum _POOL_TYPE {
  NonPagedPool = 0,
  // Has the same value as NonPagedPool, so the two cannot be told apart at run time.
  NonPagedPoolExecute = 0,
  PagedPool = 1,
  NonPagedPoolMustSucceed = 2,
  // The values combine bits: 1 is paged, 4 is cache-aligned and 512 is no-execute. Hence 5 is
  // paged plus aligned and 516 is no-execute plus aligned.
  NonPagedPoolCacheAligned = 4,
  PagedPoolCacheAligned = 5,
  NonPagedPoolNx = 512,
  NonPagedPoolNxCacheAligned = 516,
} POOL_TYPE;

// These flags belong to ExAllocatePool2 and are not POOL_TYPE values. The mix-up compiles, because
// an enum converts to an integer: NonPagedPoolNx is 0x200, which matches none of the flags here.
#define POOL_FLAG_UNINITIALIZED 0x0000000000000002ULL
#define POOL_FLAG_CACHE_ALIGNED 0x0000000000000008ULL
#define POOL_FLAG_NON_PAGED 0x0000000000000040ULL
#define POOL_FLAG_NON_PAGED_EXECUTE 0x0000000000000080ULL
#define POOL_FLAG_PAGED 0x0000000000000100ULL

// Not zeroed (filled with a pattern so that code relying on zeroes shows up).
PVOID ExAllocatePoolWithTag(POOL_TYPE poolType, SIZE_T numberOfBytes, ULONG tag);
PVOID ExAllocatePool(POOL_TYPE poolType, SIZE_T numberOfBytes);
// Zeroed unless POOL_FLAG_UNINITIALIZED.
PVOID ExAllocatePool2(POOL_FLAGS flags, SIZE_T numberOfBytes, ULONG tag);
// Takes a POOL_TYPE like ExAllocatePoolWithTag, but hands out zeroed memory.
PVOID ExAllocatePoolZero(POOL_TYPE poolType, SIZE_T numberOfBytes, ULONG tag);
// The tag should be the one given at allocation.
void ExFreePoolWithTag(PVOID p, ULONG tag);
void ExFreePool(PVOID p);

// ---------------------------------------------------------------------------------------------
// Dispatcher objects: events, mutexes, semaphores, timers

typedef struct _KTHREAD* PKTHREAD;
// Thread and executive-thread pointers name the same structure here, so they convert freely; the
// two process pointer types below are likewise one type.
typedef struct _KTHREAD* PETHREAD;
typedef struct _KPROCESS* PEPROCESS;
typedef struct _KPROCESS* PKPROCESS;

// Comes first in each waitable object, so the wait functions can take a plain PVOID and read Type
// to learn what they were given. Moving it within an object would break that.
typedef struct _DISPATCHER_HEADER {
  UCHAR Type;  // one of the object kinds below
  UCHAR Absolute;
  UCHAR Inserted;
  UCHAR Reserved;
  // What the number means depends on the object: set or not set for an event, the ownership count
  // for a mutex, the remaining count for a semaphore.
  LONG SignalState;
  ULONG Waiters;
} DISPATCHER_HEADER;

// A notification event stays set until it is reset and releases all its waiters. A synchronization
// event releases one waiter and resets itself. The timer types differ in the same way.
typedef enum _EVENT_TYPE { NotificationEvent, SynchronizationEvent } EVENT_TYPE;
typedef enum _TIMER_TYPE { NotificationTimer, SynchronizationTimer } TIMER_TYPE;
typedef enum _WAIT_TYPE { WaitAll, WaitAny } WAIT_TYPE;
typedef enum _KWAIT_REASON { Executive = 0, FreePage, PageIn, PoolAllocation, DelayExecution, Suspended,
                             UserRequest } KWAIT_REASON;

// The caller supplies the storage, which must stay valid until the last waiter and the last setter
// are done with it. An event on a stack must not outlive its function.
typedef struct _KEVENT {
  DISPATCHER_HEADER Header;
} KEVENT, *PKEVENT, *PRKEVENT;

// Recursive for its owner: SignalState goes 1, 0, -1 over two acquisitions by one thread, and it
// takes two releases to reach 1 and free it again.
typedef struct _KMUTANT {
  DISPATCHER_HEADER Header;  // SignalState 1 when free; 1 - SignalState acquisitions while owned
  PKTHREAD OwnerThread;
  ULONG Level;
} KMUTEX, *PKMUTEX, *PRKMUTEX, KMUTANT, *PKMUTANT;

// The current count lives in Header.SignalState; Limit is the highest it may reach.
typedef struct _KSEMAPHORE {
  DISPATCHER_HEADER Header;
  LONG Limit;
} KSEMAPHORE, *PKSEMAPHORE, *PRKSEMAPHORE;

struct _KDPC;
// Runs at dispatch level, so it must not block or touch pageable memory. The last two arguments
// are those given to KeInsertQueueDpc.
typedef void KDEFERRED_ROUTINE(struct _KDPC* dpc, PVOID deferredContext, PVOID systemArgument1,
                               PVOID systemArgument2);
typedef KDEFERRED_ROUTINE* PKDEFERRED_ROUTINE;

// The object is itself the queue entry, linked through DpcListEntry. It can therefore be queued
// once at a time, and its memory must stay valid until it has run or been removed.
typedef struct _KDPC {
  UCHAR Type;
  UCHAR Importance;
  USHORT Number;
  LIST_ENTRY DpcListEntry;
  PKDEFERRED_ROUTINE DeferredRoutine;
  PVOID DeferredContext;
  PVOID SystemArgument1;
  PVOID SystemArgument2;
  PVOID DpcData;  // non-null while queued
} KDPC, *PKDPC, *PRKDPC;

typedef struct _KTIMER {
  DISPATCHER_HEADER Header;
  // A different unit from the argument of KeSetTimer: a relative time of -10,000 there means 1 ms,
  // which is 1,000,000 ns here.
  ULARGE_INTEGER DueTime;  // clock nanoseconds of the next expiry while set
  PKDPC Dpc;
  LONG Period;             // milliseconds; 0 for a one-shot timer
  ULONG64 Token;           // identifies the pending expiry; 0 while not set
} KTIMER, *PKTIMER, *PRKTIMER;

#define LowImportance 0
#define MediumImportance 1
#define HighImportance 2

void KeInitializeEvent(PRKEVENT event, EVENT_TYPE type, BOOLEAN state);
// Returns the previous state, so non-zero means the event was set already. Setting it twice before
// a waiter runs counts as one signal.
LONG KeSetEvent(PRKEVENT event, KPRIORITY increment, BOOLEAN wait);
LONG KeResetEvent(PRKEVENT event);
// The same effect as KeResetEvent without reporting the previous state.
void KeClearEvent(PRKEVENT event);
LONG KeReadStateEvent(PRKEVENT event);

void KeInitializeMutex(PRKMUTEX mutex, ULONG level);
// To be called by the owning thread, once for each acquisition. The result is the previous
// SignalState, so 0 means this release freed the mutex.
LONG KeReleaseMutex(PRKMUTEX mutex, BOOLEAN wait);
LONG KeReadStateMutex(PRKMUTEX mutex);

void KeInitializeSemaphore(PRKSEMAPHORE semaphore, LONG count, LONG limit);
// Adds adjustment to the count, which must not pass the limit set at initialisation.
LONG KeReleaseSemaphore(PRKSEMAPHORE semaphore, KPRIORITY increment, LONG adjustment, BOOLEAN wait);
LONG KeReadStateSemaphore(PRKSEMAPHORE semaphore);

// Time-outs: negative = relative, in 100 ns units; positive = absolute system time; 0 = poll;
// no time-out = wait for ever. Results: STATUS_SUCCESS (STATUS_WAIT_0 + index) or STATUS_TIMEOUT.
NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON reason, KPROCESSOR_MODE mode,
                               BOOLEAN alertable, PLARGE_INTEGER timeout);
// With WaitAny the result tells which object ended the wait: STATUS_WAIT_0 + 2 stands for
// objects[2]. With WaitAll nothing is taken until the whole set can be.
NTSTATUS KeWaitForMultipleObjects(ULONG count, PVOID objects[], WAIT_TYPE waitType,
                                  KWAIT_REASON reason, KPROCESSOR_MODE mode, BOOLEAN alertable,
                                  PLARGE_INTEGER timeout, PVOID waitBlockArray);
#define KeWaitForMutexObject KeWaitForSingleObject
// Uses the units of the wait time-outs: -500,000 delays for 50 ms. A positive number is an
// absolute time, so forgetting the sign gives a moment long past.
NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE mode, BOOLEAN alertable, PLARGE_INTEGER interval);
// Busy-waits instead of giving up the processor, so it can be used at raised IRQL but should be
// kept to short delays. The unit is microseconds, not 100 ns.
void KeStallExecutionProcessor(ULONG microseconds);

PKTHREAD KeGetCurrentThread();
#define PsGetCurrentThread KeGetCurrentThread

// Binds the routine and its context once; the two system arguments are given anew at each
// queueing. Do not call this on a DPC that is still queued, since that would overwrite its list
// links.
void KeInitializeDpc(PRKDPC dpc, PKDEFERRED_ROUTINE routine, PVOID context);
void KeInitializeThreadedDpc(PRKDPC dpc, PKDEFERRED_ROUTINE routine, PVOID context);
// Returns FALSE when the DPC is already queued, and the new arguments are then dropped. Several
// requests can thus lead to one run, so the routine should look at shared state for all pending
// work.
BOOLEAN KeInsertQueueDpc(PRKDPC dpc, PVOID systemArgument1, PVOID systemArgument2);
// TRUE means it was still queued and will not run for that request. FALSE can also mean that it is
// running right now, so it is no proof that the context may be freed.
BOOLEAN KeRemoveQueueDpc(PRKDPC dpc);
void KeSetImportanceDpc(PRKDPC dpc, UCHAR importance);
// Waits until every queued DPC has run (passive level only).
void KeFlushQueuedDpcs();

void KeInitializeTimer(PKTIMER timer);
void KeInitializeTimerEx(PKTIMER timer, TIMER_TYPE type);
// One expiry only. Setting a timer that is already set replaces its due time, and the TRUE result
// reports that it had been set.
BOOLEAN KeSetTimer(PKTIMER timer, LARGE_INTEGER dueTime, PKDPC dpc);
// The two times use different units. For a first expiry after 10 ms and then one every 10 ms,
// dueTime is -100,000 and periodMs is 10.
BOOLEAN KeSetTimerEx(PKTIMER timer, LARGE_INTEGER dueTime, LONG periodMs, PKDPC dpc);
// Stops future expiries but leaves a DPC that an earlier expiry has queued. Before freeing the
// timer or its context, cancel first and then call KeFlushQueuedDpcs; the other order lets a new
// expiry slip in between.
BOOLEAN KeCancelTimer(PKTIMER timer);
BOOLEAN KeReadStateTimer(PKTIMER timer);

// ---------------------------------------------------------------------------------------------
// Time

LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER performanceFrequency);
void KeQuerySystemTime(PLARGE_INTEGER currentTime);  // 100 ns units since 1601 (UTC)
ULONGLONG KeQueryInterruptTime();                     // 100 ns units since the machine started
// Counts clock ticks, not time; multiply by KeQueryTimeIncrement to get 100 ns units.
void KeQueryTickCount(PLARGE_INTEGER tickCount);
ULONG KeQueryTimeIncrement();

// ---------------------------------------------------------------------------------------------
// Objects and handles

typedef struct _OBJECT_ATTRIBUTES {
  ULONG Length;
  HANDLE RootDirectory;
  // When RootDirectory is set, this name is relative to it; otherwise it is a full path.
  PUNICODE_STRING ObjectName;
  ULONG Attributes;
  PVOID SecurityDescriptor;
  PVOID SecurityQualityOfService;
} OBJECT_ATTRIBUTES, *POBJECT_ATTRIBUTES;

#define OBJ_INHERIT 0x00000002L
#define OBJ_PERMANENT 0x00000010L
#define OBJ_EXCLUSIVE 0x00000020L
#define OBJ_CASE_INSENSITIVE 0x00000040L
#define OBJ_OPENIF 0x00000080L
#define OBJ_OPENLINK 0x00000100L
// Makes the handle belong to the kernel rather than to the current process, so it works from any
// process context and user code cannot use or close it.
#define OBJ_KERNEL_HANDLE 0x00000200L

// Stores the name by pointer, so the UNICODE_STRING must live until the call that uses the record
// has returned. The argument order is name, attributes, root, security, which differs from the
// field order. p is expanded six times and must have no side effects; the do/while makes the whole
// act as one statement after an if.
#define InitializeObjectAttributes(p, n, a, r, s) \
  do {                                            \
    (p)->Length = sizeof(OBJECT_ATTRIBUTES);      \
    (p)->RootDirectory = (r);                     \
    (p)->Attributes = (a);                        \
    (p)->ObjectName = (n);                        \
    (p)->SecurityDescriptor = (s);                \
    (p)->SecurityQualityOfService = NULL;         \
  } while (0)

#define DELETE 0x00010000L
#define SYNCHRONIZE 0x00100000L
#define STANDARD_RIGHTS_READ 0x00020000L
#define STANDARD_RIGHTS_WRITE 0x00020000L
// The five bits from DELETE (bit 16) up to SYNCHRONIZE (bit 20).
#define STANDARD_RIGHTS_ALL 0x001F0000L
#define GENERIC_READ 0x80000000UL
#define GENERIC_WRITE 0x40000000UL
#define GENERIC_EXECUTE 0x20000000UL
#define GENERIC_ALL 0x10000000UL
#define EVENT_QUERY_STATE 0x0001
#define EVENT_MODIFY_STATE 0x0002
// STANDARD_RIGHTS_ALL together with the two event rights above: 0x1F0000 | 0x1 | 0x2.
#define EVENT_ALL_ACCESS 0x1F0003

NTSTATUS ZwClose(HANDLE handle);
// Turns a handle into a pointer that holds its own reference, so the object outlives the closing
// of the handle. Each success must be balanced by one ObDereferenceObject. For a handle from an
// application pass UserMode, so that access is checked, and pass objectType, so that a handle to
// another kind of object is refused.
NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK access, PVOID objectType,
                                   KPROCESSOR_MODE mode, PVOID* object, PVOID handleInformation);
void ObReferenceObject(PVOID object);
void ObDereferenceObject(PVOID object);
#define ObfReferenceObject ObReferenceObject
#define ObfDereferenceObject ObDereferenceObject
// The objectType to pass to ObReferenceObjectByHandle when the handle should be an event.
extern PVOID ExEventObjectType;

// Named events (\BaseNamedObjects\<name>): opened when the name exists, else created in the
// signalled state. The handle is a kernel handle; ZwClose releases it.
PKEVENT IoCreateNotificationEvent(PUNICODE_STRING eventName, PHANDLE eventHandle);
// Differs from the call above in the event's type: a wait that succeeds resets it.
PKEVENT IoCreateSynchronizationEvent(PUNICODE_STRING eventName, PHANDLE eventHandle);

// Means the process of the running thread. In a deferred or interrupt routine that is whichever
// thread was interrupted, not the one that made the request.
PEPROCESS PsGetCurrentProcess();
#define IoGetCurrentProcess PsGetCurrentProcess
HANDLE PsGetCurrentProcessId();
// Filled by KeStackAttachProcess and needed by KeUnstackDetachProcess, so it must live on between
// the two, usually on the stack.
typedef struct _KAPC_STATE {
  PEPROCESS SavedProcess;
  ULONG_PTR Reserved[4];
} KAPC_STATE, *PKAPC_STATE, *PRKAPC_STATE;
// Until the matching detach, user addresses mean those of the given process. Detach on the same
// thread and on each exit path, in reverse order when attachments nest.
void KeStackAttachProcess(PEPROCESS process, PRKAPC_STATE apcState);
void KeUnstackDetachProcess(PRKAPC_STATE apcState);

// ---------------------------------------------------------------------------------------------
// I/O: device objects, files, requests

struct _DRIVER_OBJECT;
struct _DEVICE_OBJECT;
struct _IRP;
struct _FILE_OBJECT;
struct _MDL;
struct _IO_STACK_LOCATION;

// This and its neighbours are function types, not pointers, so a driver can declare a routine with
// them and have the compiler check its signature. The P-prefixed names are the pointers.
typedef NTSTATUS DRIVER_DISPATCH(struct _DEVICE_OBJECT* deviceObject, struct _IRP* irp);
typedef DRIVER_DISPATCH* PDRIVER_DISPATCH;
typedef NTSTATUS DRIVER_ADD_DEVICE(struct _DRIVER_OBJECT* driverObject,
                                   struct _DEVICE_OBJECT* physicalDeviceObject);
typedef DRIVER_ADD_DEVICE* PDRIVER_ADD_DEVICE;
typedef void DRIVER_UNLOAD(struct _DRIVER_OBJECT* driverObject);
typedef DRIVER_UNLOAD* PDRIVER_UNLOAD;
typedef NTSTATUS DRIVER_INITIALIZE(struct _DRIVER_OBJECT* driverObject, PUNICODE_STRING registryPath);
typedef DRIVER_INITIALIZE* PDRIVER_INITIALIZE;
// As on Windows, called with the cancel spin lock held; the routine must release it, passing
// irp->CancelIrql, before it completes the request.
typedef void DRIVER_CANCEL(struct _DEVICE_OBJECT* deviceObject, struct _IRP* irp);
typedef DRIVER_CANCEL* PDRIVER_CANCEL;
// Runs as a completed request travels back up. Returning STATUS_MORE_PROCESSING_REQUIRED halts
// that journey and leaves the request with this driver, which must finish or free it later.
typedef NTSTATUS IO_COMPLETION_ROUTINE(struct _DEVICE_OBJECT* deviceObject, struct _IRP* irp, PVOID context);
typedef IO_COMPLETION_ROUTINE* PIO_COMPLETION_ROUTINE;

#define IRP_MJ_CREATE 0x00
#define IRP_MJ_CREATE_NAMED_PIPE 0x01
#define IRP_MJ_CLOSE 0x02
#define IRP_MJ_READ 0x03
#define IRP_MJ_WRITE 0x04
#define IRP_MJ_FLUSH_BUFFERS 0x09
#define IRP_MJ_DEVICE_CONTROL 0x0e
#define IRP_MJ_INTERNAL_DEVICE_CONTROL 0x0f
#define IRP_MJ_SHUTDOWN 0x10
#define IRP_MJ_CLEANUP 0x12
#define IRP_MJ_POWER 0x16
#define IRP_MJ_SYSTEM_CONTROL 0x17
#define IRP_MJ_PNP 0x1b
// The highest valid code, not a count: the MajorFunction table has one more entry, 0x1b + 1 = 28.
#define IRP_MJ_MAXIMUM_FUNCTION 0x1b

// A minor code has meaning only together with its major code. 0x02 is IRP_MN_REMOVE_DEVICE in a
// PnP request and IRP_MN_SET_POWER in a power request.
#define IRP_MN_START_DEVICE 0x00
#define IRP_MN_QUERY_REMOVE_DEVICE 0x01
#define IRP_MN_REMOVE_DEVICE 0x02
#define IRP_MN_CANCEL_REMOVE_DEVICE 0x03
#define IRP_MN_STOP_DEVICE 0x04
#define IRP_MN_QUERY_STOP_DEVICE 0x05
#define IRP_MN_CANCEL_STOP_DEVICE 0x06
#define IRP_MN_QUERY_CAPABILITIES 0x09
#define IRP_MN_READ_CONFIG 0x0F
#define IRP_MN_WRITE_CONFIG 0x10
#define IRP_MN_SURPRISE_REMOVAL 0x17
#define IRP_MN_WAIT_WAKE 0x00
#define IRP_MN_POWER_SEQUENCE 0x01
#define IRP_MN_SET_POWER 0x02
#define IRP_MN_QUERY_POWER 0x03

#define PCI_WHICHSPACE_CONFIG 0x0
#define PCI_WHICHSPACE_ROM 0x52696350

#define FILE_DEVICE_BUS_EXTENDER 0x0000002a
#define FILE_DEVICE_KS 0x0000002f
#define FILE_DEVICE_SOUND 0x0000001d
#define FILE_DEVICE_UNKNOWN 0x00000022
#define FILE_DEVICE_SECURE_OPEN 0x00000100
#define FILE_AUTOGENERATED_DEVICE_NAME 0x00000080

// The method decides where a control request's data is found. Buffered uses
// AssociatedIrp.SystemBuffer for input and output; the direct methods describe the second buffer
// by MdlAddress; METHOD_NEITHER passes the caller's raw addresses in Type3InputBuffer and
// UserBuffer.
#define METHOD_BUFFERED 0
#define METHOD_IN_DIRECT 1
#define METHOD_OUT_DIRECT 2
#define METHOD_NEITHER 3
#define FILE_ANY_ACCESS 0
#define FILE_READ_ACCESS 0x0001
#define FILE_WRITE_ACCESS 0x0002
// Packs type from bit 16, access in bits 14 and 15, function in bits 2 to 13 and method in bits 0
// and 1. Type 0x22, function 0x800 and zeroes for the rest give 0x222000. A function above 0xFFF
// would spill into the access bits.
#define CTL_CODE(type, function, method, access) \
  (((ULONG)(type) << 16) | ((ULONG)(access) << 14) | ((ULONG)(function) << 2) | (ULONG)(method))
#define METHOD_FROM_CTL_CODE(code) ((ULONG)((code) & 3))
#define DEVICE_TYPE_FROM_CTL_CODE(code) ((ULONG)(((code) & 0xffff0000) >> 16))

// Chooses how read and write requests carry their data; control requests follow the method in
// their code instead.
#define DO_BUFFERED_IO 0x00000004
#define DO_EXCLUSIVE 0x00000008
#define DO_DIRECT_IO 0x00000010
// As on Windows, an add-device routine must clear this flag once its device is ready, because
// opens are refused while it is set.
#define DO_DEVICE_INITIALIZING 0x00000080
#define DO_POWER_PAGABLE 0x00002000

#define IO_NO_INCREMENT 0
#define IO_SOUND_INCREMENT 8

// These bits live in IO_STACK_LOCATION.Control. IoMarkIrpPending sets the first and
// IoSetCompletionRoutine the other three.
#define SL_PENDING_RETURNED 0x01
#define SL_INVOKE_ON_CANCEL 0x20
#define SL_INVOKE_ON_SUCCESS 0x40
#define SL_INVOKE_ON_ERROR 0x80

typedef struct _IO_STATUS_BLOCK {
  union {
    NTSTATUS Status;
    PVOID Pointer;
  };
  // Normally the number of bytes transferred. For buffered requests it also decides how much
  // output is copied back, so it must not exceed the part of the buffer that was filled.
  ULONG_PTR Information;
} IO_STATUS_BLOCK, *PIO_STATUS_BLOCK;

typedef struct _DRIVER_EXTENSION {
  struct _DRIVER_OBJECT* DriverObject;
  PDRIVER_ADD_DEVICE AddDevice;
  UNICODE_STRING ServiceKeyName;
} DRIVER_EXTENSION, *PDRIVER_EXTENSION;

typedef struct _DRIVER_OBJECT {
  CSHORT Type;
  CSHORT Size;
  struct _DEVICE_OBJECT* DeviceObject;  // first of the driver's devices, linked by NextDevice
  ULONG Flags;
  PVOID DriverStart;
  PDRIVER_EXTENSION DriverExtension;
  UNICODE_STRING DriverName;            // "\Driver\<service>"
  PUNICODE_STRING HardwareDatabase;
  PDRIVER_INITIALIZE DriverInit;
  PDRIVER_UNLOAD DriverUnload;
  // Indexed by the IRP_MJ_ codes; a driver fills in its entries during initialisation.
  PDRIVER_DISPATCH MajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1];
} DRIVER_OBJECT, *PDRIVER_OBJECT;

typedef struct _DEVICE_OBJECT {
  CSHORT Type;
  USHORT Size;
  LONG ReferenceCount;
  struct _DRIVER_OBJECT* DriverObject;
  // Links devices of the same driver, whereas AttachedDevice links devices of one stack, which
  // usually belong to different drivers.
  struct _DEVICE_OBJECT* NextDevice;
  struct _DEVICE_OBJECT* AttachedDevice;  // the device attached on top of this one
  struct _IRP* CurrentIrp;
  ULONG Flags;
  ULONG Characteristics;
  PVOID DeviceExtension;
  ULONG DeviceType;
  // The number of stack locations a request sent to this device needs; pass it to IoAllocateIrp.
  CCHAR StackSize;
  ULONG AlignmentRequirement;
  PVOID Private;  // the stand-in's own record of the device
} DEVICE_OBJECT, *PDEVICE_OBJECT;

typedef struct _FILE_OBJECT {
  CSHORT Type;
  CSHORT Size;
  PDEVICE_OBJECT DeviceObject;
  PVOID FsContext;   // free for the driver
  PVOID FsContext2;  // free for the driver
  UNICODE_STRING FileName;  // what followed the device's name, or the name relative to RelatedFileObject
  struct _FILE_OBJECT* RelatedFileObject;  // the open file the name is relative to, or none
  ULONG Flags;
  PVOID Private;
} FILE_OBJECT, *PFILE_OBJECT;

// Full power is D0 with value 1, and larger values mean less power. Zeroed memory reads as
// unspecified, not as D0.
typedef enum _DEVICE_POWER_STATE {
  PowerDeviceUnspecified = 0,
  PowerDeviceD0,
  PowerDeviceD1,
  PowerDeviceD2,
  PowerDeviceD3,
  PowerDeviceMaximum
} DEVICE_POWER_STATE, *PDEVICE_POWER_STATE;

typedef enum _SYSTEM_POWER_STATE {
  PowerSystemUnspecified = 0,
  PowerSystemWorking,
  PowerSystemSleeping1,
  PowerSystemSleeping2,
  PowerSystemSleeping3,
  PowerSystemHibernate,
  PowerSystemShutdown,
  PowerSystemMaximum
} SYSTEM_POWER_STATE;

// Nothing here tells which member is valid; the Type beside it in Parameters.Power does. The wrong
// one still looks plausible: the value 4 is PowerSystemSleeping3 in one and PowerDeviceD3 in the
// other.
typedef union _POWER_STATE {
  SYSTEM_POWER_STATE SystemState;
  DEVICE_POWER_STATE DeviceState;
} POWER_STATE;

typedef enum _POWER_STATE_TYPE { SystemPowerState = 0, DevicePowerState } POWER_STATE_TYPE;

typedef struct _DEVICE_CAPABILITIES {
  USHORT Size;
  USHORT Version;
  ULONG Flags;
  ULONG Address;
  ULONG UINumber;
  // Indexed by SYSTEM_POWER_STATE: DeviceState[PowerSystemSleeping3] is the highest-powered state
  // the device can keep while the system is in that sleep state. Entry 0 belongs to the
  // unspecified state.
  DEVICE_POWER_STATE DeviceState[PowerSystemMaximum];
  SYSTEM_POWER_STATE SystemWake;
  DEVICE_POWER_STATE DeviceWake;
  ULONG D1Latency;
  ULONG D2Latency;
  ULONG D3Latency;
} DEVICE_CAPABILITIES, *PDEVICE_CAPABILITIES;

// Hardware resources.
#define CmResourceTypeNull 0
#define CmResourceTypePort 1
#define CmResourceTypeInterrupt 2
#define CmResourceTypeMemory 3
#define CmResourceTypeDma 4

#define CmResourceShareUndetermined 0
#define CmResourceShareDeviceExclusive 1
#define CmResourceShareDriverExclusive 2
#define CmResourceShareShared 3

#define CM_RESOURCE_INTERRUPT_LEVEL_SENSITIVE 0
#define CM_RESOURCE_INTERRUPT_LATCHED 1
#define CM_RESOURCE_MEMORY_READ_WRITE 0x0000

typedef enum _INTERFACE_TYPE { InterfaceTypeUndefined = -1, Internal = 0, Isa = 1, PCIBus = 5 } INTERFACE_TYPE;
// The values equal CM_RESOURCE_INTERRUPT_LEVEL_SENSITIVE and CM_RESOURCE_INTERRUPT_LATCHED, so the
// mode follows directly from a descriptor's Flags.
typedef enum _KINTERRUPT_MODE { LevelSensitive, Latched } KINTERRUPT_MODE;

#pragma pack(push, 4)
// Type selects the valid member of u. The 4-byte packing puts u right after the first 4 bytes; at
// natural alignment the 64-bit addresses would move it to offset 8 and make the record 24 bytes.
typedef struct _CM_PARTIAL_RESOURCE_DESCRIPTOR {
  UCHAR Type;
  UCHAR ShareDisposition;
  USHORT Flags;
  union {
    struct {
      PHYSICAL_ADDRESS Start;
      ULONG Length;
    } Generic;
    struct {
      PHYSICAL_ADDRESS Start;
      ULONG Length;
    } Port;
    struct {
      ULONG Level;
      ULONG Vector;
      KAFFINITY Affinity;
    } Interrupt;
    struct {
      PHYSICAL_ADDRESS Start;
      ULONG Length;
    } Memory;
    struct {
      ULONG Channel;
      ULONG Port;
      ULONG Reserved1;
    } Dma;
    struct {
      ULONG Data[3];
    } DeviceSpecificData;
  } u;
} CM_PARTIAL_RESOURCE_DESCRIPTOR, *PCM_PARTIAL_RESOURCE_DESCRIPTOR;
#pragma pack(pop)
// 4 bytes of header plus 16 for the largest member, Interrupt, whose KAFFINITY is 8 bytes. This
// holds for 64-bit builds only.
static_assert(sizeof(CM_PARTIAL_RESOURCE_DESCRIPTOR) == 20, "CM_PARTIAL_RESOURCE_DESCRIPTOR");
static_assert(offsetof(CM_PARTIAL_RESOURCE_DESCRIPTOR, u) == 4, "CM_PARTIAL_RESOURCE_DESCRIPTOR.u");

// PartialDescriptors is declared with one element but continues for Count entries. The size is 8 +
// Count * 20 bytes, so three descriptors take 68.
typedef struct _CM_PARTIAL_RESOURCE_LIST {
  USHORT Version;
  USHORT Revision;
  ULONG Count;
  CM_PARTIAL_RESOURCE_DESCRIPTOR PartialDescriptors[1];
} CM_PARTIAL_RESOURCE_LIST, *PCM_PARTIAL_RESOURCE_LIST;

typedef struct _CM_FULL_RESOURCE_DESCRIPTOR {
  INTERFACE_TYPE InterfaceType;
  ULONG BusNumber;
  CM_PARTIAL_RESOURCE_LIST PartialResourceList;
} CM_FULL_RESOURCE_DESCRIPTOR, *PCM_FULL_RESOURCE_DESCRIPTOR;

// Only List[0] can be reached by indexing. A second full descriptor starts after the last partial
// descriptor of the first, so it has to be found by walking.
typedef struct _CM_RESOURCE_LIST {
  ULONG Count;
  CM_FULL_RESOURCE_DESCRIPTOR List[1];
} CM_RESOURCE_LIST, *PCM_RESOURCE_LIST;

// One level of a request: what the driver at that level is asked.
typedef struct _IO_STACK_LOCATION {
  UCHAR MajorFunction;
  UCHAR MinorFunction;
  UCHAR Flags;
  UCHAR Control;
  // MajorFunction, and for PnP and power requests MinorFunction, tells which member is valid. The
  // members share storage, so reading another one gives unrelated data.
  union {
    struct {
      PVOID SecurityContext;
      ULONG Options;
      USHORT FileAttributes;
      USHORT ShareAccess;
      ULONG EaLength;
    } Create;
    struct {
      ULONG Length;
      ULONG Key;
      LARGE_INTEGER ByteOffset;
    } Read;
    struct {
      ULONG Length;
      ULONG Key;
      LARGE_INTEGER ByteOffset;
    } Write;
    struct {
      ULONG OutputBufferLength;
      ULONG InputBufferLength;
      ULONG IoControlCode;
      // The caller's own address, used with METHOD_NEITHER. Probe it in the caller's process
      // context, with TryExcept around each access.
      PVOID Type3InputBuffer;
    } DeviceIoControl;
    struct {
      ULONG WhichSpace;
      PVOID Buffer;
      ULONG Offset;
      ULONG Length;
    } ReadWriteConfig;
    struct {
      PDEVICE_CAPABILITIES Capabilities;
    } DeviceCapabilities;
    struct {
      // The raw resources are as the bus sees them; the translated list is what MmMapIoSpace and
      // IoConnectInterrupt need. Entries at the same index describe the same resource.
      PCM_RESOURCE_LIST AllocatedResources;
      PCM_RESOURCE_LIST AllocatedResourcesTranslated;
    } StartDevice;
    struct {
      ULONG SystemContext;
      POWER_STATE_TYPE Type;
      POWER_STATE State;
      ULONG ShutdownType;
    } Power;
    struct {
      PVOID Argument1;
      PVOID Argument2;
      PVOID Argument3;
      PVOID Argument4;
    } Others;
  } Parameters;
  PDEVICE_OBJECT DeviceObject;
  PFILE_OBJECT FileObject;
  // This field's position matters: IoCopyCurrentIrpStackLocationToNext copies what lies before it.
  // A field that should reach the next driver must be declared above, and one private to a level
  // from here on.
  PIO_COMPLETION_ROUTINE CompletionRoutine;
  PVOID Context;
} IO_STACK_LOCATION, *PIO_STACK_LOCATION;

typedef struct _IRP {
  CSHORT Type;
  USHORT Size;
  struct _MDL* MdlAddress;
  ULONG Flags;
  union {
    struct _IRP* MasterIrp;
    LONG IrpCount;
    PVOID SystemBuffer;  // buffered I/O: input in, output out
  } AssociatedIrp;
  LIST_ENTRY ThreadListEntry;
  // Must be filled before IoCompleteRequest, since the request may be gone afterwards.
  IO_STATUS_BLOCK IoStatus;
  KPROCESSOR_MODE RequestorMode;
  BOOLEAN PendingReturned;
  CHAR StackCount;
  CHAR CurrentLocation;  // StackCount + 1 before the first IoCallDriver
  BOOLEAN Cancel;
  KIRQL CancelIrql;
  PIO_STATUS_BLOCK UserIosb;
  PKEVENT UserEvent;
  // Changed by atomic exchange only, through IoSetCancelRoutine, so that the driver and a
  // canceller cannot both claim the request.
  PDRIVER_CANCEL volatile CancelRoutine;
  PVOID UserBuffer;
  struct {
    struct {
      PVOID DriverContext[4];
      PETHREAD Thread;
      LIST_ENTRY ListEntry;  // free for the driver that owns the request
      // Moves in step with CurrentLocation; code that changes one must change the other.
      PIO_STACK_LOCATION CurrentStackLocation;
      PFILE_OBJECT OriginalFileObject;
    } Overlay;
  } Tail;
  PVOID Private;  // the stand-in's own record of the request
} IRP, *PIRP;

// stackSize must cover each driver the request will pass through, normally the target device's
// StackSize. Check the result for NULL.
PIRP IoAllocateIrp(CCHAR stackSize, BOOLEAN chargeQuota);
void IoFreeIrp(PIRP irp);
void IoReuseIrp(PIRP irp, NTSTATUS status);
// The request may be completed and freed before this returns, so do not touch irp afterwards
// unless a completion routine has kept hold of it. The result is the lower driver's status.
NTSTATUS IoCallDriver(PDEVICE_OBJECT deviceObject, PIRP irp);
#define IofCallDriver IoCallDriver
// Gives up the request: set IoStatus and clear the cancel routine first, and do not use irp after
// the call.
void IoCompleteRequest(PIRP irp, CCHAR priorityBoost);
#define IofCompleteRequest IoCompleteRequest
BOOLEAN IoCancelIrp(PIRP irp);
void IoAcquireCancelSpinLock(PKIRQL irql);
void IoReleaseCancelSpinLock(KIRQL irql);

inline PIO_STACK_LOCATION IoGetCurrentIrpStackLocation(PIRP irp) { return irp->Tail.Overlay.CurrentStackLocation; }
// Locations are used from the high end of the array downwards, so the next driver's lies one
// below. At the last driver there is none, and the result must not be used.
inline PIO_STACK_LOCATION IoGetNextIrpStackLocation(PIRP irp) { return irp->Tail.Overlay.CurrentStackLocation - 1; }
// Undoes in advance the step down that IoCallDriver makes, so the next driver sees this driver's
// own location: from 3, CurrentLocation goes to 4 and back to 3. Do not set a completion routine
// after this, because it would overwrite the one the driver above stored there.
inline void IoSkipCurrentIrpStackLocation(PIRP irp) {
  irp->CurrentLocation++;
  irp->Tail.Overlay.CurrentStackLocation++;
}
// For a driver that wants a completion routine of its own. Call this before
// IoSetCompletionRoutine: afterwards, clearing Control would remove the invoke flags just set.
inline void IoCopyCurrentIrpStackLocationToNext(PIRP irp) {
  PIO_STACK_LOCATION cur = IoGetCurrentIrpStackLocation(irp);
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  // Stops short of the completion routine and its context, which belong to the driver above;
  // copying them would make that routine run twice.
  memcpy(static_cast<void*>(next), cur, offsetof(IO_STACK_LOCATION, CompletionRoutine));
  next->Control = 0;
}
// Mark the request before another thread can complete it, that is before queueing it, and then
// return STATUS_PENDING from the dispatch routine.
inline void IoMarkIrpPending(PIRP irp) { IoGetCurrentIrpStackLocation(irp)->Control |= SL_PENDING_RETURNED; }
// Returns the routine that was set before. When a driver passes NULL to take a request back, a
// NULL result means the canceller got there first, and the driver must leave completion to the
// cancel routine.
inline PDRIVER_CANCEL IoSetCancelRoutine(PIRP irp, PDRIVER_CANCEL routine) {
  return (PDRIVER_CANCEL)InterlockedExchangePointer((PVOID volatile*)&irp->CancelRoutine, (PVOID)routine);
}
// Stores into the next location, so one must exist and the request must then go down with
// IoCallDriver. With all three conditions FALSE the routine is stored but no flag asks for it to
// be called.
inline void IoSetCompletionRoutine(PIRP irp, PIO_COMPLETION_ROUTINE routine, PVOID context,
                                   BOOLEAN onSuccess, BOOLEAN onError, BOOLEAN onCancel) {
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->CompletionRoutine = routine;
  next->Context = context;
  next->Control = 0;
  if (onSuccess) next->Control |= SL_INVOKE_ON_SUCCESS;
  if (onError) next->Control |= SL_INVOKE_ON_ERROR;
  if (onCancel) next->Control |= SL_INVOKE_ON_CANCEL;
}

NTSTATUS IoCreateDevice(PDRIVER_OBJECT driverObject, ULONG deviceExtensionSize, PUNICODE_STRING deviceName,
                        ULONG deviceType, ULONG deviceCharacteristics, BOOLEAN exclusive,
                        PDEVICE_OBJECT* deviceObject);
// The driver must have detached the device from its stack and stopped using DeviceExtension, which
// goes away with the device.
void IoDeleteDevice(PDEVICE_OBJECT deviceObject);
// The new name comes first and the existing device second; both have the same type, so the
// compiler does not notice a swap.
NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING symbolicLinkName, PUNICODE_STRING deviceName);
NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING symbolicLinkName);
// A device interface of a physical device: its symbolic link name ("\??\<device>#{class}#<reference>")
// is handed out in a string from pool (freed with RtlFreeUnicodeString). Opening the link while the
// interface is enabled opens the device's stack with the reference string ("\<reference>") as the
// file name.
NTSTATUS IoRegisterDeviceInterface(PDEVICE_OBJECT physicalDeviceObject, const GUID* interfaceClassGuid,
                                   PUNICODE_STRING referenceString, PUNICODE_STRING symbolicLinkName);
NTSTATUS IoSetDeviceInterfaceState(PUNICODE_STRING symbolicLinkName, BOOLEAN enable);
void RtlFreeUnicodeString(PUNICODE_STRING string);
// Returns the device that was on top of the stack, which may be another than targetDevice. Forward
// requests to that result, and treat NULL as failure.
PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT sourceDevice, PDEVICE_OBJECT targetDevice);
// Takes the lower device, the one IoAttachDeviceToDeviceStack returned, and not the caller's own.
void IoDetachDevice(PDEVICE_OBJECT targetDevice);
// The device comes with a reference that the caller must drop with ObDereferenceObject.
PDEVICE_OBJECT IoGetAttachedDeviceReference(PDEVICE_OBJECT deviceObject);

typedef enum _DEVICE_REGISTRY_PROPERTY {
  DevicePropertyDeviceDescription = 0,
  DevicePropertyHardwareID = 1,
  DevicePropertyCompatibleIDs = 2,
  DevicePropertyBootConfiguration = 3,
  DevicePropertyBootConfigurationTranslated = 4,
  DevicePropertyClassName = 5,
  DevicePropertyClassGuid = 6,
  DevicePropertyDriverKeyName = 7,
  DevicePropertyManufacturer = 8,
  DevicePropertyFriendlyName = 9,
  DevicePropertyLocationInformation = 10,
  DevicePropertyPhysicalDeviceObjectName = 11,
  DevicePropertyBusTypeGuid = 12,
  DevicePropertyLegacyBusType = 13,
  DevicePropertyBusNumber = 14,
  DevicePropertyEnumeratorName = 15,
  DevicePropertyAddress = 16,
  DevicePropertyUINumber = 17,
} DEVICE_REGISTRY_PROPERTY;

// On the physical device object of a device stack.
NTSTATUS IoGetDeviceProperty(PDEVICE_OBJECT deviceObject, DEVICE_REGISTRY_PROPERTY property,
                             ULONG bufferLength, PVOID propertyBuffer, PULONG resultLength);

// ---------------------------------------------------------------------------------------------
// Interrupts

typedef struct _KINTERRUPT* PKINTERRUPT;
// Return TRUE only if the device did raise the interrupt; on a shared vector, FALSE lets the other
// handlers be tried.
typedef BOOLEAN KSERVICE_ROUTINE(PKINTERRUPT interrupt, PVOID serviceContext);
typedef KSERVICE_ROUTINE* PKSERVICE_ROUTINE;
typedef BOOLEAN KSYNCHRONIZE_ROUTINE(PVOID synchronizeContext);
typedef KSYNCHRONIZE_ROUTINE* PKSYNCHRONIZE_ROUTINE;

// The service routine may run before this returns, so its context must be complete beforehand.
NTSTATUS IoConnectInterrupt(PKINTERRUPT* interruptObject, PKSERVICE_ROUTINE serviceRoutine,
                            PVOID serviceContext, PKSPIN_LOCK spinLock, ULONG vector, KIRQL irql,
                            KIRQL synchronizeIrql, KINTERRUPT_MODE interruptMode, BOOLEAN shareVector,
                            KAFFINITY processorEnableMask, BOOLEAN floatingSave);
// Call this before freeing the service context or unmapping the registers the routine reads.
void IoDisconnectInterrupt(PKINTERRUPT interruptObject);
// Runs routine under the interrupt's own lock and returns its result. This keeps the service
// routine out while shared data changes; an ordinary spin lock at dispatch level would not stop
// the interrupt.
BOOLEAN KeSynchronizeExecution(PKINTERRUPT interrupt, PKSYNCHRONIZE_ROUTINE routine, PVOID context);
KIRQL KeAcquireInterruptSpinLock(PKINTERRUPT interrupt);
void KeReleaseInterruptSpinLock(PKINTERRUPT interrupt, KIRQL oldIrql);

// ---------------------------------------------------------------------------------------------
// Memory: MDLs, contiguous memory, register windows, user buffers

typedef enum _MEMORY_CACHING_TYPE { MmNonCached = 0, MmCached = 1, MmWriteCombined = 2 } MEMORY_CACHING_TYPE;
typedef enum _MM_PAGE_PRIORITY { LowPagePriority = 0, NormalPagePriority = 16, HighPagePriority = 32 } MM_PAGE_PRIORITY;
// Combined with a page priority in the priority argument of the mapping functions.
#define MdlMappingNoWrite 0x80000000
#define MdlMappingNoExecute 0x40000000
// Seen from the device's side: IoWriteAccess is for memory that the device or driver will write
// into.
typedef enum _LOCK_OPERATION { IoReadAccess, IoWriteAccess, IoModifyAccess } LOCK_OPERATION;

#define MDL_MAPPED_TO_SYSTEM_VA 0x0001
#define MDL_PAGES_LOCKED 0x0002
#define MDL_SOURCE_IS_NONPAGED_POOL 0x0004

// Describes a buffer as page start plus offset: one of 0x100 bytes at 0x12345 has StartVa 0x12000,
// ByteOffset 0x345 and ByteCount 0x100.
typedef struct _MDL {
  struct _MDL* Next;
  CSHORT Size;
  CSHORT MdlFlags;
  PEPROCESS Process;
  PVOID MappedSystemVa;
  PVOID StartVa;  // page-aligned
  ULONG ByteCount;
  ULONG ByteOffset;
} MDL, *PMDL;

// The buffer's original address, valid only in the process it came from. From other contexts use
// MmGetSystemAddressForMdlSafe.
inline PVOID MmGetMdlVirtualAddress(PMDL mdl) { return (PCHAR)mdl->StartVa + mdl->ByteOffset; }
inline ULONG MmGetMdlByteCount(PMDL mdl) { return mdl->ByteCount; }
inline ULONG MmGetMdlByteOffset(PMDL mdl) { return mdl->ByteOffset; }

// Only describes the range. Before it is mapped, call MmProbeAndLockPages, or
// MmBuildMdlForNonPagedPool for memory from nonpaged pool.
PMDL IoAllocateMdl(PVOID virtualAddress, ULONG length, BOOLEAN secondaryBuffer, BOOLEAN chargeQuota, PIRP irp);
void IoFreeMdl(PMDL mdl);
void MmBuildMdlForNonPagedPool(PMDL mdl);
// Reports failure by raising an exception, as its void result suggests, so call it inside
// TryExcept. After a failure the pages are not locked and must not be unlocked.
void MmProbeAndLockPages(PMDL mdl, KPROCESSOR_MODE accessMode, LOCK_OPERATION operation);
void MmUnlockPages(PMDL mdl);
// UserMode maps into the current process; a failure there raises an exception (use TryExcept).
PVOID MmMapLockedPagesSpecifyCache(PMDL mdl, KPROCESSOR_MODE accessMode, MEMORY_CACHING_TYPE cacheType,
                                   PVOID requestedAddress, ULONG bugCheckOnFailure, ULONG priority);
PVOID MmMapLockedPages(PMDL mdl, KPROCESSOR_MODE accessMode);
// A user-mode mapping has to be removed while its own process is current, and before the pages are
// unlocked.
void MmUnmapLockedPages(PVOID baseAddress, PMDL mdl);
// Check for NULL, which means that no mapping could be made.
PVOID MmGetSystemAddressForMdlSafe(PMDL mdl, ULONG priority);

// Physically contiguous memory from the machine's simulated physical address space.
PVOID MmAllocateContiguousMemory(SIZE_T numberOfBytes, PHYSICAL_ADDRESS highestAcceptableAddress);
// boundaryAddressMultiple is a physical boundary the block must not cross; 0 sets no such limit.
PVOID MmAllocateContiguousMemorySpecifyCache(SIZE_T numberOfBytes, PHYSICAL_ADDRESS lowestAcceptableAddress,
                                             PHYSICAL_ADDRESS highestAcceptableAddress,
                                             PHYSICAL_ADDRESS boundaryAddressMultiple,
                                             MEMORY_CACHING_TYPE cacheType);
void MmFreeContiguousMemory(PVOID baseAddress);
// Pass the size and cache type used at allocation.
void MmFreeContiguousMemorySpecifyCache(PVOID baseAddress, SIZE_T numberOfBytes, MEMORY_CACHING_TYPE cacheType);
PHYSICAL_ADDRESS MmGetPhysicalAddress(PVOID baseAddress);

// Register windows: the address handed back belongs to whoever serves that physical range (a
// simulated card); NULL when nothing does.
PVOID MmMapIoSpace(PHYSICAL_ADDRESS physicalAddress, SIZE_T numberOfBytes, MEMORY_CACHING_TYPE cacheType);
// numberOfBytes must be the length given to MmMapIoSpace.
void MmUnmapIoSpace(PVOID baseAddress, SIZE_T numberOfBytes);

// User buffers: raise STATUS_ACCESS_VIOLATION (or STATUS_DATATYPE_MISALIGNMENT) when the range is
// not a readable (writable) part of the caller's address space.
void ProbeForRead(const volatile void* address, SIZE_T length, ULONG alignment);
// Checks the range at this moment only. The application can still change or unmap it, so later
// accesses belong inside TryExcept too.
void ProbeForWrite(volatile void* address, SIZE_T length, ULONG alignment);

// ---------------------------------------------------------------------------------------------
// Registry

#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
#define KEY_CREATE_LINK 0x0020
// 0x20000 with the query, enumerate and notify rights: 0x1 | 0x8 | 0x10. KEY_WRITE adds 0x2 | 0x4
// to the same base.
#define KEY_READ 0x20019
#define KEY_WRITE 0x20006
#define KEY_ALL_ACCESS 0xF003F

#define REG_OPTION_NON_VOLATILE 0x00000000L
#define REG_OPTION_VOLATILE 0x00000001L
#define REG_OPTION_CREATE_LINK 0x00000002L
// The two possible values of ZwCreateKey's disposition, which tell a caller whether defaults still
// have to be written.
#define REG_CREATED_NEW_KEY 0x00000001L
#define REG_OPENED_EXISTING_KEY 0x00000002L

#ifndef REG_NONE
// The one guard on REG_NONE covers the whole group, on the assumption that a header defining it
// defines the others too.
#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_DWORD_LITTLE_ENDIAN 4
#define REG_DWORD_BIG_ENDIAN 5
#define REG_LINK 6
#define REG_MULTI_SZ 7
#define REG_QWORD 11
#endif

#define PLUGPLAY_REGKEY_DEVICE 1
#define PLUGPLAY_REGKEY_DRIVER 2
#define PLUGPLAY_REGKEY_CURRENT_HWPROFILE 4

typedef enum _KEY_INFORMATION_CLASS { KeyBasicInformation, KeyNodeInformation, KeyFullInformation } KEY_INFORMATION_CLASS;
typedef enum _KEY_VALUE_INFORMATION_CLASS {
  KeyValueBasicInformation,
  KeyValueFullInformation,
  KeyValuePartialInformation
} KEY_VALUE_INFORMATION_CLASS;

// Name is not null-terminated and runs past the declared single element; NameLength gives its
// size. Allocate offsetof(KEY_BASIC_INFORMATION, Name) plus the name's bytes.
typedef struct _KEY_BASIC_INFORMATION {
  LARGE_INTEGER LastWriteTime;
  ULONG TitleIndex;
  ULONG NameLength;  // bytes
  WCHAR Name[1];
} KEY_BASIC_INFORMATION, *PKEY_BASIC_INFORMATION;

typedef struct _KEY_FULL_INFORMATION {
  LARGE_INTEGER LastWriteTime;
  ULONG TitleIndex;
  ULONG ClassOffset;
  ULONG ClassLength;
  ULONG SubKeys;
  ULONG MaxNameLen;
  ULONG MaxClassLen;
  ULONG Values;
  ULONG MaxValueNameLen;
  ULONG MaxValueDataLen;
  WCHAR Class[1];
} KEY_FULL_INFORMATION, *PKEY_FULL_INFORMATION;

typedef struct _KEY_VALUE_BASIC_INFORMATION {
  ULONG TitleIndex;
  ULONG Type;
  ULONG NameLength;
  WCHAR Name[1];
} KEY_VALUE_BASIC_INFORMATION, *PKEY_VALUE_BASIC_INFORMATION;

typedef struct _KEY_VALUE_FULL_INFORMATION {
  ULONG TitleIndex;
  ULONG Type;
  // Counted in bytes from the start of this structure, not from Name.
  ULONG DataOffset;
  ULONG DataLength;
  ULONG NameLength;
  WCHAR Name[1];
} KEY_VALUE_FULL_INFORMATION, *PKEY_VALUE_FULL_INFORMATION;

typedef struct _KEY_VALUE_PARTIAL_INFORMATION {
  ULONG TitleIndex;
  ULONG Type;
  ULONG DataLength;
  UCHAR Data[1];
} KEY_VALUE_PARTIAL_INFORMATION, *PKEY_VALUE_PARTIAL_INFORMATION;
// Data starts at 12, but sizeof is 16 because of padding. A 4-byte value needs 12 + 4 = 16 bytes,
// so compute sizes from the offset; sizeof plus the data length asks for more than is needed.
static_assert(offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data) == 12, "KEY_VALUE_PARTIAL_INFORMATION");

// Result sizes as on Windows: a buffer shorter than the fixed part gives STATUS_BUFFER_TOO_SMALL,
// one that holds the fixed part but not the rest STATUS_BUFFER_OVERFLOW with the fixed part
// filled; *ResultLength is the full size either way.
NTSTATUS ZwOpenKey(PHANDLE keyHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes);
NTSTATUS ZwCreateKey(PHANDLE keyHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes,
                     ULONG titleIndex, PUNICODE_STRING keyClass, ULONG createOptions, PULONG disposition);
NTSTATUS ZwDeleteKey(HANDLE keyHandle);
NTSTATUS ZwFlushKey(HANDLE keyHandle);
NTSTATUS ZwQueryKey(HANDLE keyHandle, KEY_INFORMATION_CLASS keyInformationClass, PVOID keyInformation,
                    ULONG length, PULONG resultLength);
// Count index up from 0 until STATUS_NO_MORE_ENTRIES. Deleting subkeys on the way shifts the later
// ones, so delete from the highest index down or keep asking for index 0.
NTSTATUS ZwEnumerateKey(HANDLE keyHandle, ULONG index, KEY_INFORMATION_CLASS keyInformationClass,
                        PVOID keyInformation, ULONG length, PULONG resultLength);
NTSTATUS ZwQueryValueKey(HANDLE keyHandle, PUNICODE_STRING valueName,
                         KEY_VALUE_INFORMATION_CLASS keyValueInformationClass, PVOID keyValueInformation,
                         ULONG length, PULONG resultLength);
NTSTATUS ZwEnumerateValueKey(HANDLE keyHandle, ULONG index, KEY_VALUE_INFORMATION_CLASS keyValueInformationClass,
                             PVOID keyValueInformation, ULONG length, PULONG resultLength);
// dataSize is in bytes and, for string types, includes the terminating null.
NTSTATUS ZwSetValueKey(HANDLE keyHandle, PUNICODE_STRING valueName, ULONG titleIndex, ULONG type, PVOID data,
                       ULONG dataSize);
NTSTATUS ZwDeleteValueKey(HANDLE keyHandle, PUNICODE_STRING valueName);
// The device's hardware (PLUGPLAY_REGKEY_DEVICE) or software (PLUGPLAY_REGKEY_DRIVER) key; the
// device object must be the physical device object of its stack.
NTSTATUS IoOpenDeviceRegistryKey(PDEVICE_OBJECT deviceObject, ULONG devInstKeyType, ACCESS_MASK desiredAccess,
                                 PHANDLE devInstRegKey);

// ---------------------------------------------------------------------------------------------
// Error log

#define ERROR_LOG_MAXIMUM_SIZE 240

// DumpData extends past its one declared element, and DumpDataSize gives its length in bytes. With
// the maximum of 240 bytes and DumpData at 40, there is room for 200 bytes, or 50 ULONGs, shared
// with any strings at StringOffset.
typedef struct _IO_ERROR_LOG_PACKET {
  UCHAR MajorFunctionCode;
  UCHAR RetryCount;
  USHORT DumpDataSize;
  USHORT NumberOfStrings;
  USHORT StringOffset;
  USHORT EventCategory;
  NTSTATUS ErrorCode;
  ULONG UniqueErrorValue;
  NTSTATUS FinalStatus;
  ULONG SequenceNumber;
  ULONG IoControlCode;
  LARGE_INTEGER DeviceOffset;
  ULONG DumpData[1];
} IO_ERROR_LOG_PACKET, *PIO_ERROR_LOG_PACKET;
// DumpData ends at 44 and the 8-byte alignment of DeviceOffset pads the record to 48. Sizes for
// IoAllocateErrorLogEntry are best built from the offset of DumpData.
static_assert(sizeof(IO_ERROR_LOG_PACKET) == 48, "IO_ERROR_LOG_PACKET");
static_assert(offsetof(IO_ERROR_LOG_PACKET, ErrorCode) == 12, "IO_ERROR_LOG_PACKET.ErrorCode");
static_assert(offsetof(IO_ERROR_LOG_PACKET, UniqueErrorValue) == 16, "IO_ERROR_LOG_PACKET.UniqueErrorValue");
static_assert(offsetof(IO_ERROR_LOG_PACKET, DeviceOffset) == 32, "IO_ERROR_LOG_PACKET.DeviceOffset");
static_assert(offsetof(IO_ERROR_LOG_PACKET, DumpData) == 40, "IO_ERROR_LOG_PACKET.DumpData");

// ioObject: a driver or device object. NULL when the size exceeds ERROR_LOG_MAXIMUM_SIZE.
PVOID IoAllocateErrorLogEntry(PVOID ioObject, UCHAR entrySize);
// Hands the entry over; the caller must neither use nor free it afterwards. IoFreeErrorLogEntry is
// for an entry that is not going to be written.
void IoWriteErrorLogEntry(PVOID elEntry);
void IoFreeErrorLogEntry(PVOID elEntry);

// ---------------------------------------------------------------------------------------------
// Placement allocation from pool, as driver code writes it: new (NonPagedPoolNx, 'VORN') T(...).
// The memory comes zero-filled. Release with PoolDelete (below) or, for objects
// with a class-level operator delete that frees pool (the port-class COM base), with delete.
// NULL when the pool is exhausted (the constructor then does not run).
void* operator new(size_t size, POOL_TYPE poolType, ULONG tag) noexcept;
// noexcept makes the compiler test the result for NULL before it runs constructors; without it
// they would run on a null address. PoolDelete destroys a single object, so it is no counterpart
// for an array whose elements have destructors.
void* operator new[](size_t size, POOL_TYPE poolType, ULONG tag) noexcept;
// The compiler calls this form itself when a constructor throws; a plain delete expression does
// not select it.
void operator delete(void* p, POOL_TYPE poolType, ULONG tag);
void operator delete[](void* p, POOL_TYPE poolType, ULONG tag);

template <class T>
inline void PoolDelete(T* p) {
  // Null is accepted and ignored. The destructor runs first, while the memory still exists. p must
  // be the address the allocation returned: through a base pointer, T needs a virtual destructor
  // and the base must lie at offset 0.
  if (p) {
    p->~T();
    ExFreePool(p);
  }
}
