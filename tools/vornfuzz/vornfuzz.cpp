// vornfuzz: sends a machine random and structured device requests, the way a careless or hostile
// program would, and checks afterwards that the machine came through: it still answers, the
// kernel's pool is back where it was, and it shuts down clean.
//
// It starts vornhost in a fresh temporary root with the cards asked for, opens every device the
// host serves from several threads, and sends each request code the driver defines (and random
// ones) with input and output sizes 0, 1, 3, 4, exact, exact - 1, exact + 1 and large, ids and
// values in and out of range, caller pointers good and bad; requests that pend are cancelled or
// their handle closed under them. The run is fixed by its seed and count.
#include <dirent.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <platform/registry.h>
#include <platform/win32.h>

#include <vorn_ids.h>
#include <platform/ks.h>
#include <vorn_ioctl.h>

#include "child_process.h"

namespace {

const char kUsage[] =
    "usage: vornfuzz [--seed N] [--count N] [--threads N] [--card SPEC]... [--host PATH]\n"
    "  Starts vornhost in a temporary root (default cards: Digrae, Dezu2, Pentra-A,\n"
    "  KC-TB,converter=0x26), sends COUNT requests (default 20000) from THREADS threads\n"
    "  (default 4) to every device it serves, then checks that the host still answers, that\n"
    "  its pool is back to where it was, and that it shuts down clean. Exit 0 when all hold.\n";

using Clock = std::chrono::steady_clock;

// ---- The requests ------------------------------------------------------------------------------

struct Code {
  ULONG code;
  ULONG in;   // the exact input size
  ULONG out;  // the exact output size
};

// Every request code of the mixer device, with the sizes its records have.
const std::vector<Code>& Codes() {
  static const std::vector<Code> codes = {
      {IOCTL_MIXER_GET_DESCRIPTION, 0, 36},
      {IOCTL_MIXER_SET_CONTROL_DETAILS, sizeof(ControlDetailsRequest64), 0},
      {IOCTL_MIXER_GET_CONTROL_DETAILS, 4, 8},
      {IOCTL_MIXER_GET_LINE_STATUS, 4, 4},
      {IOCTL_MIXER_WAIT_FOR_CHANGE, sizeof(ChangeNotifyRequest), sizeof(ChangeNotifyRequest)},
      {IOCTL_MIXER_GET_ADAPTER_COUNT, 0, 4},
      {IOCTL_MIXER_GET_CONTROL, sizeof(ControlRequest), sizeof(ControlRequest)},
      {IOCTL_MIXER_SET_CONTROL, sizeof(ControlRequest), 0},
      {IOCTL_MIXER_MIDI_OPEN, 4, 0},
      {IOCTL_MIXER_MIDI_CLOSE, 4, 0},
      {IOCTL_MIXER_MIDI_READ, sizeof(MidiPortRequest), sizeof(MidiPortRequest)},
      {IOCTL_MIXER_MIDI_WRITE, sizeof(MidiPortRequest), 0},
      {IOCTL_MIXER_CONVERTER_INFO, 4, sizeof(ConverterInfoRequest)},
      {IOCTL_MIXER_CONVERTER_SERVICE_1, 128, 128},
      {IOCTL_MIXER_CONVERTER_SERVICE_2, 128, 128},
      {IOCTL_MIXER_CONVERTER_SERVICE_3, 0, 4},
      {IOCTL_MIXER_CONVERTER_SERVICE_4, 0, 4},
      {IOCTL_MIXER_CONVERTER_SERVICE_5, 128, 0},
      {IOCTL_MIXER_CONVERTER_SERVICE_6, 128, 128},
      {IOCTL_MIXER_CONVERTER_SERVICE_7, 0, 128},
      {IOCTL_MIXER_CONVERTER_SERVICE_8, 128, 128},
      {IOCTL_MIXER_CONVERTER_SERVICE_9, 128, 128},
      {IOCTL_MIXER_CONVERTER_SERVICE_10, 128, 128},
      {IOCTL_MIXER_CONVERTER_SERVICE_11, 8, 8},
      {IOCTL_MIXER_MAP_REGISTERS, 16, 16},
      {IOCTL_MIXER_UNMAP_REGISTERS, 16, 16},
      {IOCTL_MIXER_GET_NUM_ADAPTERS, 0, 4},
      {IOCTL_MIXER_GET_ADAPTER_INFO, 16, 16},
      {IOCTL_MIXER_HOST_PLAY_START, 40, 40},
      {IOCTL_MIXER_HOST_PLAY_STOP, 40, 40},
      // The filters' property request: a KSP_NODE or KSP_PIN, an instance or a list of ranges.
      {IOCTL_KS_PROPERTY, sizeof(KSP_NODE) + sizeof(KSMULTIPLE_ITEM) + sizeof(KSDATARANGE_AUDIO), 96},
  };
  return codes;
}

class Generator {
 public:
  explicit Generator(uint64_t seed) : rng_(seed) {}

