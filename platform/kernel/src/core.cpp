// Rules, IRQL, spin locks, pool, exceptions, strings, processes and the object manager.
#include <platform/registry.h>
#include <platform/sharedmem.h>

#include <cstddef>
#include <cstdlib>
#include <map>
#include <thread>
#include <vector>

#include "internal.h"

namespace vorn::kernel {
namespace detail {

// Each host thread gets its own record, created on first use, so IRQL, current process and spin
// lock count need no locking. Its address also serves as the owner token in spin locks.
_KTHREAD& Thread() {
  thread_local _KTHREAD thread;
  return thread;
}

// Text beyond 511 characters is cut off, still terminated, because vsnprintf never writes past the
// buffer.
std::string Format(const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

// The result only informs the caller. The callers in this file ignore it, so a call at too high an
// IRQL is reported and then carried out all the same.
bool CheckIrqlAtMost(KIRQL max, const char* call) {
  KIRQL irql = Thread().irql;
  if (irql <= max) return true;
  ReportViolation("IRQL", Format("%s called at IRQL %u (at most %u allowed)", call, irql, max));
  return false;
}

std::u16string Fold(std::u16string_view s) { return vorn::registry::FoldName(s); }

// Length counts bytes, not characters, and no terminator is needed: a Length of 10 gives 5
// characters. A null string or null buffer gives an empty result.
std::u16string FromUnicodeString(PCUNICODE_STRING s) {
  if (!s || !s->Buffer) return {};
  return std::u16string(reinterpret_cast<const char16_t*>(s->Buffer), s->Length / sizeof(WCHAR));
}

}  // namespace detail

using detail::Thread;

// ---- Violations ----------------------------------------------------------------------------------

namespace {
// Guards both the list and the handler below.
std::mutex gViolationMu;
std::vector<Violation> gViolations;
std::function<void(const Violation&)> gViolationHandler;
}  // namespace

void ReportViolation(const std::string& rule, const std::string& detail) {
  Violation v{rule, detail};
  // The handler is copied under the lock and called after its release, so it may itself call
  // TakeViolations or SetViolationHandler without deadlocking on this non-recursive mutex.
  std::function<void(const Violation&)> handler;
  {
    std::lock_guard<std::mutex> lock(gViolationMu);
    handler = gViolationHandler;
    // The list grows only while no handler is installed; with one, the violation goes to it alone
    // and ViolationCount stays as it was.
    if (!handler) gViolations.push_back(v);
  }
  if (handler) {
    handler(v);
  } else {
    fprintf(stderr, "kernel rule broken [%s]: %s\n", rule.c_str(), detail.c_str());
  }
}

std::vector<Violation> TakeViolations() {
  std::lock_guard<std::mutex> lock(gViolationMu);
  std::vector<Violation> out;
  // Swapping empties the shared list in the same locked step, so a violation is handed out once.
  out.swap(gViolations);
  return out;
}

size_t ViolationCount() {
  std::lock_guard<std::mutex> lock(gViolationMu);
  return gViolations.size();
}

// An empty function brings back recording and printing. A thread that copied the old handler just
// before the change may still call it after this returns.
void SetViolationHandler(std::function<void(const Violation&)> handler) {
  std::lock_guard<std::mutex> lock(gViolationMu);
  gViolationHandler = std::move(handler);
}

// ---- Processes -------------------------------------------------------------------------------

namespace {
_KPROCESS gSystemProcess{"System", 4, nullptr};
std::mutex gProcessMu;
ULONG gNextProcessId = 1000;
}  // namespace

PEPROCESS SystemProcess() { return &gSystemProcess; }

PEPROCESS CreateProcess(const std::string& name, std::unique_ptr<UserMemory> memory) {
  std::lock_guard<std::mutex> lock(gProcessMu);
  // The counter moves before use, so the first created process gets 1004, then 1008, well clear of
  // the system process's 4.
  gNextProcessId += 4;
  // The caller owns the result and gives it back through DeleteProcess; the process takes over the
  // user memory.
  return new _KPROCESS{name, gNextProcessId, std::move(memory)};
}

void DeleteProcess(PEPROCESS process) {
  // The system process is a static object and must never reach delete.
  if (!process || process == &gSystemProcess) return;
  // Views are dropped while the process object still exists, since the call is given its pointer.
  vorn::kernel::detail::DropUserViews(process);
  delete process;
}

std::string ProcessName(PEPROCESS process) { return process ? process->name : std::string(); }

// The previous process is saved, so scopes can nest. The destructor must run on the same thread,
// because it writes that thread's record.
ScopedProcess::ScopedProcess(PEPROCESS process) : saved_(Thread().process) { Thread().process = process; }
ScopedProcess::~ScopedProcess() { Thread().process = saved_; }

std::string TagName(ULONG tag) {
  // A multi-character literal 'ABCD' has 'A' in its highest byte.
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) {
    char c = static_cast<char>((tag >> shift) & 0xFF);
    s += (c >= 0x20 && c < 0x7F) ? c : '?';
  }
  return s;
}

}  // namespace vorn::kernel

