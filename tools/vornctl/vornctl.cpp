// vornctl: sends device requests to the machine (vornhost) and reads its registry and event log.
//   vornctl [--root DIR] COMMAND
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <strings.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <platform/ks.h>
#include <platform/registry.h>
#include <platform/win32.h>
#include <vorn_ids.h>
#include <vorn_ioctl.h>

#include "SimConsoleSocket.h"
#include "machine_devices.h"

namespace {

namespace reg = vorn::registry;

// Runs one command of the command line against the machine under a root folder and returns its
// exit code: 0 when it worked, 1 when the machine or a file refused, 2 with the usage for bad
// words. main takes the root option off, then hands the remaining words to the command's function.
// A function checks its words before it opens anything, so a typing mistake is reported even when
// no machine runs. Device commands go through a Device, which closes its handle on leaving; the
// registry and event log are read from the root's store, and the simulation console is reached
// over a local socket. Handles are not kept between runs, so requests that belong together, such
// as map and unmap, are made within one command.
const char kUsage[] =
    "usage: vornctl [--root DIR] COMMAND\n"
    "  ioctl DEVICE CODE [--in HEX] [--out N]     one device request (DEVICE: PxMixer0 or \\\\.\\PxMixer0)\n"
    "  get ADAPTER DEST SRC CONTROL CHANNEL [--size N]\n"
    "  set ADAPTER DEST SRC CONTROL CHANNEL VALUE  lines and controls by number or LINE_/CONTROL_ name\n"
    "  info ADAPTER                               the card's identity (and its converter's)\n"
    "  map ADAPTER                                maps the card's register window, prints its address\n"
    "                                             and registers 0-4 read through it, and unmaps it\n"
    "  hostplay ADAPTER (--wav F | --tone HZ) [--loop] [--seconds S]\n"
    "                                             the card's first play device plays the WAV file's\n"
    "                                             data (or one second of a 32-bit stereo tone at\n"
    "                                             48 kHz) from host memory, again and again, for S\n"
    "                                             seconds (1 without), then stops\n"
    "  wait ADAPTER [--seq N]                     one wait for a change on the card's mixer device, from\n"
    "                                             sequence N (without: the first request, which waits\n"
    "                                             for the next change); prints the change reported\n"
    "  eventlog                                   the event log, one entry a line\n"
    "  reg dump [KEY]                             the registry below KEY, one value a line\n"
    "  devices                                    the driver's devices, each card's subdevices and their\n"
    "                                             filters (filter CARD NAME DEVICE)\n"
    "  ks FILTER [--pin N|--node N] SET ID get|set HEX|basic [--instance HEX] [--out N]\n"
    "                                             one property request to a filter (FILTER: its device,\n"
    "                                             or NAME or CARD:NAME as devices lists it; SET: Pin,\n"
    "                                             Audio or {GUID}); the value's bytes are the output\n"
    "                                             buffer (a set's value; --out N: its size, else 256 or\n"
    "                                             the set's); prints error=E size=N and the value\n"
    "  midi ADAPTER [--write HEX] [--read]        claims the card's MIDI ports on one handle, sends the\n"
    "                                             bytes, reads what came in (printed as hex; waits\n"
    "                                             up to 200 ms for the first bytes), releases the ports\n"
    "  sim CARD COMMAND                           reaches a simulated card of the running machine:\n"
    "      peek REG [COUNT]   stored values, without the registers' behaviour\n"
    "      writes REG...      values written since start or clear, in order\n"
    "      reads REG          how often the register was read\n"
    "      clear              forgets the writes and read counts\n"
    "      poke REG VALUE     stores a value, without behaviour\n"
    "      set KNOB=VALUE...  knobs that can change while the card runs\n"
    "      knobs              the knobs; blocks: the card's blocks and their registers\n";

// Returns the exit code itself, so a caller can end with "return Usage()". The 2 keeps a wrong
// command line apart from a request that failed, which gives 1.
int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// A bad argument names itself before the usage.
int BadArgument(const std::string& command, const std::string& word, const char* what) {
  // The word is quoted, so an empty or missing one shows as ''. The result is Usage()'s 2, which
  // callers pass on as it is.
  std::fprintf(stderr, "vornctl: %s: '%s' is not %s\n", command.c_str(), word.c_str(), what);
  return Usage();
}

// Base 0 lets the text choose its notation: "16" and "0x10" both give 16, and "010" is octal and
// gives 8. Both bounds are inclusive. On failure *value keeps what it had, which lets callers set
// a default beforehand.
bool ParseNumber(const std::string& text, long long min, long long max, long long* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  // strtoll sets errno when the number overflows but does not clear it otherwise; a value left
  // from an earlier call would make a good number look bad.
  errno = 0;
  long long v = std::strtoll(text.c_str(), &end, 0);
  // *end is the first character not used, so "12x" fails on the 'x' and "abc" on the 'a'.
  if (errno != 0 || *end != 0 || v < min || v > max) return false;
  *value = v;
  return true;
}

// A line or control by number or name.
bool ParseId(const std::string& text, bool line, USHORT* id) {
  // The number is tried first, with a bound that fits a USHORT, and the name tables are asked only
  // when that fails. A number is therefore taken without checking that a line or control of that
  // number exists.
  long long v;
  if (ParseNumber(text, 0, 0xFFFF, &v)) {
    *id = static_cast<USHORT>(v);
    return true;
  }
  // The lookups return an int so that a negative result can mean "no such name"; it has to be
  // tested before the cast, which would turn -1 into 65535.
  int found = line ? vorn::ids::FindLine(text.c_str()) : vorn::ids::FindControl(text.c_str());
  if (found < 0) return false;
  *id = static_cast<USHORT>(found);
  return true;
}

// Spaces, colons and hyphens are dropped before the digits are paired, so "90 3C:7F" and "903c7f"
// give the same three bytes. Bytes are appended to what the vector holds, and empty text succeeds
// with none.
bool ParseHex(std::string text, std::vector<UCHAR>* bytes) {
  std::string digits;
  for (char c : text) {
    if (c == ' ' || c == ':' || c == '-') continue;
    // The cast matters for characters above 0x7F: where char is signed they are negative, and
    // isxdigit is undefined for those.
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    digits += c;
  }
  // Checked before the first byte is stored, so "903" fails and leaves the caller's vector as it
  // was.
  if (digits.size() % 2 != 0) return false;
  for (size_t i = 0; i < digits.size(); i += 2) {
    bytes->push_back(static_cast<UCHAR>(std::strtoul(digits.substr(i, 2).c_str(), nullptr, 16)));
  }
  return true;
}

// Two lower-case digits a byte in memory order, without separators, so the output can be given
// back to ParseHex. A length of 0 gives an empty string and data is not read.
std::string Hex(const UCHAR* data, size_t length) {
  std::string out;
  // Two digits and the terminating zero that snprintf writes.
  char pair[3];
  for (size_t i = 0; i < length; ++i) {
    snprintf(pair, sizeof pair, "%02x", data[i]);
    out += pair;
  }
  return out;
}

// A device opened as a program opens it ("\\.\NAME" through CreateFileW), closed with the object.
class Device {
 public:
  // 'name': PxMixer0 or \\.\PxMixer0. On failure the handle is invalid and Error() tells why.
  explicit Device(std::string name) {
    // rfind with position 0 tests the start of the name and nothing further in, so a full path is
    // left alone and a bare name gets the prefix.
    if (name.rfind("\\\\.\\", 0) != 0) name = "\\\\.\\" + name;
    // A named variable keeps the UTF-16 text alive while CreateFileW reads it through the pointer.
    const std::u16string path = reg::FromUtf8(name);
    handle_ = CreateFileW(reinterpret_cast<LPCWSTR>(path.c_str()), GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    // Taken straight after the failed open, before another call can replace the thread's last
    // error.
    if (handle_ == INVALID_HANDLE_VALUE) error_ = GetLastError();
  }
  ~Device() {
    // A failed open leaves INVALID_HANDLE_VALUE, which is not a handle to close.
    if (Open()) CloseHandle(handle_);
  }
  // A copy would hold the same handle and close it a second time; functions that pass a Device on
  // use a unique_ptr.
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  bool Open() const { return handle_ != INVALID_HANDLE_VALUE; }
  DWORD Error() const { return error_; }

  // One request; 0 when it succeeded, else the Win32 error. A warning (ERROR_MORE_DATA) still
  // returns output, counted in *returned.
  DWORD Control(ULONG code, const void* in, DWORD inLength, void* out, DWORD outLength, DWORD* returned) {
    *returned = 0;
    // DeviceIoControl takes its input as a non-const pointer, hence the cast. The same buffer may
    // be given as in and out, which many commands here do to get their request back filled in.
    if (DeviceIoControl(handle_, code, const_cast<void*>(in), inLength, out, outLength, returned, nullptr)) return 0;
    // The last error has meaning only after a failure, so it is read on this path alone.
    return GetLastError();
  }

 private:
  // The invalid value, not null, marks "not open"; Open() and the destructor both test for it.
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  DWORD error_ = 0;
};

// The first mixer device that opens: every mixer device addresses every card by its number.
std::unique_ptr<Device> OpenMixer() {
  // Replaced by the error of each device that does not open, so the message below reports the last
  // number tried.
  DWORD error = ERROR_FILE_NOT_FOUND;
  for (ULONG n = 0; n < MIXER_MAX_ADAPTERS; ++n) {
    auto device = std::make_unique<Device>("PxMixer" + std::to_string(n));
    // Returning the object moves its ownership to the caller, and the handle closes when the
    // command's function ends.
    if (device->Open()) return device;
    error = device->Error();
  }
  std::fprintf(stderr, "vornctl: no mixer device at %s (error=%u)\n", reg::MachineRootPath().c_str(),
               static_cast<unsigned>(error));
  return nullptr;
}

// The one-line report of a refused request, on stdout where the command's result would have been.
// The returned 1 is meant to be passed on as the exit code.
int Failed(DWORD error) {
  std::printf("error=%u\n", static_cast<unsigned>(error));
  return 1;
}

// The device name is the first word and the code the second; options follow in either order.
// Without --in the request has no input, and without --out it has no room for output.
int Ioctl(const std::vector<std::string>& args) {
  if (args.size() < 2) return Usage();
  long long code;
  if (!ParseNumber(args[1], 0, 0xFFFFFFFF, &code)) return BadArgument("ioctl", args[1], "a request code");
  std::vector<UCHAR> in;
  long long outLength = 0;
  for (size_t i = 2; i < args.size(); ++i) {
    if (args[i] == "--in" && i + 1 < args.size()) {
      // ++i moves to the option's value, so the error message names the value and the loop goes on
      // after it. Repeated --in options add to one another, as ParseHex appends.
      if (!ParseHex(args[++i], &in)) return BadArgument("ioctl", args[i], "hex bytes");
    } else if (args[i] == "--out" && i + 1 < args.size()) {
      // The limit is 16777216 bytes (16 MiB), which bounds the buffer allocated below.
      if (!ParseNumber(args[++i], 0, 1 << 24, &outLength)) return BadArgument("ioctl", args[i], "an output length");
    } else {
      return BadArgument("ioctl", args[i], "an option (--in HEX, --out N)");
    }
  }
  Device device(args[0]);
  if (!device.Open()) {
    std::fprintf(stderr, "vornctl: cannot open %s: error=%u\n", args[0].c_str(), static_cast<unsigned>(device.Error()));
    return 1;
  }
  // The vector starts zeroed, and its size, not the typed number, is what the request is told.
  std::vector<UCHAR> out(static_cast<size_t>(outLength));
  DWORD returned = 0;
  const DWORD error = device.Control(static_cast<ULONG>(code), in.data(), static_cast<DWORD>(in.size()), out.data(),
                                     static_cast<DWORD>(out.size()), &returned);
  std::printf("error=%u info=%u\n", static_cast<unsigned>(error), static_cast<unsigned>(returned));
  // The count comes from the driver and may be larger than the buffer, so the dump stops at the
  // buffer's end while info= shows the count as reported. With no output the line is empty but
  // still printed.
  std::printf("%s\n", Hex(out.data(), std::min<size_t>(returned, out.size())).c_str());
  // ERROR_MORE_DATA counts as success because the output that did fit was returned and printed.
  return error == 0 || error == ERROR_MORE_DATA ? 0 : 1;
}

// ADAPTER DEST SRC CONTROL CHANNEL; a bad word names itself.
int ParseAddress(const std::string& command, const std::vector<std::string>& args, ControlRequest* request) {
  // Needs at least five words, which callers check first, as args is indexed without a test.
  // Returns 0 when the request's address is filled, else the exit code of the bad argument.
  long long adapter, channel;
  if (!ParseNumber(args[0], 0, 0xFFFF, &adapter)) return BadArgument(command, args[0], "an adapter number");
  if (!ParseId(args[1], true, &request->destination)) return BadArgument(command, args[1], "a line (LINE_ name or number)");
  if (!ParseId(args[2], true, &request->source)) return BadArgument(command, args[2], "a line (LINE_ name or number)");
  if (!ParseId(args[3], false, &request->control)) {
    return BadArgument(command, args[3], "a control (CONTROL_ name or number)");
  }
  if (!ParseNumber(args[4], 0, 0xFFFF, &channel)) return BadArgument(command, args[4], "a channel number");
  // Both numbers were held to 0xFFFF above, so the casts lose nothing.
  request->adapter = static_cast<USHORT>(adapter);
  request->channel = static_cast<USHORT>(channel);
  return 0;
}

// Reads one control value: the request header goes in, and the same buffer comes back with the
// value behind the header.
int Get(const std::vector<std::string>& args) {
  // Either the five address words alone, or exactly seven with --size in sixth place; the option
  // is not accepted anywhere else.
  if (args.size() != 5 && !(args.size() == 7 && args[5] == "--size")) return Usage();
  ControlRequest request{};
  long long size = 4;
  if (int bad = ParseAddress("get", args, &request)) return bad;
  if (args.size() == 7 && !ParseNumber(args[6], 1, 1 << 20, &size)) return BadArgument("get", args[6], "a size");
  request.size = static_cast<ULONG>(size);
  auto mixer = OpenMixer();
  if (!mixer) return 1;
  // The value's room is at least 4 bytes even for --size 1, and starts as zeros.
  std::vector<UCHAR> buffer(CONTROL_REQUEST_HEADER_SIZE + std::max<size_t>(4, static_cast<size_t>(size)), 0);
  std::memcpy(buffer.data(), &request, CONTROL_REQUEST_HEADER_SIZE);
  // The length sent follows the asked size but never falls below 20 bytes, so a small --size does
  // not shorten the request under that.
  const DWORD length = std::max<DWORD>(static_cast<DWORD>(CONTROL_REQUEST_HEADER_SIZE + size), 20);
  DWORD returned = 0;
  if (DWORD error = mixer->Control(IOCTL_MIXER_GET_CONTROL, buffer.data(), length, buffer.data(), length, &returned)) {
    return Failed(error);
  }
  const UCHAR* value = buffer.data() + CONTROL_REQUEST_HEADER_SIZE;
  // Four bytes are shown as a signed decimal, so ff ff ff ff prints as -1; other sizes are shown
  // as hex in memory order. memcpy is used since the value's place in a byte buffer need not be
  // aligned for a LONG.
  if (size == 4) {
    LONG v;
    std::memcpy(&v, value, 4);
    std::printf("%d\n", static_cast<int>(v));
  } else {
    std::printf("%s\n", Hex(value, static_cast<size_t>(size)).c_str());
  }
  return 0;
}

int Set(const std::vector<std::string>& args) {
  if (args.size() != 6) return Usage();
  ControlRequest request{};
  long long value;
  if (int bad = ParseAddress("set", args, &request)) return bad;
  // The range joins the signed and the unsigned 32-bit numbers, so -1 and 4294967295 are both
  // accepted and both are sent as 0xFFFFFFFF.
  if (!ParseNumber(args[5], -2147483648LL, 0xFFFFFFFFLL, &value)) return BadArgument("set", args[5], "a 32-bit value");
  request.value = static_cast<ULONG>(value);
  auto mixer = OpenMixer();
  if (!mixer) return 1;
  DWORD returned = 0;
  // A set has no output, so success is shown by the exit code alone and nothing is printed.
  if (DWORD error = mixer->Control(IOCTL_MIXER_SET_CONTROL, &request, CONTROL_REQUEST_SIZE, nullptr, 0, &returned)) {
    return Failed(error);
  }
  return 0;
}

// Two requests share one structure: the first passes just its card part, the second the whole of
// it, with the card part already filled in by the first.
int Info(const std::vector<std::string>& args) {
  long long adapter;
  if (args.size() != 1) return Usage();
  if (!ParseNumber(args[0], 0, 0xFFFFFFFF, &adapter)) return BadArgument("info", args[0], "an adapter number");
  auto mixer = OpenMixer();
  if (!mixer) return 1;
  ConverterInfoRequest info{};
  info.card.adapter = static_cast<ULONG>(adapter);
  DWORD returned = 0;
  if (DWORD error = mixer->Control(IOCTL_MIXER_GET_ADAPTER_INFO, &info, sizeof info.card, &info, sizeof info.card, &returned)) {
    return Failed(error);
  }
  std::printf("adapter=%u model=0x%04X bus=%u device=%u slot=%u\n", static_cast<unsigned>(info.card.adapter),
              info.card.deviceId, info.card.pciBus, info.card.pciDevice, static_cast<unsigned>(info.card.slot));
  // A failure here is not an error of the command: the converter's line is left out and the exit
  // code stays 0, since the card itself has been reported.
  if (mixer->Control(IOCTL_MIXER_CONVERTER_INFO, &info, sizeof info, &info, sizeof info, &returned) == 0) {
    std::printf("converter serial=0x%08X pcb=%u firmware=%u.%u\n", static_cast<unsigned>(info.serialNumber),
                info.pcbRevision, info.firmwareRevision, static_cast<unsigned>(info.firmwareSubRevision));
  }
  return 0;
}

// The card's register window in this program: the 64-bit caller's map request, read through,
// then given back.
int Map(const std::vector<std::string>& args) {
  long long adapter;
  if (args.size() != 1) return Usage();
  if (!ParseNumber(args[0], 0, 0xFFFFFFFF, &adapter)) return BadArgument("map", args[0], "an adapter number");
  auto mixer = OpenMixer();
  if (!mixer) return 1;
  // The adapter goes in with the other fields zero; the driver writes the window's address into
  // the same structure.
  RegisterMapRequest64 request = {static_cast<ULONG>(adapter), 0, 0};
  DWORD returned = 0;
  if (DWORD error = mixer->Control(IOCTL_MIXER_MAP_REGISTERS, &request, sizeof request, &request, sizeof request,
                                   &returned)) {
    return Failed(error);
  }
  // The address arrives as a plain 64-bit number and is valid in this process. volatile makes the
  // compiler do every read, since a register can change between two of them.
  const volatile ULONG* registers = reinterpret_cast<const volatile ULONG*>(static_cast<uintptr_t>(request.address));
  std::printf("address=0x%llX\n", static_cast<unsigned long long>(request.address));
  // The index counts 32-bit registers, so reg4 lies 16 bytes into the window. The reads must come
  // before the unmap, after which the address is no longer the card's.
  for (int r = 0; r < 5; ++r) std::printf("reg%d=0x%08X\n", r, static_cast<unsigned>(registers[r]));
  // The structure still holds the adapter and the address from the map request, which is what
  // tells the driver which window to take back.
  if (DWORD error = mixer->Control(IOCTL_MIXER_UNMAP_REGISTERS, &request, sizeof request, &request, sizeof request,
                                   &returned)) {
    return Failed(error);
  }
  return 0;
}

// The data chunk of a WAV file, as it is.
bool ReadWavData(const std::string& path, std::vector<UCHAR>* data) {
  // A file that cannot be opened reads as zero bytes and fails the length test below, so a missing
  // file and one that is not WAV give the same result.
  std::ifstream f(path, std::ios::binary);
  std::vector<UCHAR> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The file's head is 12 bytes: "RIFF", a size that is not looked at, and "WAVE". Chunks begin
  // right after it.
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) || std::memcmp(b.data() + 8, "WAVE", 4)) return false;
  for (size_t at = 12; at + 8 <= b.size();) {
    uint32_t size;
    // Chunks can start at offsets that are not multiples of four, so the size is copied out rather
    // than read through a pointer.
    std::memcpy(&size, b.data() + at + 4, 4);
    if (std::memcmp(b.data() + at, "data", 4) == 0) {
      // A header may claim more than the file holds: with a size of 1000 and 600 bytes left, 600
      // are taken. The format chunk is not examined, so the bytes go on without their rate or
      // width.
      data->assign(b.begin() + at + 8, b.begin() + at + 8 + std::min<size_t>(size, b.size() - at - 8));
      return !data->empty();
    }
    at += 8 + size + (size & 1);
  }
  return false;
}