  uint32_t Below(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(rng_() % n); }
  bool Chance(uint32_t percent) { return Below(100) < percent; }
  uint32_t Word() { return static_cast<uint32_t>(rng_()); }

  // A number a field may hold: in range, at its edges, or anything.
  uint32_t Value(uint32_t range) {
    switch (Below(8)) {
      case 0: return 0;
      case 1: return range;
      case 2: return range == 0 ? 0 : range - 1;
      case 3: return 0xFFFFFFFF;
      case 4: return 0x7FFFFFFF;
      case 5: return 0x80000000;
      case 6: return Word();
      default: return Below(range + 1);
    }
  }

  // An input or output size around the exact one.
  ULONG Size(ULONG exact) {
    static const ULONG kLarge[] = {4096, 65536, 1u << 20};
    switch (Below(10)) {
      case 0: return 0;
      case 1: return 1;
      case 2: return 3;
      case 3: return 4;
      case 4: return exact == 0 ? 0 : exact - 1;
      case 5: return exact + 1;
      case 6: return kLarge[Below(3)];
      default: return exact;
    }
  }

 private:
  std::mt19937_64 rng_;
};

// A caller pointer for a request that names caller memory: good, unmapped, null or wild.
ULONGLONG CallerPointer(Generator& g, void* good, void* unmapped) {
  switch (g.Below(5)) {
    case 0: return reinterpret_cast<ULONGLONG>(unmapped);
    case 1: return 0;
    case 2: return (static_cast<ULONGLONG>(g.Word()) << 32) | g.Word();
    default: return reinterpret_cast<ULONGLONG>(good);
  }
}

// Fills an input for `code`: its record with ids and values in and out of range, or noise.
void FillInput(Generator& g, ULONG code, std::vector<uint8_t>& in, void* good, void* unmapped) {
  for (auto& b : in) b = static_cast<uint8_t>(g.Word());
  if (g.Chance(15)) return;  // noise
  auto put16 = [&](size_t at, uint32_t v) {
    if (at + 2 <= in.size()) std::memcpy(in.data() + at, &v, 2);
  };
  auto put32 = [&](size_t at, uint32_t v) {
    if (at + 4 <= in.size()) std::memcpy(in.data() + at, &v, 4);
  };
  auto put64 = [&](size_t at, ULONGLONG v) {
    if (at + 8 <= in.size()) std::memcpy(in.data() + at, &v, 8);
  };
  switch (code) {
    case IOCTL_MIXER_GET_CONTROL:
    case IOCTL_MIXER_SET_CONTROL:
      put16(0, g.Value(MIXER_MAX_ADAPTERS));
      put16(2, g.Value(60));
      put16(4, g.Value(200));
      put16(6, g.Value(270));
      put16(8, g.Value(2));
      put32(12, g.Chance(70) ? 4 : g.Value(4096));
      put32(16, g.Value(16));
      break;
    case IOCTL_MIXER_SET_CONTROL_DETAILS:
      put32(0, g.Value(400));
      put32(4, g.Chance(60) ? 4 * (1 + g.Below(4)) : g.Value(2000));
      if (g.Chance(20) && in.size() >= 12) {
        put32(8, static_cast<uint32_t>(CallerPointer(g, good, unmapped)));  // a 32-bit record
      } else {
        put64(8, CallerPointer(g, good, unmapped));
      }
      break;
    case IOCTL_MIXER_GET_CONTROL_DETAILS:
    case IOCTL_MIXER_GET_LINE_STATUS:
      put32(0, g.Value(400));
      break;
    case IOCTL_KS_PROPERTY: {
      static const GUID kSets[] = {KSPROPSETID_Pin, KSPROPSETID_Audio};
      if (!g.Chance(10) && in.size() >= sizeof(GUID)) std::memcpy(in.data(), &kSets[g.Below(2)], sizeof(GUID));
      static const uint32_t kVerbs[] = {KSPROPERTY_TYPE_GET, KSPROPERTY_TYPE_SET, KSPROPERTY_TYPE_BASICSUPPORT};
      put32(16, g.Value(14));
      put32(20, g.Chance(80) ? kVerbs[g.Below(3)] | (g.Chance(40) ? KSPROPERTY_TYPE_TOPOLOGY : 0) : g.Word());
      put32(24, g.Value(4));  // node or pin
      put32(32, g.Chance(50) ? g.Value(3) : g.Value(256));  // a channel, or a list's size
      put32(36, g.Value(3));                                // ... and count
      put32(40, g.Chance(70) ? sizeof(KSDATARANGE_AUDIO) : g.Value(256));
      break;
    }
    case IOCTL_MIXER_HOST_PLAY_START:
      put32(0, g.Value(MIXER_MAX_ADAPTERS));
      put64(8, CallerPointer(g, good, unmapped));
      put32(16, g.Value(4096));
      break;
    default:
      put32(0, g.Value(MIXER_MAX_ADAPTERS));  // most records start with the adapter number
      put32(4, g.Value(MIDI_PORT_DATA_SIZE));
      break;
  }
}

// ---- The run -----------------------------------------------------------------------------------

struct Totals {
  std::mutex mu;
  std::map<DWORD, uint64_t> errors;  // by Win32 error (0: success)
  std::atomic<uint64_t> requests{0};
  std::atomic<uint64_t> cancels{0};
  std::atomic<uint64_t> closedUnder{0};
  std::atomic<uint64_t> reopens{0};
  std::atomic<uint64_t> failedOpens{0};
  void Count(DWORD error) {
    std::lock_guard<std::mutex> lock(mu);
    ++errors[error];
  }
};

HANDLE OpenDevice(const std::string& name) {
  std::u16string path = u"\\\\.\\" + vorn::registry::FromUtf8(name);
  return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

// One thread's part: `count` requests to a handle of every device.
void Worker(uint64_t seed, uint64_t count, const std::vector<std::string>& devices, Totals& totals,
            std::atomic<int64_t>* busySince, std::atomic<HANDLE>* busyHandle) {
  Generator g(seed);
  std::vector<HANDLE> handles;
  for (const auto& d : devices) handles.push_back(OpenDevice(d));
  std::vector<uint8_t> good(4096, 0);
  void* unmapped = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  std::vector<uint8_t> in, out;
  for (uint64_t n = 0; n < count; ++n) {
    size_t which = g.Below(static_cast<uint32_t>(handles.size()));
    HANDLE h = handles[which];
    if (h == INVALID_HANDLE_VALUE) {
      h = handles[which] = OpenDevice(devices[which]);
      ++totals.reopens;
      if (h == INVALID_HANDLE_VALUE) {
        ++totals.failedOpens;
        continue;
      }
    }
    for (auto& b : good) b = static_cast<uint8_t>(g.Word());

    if (g.Chance(2)) {
      // A request that pends, ended from this thread: by a cancel, or by closing its handle.
      ChangeNotifyRequest wait{};
      wait.sequence = 0x7FFFFFFF;
      wait.armed = 1;
      std::atomic<bool> ended{false};
      std::thread pender([h, wait, &ended]() mutable {
        DWORD returned = 0;
        DeviceIoControl(h, IOCTL_MIXER_WAIT_FOR_CHANGE, &wait, sizeof wait, &wait, sizeof wait, &returned, nullptr);
        ended = true;
      });
      std::this_thread::sleep_for(std::chrono::microseconds(g.Below(2000)));
      bool cancel = g.Chance(50);
      if (cancel) {
        ++totals.cancels;
      } else {
        CloseHandle(h);  // the handle's cleanup cancels it; a request after it is refused
        handles[which] = INVALID_HANDLE_VALUE;
        ++totals.closedUnder;
      }
      // A cancel may come before the request went out: it is cancelled until it has ended.
      while (cancel && !ended) {
        CancelIo(h);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      pender.join();
      ++totals.requests;
      continue;
    }

    const std::vector<Code>& codes = Codes();
    Code c = codes[g.Below(static_cast<uint32_t>(codes.size()))];
    if (g.Chance(10)) c.code = g.Word();                        // any code
    else if (g.Chance(5)) c.code ^= 1u << g.Below(16);          // a near miss
    ULONG inLength = g.Size(c.in), outLength = g.Size(c.out);
    in.assign(inLength, 0);
    FillInput(g, c.code, in, good.data(), unmapped);
    out.assign(outLength, 0);
    DWORD returned = 0;
    busyHandle->store(h);
    busySince->store(Clock::now().time_since_epoch().count());
    BOOL ok = DeviceIoControl(h, c.code, inLength != 0 ? in.data() : nullptr, inLength,
                              outLength != 0 ? out.data() : nullptr, outLength, &returned, nullptr);
    busySince->store(0);
    totals.Count(ok ? 0 : GetLastError());
    ++totals.requests;
  }
  for (HANDLE h : handles) {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  munmap(unmapped, 4096);
}

std::vector<std::string> ServedDevices(const std::string& root) {
  std::vector<std::string> names;
  std::string dir = root + "/run/dev";
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The host's pool use, asked for with SIGUSR1.
bool AskPool(pid_t host, vorn::hostlink::test::ChildProcess& child, size_t* blocks) {
  kill(host, SIGUSR1);
  std::string line = child.ReadLine();
  unsigned long long count = 0, bytes = 0;
  if (std::sscanf(line.c_str(), "pool %llu %llu", &count, &bytes) != 2) return false;
  *blocks = static_cast<size_t>(count);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t seed = 1, count = 20000;
  unsigned threads = 4;
  std::string host = VORNHOST;
  std::vector<std::string> cards;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    bool hasValue = i + 1 < argc;
    if (arg == "--seed" && hasValue) {
      seed = std::strtoull(argv[++i], nullptr, 0);
    } else if (arg == "--count" && hasValue) {
      count = std::strtoull(argv[++i], nullptr, 0);
    } else if (arg == "--threads" && hasValue) {
      threads = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 0));
    } else if (arg == "--card" && hasValue) {
      cards.push_back(argv[++i]);
    } else if (arg == "--host" && hasValue) {
      host = argv[++i];
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      std::fprintf(stderr, "vornfuzz: unknown argument '%s'\n%s", arg.c_str(), kUsage);
      return 2;
    }
  }
  if (threads == 0) threads = 1;
  if (cards.empty()) cards = {"Digrae", "Dezu2", "Pentra-A", "KC-TB,converter=0x26"};
  signal(SIGPIPE, SIG_IGN);

  char pattern[] = "/tmp/vornfuzz-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    std::perror("vornfuzz: mkdtemp");
    return 1;
  }
  std::string root = pattern;
  setenv("VORN_ROOT", root.c_str(), 1);
  std::vector<std::string> args = {host, "--root", root};
  for (const auto& c : cards) {
    args.push_back("--card");
    args.push_back(c);
  }
  int failures = 0;
  auto fail = [&](const char* what) {
    std::fprintf(stderr, "vornfuzz: FAILED: %s\n", what);
    ++failures;
  };
  {
    vorn::hostlink::test::ChildProcess child(args);
    if (!child.Started() || child.ReadLine() != "ready") {
      std::fprintf(stderr, "vornfuzz: vornhost did not start\n");
      return 1;
    }
    pid_t pid = child.Pid();
    std::vector<std::string> devices = ServedDevices(root);
    size_t baseline = 0;
    if (devices.empty() || !AskPool(pid, child, &baseline)) {
      std::fprintf(stderr, "vornfuzz: the host serves nothing or does not answer\n");
      return 1;
    }

    Totals totals;
    std::vector<std::atomic<int64_t>> busySince(threads);
    std::vector<std::atomic<HANDLE>> busyHandle(threads);
    std::atomic<bool> done{false};
    // A request that pends longer than a moment (a read that waits for data, say) is cancelled.
    std::thread watchdog([&] {
      while (!done) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        int64_t now = Clock::now().time_since_epoch().count();
        for (unsigned t = 0; t < threads; ++t) {
          int64_t since = busySince[t].load();
          if (since != 0 && now - since > std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(100)).count()) {
            CancelIo(busyHandle[t].load());
            ++totals.cancels;
          }
        }
      }
    });
    auto start = Clock::now();
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
      uint64_t share = count / threads + (t < count % threads ? 1 : 0);
      workers.emplace_back(Worker, seed * 1000003 + t, share, std::cref(devices), std::ref(totals), &busySince[t],
                           &busyHandle[t]);
    }
    for (auto& w : workers) w.join();
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    done = true;
    watchdog.join();

    std::printf("vornfuzz: seed %llu, %zu devices, %u threads: %llu requests in %.2f s (%.0f per second)\n",
                static_cast<unsigned long long>(seed), devices.size(), threads,
                static_cast<unsigned long long>(totals.requests.load()), seconds,
                static_cast<double>(totals.requests.load()) / (seconds > 0 ? seconds : 1));
    std::printf("vornfuzz: %llu cancels, %llu handles closed under a request, %llu reopens (%llu failed)\n",
                static_cast<unsigned long long>(totals.cancels.load()),
                static_cast<unsigned long long>(totals.closedUnder.load()),
                static_cast<unsigned long long>(totals.reopens.load()),
                static_cast<unsigned long long>(totals.failedOpens.load()));
    std::printf("vornfuzz: results:");
    for (const auto& [error, n] : totals.errors) {
      std::printf(" %lu:%llu", static_cast<unsigned long>(error), static_cast<unsigned long long>(n));
    }
    std::printf("\n");

    // The host still answers: a new handle, a request.
    HANDLE h = OpenDevice(devices.front());
    DWORD returned = 0;
    ULONG value = 0;
    if (h == INVALID_HANDLE_VALUE) {
      fail("the host no longer opens its devices");
    } else {
      if (!DeviceIoControl(h, IOCTL_MIXER_GET_ADAPTER_COUNT, nullptr, 0, &value, sizeof value, &returned, nullptr) &&
          GetLastError() == ERROR_DEVICE_REMOVED) {
        fail("the host no longer answers");
      }
      if (!CloseHandle(h)) fail("the host did not close a handle");
    }

    // The pool is back to where it was once every handle's close has run (the last of them may
    // still be on its way when the program's close returns).
    size_t blocks = 0;
    bool back = false;
    for (int tries = 0; tries < 50 && !back; ++tries) {
      if (!AskPool(pid, child, &blocks)) break;
      back = blocks == baseline;
      if (!back) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::printf("vornfuzz: pool %zu blocks before, %zu after\n", baseline, blocks);
    if (!back) fail("the host's pool did not come back to where it was");

    kill(pid, SIGTERM);
    std::string last = child.ReadLine();
    int status = child.Wait();
    std::printf("vornfuzz: host: %s, exit %d\n", last.c_str(), WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    unsigned long violations = 1, left = 1;
    if (std::sscanf(last.c_str(), "stopped violations=%lu pool=%lu", &violations, &left) != 2 || violations != 0) {
      fail("the driver broke kernel rules");
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("the host did not shut down clean");
  }
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  if (failures == 0) std::printf("vornfuzz: the host came through\n");
  return failures == 0 ? 0 : 1;
}
