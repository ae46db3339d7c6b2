// The user-mode ASIO driver library (see platform/asio.h).
#include <platform/asio.h>
#include <platform/win32.h>

#include <vorn_asio.h>

#include <time.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace vorn::asio {
namespace {

// Monotonic time does not follow changes to the wall clock, so positions stamped with it stay in
// order. A reading of 2 s and 5 ns gives 2000000005.
uint64_t NowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// Call it only after a failure: it has no success case, so an error of 0 would come out as
// kHardwareFailure.
Result FromError(DWORD error) {
  switch (error) {
    case ERROR_BUSY: return kBusy;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return kNoMemory;
    case ERROR_INVALID_PARAMETER: return kInvalidParameter;
    case ERROR_FILE_NOT_FOUND: return kNotPresent;
    default: return kHardwareFailure;
  }
}

}  // namespace

// State shared by the control calls and the switch thread. Index 0 or 1 means the same buffer half
// in halves, events and lastHalf. The thread reads bufferSize, callbacks, halves and events
// without a lock, which works because they are filled in before start() launches it.
struct Driver::Impl {
  HANDLE device = INVALID_HANDLE_VALUE;
  AsioCapabilities caps = {};
  std::vector<AsioBufferInfo> infos;
  // Samples per half; the position grows by this much at each switch.
  long bufferSize = 0;
  Callbacks callbacks = {};
  bool created = false;
  bool started = false;
  AsioSwitchInfo* halves[2] = {};
  HANDLE events[2] = {};
  std::thread waiter;
  std::atomic<bool> running{false};
  // Last half handed to the callbacks, for outputReady(); -1 until a switch has been served.
  std::atomic<long> lastHalf{-1};
  // Rate used for new buffers and reported in TimeInfo, refreshed by init() and setSampleRate().
  double rate = 0;

  mutable std::mutex mu;  // the position and the statistics
  uint64_t position = 0;
  uint64_t positionTime = 0;
  Statistics stats = {};

  // Sends one synchronous request. The byte count is dropped, so callers see only success or a
  // mapped error; in and out may be the same buffer, as most callers here do.
  Result Io(ULONG code, const void* in, DWORD inLength, void* out, DWORD outLength) {
    DWORD got = 0;
    if (DeviceIoControl(device, code, const_cast<void*>(in), inLength, out, outLength, &got, nullptr)) return kOk;
    return FromError(GetLastError());
  }

  // The switch thread: one wait on both events; the half that is signalled is the one to serve.
  void Wait() {
    long expected = -1;  // the first switch may be either half
    while (running.load()) {
      const DWORD r = WaitForMultipleObjects(2, events, FALSE, 50);
      // The 50 ms limit lets the loop look at running again, so stop() can join the thread even
      // when the card signals nothing more.
      if (r == WAIT_TIMEOUT) continue;
      if (r != WAIT_OBJECT_0 && r != WAIT_OBJECT_0 + 1) break;
      long half = static_cast<long>(r - WAIT_OBJECT_0);
      // Both set: the one not served last came first.
      const bool both = WaitForSingleObject(events[half ^ 1], 0) == WAIT_OBJECT_0;
      // With both set the wait reports the lower index, 0. If half 1 was expected, it is served
      // now and half 0 on a later pass, which keeps the order of the samples.
      if (both && expected >= 0) half = expected;
      // Cleared before the callback: a signal that arrives while the callback runs is then kept
      // for the next wait instead of being wiped afterwards.
      ResetEvent(events[half]);
      if (!running.load()) break;
      const uint64_t now = NowNs();
      TimeInfo info = {};
      {
        // The lock ends with this block, before the callback, so a callback may ask for the
        // position or the statistics without blocking on its own thread.
        std::lock_guard<std::mutex> lock(mu);
        // The same half twice: the switch between them never reached this thread, and its
        // samples went by all the same.
        const bool lost = expected >= 0 && half != expected;
        if (lost) stats.missed++;
        if (both) stats.latePolls++;
        stats.switches++;
        // With 256 samples a half, a normal switch adds 256. If half 1 was expected and only half
        // 0 is set, one switch was lost: missed goes up by one and the position by 512.
        position += static_cast<uint64_t>(bufferSize) * (lost ? 2 : 1);
        positionTime = now;
        info.samplePosition = position;
      }
      expected = half ^ 1;
      // Stored ahead of the callback, so that outputReady() called from inside it names the half
      // being filled.
      lastHalf.store(half);
      info.systemTimeNs = now;
      info.sampleRate = rate;
      const AsioSwitchInfo& shared = *halves[half];
      info.timecodeSamples = shared.SamplePosition;
      // A shared position of 0 counts as having no timecode.
      info.timecodeValid = shared.SamplePosition != 0;
      info.vlinkPositions[0] = shared.VlinkPosition[0];
      info.vlinkPositions[1] = shared.VlinkPosition[1];
      // The callback with time information wins when both are set; the plain one is used only in
      // its absence.
      if (callbacks.bufferSwitchTimeInfo) {
        callbacks.bufferSwitchTimeInfo(&info, half, true, callbacks.context);
      } else if (callbacks.bufferSwitch) {
        callbacks.bufferSwitch(half, true, callbacks.context);
      }
    }
  }
};

