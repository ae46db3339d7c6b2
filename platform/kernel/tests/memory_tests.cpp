// Contiguous memory, register windows, MDLs mapped into a process, and user-buffer probes.
#include <sys/mman.h>

#include <map>

#include "fixture.h"

namespace vk = vorn::kernel;

namespace {
PHYSICAL_ADDRESS Pa(uint64_t v) {
  PHYSICAL_ADDRESS p;
  p.QuadPart = static_cast<LONGLONG>(v);
  return p;
}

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
  EXPECT_EQ(MmGetPhysicalAddress(aligned).QuadPart % 0x10000, 0);
  blocks.push_back(aligned);

  for (void* p : blocks) MmFreeContiguousMemory(p);
  EXPECT_TRUE(rec.live.empty());
  EXPECT_EQ(vk::ContiguousRegionCount(), 0u);
  MmFreeContiguousMemory(blocks[0]);
  EXPECT_EQ(Rules(), std::vector<std::string>{"memory"});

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
          if (c.write) ProbeForWrite(const_cast<void*>(c.p), c.n, c.p == good + 1 ? 4 : 1);
          else ProbeForRead(c.p, c.n, c.p == good + 1 ? 4 : 1);
        },
        [&](NTSTATUS code) { got = code; });
    EXPECT_EQ(got, c.expect) << c.p << " " << c.n << " " << c.write;
  }
  munmap(ro, PAGE_SIZE);
  munmap(gone, PAGE_SIZE);
}
