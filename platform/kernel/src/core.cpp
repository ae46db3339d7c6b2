// Rules, IRQL, spin locks, pool, exceptions, strings, processes and the object manager.
#include <platform/registry.h>

#include <cstdlib>
#include <map>
#include <thread>
#include <unordered_map>
#include <vector>

#include "internal.h"

namespace vorn::kernel {
namespace detail {

_KTHREAD& Thread() {
  thread_local _KTHREAD thread;
  return thread;
}

std::string Format(const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

bool CheckIrqlAtMost(KIRQL max, const char* call) {
  KIRQL irql = Thread().irql;
  if (irql <= max) return true;
  ReportViolation("IRQL", Format("%s called at IRQL %u (at most %u allowed)", call, irql, max));
  return false;
}

std::u16string Fold(std::u16string_view s) { return vorn::registry::FoldName(s); }

std::u16string FromUnicodeString(PCUNICODE_STRING s) {
  if (!s || !s->Buffer) return {};
  return std::u16string(reinterpret_cast<const char16_t*>(s->Buffer), s->Length / sizeof(WCHAR));
}

}  // namespace detail

using detail::Thread;

// ---- Violations ----------------------------------------------------------------------------------

namespace {
std::mutex gViolationMu;
std::vector<Violation> gViolations;
std::function<void(const Violation&)> gViolationHandler;
}  // namespace

void ReportViolation(const std::string& rule, const std::string& detail) {
  Violation v{rule, detail};
  std::function<void(const Violation&)> handler;
  {
    std::lock_guard<std::mutex> lock(gViolationMu);
    handler = gViolationHandler;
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
  out.swap(gViolations);
  return out;
}

size_t ViolationCount() {
  std::lock_guard<std::mutex> lock(gViolationMu);
  return gViolations.size();
}

void SetViolationHandler(std::function<void(const Violation&)> handler) {
  std::lock_guard<std::mutex> lock(gViolationMu);
  gViolationHandler = std::move(handler);
}

// ---- Processes -------------------------------------------------------------------------------

namespace {
_KPROCESS gSystemProcess{"System", 4};
std::mutex gProcessMu;
ULONG gNextProcessId = 1000;
}  // namespace

PEPROCESS SystemProcess() { return &gSystemProcess; }

PEPROCESS CreateProcess(const std::string& name) {
  std::lock_guard<std::mutex> lock(gProcessMu);
  gNextProcessId += 4;
  return new _KPROCESS{name, gNextProcessId};
}

void DeleteProcess(PEPROCESS process) {
  if (process && process != &gSystemProcess) delete process;
}

std::string ProcessName(PEPROCESS process) { return process ? process->name : std::string(); }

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
  return p ? p : SystemProcess();
}

HANDLE PsGetCurrentProcessId() { return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(PsGetCurrentProcess()->id)); }

void KeStackAttachProcess(PEPROCESS process, PRKAPC_STATE apcState) {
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
ULONG_PTR Token() { return reinterpret_cast<ULONG_PTR>(&Thread()); }

void SpinAcquire(PKSPIN_LOCK lock, const char* call) {
  ULONG_PTR me = Token();
  ULONG_PTR cur = __atomic_load_n(lock, __ATOMIC_RELAXED);
  if (cur == me) {
    ReportViolation("spin lock", Format("%s: lock %p already held by this thread (deadlock)", call, (void*)lock));
    return;
  }
  for (unsigned spins = 0;; ++spins) {
    ULONG_PTR expected = 0;
    if (__atomic_compare_exchange_n(lock, &expected, me, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) break;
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
  __atomic_store_n(lock, 0, __ATOMIC_RELEASE);
}
}  // namespace

void KeInitializeSpinLock(PKSPIN_LOCK lock) { *lock = 0; }

void KeAcquireSpinLock(PKSPIN_LOCK lock, PKIRQL oldIrql) {
  vorn::kernel::detail::CheckIrqlAtMost(DISPATCH_LEVEL, "KeAcquireSpinLock");
  KIRQL old = Thread().irql;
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
  SpinRelease(lock, "KeReleaseSpinLock");
  KeLowerIrql(newIrql);
}

void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK lock) {
  if (Thread().irql < DISPATCH_LEVEL) {
    ReportViolation("IRQL", Format("KeAcquireSpinLockAtDpcLevel at IRQL %u, below dispatch level", Thread().irql));
  }
  SpinAcquire(lock, "KeAcquireSpinLockAtDpcLevel");
}

void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK lock) { SpinRelease(lock, "KeReleaseSpinLockFromDpcLevel"); }

BOOLEAN KeTestSpinLock(PKSPIN_LOCK lock) { return __atomic_load_n(lock, __ATOMIC_RELAXED) == 0; }

// ---- Pool ---------------------------------------------------------------------------------------

namespace {
struct PoolState {
  PoolState() { live.reserve(4096); }  // no rehash in the common case (requests come and go)
  std::mutex mu;
  std::unordered_map<void*, PoolBlock> live;
  ULONG failTag = 0;
  int failSkip = 0;
  int failCount = 0;
};
PoolState& Pool() {
  static PoolState* p = new PoolState;
  return *p;
}

PVOID PoolAllocate(POOL_TYPE type, SIZE_T size, ULONG tag, bool zero, const char* call) {
  KIRQL irql = Thread().irql;
  bool paged = (type & 1) != 0;
  if (irql > DISPATCH_LEVEL || (paged && irql >= DISPATCH_LEVEL)) {
    ReportViolation("IRQL", Format("%s of %s pool at IRQL %u", call, paged ? "paged" : "non-paged", irql));
  }
  PoolState& p = Pool();
  {
    std::lock_guard<std::mutex> lock(p.mu);
    if (p.failCount > 0 && (p.failTag == 0 || p.failTag == tag)) {
      if (p.failSkip > 0) {
        p.failSkip--;
      } else {
        p.failCount--;
        return nullptr;
      }
    }
  }
  size_t bytes = size ? size : 1;
  void* mem = nullptr;
  size_t align = bytes >= PAGE_SIZE ? PAGE_SIZE : 16;
  if (posix_memalign(&mem, align, (bytes + align - 1) / align * align) != 0) return nullptr;
  memset(mem, zero ? 0 : 0xCD, bytes);
  std::lock_guard<std::mutex> lock(p.mu);
  p.live[mem] = PoolBlock{tag, size, type};
  return mem;
}

void PoolFree(PVOID mem, ULONG tag, bool checkTag, const char* call) {
  if (!mem) {
    ReportViolation("pool", Format("%s(NULL)", call));
    return;
  }
  vorn::kernel::detail::CheckIrqlAtMost(DISPATCH_LEVEL, call);
  PoolState& p = Pool();
  {
    std::lock_guard<std::mutex> lock(p.mu);
    auto it = p.live.find(mem);
    if (it == p.live.end()) {
      ReportViolation("pool", Format("%s(%p): not an allocation from pool, or freed twice", call, mem));
      return;
    }
    if (checkTag && it->second.tag != tag) {
      ReportViolation("pool", Format("%s(%p): tag %s, allocated with %s", call, mem, TagName(tag).c_str(),
                                     TagName(it->second.tag).c_str()));
    }
    memset(mem, 0xDD, it->second.bytes);
    p.live.erase(it);
  }
  free(mem);
}
}  // namespace

namespace vorn::kernel {

size_t PoolLiveCount(ULONG tag) {
  std::lock_guard<std::mutex> lock(Pool().mu);
  size_t n = 0;
  for (auto& [_, a] : Pool().live) n += (tag == 0 || a.tag == tag);
  return n;
}

size_t PoolLiveBytes(ULONG tag) {
  std::lock_guard<std::mutex> lock(Pool().mu);
  size_t n = 0;
  for (auto& [_, a] : Pool().live) n += (tag == 0 || a.tag == tag) ? a.bytes : 0;
  return n;
}

std::vector<PoolBlock> PoolLiveAllocations() {
  std::lock_guard<std::mutex> lock(Pool().mu);
  std::vector<PoolBlock> out;
  for (auto& [_, a] : Pool().live) out.push_back(a);
  return out;
}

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
  return PoolAllocate(type, numberOfBytes, tag, !(flags & POOL_FLAG_UNINITIALIZED), "ExAllocatePool2");
}

PVOID ExAllocatePoolZero(POOL_TYPE poolType, SIZE_T numberOfBytes, ULONG tag) {
  return PoolAllocate(poolType, numberOfBytes, tag, true, "ExAllocatePoolZero");
}

void ExFreePoolWithTag(PVOID p, ULONG tag) { PoolFree(p, tag, true, "ExFreePoolWithTag"); }
void ExFreePool(PVOID p) { PoolFree(p, 0, false, "ExFreePool"); }

void* operator new(size_t size, POOL_TYPE poolType, ULONG tag) noexcept {
  return PoolAllocate(poolType, size, tag, true, "operator new");
}
void* operator new[](size_t size, POOL_TYPE poolType, ULONG tag) noexcept {
  return PoolAllocate(poolType, size, tag, true, "operator new[]");
}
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
  return i;
}

