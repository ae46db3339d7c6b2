// Contiguous memory, register windows, MDLs mapped into a process, and user-buffer probes.
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>

#include "fixture.h"

namespace vk = vorn::kernel;

namespace {
PHYSICAL_ADDRESS Pa(uint64_t v) {
  PHYSICAL_ADDRESS p;
  p.QuadPart = static_cast<LONGLONG>(v);
  return p;
}

// Keeps the announced physical blocks by base address, so an empty map means each one announced
// was also withdrawn. The kernel side is handed the recorder's address, so it must be removed
// before it goes out of scope.
struct Recorder : vk::PhysicalMemoryObserver {
  std::map<uint64_t, size_t> live;
  void Added(uint64_t physical, void*, size_t length) override { live[physical] = length; }
  void Removed(uint64_t physical, void*, size_t) override { live.erase(physical); }
};
}  // namespace

TEST_F(KernelTest, ContiguousMemoryHonoursTheHighestAddressAndIsRegistered) {
  Recorder rec;
  vk::AddPhysicalMemoryObserver(&rec);
  struct Case {
    uint64_t highest;
  };
  std::vector<void*> blocks;
  // The limit is the highest allowed byte, inclusive. With 0xFFFFF000 a page based there would end
  // at 0xFFFFFFFF, so the last page that fits starts at 0xFFFFE000.
  for (uint64_t highest : {0xFFFFFFFFULL, 0xFFFFF000ULL, 0x7FFFFFFFULL, 0x20000000ULL}) {
    SCOPED_TRACE(highest);
    void* p = MmAllocateContiguousMemorySpecifyCache(100, Pa(0), Pa(highest), Pa(0), MmCached);
    ASSERT_NE(p, nullptr);
    uint64_t phys = static_cast<uint64_t>(MmGetPhysicalAddress(p).QuadPart);
    EXPECT_EQ(phys % PAGE_SIZE, 0u);
    EXPECT_LE(phys + PAGE_SIZE - 1, highest);
    EXPECT_EQ(vk::PhysicalToVirtual(phys + 16, 8), static_cast<char*>(p) + 16);
    EXPECT_EQ(rec.live.at(phys), size_t(PAGE_SIZE));
    blocks.push_back(p);
  }
  // Nothing fits below 256 MiB.
  EXPECT_EQ(MmAllocateContiguousMemory(PAGE_SIZE, Pa(0x0FFFFFFF)), nullptr);
  // A 64 KiB block that must not cross a 64 KiB boundary.
  void* aligned = MmAllocateContiguousMemorySpecifyCache(0x10000, Pa(0), Pa(0xFFFFFFFF), Pa(0x10000), MmCached);
  ASSERT_NE(aligned, nullptr);
  // A block as long as the boundary can only avoid crossing it by starting on one: from 0x11000 it
  // would run to 0x20FFF and cross 0x20000.
  EXPECT_EQ(MmGetPhysicalAddress(aligned).QuadPart % 0x10000, 0);
  blocks.push_back(aligned);

  for (void* p : blocks) MmFreeContiguousMemory(p);
  EXPECT_TRUE(rec.live.empty());
  EXPECT_EQ(vk::ContiguousRegionCount(), 0u);
  MmFreeContiguousMemory(blocks[0]);
  EXPECT_EQ(Rules(), std::vector<std::string>{"memory"});

  // The limit is set once the earlier blocks are gone, so the two-page block alone uses it up and
  // one more page fails.
  vk::SetContiguousMemoryLimit(2 * PAGE_SIZE);
  void* a = MmAllocateContiguousMemory(PAGE_SIZE * 2, Pa(0xFFFFFFFF));
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(MmAllocateContiguousMemory(PAGE_SIZE, Pa(0xFFFFFFFF)), nullptr);  // exhausted
  MmFreeContiguousMemory(a);
  vk::RemovePhysicalMemoryObserver(&rec);
}

namespace {
struct Window : vk::IoSpace {
  uint32_t regs[64] = {};
  int maps = 0, unmaps = 0;
  PVOID Map(uint64_t physical, size_t) override {
    maps++;
    // The base must match the one registered in the test. The offset is in bytes, hence the char
    // pointer: 0xFE000010 gives 16 bytes, which is regs[4].
    return reinterpret_cast<char*>(regs) + (physical - 0xFE000000);
  }
  void Unmap(PVOID, size_t) override { unmaps++; }
};
}  // namespace

