// Memory descriptor lists, contiguous memory in a simulated physical address space, register-window
// mappings, mappings into the calling process and user-buffer probes.
#include <poll.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <platform/sharedmem.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "internal.h"

using namespace vorn::kernel;
using vorn::kernel::detail::CheckIrqlAtMost;
using vorn::kernel::detail::Format;
using vorn::kernel::detail::Thread;

namespace {

std::mutex gMemMu;

// ---- Physical address space ------------------------------------------------------------------
// Free physical ranges by start. RAM below 4 GB from 256 MiB to 3.75 GiB, and 16 GiB from 64 GiB
// on (clear of the cards' windows). Allocation takes the highest range that fits under the caller's limit, so that a limit
// shows at once.
std::map<uint64_t, uint64_t> gFree = {{0x10000000ULL, 0xE0000000ULL}, {0x1000000000ULL, 0x400000000ULL}};

struct Region {
  uint64_t physical;
  void* address;
  size_t length;  // rounded to pages
};
std::map<uintptr_t, Region> gRegionsByAddress;
size_t gLiveContiguous = 0;
size_t gContiguousLimit = 1ULL << 30;
std::vector<PhysicalMemoryObserver*> gObservers;

bool TakePhysical(uint64_t size, uint64_t lowest, uint64_t highest, uint64_t boundary, uint64_t* out) {
  for (auto it = gFree.rbegin(); it != gFree.rend(); ++it) {
    uint64_t start = it->first, end = it->first + it->second;  // [start, end)
    uint64_t top = std::min(end, highest + 1);
    uint64_t low = std::max(start, lowest);
    if (top < size || top - size < low) continue;
    uint64_t cand = (top - size) & ~uint64_t(PAGE_SIZE - 1);
    if (boundary && cand / boundary != (cand + size - 1) / boundary) {
      cand = (((cand + size - 1) / boundary) * boundary - size) & ~uint64_t(PAGE_SIZE - 1);
    }
    if (cand < low) continue;
    // Split the free range around [cand, cand + size).
    gFree.erase(start);
    if (cand > start) gFree[start] = cand - start;
    if (cand + size < end) gFree[cand + size] = end - (cand + size);
    *out = cand;
    return true;
  }
  return false;
}

void GivePhysical(uint64_t start, uint64_t size) {
  auto next = gFree.lower_bound(start);
  if (next != gFree.end() && next->first == start + size) {
    size += next->second;
    next = gFree.erase(next);
  }
  if (next != gFree.begin()) {
    auto prev = std::prev(next);
    if (prev->first + prev->second == start) {
      prev->second += size;
      return;
    }
  }
  gFree[start] = size;
}

const Region* RegionOf(const void* address) {
  auto a = reinterpret_cast<uintptr_t>(address);
  auto it = gRegionsByAddress.upper_bound(a);
  if (it == gRegionsByAddress.begin()) return nullptr;
  --it;
  if (a < it->first + it->second.length) return &it->second;
  return nullptr;
}

// ---- Register windows ------------------------------------------------------------------------
struct Space {
  uint64_t base;
  uint64_t length;
  IoSpace* space;
};
std::vector<Space> gSpaces;
struct IoMapping {
  IoSpace* space;
  size_t length;
};
std::multimap<void*, IoMapping> gIoMappings;

// ---- User mappings ----------------------------------------------------------------------------
// By the address the process sees. A process with a memory of its own holds a view of the
// shared pages (viewBase, viewLength in its address space); one without sees the driver's address.
struct UserView {
  PEPROCESS process;  // NULL once the process was deleted (its views dropped)
  PMDL mdl;
  void* host;         // the driver's address of the mapped range
  size_t length;
  std::shared_ptr<UserMemory> memory;  // the process's memory, for a view of its own
  uintptr_t viewBase = 0;
  size_t viewLength = 0;
};
std::multimap<void*, UserView> gUserViews;
int gFailUserMappings = 0;

// Pages an MDL locked in a user address space: the system address the driver reads and writes
// is a copy of them (this process cannot see another's pages), written back at the unlock when
// the driver may have changed it.
struct LockedUserPages {
  PEPROCESS process;
  LOCK_OPERATION operation;
  void* copy;
};
std::map<PMDL, LockedUserPages> gLockedUserPages;

// A user range's address and length, refused (raised) when it wraps or starts at 0.
uintptr_t CheckedRange(const volatile void* address, SIZE_T length, ULONG alignment) {
  auto a = reinterpret_cast<uintptr_t>(const_cast<const void*>(address));
  if (alignment > 1 && (a & (alignment - 1))) ExRaiseStatus(STATUS_DATATYPE_MISALIGNMENT);
  if (a == 0 || a + length < a) ExRaiseStatus(STATUS_ACCESS_VIOLATION);
  return a;
}

// One byte of every page read through the process's memory, which reports a hole instead of
// faulting.
bool Readable(UserMemory& memory, uintptr_t a, size_t length) {
  char byte;
  for (uintptr_t p = a, end = a + length; p < end; p = (p & ~uintptr_t(PAGE_SIZE - 1)) + PAGE_SIZE) {
    if (!memory.Read(p, &byte, 1)) return false;
  }
  return true;
}

void Probe(const volatile void* address, SIZE_T length, ULONG alignment, bool write) {
  if (length == 0) return;
  uintptr_t a = CheckedRange(address, length, alignment);
  UserMemory& memory = vorn::kernel::detail::MemoryOf(PsGetCurrentProcess());
  if (!(write ? memory.Writable(a, length) : Readable(memory, a, length))) ExRaiseStatus(STATUS_ACCESS_VIOLATION);
}

// A process's memory through process_vm_readv and process_vm_writev: safe for any address (a
// hole is an error, not a fault). Another process is held by a pidfd, so that a process that
// ended and whose pid went to a new one is not read instead.
class ProcessVmMemory : public UserMemory {
 public:
  explicit ProcessVmMemory(pid_t pid) : pid_(pid != 0 ? pid : getpid()) {
    if (pid != 0 && pid != getpid()) pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  }
  ~ProcessVmMemory() override {
    if (pidfd_ >= 0) close(pidfd_);
  }
  bool Read(uintptr_t address, void* buffer, size_t length) override {
    if (length == 0) return true;
    iovec local{buffer, length};
    iovec remote{reinterpret_cast<void*>(address), length};
    return process_vm_readv(pid_, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(length) && Alive();
  }
  bool Write(uintptr_t address, const void* buffer, size_t length) override {
    if (length == 0) return true;
    if (!Alive()) return false;
    iovec local{const_cast<void*>(buffer), length};
    iovec remote{reinterpret_cast<void*>(address), length};
    return process_vm_writev(pid_, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(length);
  }
  bool Writable(uintptr_t a, size_t length) override {
    uintptr_t end = a + length;
    std::ifstream maps("/proc/" + std::to_string(pid_) + "/maps");
    std::string line;
    std::vector<std::pair<uintptr_t, uintptr_t>> writable;
    while (std::getline(maps, line)) {
      std::istringstream in(line);
      std::string range, perms;
      in >> range >> perms;
      auto dash = range.find('-');
      if (dash == std::string::npos) continue;
      uintptr_t lo = std::stoull(range.substr(0, dash), nullptr, 16);
      uintptr_t hi = std::stoull(range.substr(dash + 1), nullptr, 16);
      if (perms.size() > 1 && perms[1] == 'w') writable.push_back({lo, hi});
    }
    std::sort(writable.begin(), writable.end());
    uintptr_t covered = a;
    for (auto& [lo, hi] : writable) {
      if (lo <= covered && covered < hi) covered = hi;
      if (covered >= end) break;
    }
    return covered >= end && Alive();
  }

 private:
  // The process the pid named when this was made is still there.
  bool Alive() const {
    if (pidfd_ < 0) return true;
    pollfd p{pidfd_, POLLIN, 0};
    return poll(&p, 1, 0) == 0;
  }
  pid_t pid_;
  int pidfd_ = -1;
};

}  // namespace

// ---- Contiguous memory ------------------------------------------------------------------------------

PVOID MmAllocateContiguousMemorySpecifyCache(SIZE_T numberOfBytes, PHYSICAL_ADDRESS lowestAcceptableAddress,
                                             PHYSICAL_ADDRESS highestAcceptableAddress,
                                             PHYSICAL_ADDRESS boundaryAddressMultiple, MEMORY_CACHING_TYPE) {
  CheckIrqlAtMost(DISPATCH_LEVEL, "MmAllocateContiguousMemory");
  if (numberOfBytes == 0) return nullptr;
  size_t length = ROUND_TO_PAGES(numberOfBytes);
  std::vector<PhysicalMemoryObserver*> observers;
  Region r;
  {
    std::lock_guard<std::mutex> lock(gMemMu);
    if (gLiveContiguous + length > gContiguousLimit) return nullptr;
    uint64_t phys;
    if (!TakePhysical(length, static_cast<uint64_t>(lowestAcceptableAddress.QuadPart),
                      static_cast<uint64_t>(highestAcceptableAddress.QuadPart),
                      static_cast<uint64_t>(boundaryAddressMultiple.QuadPart), &phys)) {
      return nullptr;
    }
    // In the machine's shared memory, so that a program can be given a view of it.
    void* va = vorn::sharedmem::Allocate(length);
    if (va == nullptr) {
      GivePhysical(phys, length);
      return nullptr;
    }
    memset(va, 0xCD, length);  // not zeroed, as on Windows
    r = Region{phys, va, length};
    gRegionsByAddress[reinterpret_cast<uintptr_t>(va)] = r;
    gLiveContiguous += length;
    observers = gObservers;
  }
  for (auto* o : observers) o->Added(r.physical, r.address, r.length);
  return r.address;
}

PVOID MmAllocateContiguousMemory(SIZE_T numberOfBytes, PHYSICAL_ADDRESS highestAcceptableAddress) {
  PHYSICAL_ADDRESS zero;
  zero.QuadPart = 0;
  return MmAllocateContiguousMemorySpecifyCache(numberOfBytes, zero, highestAcceptableAddress, zero, MmCached);
}

void MmFreeContiguousMemory(PVOID baseAddress) {
  CheckIrqlAtMost(APC_LEVEL, "MmFreeContiguousMemory");
  Region r;
  std::vector<PhysicalMemoryObserver*> observers;
  {
    std::lock_guard<std::mutex> lock(gMemMu);
    auto it = gRegionsByAddress.find(reinterpret_cast<uintptr_t>(baseAddress));
    if (it == gRegionsByAddress.end()) {
      ReportViolation("memory", Format("MmFreeContiguousMemory(%p): not contiguous memory, or freed twice", baseAddress));
      return;
    }
    for (auto& [addr, view] : gUserViews) {
      if (view.host >= baseAddress && static_cast<char*>(view.host) < static_cast<char*>(baseAddress) + it->second.length) {
        ReportViolation("memory", "contiguous memory freed while mapped into a process");
        break;
      }
    }
    r = it->second;
    gRegionsByAddress.erase(it);
    observers = gObservers;
  }
  for (auto* o : observers) o->Removed(r.physical, r.address, r.length);
  vorn::sharedmem::Free(r.address);
  std::lock_guard<std::mutex> lock(gMemMu);
  GivePhysical(r.physical, r.length);
  gLiveContiguous -= r.length;
}

void MmFreeContiguousMemorySpecifyCache(PVOID baseAddress, SIZE_T, MEMORY_CACHING_TYPE) {
  MmFreeContiguousMemory(baseAddress);
}

PHYSICAL_ADDRESS MmGetPhysicalAddress(PVOID baseAddress) {
  PHYSICAL_ADDRESS pa;
  pa.QuadPart = 0;
  std::lock_guard<std::mutex> lock(gMemMu);
  if (const Region* r = RegionOf(baseAddress)) {
    pa.QuadPart = static_cast<LONGLONG>(r->physical + (reinterpret_cast<uintptr_t>(baseAddress) -
                                                       reinterpret_cast<uintptr_t>(r->address)));
  }
  return pa;
}

namespace vorn::kernel {

void AddPhysicalMemoryObserver(PhysicalMemoryObserver* observer) {
  std::vector<Region> existing;
  {
    std::lock_guard<std::mutex> lock(gMemMu);
    gObservers.push_back(observer);
    for (auto& [_, r] : gRegionsByAddress) existing.push_back(r);
  }
  for (auto& r : existing) observer->Added(r.physical, r.address, r.length);
}

void RemovePhysicalMemoryObserver(PhysicalMemoryObserver* observer) {
  std::lock_guard<std::mutex> lock(gMemMu);
  gObservers.erase(std::remove(gObservers.begin(), gObservers.end(), observer), gObservers.end());
}

void* PhysicalToVirtual(uint64_t physical, size_t length) {
  std::lock_guard<std::mutex> lock(gMemMu);
  for (auto& [_, r] : gRegionsByAddress) {
    if (physical >= r.physical && physical + length <= r.physical + r.length && physical + length >= physical) {
      return static_cast<char*>(r.address) + (physical - r.physical);
    }
  }
  return nullptr;
}

size_t ContiguousRegionCount() {
  std::lock_guard<std::mutex> lock(gMemMu);
  return gRegionsByAddress.size();
}

void SetContiguousMemoryLimit(size_t bytes) {
  std::lock_guard<std::mutex> lock(gMemMu);
  gContiguousLimit = bytes ? bytes : (1ULL << 30);
}

void RegisterIoSpace(uint64_t base, uint64_t length, IoSpace* space) {
  std::lock_guard<std::mutex> lock(gMemMu);
  gSpaces.push_back(Space{base, length, space});
}

void UnregisterIoSpace(uint64_t base) {
  std::lock_guard<std::mutex> lock(gMemMu);
  gSpaces.erase(std::remove_if(gSpaces.begin(), gSpaces.end(), [&](const Space& s) { return s.base == base; }),
                gSpaces.end());
}

size_t IoSpaceMappingCount() {
  std::lock_guard<std::mutex> lock(gMemMu);
  return gIoMappings.size();
}

void FailUserMappings(int count) {
  std::lock_guard<std::mutex> lock(gMemMu);
  gFailUserMappings = count;
}

size_t UserMappingCount(PEPROCESS process) {
  std::lock_guard<std::mutex> lock(gMemMu);
  size_t n = 0;
  for (auto& [_, v] : gUserViews) n += (!process || v.process == process);
  return n;
}

std::unique_ptr<UserMemory> ProcessUserMemory(pid_t pid) { return std::make_unique<ProcessVmMemory>(pid); }

namespace detail {
void DropUserViews(PEPROCESS process) {
  std::lock_guard<std::mutex> lock(gMemMu);
  for (auto& [_, v] : gUserViews) {
    if (v.process == process) v.process = nullptr;
  }
}

UserMemory& MemoryOf(PEPROCESS process) {
  static ProcessVmMemory* own = new ProcessVmMemory(0);
  return process != nullptr && process->memory != nullptr ? *process->memory : *own;
}

size_t ContiguousRegions() { return ContiguousRegionCount(); }
size_t IoMappings() { return IoSpaceMappingCount(); }
size_t UserMappings(PEPROCESS process) { return UserMappingCount(process); }
}  // namespace detail

}  // namespace vorn::kernel

// ---- Register windows ----------------------------------------------------------------------------------

PVOID MmMapIoSpace(PHYSICAL_ADDRESS physicalAddress, SIZE_T numberOfBytes, MEMORY_CACHING_TYPE) {
  CheckIrqlAtMost(DISPATCH_LEVEL, "MmMapIoSpace");
  auto phys = static_cast<uint64_t>(physicalAddress.QuadPart);
  IoSpace* space = nullptr;
  {
    std::lock_guard<std::mutex> lock(gMemMu);
    for (auto& s : gSpaces) {
      if (phys >= s.base && numberOfBytes <= s.length && phys - s.base <= s.length - numberOfBytes) {
        space = s.space;
        break;
      }
    }
  }
  if (!space || numberOfBytes == 0) return nullptr;
  PVOID va = space->Map(phys, numberOfBytes);
  if (!va) return nullptr;
  std::lock_guard<std::mutex> lock(gMemMu);
  gIoMappings.emplace(va, IoMapping{space, numberOfBytes});
  return va;
}

void MmUnmapIoSpace(PVOID baseAddress, SIZE_T numberOfBytes) {
  CheckIrqlAtMost(DISPATCH_LEVEL, "MmUnmapIoSpace");
  IoSpace* space = nullptr;
  {
    std::lock_guard<std::mutex> lock(gMemMu);
    auto it = gIoMappings.find(baseAddress);
    if (it == gIoMappings.end()) {
      ReportViolation("memory", Format("MmUnmapIoSpace(%p): not a mapped register window", baseAddress));
      return;
    }
    if (it->second.length != numberOfBytes) {
      ReportViolation("memory", Format("MmUnmapIoSpace(%p, %zu): mapped with length %zu", baseAddress,
                                       (size_t)numberOfBytes, it->second.length));
    }
    space = it->second.space;
    gIoMappings.erase(it);
  }
  space->Unmap(baseAddress, numberOfBytes);
}

// ---- MDLs and user mappings ---------------------------------------------------------------------------

PMDL IoAllocateMdl(PVOID virtualAddress, ULONG length, BOOLEAN secondaryBuffer, BOOLEAN, PIRP irp) {
  CheckIrqlAtMost(DISPATCH_LEVEL, "IoAllocateMdl");
  auto mdl = static_cast<PMDL>(ExAllocatePoolZero(NonPagedPoolNx, sizeof(MDL), 'Mdl '));
  if (!mdl) return nullptr;
  mdl->Size = sizeof(MDL);
  mdl->StartVa = PAGE_ALIGN(virtualAddress);
  mdl->ByteOffset = BYTE_OFFSET(virtualAddress);
  mdl->ByteCount = length;
  if (irp) {
    if (!secondaryBuffer) {
      irp->MdlAddress = mdl;
    } else {
      PMDL last = irp->MdlAddress;
      while (last && last->Next) last = last->Next;
      if (last) last->Next = mdl;
    }
  }
  return mdl;
}

void IoFreeMdl(PMDL mdl) {
  {
    std::lock_guard<std::mutex> lock(gMemMu);
    for (auto& [_, v] : gUserViews) {
      if (v.mdl == mdl) {
        ReportViolation("memory", "IoFreeMdl of an MDL still mapped into a process");
        break;
      }
    }
  }
  if (mdl->MdlFlags & MDL_PAGES_LOCKED) ReportViolation("memory", "IoFreeMdl of an MDL whose pages are still locked");
  ExFreePool(mdl);
}

void MmBuildMdlForNonPagedPool(PMDL mdl) {
  mdl->MdlFlags |= MDL_SOURCE_IS_NONPAGED_POOL;
  mdl->MappedSystemVa = MmGetMdlVirtualAddress(mdl);
  mdl->Process = nullptr;
}

void MmProbeAndLockPages(PMDL mdl, KPROCESSOR_MODE accessMode, LOCK_OPERATION operation) {
  CheckIrqlAtMost(DISPATCH_LEVEL, "MmProbeAndLockPages");
  if (mdl->MdlFlags & MDL_PAGES_LOCKED) ReportViolation("memory", "MmProbeAndLockPages of an MDL already locked");
  PEPROCESS process = PsGetCurrentProcess();
  if (accessMode == UserMode) {
    // The caller's pages, read from the caller's address space: they must all be there (and
    // writable, for a write), else the probe raises as on Windows.
    const size_t length = mdl->ByteCount;
    uintptr_t a = CheckedRange(MmGetMdlVirtualAddress(mdl), length, 1);
    UserMemory& memory = vorn::kernel::detail::MemoryOf(process);
    void* copy = ExAllocatePoolWithTag(NonPagedPoolNx, length != 0 ? length : 1, 'MdlP');
    if (copy == nullptr) ExRaiseStatus(STATUS_INSUFFICIENT_RESOURCES);
    if (!memory.Read(a, copy, length) || (operation != IoReadAccess && !memory.Writable(a, length))) {
      ExFreePoolWithTag(copy, 'MdlP');
      ExRaiseStatus(STATUS_ACCESS_VIOLATION);
    }
    std::lock_guard<std::mutex> lock(gMemMu);
    gLockedUserPages[mdl] = LockedUserPages{process, operation, copy};
  }
  mdl->MdlFlags |= MDL_PAGES_LOCKED;
  mdl->Process = process;
}

void MmUnlockPages(PMDL mdl) {
  if (!(mdl->MdlFlags & MDL_PAGES_LOCKED)) {
    ReportViolation("memory", "MmUnlockPages of an MDL that is not locked");
    return;
  }
  LockedUserPages locked{};
  bool user = false;
  {
    std::lock_guard<std::mutex> lock(gMemMu);
    auto it = gLockedUserPages.find(mdl);
    if (it != gLockedUserPages.end()) {
      locked = it->second;
      user = true;
      gLockedUserPages.erase(it);
    }
  }
  if (user) {
    // What the driver wrote goes back to the caller's pages (a caller that went away meanwhile
    // gets nothing).
    if (locked.operation != IoReadAccess) {
      vorn::kernel::detail::MemoryOf(locked.process)
          .Write(reinterpret_cast<uintptr_t>(MmGetMdlVirtualAddress(mdl)), locked.copy, mdl->ByteCount);
    }
    if ((mdl->MdlFlags & MDL_MAPPED_TO_SYSTEM_VA) && mdl->MappedSystemVa == locked.copy) {
      mdl->MdlFlags &= ~MDL_MAPPED_TO_SYSTEM_VA;
      mdl->MappedSystemVa = nullptr;
    }
    ExFreePoolWithTag(locked.copy, 'MdlP');
  }
  mdl->MdlFlags &= ~MDL_PAGES_LOCKED;
}

namespace {
// The system address of pages locked from a user address space (the copy), or NULL.
void* LockedUserCopy(PMDL mdl) {
  std::lock_guard<std::mutex> lock(gMemMu);
  auto it = gLockedUserPages.find(mdl);
  return it == gLockedUserPages.end() ? nullptr : it->second.copy;
}
}  // namespace

PVOID MmMapLockedPagesSpecifyCache(PMDL mdl, KPROCESSOR_MODE accessMode, MEMORY_CACHING_TYPE, PVOID, ULONG, ULONG) {
  if (!(mdl->MdlFlags & (MDL_SOURCE_IS_NONPAGED_POOL | MDL_PAGES_LOCKED))) {
    ReportViolation("memory", "mapping an MDL that describes no resident pages (build or lock it first)");
  }
  PVOID address = MmGetMdlVirtualAddress(mdl);
  if (accessMode == KernelMode) {
    CheckIrqlAtMost(DISPATCH_LEVEL, "MmMapLockedPagesSpecifyCache");
    if (void* copy = LockedUserCopy(mdl)) address = copy;
    mdl->MdlFlags |= MDL_MAPPED_TO_SYSTEM_VA;
    mdl->MappedSystemVa = address;
    return address;
  }
  CheckIrqlAtMost(APC_LEVEL, "MmMapLockedPagesSpecifyCache(UserMode)");
  PEPROCESS process = PsGetCurrentProcess();
  {
    std::lock_guard<std::mutex> lock(gMemMu);
    if (gFailUserMappings > 0) {
      gFailUserMappings--;
      ExRaiseStatus(STATUS_INSUFFICIENT_RESOURCES);
    }
  }
  UserView view{process, mdl, address, mdl->ByteCount, process->memory};
  PVOID user = address;
  if (view.memory != nullptr) {
    // Another process: a view of the same pages, made there. Pages outside the shared memory
    // (or pages locked from a caller's buffer) cannot be shown to it, and the driver's own
    // address means nothing there: the mapping fails.
    vorn::sharedmem::Backing backing;
    uintptr_t base = 0;
    if (LockedUserCopy(mdl) != nullptr || !vorn::sharedmem::Find(address, mdl->ByteCount, &backing) ||
        !NT_SUCCESS(view.memory->MapView(backing.fd, backing.offset, backing.length, &base))) {
      ExRaiseStatus(STATUS_INSUFFICIENT_RESOURCES);
    }
    view.viewBase = base;
    view.viewLength = backing.length;
    user = reinterpret_cast<PVOID>(base + backing.pageOffset);
  }
  std::lock_guard<std::mutex> lock(gMemMu);
  gUserViews.emplace(user, std::move(view));
  return user;
}

PVOID MmMapLockedPages(PMDL mdl, KPROCESSOR_MODE accessMode) {
  return MmMapLockedPagesSpecifyCache(mdl, accessMode, MmCached, nullptr, TRUE, NormalPagePriority);
}

void MmUnmapLockedPages(PVOID baseAddress, PMDL mdl) {
  UserView view{};
  bool found = false;
  {
    std::lock_guard<std::mutex> lock(gMemMu);
    auto range = gUserViews.equal_range(baseAddress);
    for (auto it = range.first; it != range.second; ++it) {
      if (it->second.mdl != mdl) continue;
      // A view of a process that was deleted (a program that died) was dropped with it: its
      // unmap is accepted from any context.
      if (it->second.process != nullptr && it->second.process != PsGetCurrentProcess()) {
        ReportViolation("memory", Format("user view %p unmapped from process %s, mapped into %s", baseAddress,
                                         PsGetCurrentProcess()->name.c_str(), it->second.process->name.c_str()));
      }
      view = std::move(it->second);
      gUserViews.erase(it);
      found = true;
      break;
    }
    if (!found && (mdl->MdlFlags & MDL_MAPPED_TO_SYSTEM_VA) && mdl->MappedSystemVa == baseAddress) {
      mdl->MdlFlags &= ~MDL_MAPPED_TO_SYSTEM_VA;
      return;
    }
  }
  if (!found) {
    ReportViolation("memory", Format("MmUnmapLockedPages(%p): no such mapping of this MDL", baseAddress));
    return;
  }
  // The view goes from the process it was made in (one that has gone has nothing to remove).
  if (view.memory != nullptr && view.viewLength != 0) view.memory->UnmapView(view.viewBase, view.viewLength);
}

PVOID MmGetSystemAddressForMdlSafe(PMDL mdl, ULONG) {
  if (mdl->MdlFlags & (MDL_MAPPED_TO_SYSTEM_VA | MDL_SOURCE_IS_NONPAGED_POOL)) return mdl->MappedSystemVa;
  if (!(mdl->MdlFlags & MDL_PAGES_LOCKED)) {
    ReportViolation("memory", "MmGetSystemAddressForMdlSafe of an MDL that describes no resident pages");
  }
  void* copy = LockedUserCopy(mdl);
  mdl->MdlFlags |= MDL_MAPPED_TO_SYSTEM_VA;
  mdl->MappedSystemVa = copy != nullptr ? copy : MmGetMdlVirtualAddress(mdl);
  return mdl->MappedSystemVa;
}

void ProbeForRead(const volatile void* address, SIZE_T length, ULONG alignment) {
  Probe(address, length, alignment, false);
}

void ProbeForWrite(volatile void* address, SIZE_T length, ULONG alignment) { Probe(address, length, alignment, true); }