void RtlInitUnicodeString(PUNICODE_STRING dest, PCWSTR source) {
  size_t n = 0;
  if (source) {
    while (source[n]) ++n;
  }
  if (n > 0x7FFE) n = 0x7FFE;
  dest->Buffer = const_cast<PWCH>(source);
  dest->Length = static_cast<USHORT>(n * sizeof(WCHAR));
  dest->MaximumLength = source ? static_cast<USHORT>(dest->Length + sizeof(WCHAR)) : 0;
}

static void Terminate(PUNICODE_STRING s) {
  if (s->Length + sizeof(WCHAR) <= s->MaximumLength) s->Buffer[s->Length / sizeof(WCHAR)] = 0;
}

void RtlCopyUnicodeString(PUNICODE_STRING dest, PCUNICODE_STRING source) {
  if (!source || !source->Buffer) {
    dest->Length = 0;
    return;
  }
  USHORT n = source->Length < dest->MaximumLength ? source->Length : dest->MaximumLength;
  n &= ~1;
  memmove(dest->Buffer, source->Buffer, n);
  dest->Length = n;
  Terminate(dest);
}

NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING dest, PCUNICODE_STRING source) {
  if (!source || source->Length == 0) return STATUS_SUCCESS;
  if (static_cast<ULONG>(dest->Length) + source->Length > dest->MaximumLength) return STATUS_BUFFER_TOO_SMALL;
  memmove(reinterpret_cast<UCHAR*>(dest->Buffer) + dest->Length, source->Buffer, source->Length);
  dest->Length = static_cast<USHORT>(dest->Length + source->Length);
  Terminate(dest);
  return STATUS_SUCCESS;
}

NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING dest, PCWSTR source) {
  UNICODE_STRING s;
  RtlInitUnicodeString(&s, source);
  return RtlAppendUnicodeStringToString(dest, &s);
}

NTSTATUS RtlIntegerToUnicodeString(ULONG value, ULONG base, PUNICODE_STRING string) {
  if (base == 0) base = 10;
  if (base != 2 && base != 8 && base != 10 && base != 16) return STATUS_INVALID_PARAMETER;
  WCHAR digits[33];
  int n = 0;
  do {
    ULONG d = value % base;
    digits[n++] = static_cast<WCHAR>(d < 10 ? u'0' + d : u'A' + d - 10);
    value /= base;
  } while (value);
  if (static_cast<ULONG>(n) * sizeof(WCHAR) > string->MaximumLength) return STATUS_BUFFER_OVERFLOW;
  for (int i = 0; i < n; ++i) string->Buffer[i] = digits[n - 1 - i];
  string->Length = static_cast<USHORT>(n * sizeof(WCHAR));
  Terminate(string);
  return STATUS_SUCCESS;
}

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
  InterlockedIncrement(&object->refs);
  std::lock_guard<std::mutex> lock(gHandleMu);
  gNextHandle += 4;
  gHandles[gNextHandle] = object;
  return reinterpret_cast<HANDLE>(gNextHandle);
}

ObjectHeader* ReferenceHandle(HANDLE handle, ObjectKind kind) {
  std::lock_guard<std::mutex> lock(gHandleMu);
  auto it = gHandles.find(reinterpret_cast<ULONG_PTR>(handle));
  if (it == gHandles.end() || it->second->kind != kind) return nullptr;
  InterlockedIncrement(&it->second->refs);
  return it->second;
}

void Dereference(ObjectHeader* object) {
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
    gHandles.erase(it);
  }
  Dereference(object);
  return STATUS_SUCCESS;
}
}  // namespace vorn::kernel::detail

NTSTATUS ZwClose(HANDLE handle) {
  vorn::kernel::detail::CheckIrqlAtMost(PASSIVE_LEVEL, "ZwClose");
  NTSTATUS s = vorn::kernel::detail::CloseHandle(handle);
  if (s == STATUS_INVALID_HANDLE) {
    ReportViolation("handle", Format("ZwClose(%p): not an open handle", handle));
  }
  return s;
}
