// What one device request costs between two processes, side by side:
//   BareSocketRoundTrip      a 24-byte message there and back over a blocking Unix socket
//   BareSharedMemoryHandOff  a word handed over and back through shared memory, each side
//                            spinning a short while before it sleeps on a futex
//   HostLinkRoundTrip        a request through the host link (channel, slot, echo device)
//   VornhostGetControl       one get-control request of a program (DeviceIoControl) through
//                            vornhost to the driver and its card mixer, and back
//   SceneSaveBurst           the 275,000 get-control requests of a scene save, one after another
// Run by hand: build/bench/vorn_transport_bench
#include <benchmark/benchmark.h>

#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <platform/hostlink/client.h>
#include <platform/hostlink/server.h>
#include <platform/win32.h>
#include <vorn_ids.h>
#include <vorn_ioctl.h>

#include "child_process.h"
#include "echo_device.h"
#include "host_process.h"
#include "../platform/hostlink/src/futex.h"

using namespace vorn::hostlink;

namespace {

// ---- Bare socket -------------------------------------------------------------------------------

void BareSocketRoundTrip(benchmark::State& state) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) {
    state.SkipWithError("socketpair");
    return;
  }
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    char buffer[64];
    for (;;) {
      ssize_t n = read(fds[1], buffer, sizeof buffer);
      if (n <= 0 || write(fds[1], buffer, static_cast<size_t>(n)) != n) _exit(0);
    }
  }
  close(fds[1]);
  char message[24] = {1, 2, 3};
  char reply[64];
  for (auto _ : state) {
    if (write(fds[0], message, sizeof message) != sizeof message || read(fds[0], reply, sizeof reply) <= 0) {
      state.SkipWithError("socket");
      break;
    }
  }
  close(fds[0]);
  waitpid(child, nullptr, 0);
}
BENCHMARK(BareSocketRoundTrip)->UseRealTime();

// ---- Bare shared memory ------------------------------------------------------------------------

struct HandOff {
  std::atomic<uint32_t> request;  // the caller's count of hand-overs
  std::atomic<uint32_t> reply;    // the other side's count of hand-backs
  std::atomic<uint32_t> requestSleeper;
  std::atomic<uint32_t> replySleeper;
};

// Waits until *word differs from `seen`: spins for 50 us, then sleeps on the futex. Each sleep is
// bounded: on the shared test machine a run once stalled with both processes asleep although the
// word had changed, so a lost wake costs a millisecond here instead of the run.
uint32_t AwaitChange(std::atomic<uint32_t>& word, uint32_t seen, std::atomic<uint32_t>& sleeping) {
  auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      uint32_t v = word.load(std::memory_order_acquire);
      if (v != seen) return v;
      detail::CpuRelax();
    }
    if (std::chrono::steady_clock::now() >= end) break;
  }
  for (;;) {
    sleeping.store(1, std::memory_order_seq_cst);
    uint32_t v = word.load(std::memory_order_seq_cst);
    if (v != seen) {
      sleeping.store(0, std::memory_order_relaxed);
      return v;
    }
    const timespec bound{0, 1000000};
    detail::FutexWait(&word, seen, &bound);
  }
}

void Signal(std::atomic<uint32_t>& word, std::atomic<uint32_t>& sleeping) {
  word.fetch_add(1, std::memory_order_seq_cst);
  if (sleeping.exchange(0, std::memory_order_seq_cst) != 0) detail::FutexWakeAll(&word);
}

void BareSharedMemoryHandOff(benchmark::State& state) {
  void* memory = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  auto* h = new (memory) HandOff{};
  pid_t child = fork();
  if (child == 0) {
    uint32_t seen = 0;
    for (;;) {
      seen = AwaitChange(h->request, seen, h->requestSleeper);
      if (seen == 0xFFFFFFFF) _exit(0);
      Signal(h->reply, h->replySleeper);
    }
  }
  uint32_t replies = 0;
  for (auto _ : state) {
    Signal(h->request, h->requestSleeper);
    replies = AwaitChange(h->reply, replies, h->replySleeper);
  }
  h->request.store(0xFFFFFFFE);
  Signal(h->request, h->requestSleeper);
  waitpid(child, nullptr, 0);
  munmap(memory, 4096);
}
BENCHMARK(BareSharedMemoryHandOff)->UseRealTime();

// ---- Host link -------------------------------------------------------------------------------

void HostLinkRoundTrip(benchmark::State& state) {
  test::TempDir root;
  std::string dir = DeviceDirectory(root.path());
  test::ChildProcess host({VORN_HOSTLINK_PEER, "host", dir});
  if (host.ReadLine() != "ready") {
    state.SkipWithError("echo host did not start");
    return;
  }
  std::shared_ptr<ClientFile> file;
  if (ClientFile::Open(dir, "Echo", 0, 0, &file) != STATUS_SUCCESS) {
    state.SkipWithError("open");
    return;
  }
  unsigned char request[20] = {1}, reply[20];
  ULONG_PTR information;
  for (auto _ : state) {
    if (file->DeviceControl(test::kEcho, request, sizeof request, reply, sizeof reply, &information) !=
        STATUS_SUCCESS) {
      state.SkipWithError("request");
      break;
    }
  }
  file->Cleanup();
  file->Close();
}
BENCHMARK(HostLinkRoundTrip)->UseRealTime();

// ---- Through vornhost ---------------------------------------------------------------------------

// A machine of one Digrae in a temporary root, and a program's handle on its mixer device.
class Machine {
 public:
  Machine() {
    if (!host_.Start(root_.path(), {"--card", "Digrae"})) return;
    setenv("VORN_ROOT", root_.path().c_str(), 1);
    handle_ = CreateFileA("\\\\.\\PxMixer0", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  }
  ~Machine() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    host_.Stop();
  }
  bool Ready() const { return handle_ != INVALID_HANDLE_VALUE; }
  // One get-control request of a 4-byte control.
  bool GetControl() {
    union {
      ControlRequest request;
      UCHAR bytes[CONTROL_REQUEST_SIZE];
    } r{};
    r.request.destination = LINE_ADAPTER;
    r.request.source = LINE_NO_SOURCE;
    r.request.control = CONTROL_DRV_DEV1_NUMCHANNELS;
    r.request.size = 4;
    DWORD returned = 0;
    return DeviceIoControl(handle_, IOCTL_MIXER_GET_CONTROL, r.bytes, sizeof r.bytes, r.bytes, sizeof r.bytes,
                           &returned, nullptr) != FALSE;
  }

 private:
  test::TempDir root_;
  vornhost::test::HostProcess host_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

void VornhostGetControl(benchmark::State& state) {
  Machine machine;
  if (!machine.Ready()) {
    state.SkipWithError("vornhost did not start");
    return;
  }
  for (auto _ : state) {
    if (!machine.GetControl()) {
      state.SkipWithError("request");
      break;
    }
  }
}
BENCHMARK(VornhostGetControl)->UseRealTime();

constexpr int kSceneRequests = 275000;

void SceneSaveBurst(benchmark::State& state) {
  Machine machine;
  if (!machine.Ready()) {
    state.SkipWithError("vornhost did not start");
    return;
  }
  for (auto _ : state) {
    for (int i = 0; i < kSceneRequests; ++i) {
      if (!machine.GetControl()) {
        state.SkipWithError("request");
        return;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kSceneRequests);
}
BENCHMARK(SceneSaveBurst)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
