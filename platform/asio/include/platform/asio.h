// The user-mode ASIO driver library: what a host program calls to stream with every card of the
// machine at once. It opens \\.\PxAsio, speaks only the control device's requests (vorn_asio.h)
// and waits for the buffer switches on the events "PxEA" (half 0) and "PxEB" (half 1) on a
// thread of its own, from which it calls the host's bufferSwitch or bufferSwitchTimeInfo.
//
// The entry points are those a host of the published driver interface calls, in this project's
// own declarations: init, exit, getChannels, getBufferSize, canSampleRate, getSampleRate,
// setSampleRate, getClockSource, setClockSource, createBuffers, disposeBuffers, start, stop,
// outputReady, getSamplePosition, and the host's callbacks.
#pragma once

#include <cstdint>
#include <string>

namespace vorn::asio {

enum Result : long {
  kOk = 0,
  kNotPresent = -1000,    // no device, or no card gathered
  kHardwareFailure = -999,
  kInvalidParameter = -998,
  kInvalidMode = -997,    // the call does not fit the state (buffers, running)
  kNoClock = -995,        // the rate cannot be had
  kNoMemory = -994,
  kBusy = -993,           // the devices are in use by other programs
};

// What the host learns at each switch.
struct TimeInfo {
  uint64_t samplePosition;    // samples since start at the end of this half (a lost switch counts)
  uint64_t systemTimeNs;      // when the library saw the switch (monotonic clock)
  double sampleRate;
  bool timecodeValid;
  uint64_t timecodeSamples;   // the locked LTC position of the first card
  uint32_t vlinkPositions[2]; // positions of the expansion modules on ports 0 and 1
};

struct BufferInfo {
  bool isInput;
  long channel;
  void* buffers[2];  // out: the two halves, 32-bit samples
};

struct Callbacks {
  // Called on the library's thread: fill output half `index`, take input half `index`.
  void (*bufferSwitch)(long index, bool processNow, void* context);
  // When set, called instead of bufferSwitch with the switch's time information.
  void (*bufferSwitchTimeInfo)(const TimeInfo* info, long index, bool processNow, void* context);
  void* context;
};

struct Statistics {
  uint64_t switches;      // switches delivered
  uint64_t missed;        // switches lost: the same half signalled twice in a row
  uint64_t latePolls;     // waits that found both halves signalled
};

class Driver {
 public:
  Driver();
  ~Driver();
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  // Opens the device: false when it is absent, busy or gathers no card (errorMessage says why).
  bool init();
  void exit();
  std::string errorMessage() const { return error_; }

  Result getChannels(long* inputs, long* outputs);
  // Cards gathered, their model ids, and the channels each brings.
  long getCardCount() const { return cards_; }
  Result getCard(long card, uint32_t* model, long* inputs, long* outputs);
  // Sizes the cards take: buffer lists 32 to 1024 samples, the DMA engine powers of two from
  // 32 (first layout) or 64 (second layout) samples... and the preferred one.
  Result getBufferSize(long* minimum, long* maximum, long* preferred, long* granularity);
  Result canSampleRate(double rate);
  Result getSampleRate(double* rate);
  Result setSampleRate(double rate);
  Result getClockSource(long* source);
  Result setClockSource(long source);

  Result createBuffers(BufferInfo* infos, long count, long bufferSize, const Callbacks& callbacks);
  Result disposeBuffers();
  Result start();
  Result stop();
  // The host has filled the output half it was given last (buffer-list cards queue it).
  Result outputReady();
  // The position of the last switch and when it was seen (also after a stop, until the buffers go).
  Result getSamplePosition(uint64_t* samples, uint64_t* systemTimeNs);

  Statistics getStatistics() const;
  bool dmaEngine() const { return dmaEngine_; }

 private:
  struct Impl;
  Impl* impl_;
  std::string error_;
  long cards_ = 0;
  bool dmaEngine_ = false;
};

}  // namespace vorn::asio