// Host play: the 64-bit caller's request.
int HostPlay(const std::vector<std::string>& args) {
  // Gathers the sound in memory first, then starts, sleeps and stops on one mixer handle. The
  // adapter is a number in the request, so it need not be the card whose mixer device was opened.
  if (args.empty()) return Usage();
  long long adapter, tone = 0;
  if (!ParseNumber(args[0], 0, 0xFFFFFFFF, &adapter)) return BadArgument("hostplay", args[0], "an adapter number");
  std::string wav;
  bool loop = false;
  double seconds = 1;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--wav" && i + 1 < args.size()) {
      wav = args[++i];
    } else if (args[i] == "--tone" && i + 1 < args.size()) {
      // 24000 Hz is half the 48 kHz rate, the highest frequency such samples can carry. The lower
      // bound of 1 lets 0 mean that no tone was asked for.
      if (!ParseNumber(args[++i], 1, 24000, &tone)) return BadArgument("hostplay", args[i], "a frequency (1-24000 Hz)");
    } else if (args[i] == "--loop") {
      loop = true;
    } else if (args[i] == "--seconds" && i + 1 < args.size()) {
      char* end = nullptr;
      seconds = std::strtod(args[++i].c_str(), &end);
      // Written as a negated range so that "nan" is refused too: its comparisons are false, and
      // the negation turns that into an error.
      if (!end || *end || !(seconds >= 0 && seconds <= 3600)) return BadArgument("hostplay", args[i], "seconds (0-3600)");
    } else {
      return BadArgument("hostplay", args[i], "an option (--wav F, --tone HZ, --loop, --seconds S)");
    }
  }
  // True when neither source or both were given: with neither, both sides are true, and with both,
  // both are false. Exactly one of --wav and --tone passes.
  if (wav.empty() == (tone == 0)) return Usage();
  std::vector<UCHAR> data;
  if (!wav.empty() && !ReadWavData(wav, &data)) {
    std::fprintf(stderr, "vornctl: hostplay: %s is not a WAV file with data\n", wav.c_str());
    return 1;
  }
  if (tone) {
    const int rate = 48000;
    // One second of frames, each of two 4-byte samples: 48000 * 8 = 384000 bytes.
    data.resize(size_t(rate) * 8);
    for (int i = 0; i < rate; ++i) {
      // The peak 0x3FFFFFFF is half of the 32-bit full scale. As the frequency is a whole number,
      // the second holds whole cycles (440 of them at 440 Hz), so the end meets the start without
      // a jump when it is played again.
      const int32_t v = static_cast<int32_t>(std::lround(std::sin(2 * M_PI * double(tone) * i / rate) * 0x3FFFFFFF));
      std::memcpy(&data[size_t(i) * 8], &v, 4);
      std::memcpy(&data[size_t(i) * 8 + 4], &v, 4);
    }
  }
  auto mixer = OpenMixer();
  if (!mixer) return 1;
  // The request carries the address of the samples, not the samples, so data must not be resized
  // or freed before the stop request below.
  HostPlayRequest64 request = {static_cast<ULONG>(adapter), UCHAR(loop ? 1 : 0), {}, reinterpret_cast<uintptr_t>(data.data()),
                               static_cast<ULONG>(data.size()), 0, {}};
  DWORD returned = 0;
  if (DWORD error = mixer->Control(IOCTL_MIXER_HOST_PLAY_START, &request, sizeof request, &request, sizeof request,
                                   &returned)) {
    return Failed(error);
  }
  std::printf("playing %zu bytes%s\n", data.size(), loop ? " (loop)" : "");
  // The sleep follows, and stdout to a pipe or file is buffered; without the flush a reader would
  // see this line only when the command ends.
  std::fflush(stdout);
  // Time on the clock, not a play position: the command waits this long however long the data
  // lasts.
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  // The start request's structure is used again, as it came back from the driver.
  if (DWORD error = mixer->Control(IOCTL_MIXER_HOST_PLAY_STOP, &request, sizeof request, &request, sizeof request,
                                   &returned)) {
    return Failed(error);
  }
  std::printf("stopped\n");
  return 0;
}