using namespace vorn::kernel;
using vorn::kernel::detail::Format;
using vorn::kernel::detail::Thread;

PEPROCESS PsGetCurrentProcess() {
  PEPROCESS p = Thread().process;
  // A thread with no process set counts as running in the system process.
  return p ? p : SystemProcess();
}

HANDLE PsGetCurrentProcessId() { return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(PsGetCurrentProcess()->id)); }

void KeStackAttachProcess(PEPROCESS process, PRKAPC_STATE apcState) {
  // Saves the raw pointer, which may be null, so that detaching restores exactly the earlier
  // state. Nested attaches each need their own state and must be undone in reverse order.
  apcState->SavedProcess = Thread().process;
  Thread().process = process;
}

void KeUnstackDetachProcess(PRKAPC_STATE apcState) { Thread().process = apcState->SavedProcess; }

PKTHREAD KeGetCurrentThread() { return &Thread(); }

// ---- Exceptions --------------------------------------------------------------------------------

void ExRaiseStatus(NTSTATUS status) { throw RaisedException{status}; }

// ---- IRQL --------------------------------------------------------------------------------------

KIRQL KeGetCurrentIrql() { return Thread().irql; }

void KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql) {
  _KTHREAD& t = Thread();
  // A raise to the current level is allowed. A wrong direction is reported, yet the new level is
  // still set and the old one handed back.
  if (newIrql < t.irql) {
    ReportViolation("IRQL", Format("KeRaiseIrql to %u from the higher %u", newIrql, t.irql));
  }
  *oldIrql = t.irql;
  t.irql = newIrql;
}

void KeLowerIrql(KIRQL newIrql) {
  _KTHREAD& t = Thread();
  if (newIrql > t.irql) {
    ReportViolation("IRQL", Format("KeLowerIrql to %u from the lower %u", newIrql, t.irql));
  }
  t.irql = newIrql;
  // Runs after the new level is stored, so the drain sees the thread below dispatch level.
  // Lowering to DISPATCH_LEVEL or above leaves the queue alone.
  if (newIrql < DISPATCH_LEVEL) vorn::kernel::detail::DrainDpcs();
}

KIRQL KeRaiseIrqlToDpcLevel() {
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  return old;
}

// ---- Spin locks ----------------------------------------------------------------------------------
// The lock word holds the owning thread's token, so that a recursive acquire or a release by
// another thread is reported instead of hanging.