TEST_F(KernelTest, RegisterWindowsMapToTheirOwner) {
  Window w;
  vk::RegisterIoSpace(0xFE000000, sizeof w.regs, &w);
  auto p = static_cast<volatile ULONG*>(MmMapIoSpace(Pa(0xFE000000), sizeof w.regs, MmNonCached));
  ASSERT_EQ(p, w.regs);
  auto q = MmMapIoSpace(Pa(0xFE000010), 16, MmNonCached);
  EXPECT_EQ(q, &w.regs[4]);
  EXPECT_EQ(MmMapIoSpace(Pa(0xFE000000), sizeof w.regs + 4, MmNonCached), nullptr);  // too long
  EXPECT_EQ(MmMapIoSpace(Pa(0xFD000000), 4, MmNonCached), nullptr);                  // nobody's
  EXPECT_EQ(vk::IoSpaceMappingCount(), 2u);
  MmUnmapIoSpace(const_cast<ULONG*>(p), sizeof w.regs);
  // The wrong length is reported, yet the mapping is still removed: the later call with the right
  // length finds nothing, and the window sees two unmaps in all.
  MmUnmapIoSpace(q, 8);  // wrong length
  EXPECT_EQ(Rules(), std::vector<std::string>{"memory"});
  MmUnmapIoSpace(q, 16);  // no longer mapped
  EXPECT_EQ(Rules(), std::vector<std::string>{"memory"});
  EXPECT_EQ(vk::IoSpaceMappingCount(), 0u);
  EXPECT_EQ(w.unmaps, 2);
  vk::UnregisterIoSpace(0xFE000000);
}

TEST_F(KernelTest, MdlMapsIntoTheCallingProcess) {
  PEPROCESS app = vk::CreateProcess("app");
  PEPROCESS other = vk::CreateProcess("other");
  void* block = ExAllocatePoolZero(NonPagedPoolNx, PAGE_SIZE, 'VORN');
  PMDL mdl = IoAllocateMdl(block, 48, FALSE, FALSE, nullptr);
  MmBuildMdlForNonPagedPool(mdl);
  PVOID user = nullptr;
  {
    // The user mapping belongs to the process that is current during the call, so it is counted
    // for app and not for other.
    vk::ScopedProcess in(app);
    vk::TryExcept([&] { user = MmMapLockedPagesSpecifyCache(mdl, UserMode, MmCached, nullptr, FALSE, NormalPagePriority); },
                  [&](NTSTATUS) { ADD_FAILURE(); });
  }
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(vk::UserMappingCount(app), 1u);
  EXPECT_EQ(vk::UserMappingCount(other), 0u);

  // Failing mappings raise, as on Windows.
  vk::FailUserMappings(1);
  NTSTATUS raised = STATUS_SUCCESS;
  vk::TryExcept([&] { MmMapLockedPagesSpecifyCache(mdl, UserMode, MmCached, nullptr, FALSE, NormalPagePriority); },
                [&](NTSTATUS code) { raised = code; });
  EXPECT_EQ(raised, STATUS_INSUFFICIENT_RESOURCES);

  {
    vk::ScopedProcess in(other);
    // The mapping goes away even though the call breaks a rule, as the zero total below shows.
    MmUnmapLockedPages(user, mdl);  // from the wrong process
  }
  EXPECT_EQ(Rules(), std::vector<std::string>{"memory"});
  EXPECT_EQ(vk::UserMappingCount(), 0u);
  IoFreeMdl(mdl);
  ExFreePool(block);
  vk::DeleteProcess(app);
  vk::DeleteProcess(other);
}

