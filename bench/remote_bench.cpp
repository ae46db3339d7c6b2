// Speed of the remote program's core, run by hand (figures in the README):
//  - ReplyFramedAndStored: a 128-register meter reply (the converter's every ~50 ms) received,
//    framed and stored in the register image by one service pass;
//  - VornhostIdleServicePass: a service pass that finds nothing, through the driver MIDI transport
//    and a machine with a KC-TB bridge (one MIDI read request through vornhost).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include <platform/clock.h>
#include <platform/registry.h>

#include "MidiHal.h"
#include "MidiInterface.h"
#include "SysExRegisters.h"
#include "host_process.h"

namespace {

// Hands out the same bytes once per service pass.
class RepeatingTransport : public CMidiInterface {
 public:
  explicit RepeatingTransport(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  void SetDeviceFilter(const char*) override {}
  uint16_t GetNumberOfConnections() override { return 1; }
  bool GetConnectionName(uint16_t, char*, uint32_t) override { return false; }
  uint8_t GetType() override { return kTransportUsbMidi; }
  bool SetPortFlag(uint16_t, bool) override { return false; }
  bool IsOpen(uint16_t) override { return true; }
  bool Open(uint16_t) override { return true; }
  bool Close(uint16_t) override { return true; }
  bool Write(uint16_t, const uint8_t*, uint32_t) override { return true; }
  bool Service(uint16_t, uint8_t* buffer, uint32_t capacity, uint32_t* received) override {
    *received = 0;
    if (given_) {
      given_ = false;
      return true;
    }
    std::memcpy(buffer, bytes_.data(), bytes_.size() < capacity ? bytes_.size() : capacity);
    *received = static_cast<uint32_t>(bytes_.size());
    given_ = true;
    return true;
  }

 private:
  std::vector<uint8_t> bytes_;
  bool given_ = false;
};

class Engine : public CSysExRegisters {
 public:
  explicit Engine(CMidiInterface* t) {
    transport = t;
    connection = 0;
  }
  bool Poll(bool) override { return true; }
};

std::vector<uint8_t> MeterReply() {
  // Registers 128..255 in the short form, packed 7-in-8 (147 data bytes).
  std::vector<uint8_t> m = {0xF0, 0x00, 0x56, 0x4B, 0x74, 0x01, 0x7E};
  uint32_t acc = 0;
  int bits = 0;
  for (int k = 0; k < 128; ++k) {
    acc = (acc << 8) | static_cast<uint8_t>(k * 37);
    bits += 8;
    while (bits >= 7) {
      m.push_back(static_cast<uint8_t>((acc >> (bits - 7)) & 0x7F));
      bits -= 7;
    }
  }
  if (bits > 0) m.push_back(static_cast<uint8_t>((acc << (7 - bits)) & 0x7F));
  m.push_back(0xF7);
  return m;
}

int changes = 0;

void ReplyFramedAndStored(benchmark::State& state) {
  RepeatingTransport transport(MeterReply());
  Engine engine(&transport);
  engine.SetWatchedRegisters(128, 640);
  engine.SetChangeCallback([](uintptr_t, uintptr_t) { ++changes; }, 0, 0);
  for (auto _ : state) {
    engine.Service();
    benchmark::DoNotOptimize(engine.GetRegister(255));
  }
  if (engine.GetReplyCount() != state.iterations()) state.SkipWithError("replies were not stored");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 155);
}
BENCHMARK(ReplyFramedAndStored);

void VornhostIdleServicePass(benchmark::State& state) {
  vorn::registry::ScopedTestRoot root;
  vornhost::test::HostProcess host;
  if (!host.Start(root.Path(), {"--card", "KC-TB,converter=0x31"})) {
    state.SkipWithError("vornhost did not start");
    return;
  }
  setenv("VORN_ROOT", root.Path().c_str(), 1);
  vorn::clock::SetMode(vorn::clock::Mode::Real);
  {
    CMidiHal hal({0x0031, 0x3114, 0x3116});
    if (hal.GetNumberOfConnections() != 1 || !hal.Open(0)) {
      state.SkipWithError("no claimed converter port");
    } else {
      Engine engine(&hal);
      for (auto _ : state) {
        if (!engine.Service()) {
          state.SkipWithError("service pass failed");
          break;
        }
      }
    }
  }
  host.Stop();
}
BENCHMARK(VornhostIdleServicePass)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