// Opens the mixer device of the given number itself instead of the first that opens, because the
// wait belongs to the device: its request gets no adapter number here. The call blocks until the
// driver completes it.
int WaitForChange(const std::vector<std::string>& args) {
  long long adapter, sequence = 0;
  if (args.empty()) return Usage();
  if (!ParseNumber(args[0], 0, MIXER_MAX_ADAPTERS - 1, &adapter)) return BadArgument("wait", args[0], "an adapter number");
  // Just two forms pass, ADAPTER alone and ADAPTER --seq N. An explicit --seq 0 differs from no
  // --seq, because armed is sent along with the number.
  const bool armed = args.size() == 3 && args[1] == "--seq";
  if (armed) {
    if (!ParseNumber(args[2], INT64_MIN, INT64_MAX, &sequence)) return BadArgument("wait", args[2], "a sequence number");
  } else if (args.size() != 1) {
    return Usage();
  }
  Device device("PxMixer" + std::to_string(adapter));
  if (!device.Open()) return Failed(device.Error());
  ChangeNotifyRequest request{};
  request.sequence = sequence;
  request.armed = armed ? 1 : 0;
  DWORD returned = 0;
  if (DWORD error = device.Control(IOCTL_MIXER_WAIT_FOR_CHANGE, &request, sizeof request, &request, sizeof request,
                                   &returned)) {
    return Failed(error);
  }
  // A kind this program does not know prints as "?", and the line still shows its index and
  // sequence.
  const char* kind = request.kind == VORN_CHANGE_KIND_LINE ? "line" : request.kind == VORN_CHANGE_KIND_CONTROL ? "control" : "?";
  std::printf("sequence=%lld armed=%u kind=%s index=%u\n", static_cast<long long>(request.sequence),
              static_cast<unsigned>(request.armed), kind, static_cast<unsigned>(request.index));
  return 0;
}