namespace {
// The address of a live thread's record is never zero and differs from that of every other live
// thread, which leaves 0 free to mean an unheld lock.
ULONG_PTR Token() { return reinterpret_cast<ULONG_PTR>(&Thread()); }

void SpinAcquire(PKSPIN_LOCK lock, const char* call) {
  ULONG_PTR me = Token();
  // A relaxed read is enough for this test: only this thread ever stores its own token, so it
  // cannot mistake another holder for itself.
  ULONG_PTR cur = __atomic_load_n(lock, __ATOMIC_RELAXED);
  if (cur == me) {
    ReportViolation("spin lock", Format("%s: lock %p already held by this thread (deadlock)", call, (void*)lock));
    return;
  }
  for (unsigned spins = 0;; ++spins) {
    // Reset on every round, because a failed exchange overwrites it with the current holder's
    // token.
    ULONG_PTR expected = 0;
    if (__atomic_compare_exchange_n(lock, &expected, me, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) break;
    // The first 65 failed tries spin without pause; after that the thread yields, so that a holder
    // waiting for a processor can run.
    if (spins > 64) std::this_thread::yield();
  }
  Thread().spinLocksHeld++;
}

void SpinRelease(PKSPIN_LOCK lock, const char* call) {
  ULONG_PTR me = Token();
  ULONG_PTR cur = __atomic_load_n(lock, __ATOMIC_RELAXED);
  if (cur != me) {
    ReportViolation("spin lock", Format("%s: lock %p is not held by this thread", call, (void*)lock));
    return;
  }
  Thread().spinLocksHeld--;
  // The release store pairs with the acquire exchange in SpinAcquire: whatever was written under
  // the lock is visible to the next holder.
  __atomic_store_n(lock, 0, __ATOMIC_RELEASE);
}
}  // namespace

void KeInitializeSpinLock(PKSPIN_LOCK lock) { *lock = 0; }

void KeAcquireSpinLock(PKSPIN_LOCK lock, PKIRQL oldIrql) {
  vorn::kernel::detail::CheckIrqlAtMost(DISPATCH_LEVEL, "KeAcquireSpinLock");
  KIRQL old = Thread().irql;
  // Never lowers the level: a call from PASSIVE_LEVEL goes up to DISPATCH_LEVEL, while one from
  // above it, already reported, stays where it was.
  Thread().irql = old > DISPATCH_LEVEL ? old : DISPATCH_LEVEL;
  *oldIrql = old;
  SpinAcquire(lock, "KeAcquireSpinLock");
}

KIRQL KeAcquireSpinLockRaiseToDpc(PKSPIN_LOCK lock) {
  KIRQL old;
  KeAcquireSpinLock(lock, &old);
  return old;
}

void KeReleaseSpinLock(PKSPIN_LOCK lock, KIRQL newIrql) {
  // The lock goes first, since KeLowerIrql may drain DPCs, and one taking the same lock on this
  // thread would find it still held.
  SpinRelease(lock, "KeReleaseSpinLock");
  KeLowerIrql(newIrql);
}

// Leaves the IRQL alone, so the caller must already be at dispatch level. The matching release
// does not lower it or drain DPCs either.
void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK lock) {
  if (Thread().irql < DISPATCH_LEVEL) {
    ReportViolation("IRQL", Format("KeAcquireSpinLockAtDpcLevel at IRQL %u, below dispatch level", Thread().irql));
  }
  SpinAcquire(lock, "KeAcquireSpinLockAtDpcLevel");
}

void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK lock) { SpinRelease(lock, "KeReleaseSpinLockFromDpcLevel"); }

// Only a snapshot: another thread may take or release the lock before the caller looks at the
// answer.
BOOLEAN KeTestSpinLock(PKSPIN_LOCK lock) { return __atomic_load_n(lock, __ATOMIC_RELAXED) == 0; }

// ---- Pool ---------------------------------------------------------------------------------------

namespace {
// The live blocks by address: an open-addressed table (linear probing, deletion by moving the
// entries behind back), so that recording and forgetting a block allocates nothing.
class PoolTable {
 public:
  struct Entry {
    void* mem;  // null: free slot
    PoolBlock block;
  };

  PoolTable() : slots_(kInitialSlots) {}