TEST_F(KernelTest, ProbesRaiseForBadUserBuffers) {
  char good[64];
  void* ro = mmap(nullptr, PAGE_SIZE, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // A page with no access stays reserved (an unmapped page's addresses may be handed out again
  // meanwhile, e.g. by a sanitizer's runtime).
  void* gone = mmap(nullptr, PAGE_SIZE, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  struct Case {
    const void* p;
    size_t n;
    bool write;
    NTSTATUS expect;
  };
  // The entry near the top of the address space starts at the third-last address, so its 8 bytes
  // run past the end and wrap. A zero length is not probed, so null passes there, while null with
  // 4 bytes fails.
  const Case cases[] = {
      {good, sizeof good, false, STATUS_SUCCESS},
      {good, sizeof good, true, STATUS_SUCCESS},
      {ro, 16, false, STATUS_SUCCESS},
      {ro, 16, true, STATUS_ACCESS_VIOLATION},
      {gone, 16, false, STATUS_ACCESS_VIOLATION},
      {nullptr, 4, false, STATUS_ACCESS_VIOLATION},
      {reinterpret_cast<void*>(~uintptr_t(0) - 2), 8, false, STATUS_ACCESS_VIOLATION},
      {good + 1, 4, false, STATUS_DATATYPE_MISALIGNMENT},
      {nullptr, 0, false, STATUS_SUCCESS},
  };
  for (const Case& c : cases) {
    NTSTATUS got = STATUS_SUCCESS;
    vk::TryExcept(
        [&] {
          // Only the good + 1 entry asks for 4-byte alignment, and it fails on that although its
          // memory is readable. The others ask for 1, so alignment cannot decide their result.
          if (c.write) ProbeForWrite(const_cast<void*>(c.p), c.n, c.p == good + 1 ? 4 : 1);
          else ProbeForRead(c.p, c.n, c.p == good + 1 ? 4 : 1);
        },
        [&](NTSTATUS code) { got = code; });
    EXPECT_EQ(got, c.expect) << c.p << " " << c.n << " " << c.write;
  }
  munmap(ro, PAGE_SIZE);
  munmap(gone, PAGE_SIZE);
}

namespace {
// A global, so that after the fork it has one address in both processes but separate contents.
char gCallerBuffer[64] = "the caller's values";
}  // namespace

// Pages an MDL locks for a program are read from, and written back to, the program's own address
// space: never this process's memory at the same address.
TEST_F(KernelTest, UserMdlsReachTheCallersOwnAddressSpace) {
  // Both pipes must exist before the fork, so that each process holds their ends: ask releases the
  // child, answer brings its buffer back.
  int ask[2], answer[2];
  ASSERT_EQ(pipe(ask), 0);
  ASSERT_EQ(pipe(answer), 0);
  pid_t child = fork();
  if (child == 0) {
    // The caller: on request, hands back what its buffer holds now.
    char byte;
    // The child blocks here, which keeps its address space alive while the parent locks its pages.
    // It leaves by _exit so that it does not run the test program's own exit handlers.
    if (read(ask[0], &byte, 1) == 1 && write(answer[1], gCallerBuffer, sizeof gCallerBuffer) < 0) _exit(1);
    _exit(0);
  }
  ASSERT_GT(child, 0);
  std::strcpy(gCallerBuffer, "the host's bytes");  // this process's copy differs from here on
  // A page that only this process has.
  void* hostOnly = mmap(nullptr, PAGE_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);

  PEPROCESS caller = vk::CreateProcess("caller", vk::ProcessUserMemory(child));
  {
    vk::ScopedProcess in(caller);
    PMDL mdl = IoAllocateMdl(gCallerBuffer, sizeof gCallerBuffer, FALSE, FALSE, nullptr);
    ASSERT_NE(mdl, nullptr);
    NTSTATUS raised = STATUS_SUCCESS;
    vk::TryExcept([&] { MmProbeAndLockPages(mdl, UserMode, IoModifyAccess); }, [&](NTSTATUS s) { raised = s; });
    ASSERT_EQ(raised, STATUS_SUCCESS);
    auto* system = static_cast<char*>(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority));
    ASSERT_NE(system, nullptr);
    // The same address holds other text in this process, so this string shows the pages came from
    // the child.
    EXPECT_STREQ(system, "the caller's values");
    std::strcpy(system, "written by the driver");
    MmUnlockPages(mdl);  // the change goes back to the caller
    IoFreeMdl(mdl);
    EXPECT_STREQ(gCallerBuffer, "the host's bytes");

    // A range the caller does not have fails the probe, as does one it cannot write for a write.
    struct Case {
      void* address;
      // The fork gave the child this function's code at the same address, but code pages cannot be
      // written, so the write access is what fails.
      LOCK_OPERATION operation;
    } bad[] = {{hostOnly, IoReadAccess}, {reinterpret_cast<void*>(&KeGetCurrentIrql), IoWriteAccess}};
    for (const Case& c : bad) {
      mdl = IoAllocateMdl(c.address, 16, FALSE, FALSE, nullptr);
      raised = STATUS_SUCCESS;
      vk::TryExcept([&] { MmProbeAndLockPages(mdl, UserMode, c.operation); }, [&](NTSTATUS s) { raised = s; });
      EXPECT_EQ(raised, STATUS_ACCESS_VIOLATION);
      EXPECT_EQ(mdl->MdlFlags & MDL_PAGES_LOCKED, 0);
      IoFreeMdl(mdl);
      raised = STATUS_SUCCESS;
      // hostOnly is readable in this process, so the probe has to go by the current kernel process
      // to raise.
      vk::TryExcept([&] { ProbeForRead(hostOnly, 16, 1); }, [&](NTSTATUS s) { raised = s; });
      EXPECT_EQ(raised, STATUS_ACCESS_VIOLATION);
    }
  }
  char seen[sizeof gCallerBuffer] = {};
  ASSERT_EQ(write(ask[1], "?", 1), 1);
  ASSERT_EQ(read(answer[0], seen, sizeof seen), static_cast<ssize_t>(sizeof seen));
  EXPECT_STREQ(seen, "written by the driver");
  int status = 0;
  // The child must have ended and been reaped before the next lock is tried.
  waitpid(child, &status, 0);

  // Once the caller has gone, its pages are gone with it (even should its pid be reused).
  {
    vk::ScopedProcess in(caller);
    // gCallerBuffer still exists here at this address, so a lock that succeeded would have reached
    // the wrong address space.
    PMDL mdl = IoAllocateMdl(gCallerBuffer, 8, FALSE, FALSE, nullptr);
    NTSTATUS raised = STATUS_SUCCESS;
    vk::TryExcept([&] { MmProbeAndLockPages(mdl, UserMode, IoReadAccess); }, [&](NTSTATUS s) { raised = s; });
    EXPECT_EQ(raised, STATUS_ACCESS_VIOLATION);
    IoFreeMdl(mdl);
  }
  vk::DeleteProcess(caller);
  munmap(hostOnly, PAGE_SIZE);
  for (int fd : {ask[0], ask[1], answer[0], answer[1]}) close(fd);
  EXPECT_EQ(vk::PoolLiveCount('MdlP'), 0u);
}