// The registry of an existing machine root; null (said on stderr) when the root has none: a
// command that only reads makes no root.
reg::Store* ExistingMachine() {
  // Looks for the registry's file before the store is touched; callers get a null pointer and end
  // with 1.
  std::string root = reg::MachineRootPath();
  if (access((root + "/registry.db").c_str(), F_OK) != 0) {
    std::fprintf(stderr, "vornctl: no machine at %s\n", root.c_str());
    return nullptr;
  }
  // The store belongs to the registry library, so callers use the pointer and do not delete it.
  return &reg::Machine();
}

// The error code comes first, then the entry's strings in their stored order, each after a space.
// An empty log prints nothing and still ends with 0.
int EventLog() {
  reg::Store* machine = ExistingMachine();
  if (machine == nullptr) return 1;
  for (const reg::EventRecord& e : machine->ReadEvents()) {
    std::printf("0x%08X", static_cast<unsigned>(e.errorCode));
    for (const std::u16string& s : e.strings) std::printf(" %s", reg::ToUtf8(s).c_str());
    std::printf("\n");
  }
  return 0;
}

// Shows a value as a type prefix and text. A number whose data is not exactly as long as its type
// falls out of the switch and is shown as raw hex with its type number, so damaged data stays
// visible.
std::string ValueText(const reg::Value& v) {
  // Two bytes make a character, the low one first: 41 00 is 'A'. An odd byte at the end is left
  // out.
  auto text = [&](size_t from) {
    std::u16string s;
    for (size_t i = from; i + 1 < v.data.size(); i += 2) {
      char16_t c = static_cast<char16_t>(v.data[i] | (v.data[i + 1] << 8));
      s += c;
    }
    return s;
  };
  char number[32];
  switch (v.type) {
    case reg::kRegDword:
      if (v.data.size() == 4) {
        uint32_t d;
        std::memcpy(&d, v.data.data(), 4);
        snprintf(number, sizeof number, "0x%08X", d);
        return std::string("dword:") + number;
      }
      break;
    case reg::kRegQword:
      if (v.data.size() == 8) {
        unsigned long long q;
        std::memcpy(&q, v.data.data(), 8);
        snprintf(number, sizeof number, "0x%016llX", q);
        return std::string("qword:") + number;
      }
      break;
    case reg::kRegSz:
    case reg::kRegExpandSz:
    case reg::kRegMultiSz: {
      std::u16string s = text(0);
      while (!s.empty() && s.back() == 0) s.pop_back();
      // The zeros at the end are already gone, so those left stand between strings: "a", 0, "b",
      // 0, 0 prints as a|b. The text thus stays on one line and is not cut at a zero.
      for (char16_t& c : s) {
        if (c == 0) c = u'|';
      }
      const char* kind = v.type == reg::kRegSz ? "sz:" : v.type == reg::kRegExpandSz ? "expand_sz:" : "multi_sz:";
      return kind + reg::ToUtf8(s);
    }
    default:
      break;
  }
  // Reached by binary values, by unknown types and by numbers of the wrong length. Binary data
  // gets its own word, the others "type" and the number, and the bytes follow as hex.
  snprintf(number, sizeof number, "type%u:", static_cast<unsigned>(v.type));
  return (v.type == reg::kRegBinary ? std::string("binary:") : std::string(number)) + Hex(v.data.data(), v.data.size());
}