  void Insert(void* mem, const PoolBlock& block) {
    // Keeps the table at most half full, so every probe loop meets a free slot and ends. With 8192
    // slots, the 4097th block makes it grow.
    if ((count_ + 1) * 2 > slots_.size()) Grow();
    size_t i = Home(mem);
    while (slots_[i].mem) i = (i + 1) & Mask();
    slots_[i] = Entry{mem, block};
    ++count_;
  }

  // The block's record, removed from the table; false when `mem` is not a live block.
  bool Remove(void* mem, PoolBlock* block) {
    size_t i = Home(mem);
    for (;; i = (i + 1) & Mask()) {
      // A free slot ends the search, which is right only because removal never leaves a gap inside
      // a run.
      if (!slots_[i].mem) return false;
      if (slots_[i].mem == mem) break;
    }
    *block = slots_[i].block;
    // Entries of the same run behind the hole move into it unless their home lies between the
    // hole and their own slot (cyclically).
    size_t hole = i;
    for (size_t j = (hole + 1) & Mask(); slots_[j].mem; j = (j + 1) & Mask()) {
      size_t home = Home(slots_[j].mem);
      // With the hole at 5, an entry in slot 6 whose home is 6 stays, but one in slot 7 whose home
      // is 4 moves to 5 and slot 7 becomes the hole. The second form covers runs that wrap past
      // the end: hole 7 of 8, slot 0, home 0 stays.
      bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
      if (stays) continue;
      slots_[hole] = slots_[j];
      hole = j;
    }
    // Only the last hole is cleared; earlier ones have been filled by moved entries.
    slots_[hole].mem = nullptr;
    --count_;
    return true;
  }

  // Visits blocks in slot order, which follows their hashed addresses and not the order of
  // allocation. The callers hold the pool's lock throughout, so `f` must not allocate from or free
  // to the pool.
  template <typename F>
  void ForEach(F f) const {
    for (const Entry& e : slots_) {
      if (e.mem) f(e.block);
    }
  }

 private:
  static constexpr size_t kInitialSlots = 8192;  // no growth in the common case (requests come and go)

  // Works as a remainder only while the size is a power of two, which 8192 and its doublings are.
  size_t Mask() const { return slots_.size() - 1; }
  size_t Home(void* mem) const {
    // Blocks are at least 16-byte aligned; Fibonacci hashing spreads the rest.
    return static_cast<size_t>((reinterpret_cast<uintptr_t>(mem) >> 4) * 0x9E3779B97F4A7C15ull) & Mask();
  }
  void Grow() {
    std::vector<Entry> old(slots_.size() * 2);
    old.swap(slots_);
    // Insert counts every entry again. It cannot call Grow from here, as the new table is twice
    // the size of the old.
    count_ = 0;
    for (const Entry& e : old) {
      if (e.mem) Insert(e.mem, e.block);
    }
  }

