// asiohost: an ASIO host on the running machine. It loads the ASIO driver library
// (platform/asio), streams the first two outputs and inputs of every gathered card (or of the first
// --cards N) at one buffer size, plays a tone, a WAV file or a counting pattern, records the first
// card's two inputs to a WAV file, and prints what the switches did.
//
//   asiohost [--root DIR] (--tone HZ | --wav F | --pattern) [--buffer B] [--rate R] [--seconds S]
//            [--cards N] [--record F]
//
// The summary line: cards, buffer, rate, switches, switches per second, missed switches, the last
// sample position, how late the switches came against a steady grid (median and 99.9th percentile,
// microseconds), and with --pattern how many input halves carried the counting pattern back.
#include <platform/asio.h>
#include <platform/win32.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "machine_devices.h"
#include "wav_file.h"

namespace {

const char kUsage[] =
    "usage: asiohost [--root DIR] (--tone HZ | --wav F | --pattern) [--buffer B] [--rate R] [--seconds S]\n"
    "                [--cards N] [--record F]\n";

struct Options {
  double tone = 0, seconds = 1;
  std::string wav, record;
  bool pattern = false;
  long buffer = 256, rate = 48000, cards = 0;
};

bool WriteWav(const std::string& path, ULONG rate, const std::vector<int32_t>& frames) {
  return vornplay::WriteWavFile(path, {rate, 2, 32}, frames.data(), frames.size() * 4);
}

// A PCM WAV file (16 or 32 bits, one or two channels) as stereo 32-bit frames.
bool ReadWav(const std::string& path, std::vector<int32_t>* frames) {
  vornplay::WavFormat f;
  std::vector<uint8_t> data;
  uint16_t tag = 0;
  if (!vornplay::ReadWavFile(path, &f, &data, &tag) || tag != 1) return false;
  if ((f.channels != 1 && f.channels != 2) || (f.bits != 16 && f.bits != 32)) return false;
  const size_t bytesPerSample = f.bits / 8;
  const size_t count = data.size() / (bytesPerSample * f.channels);
  for (size_t n = 0; n < count; ++n) {
    for (size_t c = 0; c < 2; ++c) {
      const uint8_t* at = data.data() + (n * f.channels + std::min<size_t>(c, f.channels - 1)) * bytesPerSample;
      uint32_t raw = 0;
      for (size_t i = 0; i < bytesPerSample; ++i) raw |= uint32_t(at[i]) << (8 * i);
      frames->push_back(f.bits == 16 ? static_cast<int32_t>(raw << 16) : static_cast<int32_t>(raw));
    }
  }
  return true;
}

uint64_t NowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// What the switch callback works on.
struct Session {
  const Options* o = nullptr;
  std::vector<vorn::asio::BufferInfo> infos;
  size_t firstInput = 0;   // infos: outputs first, then inputs
  long b = 0;
  uint64_t frame = 0;      // output frames produced
  std::vector<int32_t> source;  // --wav, stereo frames
  std::vector<int32_t> recorded;
  std::vector<uint64_t> times;
  std::vector<uint64_t> places;  // each switch's place on the card's grid (a lost one leaves a gap)
  uint64_t patternHalves = 0, halves = 0;

  int32_t Sample(uint64_t n, int channel) const {
    if (o->pattern) return static_cast<int32_t>(static_cast<uint32_t>((n * 2 + static_cast<uint64_t>(channel) + 1) << 8));
    if (!source.empty()) return source[(n % (source.size() / 2)) * 2 + static_cast<size_t>(channel)];
    const double v = 0.5 * std::sin(2 * M_PI * o->tone * static_cast<double>(n) / static_cast<double>(o->rate));
    return static_cast<int32_t>(v * 2147483647.0);
  }