Driver::Driver() : impl_(new Impl) {}

// exit() has to come first: it joins the switch thread, which still uses impl_.
Driver::~Driver() {
  exit();
  delete impl_;
}

// Calling it again on an open device changes nothing. On failure error_ holds the text and the
// device is closed again. A sample rate that cannot be read is not a failure; the stored rate just
// stays as it was.
bool Driver::init() {
  if (impl_->device != INVALID_HANDLE_VALUE) return true;
  // A share mode of 0 asks for exclusive use, which is why a busy error is reported as another
  // program having the device.
  impl_->device = CreateFileW(reinterpret_cast<LPCWSTR>(u"\\\\.\\PxAsio"), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (impl_->device == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    error_ = e == ERROR_BUSY ? "the ASIO device is open in another program"
             : e == ERROR_FILE_NOT_FOUND ? "no card runs ASIO (or the machine is not running)"
                                         : "cannot open the ASIO device (error " + std::to_string(e) + ")";
    return false;
  }
  AsioCapabilities caps = {};
  if (impl_->Io(IOCTL_ASIO_GET_CAPABILITIES, &caps, sizeof caps, &caps, sizeof caps) != kOk) {
    error_ = "the ASIO device does not answer";
    exit();
    return false;
  }
  impl_->caps = caps;
  cards_ = static_cast<long>(caps.AdapterCount);
  dmaEngine_ = caps.DmaEngineMode != 0;
  double rate = 0;
  if (getSampleRate(&rate) == kOk) impl_->rate = rate;
  return true;
}

void Driver::exit() {
  if (impl_->device == INVALID_HANDLE_VALUE) return;
  disposeBuffers();
  CloseHandle(impl_->device);
  impl_->device = INVALID_HANDLE_VALUE;
}

Result Driver::getChannels(long* inputs, long* outputs) {
  if (impl_->device == INVALID_HANDLE_VALUE) return kNotPresent;
  *inputs = static_cast<long>(impl_->caps.InputChannels);
  *outputs = static_cast<long>(impl_->caps.OutputChannels);
  return kOk;
}

// Answers from the capabilities that init() copied, without asking the device; the index check
// keeps the array reads below cards_.
Result Driver::getCard(long card, uint32_t* model, long* inputs, long* outputs) {
  if (card < 0 || card >= cards_) return kInvalidParameter;
  *model = impl_->caps.ModelId[card];
  *inputs = static_cast<long>(impl_->caps.AdapterInputs[card]);
  *outputs = static_cast<long>(impl_->caps.AdapterOutputs[card]);
  return kOk;
}

// Reports the limits only. createBuffers() checks no more than that the size is positive and
// leaves the rest to the device.
Result Driver::getBufferSize(long* minimum, long* maximum, long* preferred, long* granularity) {
  if (impl_->device == INVALID_HANDLE_VALUE) return kNotPresent;
  if (dmaEngine_) {
    *minimum = impl_->caps.SecondLayoutMode ? 32 : 16;
    *maximum = 8192;
    *granularity = -1;  // powers of two
  } else {
    *minimum = 32;
    *maximum = 1024;
    *granularity = 32;
  }
  *preferred = 256;
  return kOk;
}

// Tests the range alone: 33000 is accepted here, and setSampleRate() finds out whether the device
// takes it.
Result Driver::canSampleRate(double rate) {
  return rate >= 32000 && rate <= 192000 ? kOk : kNoClock;
}

Result Driver::getSampleRate(double* rate) {
  if (impl_->device == INVALID_HANDLE_VALUE) return kNotPresent;
  ULONG r = 0;
  const Result result = impl_->Io(IOCTL_ASIO_GET_SAMPLE_RATE, nullptr, 0, &r, sizeof r);
  if (result != kOk) return kNoClock;
  *rate = r;
  return kOk;
}

Result Driver::setSampleRate(double rate) {
  if (impl_->device == INVALID_HANDLE_VALUE) return kNotPresent;
  // The fraction is cut off, so 44100.9 is sent as 44100. The reply lands in the same variable,
  // and the value left there becomes the stored rate.
  LONG r = static_cast<LONG>(rate);
  if (impl_->Io(IOCTL_ASIO_SET_SAMPLE_RATE, &r, sizeof r, &r, sizeof r) != kOk) return kNoClock;
  impl_->rate = r;
  return kOk;
}

Result Driver::getClockSource(long* source) {
  if (impl_->device == INVALID_HANDLE_VALUE) return kNotPresent;
  AsioClockRequest r = {};
  // The input length of 8 is what marks this as a query; setClockSource() sends the same code with
  // the whole structure.
  const Result result = impl_->Io(IOCTL_ASIO_SET_CLOCK_SOURCE, &r, 8, &r, sizeof r);  // reports only
  if (result == kOk) *source = r.ClockSource;
  return result;
}

Result Driver::setClockSource(long source) {
  if (impl_->device == INVALID_HANDLE_VALUE) return kNotPresent;
  AsioClockRequest r = {0, static_cast<int32_t>(source), 0};
  return impl_->Io(IOCTL_ASIO_SET_CLOCK_SOURCE, &r, sizeof r, &r, sizeof r);
}

// Needs an open device and no existing buffers. The channel list goes to the device by address,
// and the addresses of both halves come back in the same entries. If the request fails, created
// stays false and the caller's buffer pointers are untouched.
Result Driver::createBuffers(BufferInfo* infos, long count, long bufferSize, const Callbacks& callbacks) {
  if (impl_->device == INVALID_HANDLE_VALUE) return kNotPresent;
  if (impl_->created) return kInvalidMode;
  if (count <= 0 || bufferSize <= 0) return kInvalidParameter;
  impl_->infos.assign(static_cast<size_t>(count), AsioBufferInfo{});
  for (long i = 0; i < count; ++i) {
    impl_->infos[i].IsInput = infos[i].isInput ? 1 : 0;
    impl_->infos[i].Channel = static_cast<int32_t>(infos[i].channel);
  }
  AsioBufferRequest r = {};
  r.Count = static_cast<int32_t>(count);
  r.BufferSize = static_cast<uint32_t>(bufferSize);
  // Taken from the stored rate, so a rate change has to be made before this call to count here.
  r.SampleRate = static_cast<uint32_t>(impl_->rate);
  r.OutputMode = 1;  // the driver re-queues the play halves itself
  r.Infos = reinterpret_cast<uint64_t>(impl_->infos.data());
  const Result result = impl_->Io(IOCTL_ASIO_CREATE_BUFFERS, &r, sizeof r, &r, sizeof r);
  if (result != kOk) return result;
  for (long i = 0; i < count; ++i) {
    infos[i].buffers[0] = reinterpret_cast<void*>(static_cast<uintptr_t>(impl_->infos[i].Buffer0));
    infos[i].buffers[1] = reinterpret_cast<void*>(static_cast<uintptr_t>(impl_->infos[i].Buffer1));
  }
  impl_->bufferSize = bufferSize;
  impl_->callbacks = callbacks;
  impl_->created = true;
  return kOk;
}

// Stops a running stream before the buffers go away, since the callbacks use them. Without buffers
// it returns kOk, which lets exit() call it at any time.
Result Driver::disposeBuffers() {
  if (impl_->device == INVALID_HANDLE_VALUE) return kNotPresent;
  if (!impl_->created) return kOk;
  stop();
  // Cleared before the request, so a failed release is not tried again by a later call.
  impl_->created = false;
  return impl_->Io(IOCTL_ASIO_DISPOSE_BUFFERS, nullptr, 0, nullptr, 0);
}

// Needs buffers and a stopped stream. The device returns the addresses of two shared blocks, one
// per half, from which the switch thread reads positions.
Result Driver::start() {
  if (impl_->device == INVALID_HANDLE_VALUE) return kNotPresent;
  if (!impl_->created || impl_->started) return kInvalidMode;
  uint64_t halves[2] = {};
  Result result = impl_->Io(IOCTL_ASIO_START, nullptr, 0, halves, sizeof halves);
  if (result != kOk) return result;
  impl_->halves[0] = reinterpret_cast<AsioSwitchInfo*>(static_cast<uintptr_t>(halves[0]));
  impl_->halves[1] = reinterpret_cast<AsioSwitchInfo*>(static_cast<uintptr_t>(halves[1]));
  // The driver made the events at the start; they are made signalled, so begin from clear.
  static const char16_t* const kNames[2] = {u"Global\\PxEA", u"Global\\PxEB"};
  for (int h = 0; h < 2; ++h) {
    impl_->events[h] = OpenEventW(EVENT_ALL_ACCESS, FALSE, reinterpret_cast<LPCWSTR>(kNames[h]));
    // A failed open undoes the start: the first event is closed if it was opened and the device is
    // stopped. started is still false, so start() may be called again.
    if (impl_->events[h] == nullptr) {
      if (h == 1) CloseHandle(impl_->events[0]);
      impl_->events[0] = impl_->events[1] = nullptr;
      impl_->Io(IOCTL_ASIO_STOP, nullptr, 0, nullptr, 0);
      return kHardwareFailure;
    }
    impl_->halves[h]->TimeInfoWanted = impl_->callbacks.bufferSwitchTimeInfo ? 1 : 0;
  }
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->position = 0;
    impl_->positionTime = NowNs();
    impl_->stats = {};
  }
  // Must be set before the thread exists, or its loop could end at once.
  impl_->running = true;
  impl_->started = true;
  impl_->waiter = std::thread([this] { impl_->Wait(); });
  return kOk;
}