  std::vector<Entry> slots_;
  size_t count_ = 0;
};

// `mu` guards the table and the failure plan alike.
struct PoolState {
  std::mutex mu;
  PoolTable live;
  ULONG failTag = 0;
  int failSkip = 0;
  int failCount = 0;
};
PoolState& Pool() {
  // Never deleted, so destructors of static objects can still free pool blocks at exit.
  static PoolState* p = new PoolState;
  return *p;
}

// Memory for a block: 16-byte aligned (as malloc gives) below a page; from a page on, whole
// pages of the machine's shared memory, so that the block can be mapped into a program.
void* BlockMemory(size_t bytes) {
  static_assert(alignof(std::max_align_t) >= 16, "malloc's alignment");
  static_assert(PAGE_SIZE == vorn::sharedmem::kPageSize, "one page size");
  if (bytes < PAGE_SIZE) return malloc(bytes);
  return vorn::sharedmem::Allocate(bytes);
}

// The size alone picks the allocator, so it must be the byte count that was given to BlockMemory.
void FreeBlockMemory(void* mem, size_t bytes) {
  if (bytes < PAGE_SIZE) {
    free(mem);
  } else {
    vorn::sharedmem::Free(mem);
  }
}

PVOID PoolAllocate(POOL_TYPE type, SIZE_T size, ULONG tag, bool zero, const char* call) {
  KIRQL irql = Thread().irql;
  // The lowest bit of the type marks paged pool, which is allowed only below DISPATCH_LEVEL;
  // non-paged pool is allowed at that level too.
  bool paged = (type & 1) != 0;
  if (irql > DISPATCH_LEVEL || (paged && irql >= DISPATCH_LEVEL)) {
    ReportViolation("IRQL", Format("%s of %s pool at IRQL %u", call, paged ? "paged" : "non-paged", irql));
  }
  // The memory is taken and filled first, so that the pool's lock is held once, for the failure
  // injection and the record together.
  size_t bytes = size ? size : 1;
  void* mem = BlockMemory(bytes);
  if (!mem) return nullptr;
  // The 0xCD fill makes reads of memory the caller never initialized stand out.
  memset(mem, zero ? 0 : 0xCD, bytes);
  PoolState& p = Pool();
  {
    std::lock_guard<std::mutex> lock(p.mu);
    bool fail = false;
    // Only allocations with a matching tag use up the plan. With tag 0, count 2 and skip 3, the
    // first three succeed, the fourth and fifth fail, and later ones succeed again.
    if (p.failCount > 0 && (p.failTag == 0 || p.failTag == tag)) {
      if (p.failSkip > 0) {
        p.failSkip--;
      } else {
        p.failCount--;
        fail = true;
      }
    }
    if (!fail) {
      p.live.Insert(mem, PoolBlock{tag, size, type});
      return mem;
    }
  }
  // The block was never entered in the table, so it can be given back without the lock.
  FreeBlockMemory(mem, bytes);
  return nullptr;
}

void PoolFree(PVOID mem, ULONG tag, bool checkTag, const char* call) {
  if (!mem) {
    ReportViolation("pool", Format("%s(NULL)", call));
    return;
  }
  vorn::kernel::detail::CheckIrqlAtMost(DISPATCH_LEVEL, call);
  PoolState& p = Pool();
  PoolBlock block;
  bool known;
  {
    std::lock_guard<std::mutex> lock(p.mu);
    // Lookup and removal are one locked step: if two threads free the same address, only one finds
    // it and the other is reported.
    known = p.live.Remove(mem, &block);
  }
  if (!known) {
    ReportViolation("pool", Format("%s(%p): not an allocation from pool, or freed twice", call, mem));
    return;
  }
  // A wrong tag is reported, but the block is still freed.
  if (checkTag && block.tag != tag) {
    ReportViolation("pool", Format("%s(%p): tag %s, allocated with %s", call, mem, TagName(tag).c_str(),
                                   TagName(block.tag).c_str()));
  }
  // No longer in the table, and not yet returned to the C library: nobody else has this memory.
  memset(mem, 0xDD, block.bytes);
  FreeBlockMemory(mem, block.bytes ? block.bytes : 1);
}
}  // namespace

namespace vorn::kernel {

size_t PoolLiveCount(ULONG tag) {
  std::lock_guard<std::mutex> lock(Pool().mu);
  size_t n = 0;
  Pool().live.ForEach([&](const PoolBlock& a) { n += (tag == 0 || a.tag == tag); });
  return n;
}

// Sums the sizes as requested: an allocation of 0 bytes adds nothing here, although PoolLiveCount
// counts it.
size_t PoolLiveBytes(ULONG tag) {
  std::lock_guard<std::mutex> lock(Pool().mu);
  size_t n = 0;
  Pool().live.ForEach([&](const PoolBlock& a) { n += (tag == 0 || a.tag == tag) ? a.bytes : 0; });
  return n;
}

std::vector<PoolBlock> PoolLiveAllocations() {
  std::lock_guard<std::mutex> lock(Pool().mu);
  std::vector<PoolBlock> out;
  Pool().live.ForEach([&](const PoolBlock& a) { out.push_back(a); });
  return out;
}

// Replaces any earlier plan. Tag 0 matches every allocation, and a count of 0 turns the failures
// off.
void FailPoolAllocations(ULONG tag, int count, int skip) {
  std::lock_guard<std::mutex> lock(Pool().mu);
  Pool().failTag = tag;
  Pool().failCount = count;
  Pool().failSkip = skip;
}

}  // namespace vorn::kernel