// Prints a key's values before going down into its subkeys, so lines of one key stay together.
// Both loops ask for index 0, 1, 2 and so on until the store gives something other than Ok, which
// is taken as the end.
void DumpKey(reg::Store& store, reg::KeyId key, const std::string& path) {
  for (uint32_t i = 0;; ++i) {
    reg::Value v;
    if (store.EnumValue(key, i, &v) != reg::Status::Ok) break;
    // The value without a name is shown as (default), as the line would otherwise have nothing
    // between the backslash and the equals sign.
    std::string name = v.name.empty() ? "(default)" : reg::ToUtf8(v.name);
    std::printf("%s\\%s = %s\n", path.c_str(), name.c_str(), ValueText(v).c_str());
  }
  for (uint32_t i = 0;; ++i) {
    std::u16string child;
    if (store.EnumKey(key, i, &child) != reg::Status::Ok) break;
    reg::KeyId sub;
    // A subkey that cannot be opened is passed over and the next index is tried, so its neighbours
    // are still printed.
    if (store.OpenKey(key, child, &sub) != reg::Status::Ok) continue;
    DumpKey(store, sub, path + "\\" + reg::ToUtf8(child));
  }
}

// The word "dump" is still in args, so a key can only be the second word. Without it the path is
// empty and the dump starts at the root.
int RegDump(const std::vector<std::string>& args) {
  if (args.empty() || args[0] != "dump" || args.size() > 2) return Usage();
  std::string path = args.size() == 2 ? args[1] : "";
  reg::Store* machine = ExistingMachine();
  if (machine == nullptr) return 1;
  reg::Store& store = *machine;
  reg::KeyId key;
  if (store.OpenKey(reg::kRoot, reg::FromUtf8(path), &key) != reg::Status::Ok) {
    std::fprintf(stderr, "vornctl: no key %s\n", path.c_str());
    return 1;
  }
  std::u16string full;
  // The lines show the path as the store gives it, not as it was typed.
  store.KeyPath(key, &full);
  std::string shown = reg::ToUtf8(full);
  // DumpKey puts a backslash before every name, so the root's own "\" is dropped; kept, it would
  // give lines that start with two.
  if (shown == "\\") shown.clear();
  DumpKey(store, key, shown);
  return 0;
}

