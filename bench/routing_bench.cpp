// Speed of the remote program's routing page, run by hand (figures in the README): one Kest with
// every strip shown (phones, optical ADAT, ADAT inputs, the QSlot view with the upper block,
// Master Out), its page built without a window:
//  - RoutingRefreshUnchanged: the main component's refresh of the page when the register image
//    has not changed (what every refresh between two meter replies costs);
//  - RoutingRefreshMeters: the refresh after a meter reply changed every level word;
//  - RoutingPagePaint: painting the whole page (2,200 x 553 px) into an image, the most a repaint
//    can cost.
#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>

#include <platform/clock.h>

#include "MidiDevice.h"
#include "MonitorSource.h"
#include "SimTransport.h"

namespace {

struct Page {
  Page() {
    vorn::sim::KestSetup setup;
    std::string error;
    vorn::sim::ParseKestKnobs("model=Kest,kestfw=7.0,module=50,flags=phones+adat+upper", &setup, &error);
    sim.AddUnit(setup);
    device = std::make_unique<CMidiDevice>();
    device->Attach(&sim, 0);
    device->WriteRegister(KEST_REG_DIGITAL_IO, 8);
    device->WriteRegister(KEST_REG_MASTER_OUT, 1);
    page = std::make_unique<MonitorSource>(nullptr, 0);
    page->standalone.device = device.get();
    page->standalone.showQSlot = true;
    page->Refresh();
    page->UpdateLayout();
  }
  ~Page() {
    page.reset();
    device.reset();
  }
  // One meter reply's worth of new level words (inputs and outputs).
  void NewLevels(int step) {
    for (int w = 0; w < 64; ++w) {
      const int level = (step * 37 + w * 211) & 0x3FFF;
      device->WriteRegister(static_cast<uint16_t>(KEST_REG_LEVELS + 2 * w), static_cast<uint8_t>(level & 0xFF));
      device->WriteRegister(static_cast<uint16_t>(KEST_REG_LEVELS + 2 * w + 1), static_cast<uint8_t>(level >> 8));
    }
  }
  CSimTransport sim;
  std::unique_ptr<CMidiDevice> device;
  std::unique_ptr<MonitorSource> page;
};

void RoutingRefreshUnchanged(benchmark::State& state) {
  Page p;
  for (auto _ : state) p.page->Refresh();
}
BENCHMARK(RoutingRefreshUnchanged);

void RoutingRefreshMeters(benchmark::State& state) {
  Page p;
  int step = 0;
  for (auto _ : state) {
    state.PauseTiming();
    p.NewLevels(++step);
    state.ResumeTiming();
    p.page->Refresh();
  }
}
BENCHMARK(RoutingRefreshMeters);

void RoutingPagePaint(benchmark::State& state) {
  Page p;
  state.counters["width"] = p.page->getWidth();
  state.counters["height"] = p.page->getHeight();
  for (auto _ : state) {
    juce::Image image = p.page->createComponentSnapshot(p.page->getLocalBounds());
    benchmark::DoNotOptimize(image);
  }
}
BENCHMARK(RoutingPagePaint)->Unit(benchmark::kMillisecond);

}  // namespace

// The framework lives for the run and goes before the program's static objects do.
int main(int argc, char** argv) {
  juce::ScopedJuceInitialiser_GUI juce;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