PVOID ExAllocatePoolWithTag(POOL_TYPE poolType, SIZE_T numberOfBytes, ULONG tag) {
  return PoolAllocate(poolType, numberOfBytes, tag, false, "ExAllocatePoolWithTag");
}

PVOID ExAllocatePool(POOL_TYPE poolType, SIZE_T numberOfBytes) {
  return PoolAllocate(poolType, numberOfBytes, 'None', false, "ExAllocatePool");
}

PVOID ExAllocatePool2(POOL_FLAGS flags, SIZE_T numberOfBytes, ULONG tag) {
  POOL_TYPE type = (flags & POOL_FLAG_PAGED) ? PagedPool : NonPagedPoolNx;
  // Memory from this call is zeroed unless the caller opts out, the reverse of
  // ExAllocatePoolWithTag, which hands out the 0xCD pattern.
  return PoolAllocate(type, numberOfBytes, tag, !(flags & POOL_FLAG_UNINITIALIZED), "ExAllocatePool2");
}

PVOID ExAllocatePoolZero(POOL_TYPE poolType, SIZE_T numberOfBytes, ULONG tag) {
  return PoolAllocate(poolType, numberOfBytes, tag, true, "ExAllocatePoolZero");
}

void ExFreePoolWithTag(PVOID p, ULONG tag) { PoolFree(p, tag, true, "ExFreePoolWithTag"); }
void ExFreePool(PVOID p) { PoolFree(p, 0, false, "ExFreePool"); }

// Being noexcept matters: the new expression then checks for null and skips the constructor when
// the allocation fails.
void* operator new(size_t size, POOL_TYPE poolType, ULONG tag) noexcept {
  return PoolAllocate(poolType, size, tag, true, "operator new");
}
void* operator new[](size_t size, POOL_TYPE poolType, ULONG tag) noexcept {
  return PoolAllocate(poolType, size, tag, true, "operator new[]");
}
// The compiler calls this form when a constructor throws after the matching operator new; an
// ordinary delete expression does not reach it.
void operator delete(void* p, POOL_TYPE, ULONG) {
  if (p) ExFreePool(p);
}
void operator delete[](void* p, POOL_TYPE, ULONG) {
  if (p) ExFreePool(p);
}

// ---- Strings and versions ------------------------------------------------------------------------

SIZE_T RtlCompareMemory(const void* a, const void* b, SIZE_T length) {
  auto x = static_cast<const UCHAR*>(a);
  auto y = static_cast<const UCHAR*>(b);
  SIZE_T i = 0;
  while (i < length && x[i] == y[i]) ++i;
  // The result is the number of equal leading bytes, not an ordering: the blocks match when it
  // equals `length`.
  return i;
}

void RtlInitUnicodeString(PUNICODE_STRING dest, PCWSTR source) {
  size_t n = 0;
  if (source) {
    while (source[n]) ++n;
  }
  // Caps the text so that both sizes fit a USHORT: 0x7FFE characters are 65532 bytes, and 65534
  // with the terminator.
  if (n > 0x7FFE) n = 0x7FFE;
  // Nothing is copied, so the source must outlive the string that points to it.
  dest->Buffer = const_cast<PWCH>(source);
  dest->Length = static_cast<USHORT>(n * sizeof(WCHAR));
  dest->MaximumLength = source ? static_cast<USHORT>(dest->Length + sizeof(WCHAR)) : 0;
}