// Takes the braced form: 32 digits, four hyphens and two braces make the 38 characters required.
// The guid is written only after the text has passed.
bool ParseGuid(const std::string& text, GUID* guid) {
  unsigned d1, d2, d3, b[8];
  char end;
  if (text.size() != 38 ||
      std::sscanf(text.c_str(), "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}%c", &d1, &d2, &d3, &b[0], &b[1], &b[2], &b[3],
                  &b[4], &b[5], &b[6], &b[7], &end) != 11) {
    return false;
  }
  // The first three groups are stored as numbers, and the last eight bytes in the order they are
  // written.
  guid->Data1 = d1;
  guid->Data2 = static_cast<USHORT>(d2);
  guid->Data3 = static_cast<USHORT>(d3);
  for (int i = 0; i < 8; ++i) guid->Data4[i] = static_cast<UCHAR>(b[i]);
  return true;
}

// Reads the words from left to right, with at as the next one to look at: an optional pin or node,
// then set, id and verb, then the value of a set, then options. The filter's name, though first,
// is resolved last.
int Ks(const std::vector<std::string>& args) {
  if (args.size() < 4) return Usage();
  size_t at = 1;
  // -1 means not given, as 0 is a valid pin and node number. One if takes either option, so a
  // request cannot name both.
  long long pin = -1, node = -1;
  if (args[at] == "--pin" || args[at] == "--node") {
    long long* target = args[at] == "--pin" ? &pin : &node;
    if (at + 1 >= args.size() || !ParseNumber(args[at + 1], 0, 0xFFFFFFFFLL, target)) {
      return BadArgument("ks", at + 1 < args.size() ? args[at + 1] : "", args[at] == "--pin" ? "a pin number" : "a node number");
    }
    at += 2;
  }
  // The first count check covers the form without a pin or node. With one, at is 3 and six words
  // are needed, as in: FILTER --pin 0 Pin 1 get.
  if (args.size() < at + 3) return Usage();
  // One structure serves all three kinds of header, since each begins with a KSPROPERTY. How much
  // of it is sent is decided further down.
  KSP_NODE head = {};
  const std::string& set = args[at];
  if (strcasecmp(set.c_str(), "Pin") == 0) {
    head.Property.Set = KSPROPSETID_Pin;
  } else if (strcasecmp(set.c_str(), "Audio") == 0) {
    head.Property.Set = KSPROPSETID_Audio;
  } else if (!ParseGuid(set, &head.Property.Set)) {
    return BadArgument("ks", set, "a property set (Pin, Audio or {GUID})");
  }
  long long id;
  if (!ParseNumber(args[at + 1], 0, 0xFFFFFFFFLL, &id)) return BadArgument("ks", args[at + 1], "a property id");
  head.Property.Id = static_cast<ULONG>(id);
  const std::string& verb = args[at + 2];
  std::vector<UCHAR> value;
  at += 3;
  if (verb == "get") {
    head.Property.Flags = KSPROPERTY_TYPE_GET;
  } else if (verb == "basic") {
    head.Property.Flags = KSPROPERTY_TYPE_BASICSUPPORT;
  } else if (verb == "set") {
    head.Property.Flags = KSPROPERTY_TYPE_SET;
    if (at >= args.size() || !ParseHex(args[at], &value)) {
      return BadArgument("ks", at < args.size() ? args[at] : "", "the value as hex bytes");
    }
    ++at;
  } else {
    return BadArgument("ks", verb, "a verb (get, set HEX, basic)");
  }
  std::vector<UCHAR> instance;
  // A set sends its value's own length, other verbs offer 256 bytes. --out replaces either.
  long long outLength = verb == "set" ? static_cast<long long>(value.size()) : 256;
  for (; at < args.size(); ++at) {
    if (args[at] == "--instance" && at + 1 < args.size()) {
      if (!ParseHex(args[++at], &instance)) return BadArgument("ks", args[at], "hex bytes");
    } else if (args[at] == "--out" && at + 1 < args.size()) {
      if (!ParseNumber(args[++at], 0, 1 << 20, &outLength)) return BadArgument("ks", args[at], "an output length");
    } else {
      return BadArgument("ks", args[at], "an option (--instance HEX, --out N)");
    }
  }
  // KSPROPERTY, or KSP_NODE with the topology flag, or KSP_PIN; then the instance.
  size_t header = sizeof(KSPROPERTY);
  if (node >= 0) {
    // The flag is added with |= because the verb's flag is already there and both must reach the
    // filter.
    head.Property.Flags |= KSPROPERTY_TYPE_TOPOLOGY;
    head.NodeId = static_cast<ULONG>(node);
    header = sizeof(KSP_NODE);
  } else if (pin >= 0) {
    head.NodeId = static_cast<ULONG>(pin);  // KSP_PIN's PinId lies where KSP_NODE's NodeId does
    header = sizeof(KSP_PIN);
  }
  // Header and instance lie directly behind one another in the input buffer; without --instance
  // the header stands alone.
  std::vector<UCHAR> in(header + instance.size());
  std::memcpy(in.data(), &head, header);
  if (!instance.empty()) std::memcpy(in.data() + header, instance.data(), instance.size());
  // For a set, --out can lengthen or shorten the value: 01020304 with --out 8 is sent as
  // 0102030400000000, and with --out 2 as 0102. For get and basic this makes the zeroed output
  // buffer.
  value.resize(static_cast<size_t>(outLength), 0);

  std::string device;
  if (!vornctl::FindFilter("vornctl: ks", args[0], &device)) return 1;
  Device filter(device);
  if (!filter.Open()) {
    std::fprintf(stderr, "vornctl: cannot open %s: error=%u\n", device.c_str(), static_cast<unsigned>(filter.Error()));
    return 1;
  }
  DWORD returned = 0;
  // The header is the input and the value the output buffer for every verb, so a set's value
  // travels in the buffer that otherwise receives the answer.
  const DWORD error = filter.Control(IOCTL_KS_PROPERTY, in.data(), static_cast<DWORD>(in.size()), value.data(),
                                     static_cast<DWORD>(value.size()), &returned);
  std::printf("error=%u size=%u\n", static_cast<unsigned>(error), static_cast<unsigned>(returned));
  // The bytes are shown only on full success. With ERROR_MORE_DATA the line is empty though the
  // exit code is 0, and size= holds the count that came back.
  std::printf("%s\n", Hex(value.data(), error == 0 ? std::min<size_t>(returned, value.size()) : 0).c_str());
  return error == 0 || error == ERROR_MORE_DATA ? 0 : 1;
}

