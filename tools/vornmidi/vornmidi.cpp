// vornmidi: MIDI through a card's DirectMusic filter ("MIDI1") on the running machine.
//
//   vornmidi [--root DIR] send FILTER [--pin 0|1] HEX...
//       Creates the render pin (0: raw MIDI bytes, the default; 1: time-stamped DirectMusic
//       events, the bytes as one event), runs it and writes the bytes as one frame.
//   vornmidi [--root DIR] receive FILTER --seconds S
//       Creates the capture pin (4), runs it, prints "# receiving", then what arrives for S
//       seconds, one line a frame: the input's time in seconds of the machine's clock, then its
//       bytes in hex.
//
// FILTER: NAME (the first card's), CARD:NAME or the filter's device, as `vornctl devices` lists
// them. Exit code 0, 1 on an error (with a message), 2 for a bad command line.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <platform/ks.h>
#include <platform/registry.h>
#include <platform/win32.h>

#include "machine_devices.h"

namespace {

const char kUsage[] =
    "usage: vornmidi [--root DIR] send FILTER [--pin 0|1] HEX...\n"
    "       vornmidi [--root DIR] receive FILTER --seconds S\n";

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

struct PinRequest {
  KSPIN_CONNECT connect;
  KSDATAFORMAT format;
};

// A filter's handle and one pin of it.
class MidiPin {
 public:
  ~MidiPin() {
    if (pin_ != INVALID_HANDLE_VALUE) CloseHandle(pin_);
    if (filter_ != INVALID_HANDLE_VALUE) CloseHandle(filter_);
  }
  bool Open(const std::string& filter, ULONG pinId, bool directMusic) {
    std::string device;
    if (!vornctl::FindFilter("vornmidi", filter, &device)) return false;
    if (device.rfind("\\\\.\\", 0) != 0) device = "\\\\.\\" + device;
    const std::u16string path = vorn::registry::FromUtf8(device);
    filter_ = CreateFileW(reinterpret_cast<LPCWSTR>(path.c_str()), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                          OPEN_EXISTING, 0, nullptr);
    if (filter_ == INVALID_HANDLE_VALUE) return Fail("cannot open " + device);
    PinRequest r = {};
    r.connect.Interface.Set = KSINTERFACESETID_Standard;
    r.connect.Medium.Set = KSMEDIUMSETID_Standard;
    r.connect.PinId = pinId;
    r.connect.Priority.PriorityClass = KSPRIORITY_NORMAL;
    r.format.FormatSize = sizeof r.format;
    r.format.MajorFormat = KSDATAFORMAT_TYPE_MUSIC;
    r.format.SubFormat = directMusic ? KSDATAFORMAT_SUBTYPE_DIRECTMUSIC : KSDATAFORMAT_SUBTYPE_MIDI;
    r.format.Specifier = KSDATAFORMAT_SPECIFIER_NONE;
    if (DWORD e = KsCreatePin(filter_, &r.connect, GENERIC_READ | GENERIC_WRITE, &pin_)) {
      SetLastError(e);
      return Fail("cannot create pin " + std::to_string(pinId));
    }
    return true;
  }
  bool SetState(KSSTATE state) {
    KSPROPERTY property = {KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_SET};
    DWORD returned = 0;
    if (!DeviceIoControl(pin_, IOCTL_KS_PROPERTY, &property, sizeof property, &state, sizeof state, &returned,
                         nullptr)) {
      return Fail("cannot set the pin's state");
    }
    return true;
  }
  HANDLE Handle() const { return pin_; }
  static bool Fail(const std::string& what) {
    std::fprintf(stderr, "vornmidi: %s: error=%u\n", what.c_str(), static_cast<unsigned>(GetLastError()));
    return false;
  }