static void Terminate(PUNICODE_STRING s) {
  // The terminator is optional and written only where a whole character fits: Length 6 with
  // MaximumLength 8 gets one at index 3, with MaximumLength 6 none.
  if (s->Length + sizeof(WCHAR) <= s->MaximumLength) s->Buffer[s->Length / sizeof(WCHAR)] = 0;
}

void RtlCopyUnicodeString(PUNICODE_STRING dest, PCUNICODE_STRING source) {
  if (!source || !source->Buffer) {
    dest->Length = 0;
    return;
  }
  // A source that is too long is cut to fit, with no error to the caller.
  USHORT n = source->Length < dest->MaximumLength ? source->Length : dest->MaximumLength;
  // Rounds down to whole characters: 7 bytes become 6.
  n &= ~1;
  memmove(dest->Buffer, source->Buffer, n);
  dest->Length = n;
  Terminate(dest);
}

NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING dest, PCUNICODE_STRING source) {
  if (!source || source->Length == 0) return STATUS_SUCCESS;
  // The sum is taken in 32 bits, so two long strings cannot wrap around and seem to fit. On
  // failure the destination is unchanged.
  if (static_cast<ULONG>(dest->Length) + source->Length > dest->MaximumLength) return STATUS_BUFFER_TOO_SMALL;
  memmove(reinterpret_cast<UCHAR*>(dest->Buffer) + dest->Length, source->Buffer, source->Length);
  dest->Length = static_cast<USHORT>(dest->Length + source->Length);
  Terminate(dest);
  return STATUS_SUCCESS;
}

NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING dest, PCWSTR source) {
  UNICODE_STRING s;
  RtlInitUnicodeString(&s, source);
  // A null source becomes an empty string, which appends nothing and succeeds.
  return RtlAppendUnicodeStringToString(dest, &s);
}

NTSTATUS RtlIntegerToUnicodeString(ULONG value, ULONG base, PUNICODE_STRING string) {
  if (base == 0) base = 10;
  if (base != 2 && base != 8 && base != 10 && base != 16) return STATUS_INVALID_PARAMETER;
  // Base 2 needs the most room, up to 32 digits for a 32-bit value.
  WCHAR digits[33];
  int n = 0;
  // The body runs at least once, so 0 gives "0". Digits come out lowest first: 26 in base 16
  // stores 'A', then '1'.
  do {
    ULONG d = value % base;
    digits[n++] = static_cast<WCHAR>(d < 10 ? u'0' + d : u'A' + d - 10);
    value /= base;
  } while (value);
  if (static_cast<ULONG>(n) * sizeof(WCHAR) > string->MaximumLength) return STATUS_BUFFER_OVERFLOW;
  // Reverses the digits into reading order, here "1A". The size was checked before, so a buffer
  // that is too small is left untouched.
  for (int i = 0; i < n; ++i) string->Buffer[i] = digits[n - 1 - i];
  string->Length = static_cast<USHORT>(n * sizeof(WCHAR));
  Terminate(string);
  return STATUS_SUCCESS;
}

// Null strings compare as empty ones. The order is by UTF-16 code unit, after folding both sides
// with the registry's rules when case is ignored.
LONG RtlCompareUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN caseInsensitive) {
  std::u16string x = vorn::kernel::detail::FromUnicodeString(a);
  std::u16string y = vorn::kernel::detail::FromUnicodeString(b);
  if (caseInsensitive) {
    x = vorn::kernel::detail::Fold(x);
    y = vorn::kernel::detail::Fold(y);
  }
  int c = x.compare(y);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN caseInsensitive) {
  return RtlCompareUnicodeString(a, b, caseInsensitive) == 0;
}

namespace {
ULONG gWindowsVersion = NTDDI_WIN10;
}