// Claim, write, read and release the direct MIDI ports of a bridge, on one handle.
int Midi(const std::vector<std::string>& args) {
  // The claim belongs to the handle, so claim, write, read and release all go through one mixer.
  // Words are checked before the claim, so a bad one never leaves the ports taken.
  if (args.empty()) return Usage();
  long long adapter;
  if (!ParseNumber(args[0], 0, MIXER_MAX_ADAPTERS - 1, &adapter)) return BadArgument("midi", args[0], "an adapter number");
  std::vector<UCHAR> bytes;
  bool write = false, read = false;
  for (size_t i = 1; i < args.size(); ++i) {
    // The !write test makes a second --write fall through to the error instead of adding to the
    // first.
    if (args[i] == "--write" && i + 1 < args.size() && !write) {
      write = true;
      if (!ParseHex(args[++i], &bytes) || bytes.size() > MIDI_PORT_DATA_SIZE) {
        return BadArgument("midi", args[i], "at most 2048 hex bytes");
      }
    } else if (args[i] == "--read" && !read) {
      read = true;
    } else {
      return BadArgument("midi", args[i], "an option (--write HEX, --read)");
    }
  }
  auto mixer = OpenMixer();
  if (!mixer) return 1;
  ULONG number = static_cast<ULONG>(adapter);
  DWORD returned = 0;
  // Nothing was claimed when this fails, so it returns without the release at the end.
  if (DWORD error = mixer->Control(IOCTL_MIXER_MIDI_OPEN, &number, sizeof number, nullptr, 0, &returned)) {
    std::fprintf(stderr, "vornctl: midi: the MIDI ports of adapter %u cannot be claimed\n", static_cast<unsigned>(number));
    return Failed(error);
  }
  int result = 0;
  auto request = std::make_unique<MidiPortRequest>();
  if (write) {
    *request = MidiPortRequest{};
    request->adapter = number;
    // The structure is sent at its full size whatever the message's length; count tells how many
    // bytes of data are meant.
    request->count = static_cast<ULONG>(bytes.size());
    std::memcpy(request->data, bytes.data(), bytes.size());
    if (DWORD error = mixer->Control(IOCTL_MIXER_MIDI_WRITE, request.get(), sizeof(MidiPortRequest), nullptr, 0, &returned)) {
      // The error is kept rather than returned, so that control still reaches the release below.
      result = Failed(error);
    }
  }
  // After a failed write there is no answer to expect, so the read is skipped.
  if (read && result == 0) {
    // The card's answer comes through its interrupt: wait a little for the first bytes, then take
    // what follows until a read finds nothing.
    std::vector<UCHAR> got;
    // Bounds the whole exchange to 100 reads, those that bring data included. If none does, the
    // pauses of 2 ms add up to about 200 ms.
    for (int attempt = 0; attempt < 100; ++attempt) {
      *request = MidiPortRequest{};
      request->adapter = number;
      // Just the adapter field goes in, while the whole structure comes back over it; that is why
      // the request is set up anew on each turn.
      if (DWORD error = mixer->Control(IOCTL_MIXER_MIDI_READ, request.get(), sizeof(MidiPortRequest::adapter),
                                       request.get(), sizeof(MidiPortRequest), &returned)) {
        result = Failed(error);
        break;
      }
      // The reported count is held to the size of the data array before it is used to copy from
      // it.
      const ULONG count = std::min<ULONG>(request->count, MIDI_PORT_DATA_SIZE);
      // An empty read ends the loop only once something has arrived; before that it means the
      // answer is still on its way.
      if (count == 0 && !got.empty()) break;
      got.insert(got.end(), request->data, request->data + count);
      // Pauses only after an empty read, so bytes already waiting are fetched without delay.
      if (count == 0) usleep(2000);
    }
    // When nothing arrived, an empty line is printed and the command still succeeds.
    if (result == 0) std::printf("%s\n", Hex(got.data(), got.size()).c_str());
  }
  // Runs after a failed write or read too. Its own result is not looked at, so the exit code stays
  // that of the work before it.
  mixer->Control(IOCTL_MIXER_MIDI_CLOSE, &number, sizeof number, nullptr, 0, &returned);
  return result;
}