 private:
  HANDLE filter_ = INVALID_HANDLE_VALUE;
  HANDLE pin_ = INVALID_HANDLE_VALUE;
};

bool ParseByte(const std::string& text, UCHAR* byte) {
  char* end = nullptr;
  errno = 0;
  unsigned long v = std::strtoul(text.c_str(), &end, 16);
  if (text.empty() || *end || errno || v > 0xFF) return false;
  *byte = static_cast<UCHAR>(v);
  return true;
}

int Send(const std::vector<std::string>& args) {
  if (args.empty()) return Usage();
  size_t at = 1;
  ULONG pinId = 0;
  if (at + 1 < args.size() && args[at] == "--pin") {
    if (args[at + 1] != "0" && args[at + 1] != "1") return Usage();
    pinId = args[at + 1] == "1" ? 1 : 0;
    at += 2;
  }
  std::vector<UCHAR> bytes;
  for (; at < args.size(); ++at) {
    UCHAR b;
    if (!ParseByte(args[at], &b)) return Usage();
    bytes.push_back(b);
  }
  if (bytes.empty()) return Usage();

  // One frame: the header, then the bytes (pin 1: as one DirectMusic event record).
  std::vector<UCHAR> data;
  if (pinId == 1) {
    DMUS_EVENTHEADER event = {static_cast<ULONG>(bytes.size()), 1, 0, 0};
    data.resize(DMUS_EVENT_SIZE(bytes.size()));
    std::memcpy(data.data(), &event, sizeof event);
    std::memcpy(data.data() + sizeof event, bytes.data(), bytes.size());
  } else {
    data = bytes;
  }
  KSSTREAM_HEADER header = {};
  header.Size = sizeof header;
  header.DataUsed = static_cast<ULONG>(data.size());
  header.FrameExtent = header.DataUsed;
  std::vector<UCHAR> frame(sizeof header + data.size());
  std::memcpy(frame.data(), &header, sizeof header);
  std::memcpy(frame.data() + sizeof header, data.data(), data.size());

  MidiPin pin;
  if (!pin.Open(args[0], pinId, pinId == 1) || !pin.SetState(KSSTATE_RUN)) return 1;
  DWORD returned = 0;
  if (!DeviceIoControl(pin.Handle(), IOCTL_KS_WRITE_STREAM, frame.data(), static_cast<DWORD>(frame.size()), nullptr,
                       0, &returned, nullptr)) {
    MidiPin::Fail("write");
    return 1;
  }
  return pin.SetState(KSSTATE_STOP) ? 0 : 1;
}

int Receive(const std::vector<std::string>& args) {
  if (args.size() != 3 || args[1] != "--seconds") return Usage();
  char* end = nullptr;
  const double seconds = std::strtod(args[2].c_str(), &end);
  if (*end || !(seconds >= 0)) return Usage();
  MidiPin pin;
  if (!pin.Open(args[0], 4, false) || !pin.SetState(KSSTATE_RUN)) return 1;
  std::printf("# receiving\n");
  std::fflush(stdout);

  // The reads wait in the machine until input arrives. At the time's end the reader is told to
  // stop and its read is cancelled, again until it has stopped: a cancel that falls between two
  // reads finds nothing to cancel.
  bool failed = false;
  std::atomic<bool> stop(false), stopped(false);
  std::thread reader([&] {
    std::vector<UCHAR> buffer(4096);
    while (!stop) {
      DWORD returned = 0;
      if (!DeviceIoControl(pin.Handle(), IOCTL_KS_READ_STREAM, nullptr, 0, buffer.data(),
                           static_cast<DWORD>(buffer.size()), &returned, nullptr)) {
        if (GetLastError() != ERROR_OPERATION_ABORTED) failed = !MidiPin::Fail("read");
        break;
      }
      for (size_t at = 0; at + sizeof(KSSTREAM_HEADER) <= returned;) {
        KSSTREAM_HEADER header;
        std::memcpy(&header, buffer.data() + at, sizeof header);
        const size_t used = header.DataUsed < returned - at - sizeof header ? header.DataUsed
                                                                              : returned - at - sizeof header;
        std::printf("%.7f", static_cast<double>(header.PresentationTime.Time) / 1e7);
        for (size_t i = 0; i < used; ++i) std::printf(" %02X", buffer[at + sizeof header + i]);
        std::printf("\n");
        std::fflush(stdout);
        at = (at + sizeof header + used + 7) & ~size_t(7);
      }
    }
    stopped = true;
  });
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  while (!stopped) {
    CancelIo(pin.Handle());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  reader.join();
  pin.SetState(KSSTATE_STOP);
  return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  vornctl::TakeRootOption(&args);
  if (args.empty()) return Usage();
  const std::string command = args[0];
  args.erase(args.begin());
  if (command == "send") return Send(args);
  if (command == "receive") return Receive(args);
  if (command == "--help" || command == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  return Usage();
}
