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
#include "SysExProtocol.h"
#include "SysExRegisters.h"
#include "host_process.h"
#include "sim/kest/KestMidiFace.h"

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

// Registers 128..255 as a simulated unit sends them (short form, 147 packed data bytes).
std::vector<uint8_t> MeterReply() {
  vorn::sim::SimConverter unit;
  vorn::sim::KestMidiFace face(unit);
  uint8_t request[kest::kShortMessageSize];
  kest::BuildShortMessage(request, kest::SYSEX_READ_REQUEST, 128, 127, false);
  face.Receive(request, sizeof request);
  std::vector<uint8_t> reply(256);
  reply.resize(face.Take(reply.data(), reply.size()));
  return reply;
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
  if (engine.GetReplyCount() != state.iterations() || engine.GetRegister(128) == 0) {
    state.SkipWithError("replies were not stored");
  }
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