// Prints the devices file as it stands, without parsing it.
int Devices() {
  std::string text;
  if (!vornctl::ReadDevicesFile("vornctl", &text)) return 1;
  std::cout << text;
  return 0;
}

// One request to the machine's simulation console; its answer goes to stdout (or, for a
// failure, stderr).
int Sim(const std::vector<std::string>& args) {
  if (args.size() < 2) return Usage();
  std::string line;
  for (const std::string& a : args) {
    // The words are joined by spaces into one line, so a space or line break inside a word would
    // change how the line divides, and an empty word would be lost. Such words are refused before
    // connecting.
    if (a.empty() || a.find_first_of(" \t\r\n") != std::string::npos) return Usage();
    line += (line.empty() ? "" : " ") + a;
  }
  line += "\n";
  const std::string root = reg::MachineRootPath();
  const std::string path = vornhost::SimConsolePath(root);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The test is >= because the terminating zero needs a place too. Without it, a deep root folder
  // would make the copy below run past the array.
  if (path.size() >= sizeof address.sun_path) {
    std::fprintf(stderr, "vornctl: the console path is too long: %s\n", path.c_str());
    return 1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // A failed connect is reported as no running host, whatever its cause; the descriptor is closed
  // only if the socket was made.
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0) close(fd);
    std::fprintf(stderr, "vornctl: no host is running at %s\n", root.c_str());
    return 1;
  }
  // MSG_NOSIGNAL turns a connection the host has closed into a failed send; otherwise SIGPIPE
  // would end the program without a message. A partly sent line counts as not sent.
  bool sent = send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
  std::string answer;
  char buffer[4096];
  // One recv may bring just part of the answer, so it reads on until the host closes its end or an
  // error occurs. Nothing is read when the send failed.
  for (ssize_t got; sent && (got = recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<size_t>(got));
  close(fd);
  const size_t end = answer.find('\n');
  // The first line must be exactly "0" or "1": "10" is refused, as is an answer that ends before
  // its first line break.
  if (!sent || end == std::string::npos || (answer.compare(0, end, "0") != 0 && answer.compare(0, end, "1") != 0)) {
    std::fprintf(stderr, "vornctl: the host gave no answer\n");
    return 1;
  }
  // What follows the status line is the text: "0", a line break and "5" prints 5 and ends with 0.
  const std::string text = answer.substr(end + 1);
  if (answer[0] == '0') {
    std::fputs(text.c_str(), stdout);
    return 0;
  }
  std::fprintf(stderr, "vornctl: sim: %s", text.c_str());
  return 1;
}

}  // namespace

// The program's name is left out of args, so after the root option is taken away args[0] is the
// command and the rest are its own words.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Must come before a command runs, because the commands ask for the machine's root path without
  // being told the option.
  vornctl::TakeRootOption(&args);
  if (args.empty()) return Usage();
  std::string command = args[0];
  args.erase(args.begin());
  // Turns an exception from a command, such as one thrown while opening the registry, into a
  // message and exit code 1 instead of an abort. Objects such as Device are destroyed on the way,
  // which closes their handles.
  try {
    if (command == "ioctl") return Ioctl(args);
    if (command == "get") return Get(args);
    if (command == "set") return Set(args);
    if (command == "info") return Info(args);
    if (command == "map") return Map(args);
    if (command == "hostplay") return HostPlay(args);
    if (command == "wait") return WaitForChange(args);
    // A command without arguments tests for that here, so "eventlog x" matches nothing and ends in
    // the usage.
    if (command == "eventlog" && args.empty()) return EventLog();
    if (command == "reg") return RegDump(args);
    if (command == "devices" && args.empty()) return Devices();
    if (command == "ks") return Ks(args);
    if (command == "sim") return Sim(args);
    if (command == "midi") return Midi(args);
    if (command == "--help" || command == "-h") {
      // Asked-for help goes to stdout and succeeds, unlike Usage(), which writes the same text to
      // stderr and gives 2.
      std::fputs(kUsage, stdout);
      return 0;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vornctl: %s\n", e.what());
    return 1;
  }
  // Reached by an unknown command, or by one given words it does not take.
  return Usage();
}