// Must not be called from a buffer callback, because those run on the thread joined here. The
// events are closed only after the join, as the thread may still be waiting on them.
Result Driver::stop() {
  if (impl_->device == INVALID_HANDLE_VALUE) return kNotPresent;
  if (!impl_->started) return kOk;
  const Result result = impl_->Io(IOCTL_ASIO_STOP, nullptr, 0, nullptr, 0);
  impl_->running = false;
  if (impl_->waiter.joinable()) impl_->waiter.join();
  for (HANDLE& e : impl_->events) {
    if (e) CloseHandle(e);
    e = nullptr;
  }
  impl_->started = false;
  return result;
}

Result Driver::outputReady() {
  if (!impl_->started) return kInvalidMode;
  const long half = impl_->lastHalf.load();
  // Before the first switch there is no half to report, so this counts as success.
  if (half < 0) return kOk;
  ULONG h = static_cast<ULONG>(half);
  return impl_->Io(IOCTL_ASIO_OUTPUT_READY, &h, sizeof h, nullptr, 0);
}

Result Driver::getSamplePosition(uint64_t* samples, uint64_t* systemTimeNs) {
  if (!impl_->created) return kInvalidMode;  // after a stop: where the last switch left it
  // Position and time are read under one lock, so the pair belongs to the same switch.
  std::lock_guard<std::mutex> lock(impl_->mu);
  *samples = impl_->position;
  *systemTimeNs = impl_->positionTime;
  return kOk;
}

Statistics Driver::getStatistics() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->stats;
}

}  // namespace vorn::asio