namespace vorn::kernel {
void SetWindowsVersion(ULONG ntddiVersion) { gWindowsVersion = ntddiVersion; }
}  // namespace vorn::kernel

BOOLEAN RtlIsNtDdiVersionAvailable(ULONG version) { return version <= gWindowsVersion; }

BOOLEAN IoIsWdmVersionAvailable(UCHAR majorVersion, UCHAR minorVersion) {
  // WDM 1.20 on the oldest systems, 6.0 from Vista on, rising with each release.
  unsigned have = gWindowsVersion >= NTDDI_VISTA ? 0x0600 + ((gWindowsVersion >> 16) & 0xFF) : 0x0120;
  // The major version sits in the higher byte, so it decides first: 6 and 1 give 0x0601, which is
  // above 0x0600.
  return (static_cast<unsigned>(majorVersion) << 8 | minorVersion) <= have;
}

// ---- Object manager -----------------------------------------------------------------------------

namespace vorn::kernel::detail {
namespace {
std::mutex gHandleMu;
std::map<ULONG_PTR, ObjectHeader*> gHandles;
ULONG_PTR gNextHandle = 0x1000;
}  // namespace

HANDLE CreateHandle(ObjectHeader* object) {
  // The handle owns a reference, taken before the handle is published. The caller must hold its
  // own reference during the call, or the object could vanish first.
  InterlockedIncrement(&object->refs);
  std::lock_guard<std::mutex> lock(gHandleMu);
  // The number only goes up, so the first handle is 0x1004 and a closed handle's value is not
  // given to a later object.
  gNextHandle += 4;
  gHandles[gNextHandle] = object;
  return reinterpret_cast<HANDLE>(gNextHandle);
}

ObjectHeader* ReferenceHandle(HANDLE handle, ObjectKind kind) {
  std::lock_guard<std::mutex> lock(gHandleMu);
  auto it = gHandles.find(reinterpret_cast<ULONG_PTR>(handle));
  // A handle of another kind gives null, just like an unknown one.
  if (it == gHandles.end() || it->second->kind != kind) return nullptr;
  // Counted while the lock is held: otherwise CloseHandle could drop the last reference between
  // the lookup and this line. The caller owes a Dereference.
  InterlockedIncrement(&it->second->refs);
  return it->second;
}

void Dereference(ObjectHeader* object) {
  // The last reference runs the object's own destroy callback, so the caller must not touch the
  // object after giving up its reference.
  if (InterlockedDecrement(&object->refs) == 0) object->destroy(object);
}

size_t OpenHandleCount() {
  std::lock_guard<std::mutex> lock(gHandleMu);
  return gHandles.size();
}

NTSTATUS CloseHandle(HANDLE handle) {
  ObjectHeader* object = nullptr;
  {
    std::lock_guard<std::mutex> lock(gHandleMu);
    auto it = gHandles.find(reinterpret_cast<ULONG_PTR>(handle));
    if (it == gHandles.end()) return STATUS_INVALID_HANDLE;
    object = it->second;
    // Erased under the lock, so of two threads closing the same handle one gets the object and the
    // other STATUS_INVALID_HANDLE.
    gHandles.erase(it);
  }
  // Done outside the lock, because a destroy callback that closes or opens handles would otherwise
  // deadlock on it.
  Dereference(object);
  return STATUS_SUCCESS;
}
}  // namespace vorn::kernel::detail

NTSTATUS ZwClose(HANDLE handle) {
  vorn::kernel::detail::CheckIrqlAtMost(PASSIVE_LEVEL, "ZwClose");
  NTSTATUS s = vorn::kernel::detail::CloseHandle(handle);
  // An invalid handle is both reported and returned as a status, while the inner CloseHandle only
  // returns it.
  if (s == STATUS_INVALID_HANDLE) {
    ReportViolation("handle", Format("ZwClose(%p): not an open handle", handle));
  }
  return s;
}