  void Switch(long index, uint64_t position) {
    times.push_back(NowNs());
    places.push_back(position / static_cast<uint64_t>(b));
    for (size_t i = 0; i < firstInput; ++i) {
      auto* out = static_cast<int32_t*>(infos[i].buffers[index]);
      const int channel = static_cast<int>(infos[i].channel & 1);
      for (long s = 0; s < b; ++s) out[s] = Sample(frame + static_cast<uint64_t>(s), channel);
    }
    frame += static_cast<uint64_t>(b);
    if (firstInput + 1 < infos.size()) {
      const auto* left = static_cast<const int32_t*>(infos[firstInput].buffers[index]);
      const auto* right = static_cast<const int32_t*>(infos[firstInput + 1].buffers[index]);
      if (!o->record.empty()) {
        for (long s = 0; s < b; ++s) {
          recorded.push_back(left[s]);
          recorded.push_back(right[s]);
        }
      }
      if (o->pattern) {
        // The counting pattern came back whole: every sample one step (two counts) on.
        bool whole = left[0] != 0;
        for (long s = 1; s < b && whole; ++s) {
          whole = static_cast<uint32_t>(left[s]) == static_cast<uint32_t>(left[s - 1]) + (2u << 8);
        }
        patternHalves += whole ? 1 : 0;
      }
      halves++;
    }
  }
};

void OnSwitch(const vorn::asio::TimeInfo* info, long index, bool, void* context) {
  static_cast<Session*>(context)->Switch(index, info->samplePosition);
}

int Run(const Options& o) {
  vorn::asio::Driver driver;
  if (!driver.init()) {
    std::fprintf(stderr, "asiohost: %s\n", driver.errorMessage().c_str());
    return 1;
  }
  Session session;
  session.o = &o;
  session.b = o.buffer;
  if (!o.wav.empty() && !ReadWav(o.wav, &session.source)) {
    std::fprintf(stderr, "asiohost: %s is not a PCM WAV file of 16 or 32 bits\n", o.wav.c_str());
    return 1;
  }
  if (driver.setSampleRate(static_cast<double>(o.rate)) != vorn::asio::kOk) {
    std::fprintf(stderr, "asiohost: the cards cannot run at %ld Hz\n", o.rate);
    return 1;
  }
  const long cards = o.cards > 0 ? std::min(o.cards, driver.getCardCount()) : driver.getCardCount();
  if (o.cards > driver.getCardCount()) {
    std::fprintf(stderr, "asiohost: %ld cards asked for, %ld gathered\n", o.cards, driver.getCardCount());
    return 1;
  }
  // Card i's channels start where the cards before it end (inputs and outputs alike).
  std::vector<vorn::asio::BufferInfo> outputs, inputs;
  long first = 0;
  for (long c = 0; c < cards; ++c) {
    uint32_t model = 0;
    long in = 0, out = 0;
    driver.getCard(c, &model, &in, &out);
    for (long k = 0; k < 2 && k < out; ++k) outputs.push_back({false, first + k, {nullptr, nullptr}});
    for (long k = 0; k < 2 && k < in; ++k) inputs.push_back({true, first + k, {nullptr, nullptr}});
    first += in;
  }
  session.infos = outputs;
  session.firstInput = outputs.size();
  session.infos.insert(session.infos.end(), inputs.begin(), inputs.end());
  vorn::asio::Callbacks callbacks = {nullptr, OnSwitch, &session};
  session.times.reserve(static_cast<size_t>(o.seconds * o.rate / o.buffer) + 1024);
  session.places.reserve(session.times.capacity());
  vorn::asio::Result r =
      driver.createBuffers(session.infos.data(), static_cast<long>(session.infos.size()), o.buffer, callbacks);
  if (r != vorn::asio::kOk) {
    std::fprintf(stderr, "asiohost: the cards take no buffers of %ld samples (%ld)\n", o.buffer, static_cast<long>(r));
    return 1;
  }
  if (driver.start() != vorn::asio::kOk) {
    std::fprintf(stderr, "asiohost: the cards do not start\n");
    return 1;
  }
  const uint64_t begin = NowNs();
  const uint64_t end = begin + static_cast<uint64_t>(o.seconds * 1e9);
  while (NowNs() < end) {
    timespec pause = {0, 10000000};
    nanosleep(&pause, nullptr);
  }
  driver.stop();
  uint64_t position = 0, when = 0;
  driver.getSamplePosition(&position, &when);
  const double elapsed = static_cast<double>(NowNs() - begin) / 1e9;
  const vorn::asio::Statistics stats = driver.getStatistics();
  driver.disposeBuffers();
  driver.exit();

  // Lateness against the steady grid of the card's clock: the best straight line through the
  // switch times by their place on the grid (the card's own period, which the machine's clock may
  // see a little off), each switch's distance above it, less the smallest (the line's offset).
  std::vector<double> late;
  const size_t n = session.times.size();
  if (n >= 2) {
    std::vector<double> x(n), t(n);
    double meanX = 0, meanT = 0;
    for (size_t i = 0; i < n; ++i) {
      x[i] = static_cast<double>(session.places[i] - session.places[0]);
      t[i] = static_cast<double>(session.times[i] - session.times[0]);
      meanX += x[i];
      meanT += t[i];
    }
    meanX /= static_cast<double>(n);
    meanT /= static_cast<double>(n);
    double cov = 0, var = 0;
    for (size_t i = 0; i < n; ++i) {
      cov += (x[i] - meanX) * (t[i] - meanT);
      var += (x[i] - meanX) * (x[i] - meanX);
    }
    const double period = var > 0 ? cov / var : 0;
    for (size_t i = 0; i < n; ++i) late.push_back(t[i] - meanT - period * (x[i] - meanX));
    const double low = *std::min_element(late.begin(), late.end());
    for (double& v : late) v = (v - low) / 1000.0;
    std::sort(late.begin(), late.end());
  }
  const double median = late.empty() ? 0 : late[late.size() / 2];
  const double p999 = late.empty() ? 0 : late[std::min(late.size() - 1, late.size() * 999 / 1000)];
  if (!o.record.empty() && !WriteWav(o.record, static_cast<ULONG>(o.rate), session.recorded)) {
    std::fprintf(stderr, "asiohost: cannot write %s\n", o.record.c_str());
    return 1;
  }
  std::printf("cards=%ld buffer=%ld rate=%ld switches=%llu per_second=%.1f missed=%llu position=%llu"
              " late_median_us=%.0f late_p999_us=%.0f",
              cards, o.buffer, o.rate, static_cast<unsigned long long>(stats.switches),
              static_cast<double>(stats.switches) / elapsed, static_cast<unsigned long long>(stats.missed),
              static_cast<unsigned long long>(position), median, p999);
  if (o.pattern) {
    std::printf(" pattern_halves=%llu/%llu", static_cast<unsigned long long>(session.patternHalves),
                static_cast<unsigned long long>(session.halves));
  }
  std::printf("\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  vornctl::TakeRootOption(&args);
  Options o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--pattern") {
      o.pattern = true;
      continue;
    }
    if (i + 1 >= args.size()) {
      std::fprintf(stderr, "asiohost: '%s' wants a value\n%s", a.c_str(), kUsage);
      return 1;
    }
    const std::string& v = args[++i];
    char* end = nullptr;
    const double n = std::strtod(v.c_str(), &end);
    const bool number = end && *end == 0 && n > 0;
    if (a == "--wav") {
      o.wav = v;
    } else if (a == "--record") {
      o.record = v;
    } else if (a == "--tone" && number) {
      o.tone = n;
    } else if (a == "--seconds" && number) {
      o.seconds = n;
    } else if (a == "--buffer" && number && n <= 8192) {
      o.buffer = static_cast<long>(n);
    } else if (a == "--rate" && number) {
      o.rate = static_cast<long>(n);
    } else if (a == "--cards" && number && n <= 8) {
      o.cards = static_cast<long>(n);
    } else {
      std::fprintf(stderr, "asiohost: '%s %s' is not an option\n%s", a.c_str(), v.c_str(), kUsage);
      return 1;
    }
  }
  if (o.wav.empty() && o.tone <= 0 && !o.pattern) {
    std::fprintf(stderr, "asiohost: wants --tone HZ, --wav F or --pattern\n%s", kUsage);
    return 1;
  }
  return Run(o);
}
