// kestctl: the remote program's core on the command line. It finds converters over the allowed
// transports (the driver's MIDI requests through the machine, or simulated units in this
// process), attaches them as the program does, and reads, writes and watches their registers.
//
//   kestctl [--root DIR] [--transports MASK] [--tcpip ADDRESS] [--sim KNOBS]... [--unit N] COMMAND
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <platform/clock.h>

#include "MidiDante.h"
#include "MidiDevice.h"
#include "RemoteClock.h"
#include "SimTransport.h"
#include "TransportSet.h"

namespace {

// The text ends at the knobs heading because the simulator's own knob help is printed straight
// after it. Usage and the --help branch in main both print the two in that order.
const char kUsage[] =
    "usage: kestctl [--root DIR] [--transports MASK] [--tcpip ADDRESS] [--sim KNOBS]... [--unit N] COMMAND\n"
    "  --root DIR         the machine's root (as vornctl)\n"
    "  --transports MASK  1 driver, 2 USB MIDI, 4 Dante, 8 TCP/IP (default 7, as the program; --sim adds 2)\n"
    "  --tcpip ADDRESS    the TCP/IP peer's address or host name (default: the subnet's broadcast)\n"
    "  --sim KNOBS        a simulated unit in this process, in place of the USB MIDI ports (repeatable)\n"
    "  --unit N           the converter the command is for (default 0, in scan order)\n"
    "commands:\n"
    "  scan                     display name, model, firmware and serial of every converter\n"
    "  read FIRST LAST          registers FIRST..LAST from the unit\n"
    "  write REG VALUE          one register\n"
    "  set KIND ARGS            volume CH TENTHS | trim CH TENTHS | mute CH 0|1 | gain OUT IN TENTHS\n"
    "                           | route OUT IN 0|1 | routeoption OUT IN 0|1 | clock KIND | cadenzo 0|1\n"
    "                           | rate INDEX | reflevel SIDE CHOICE | metersource INDEX\n"
    "  command N                guarded device command N (1 restore defaults, 2 host closing)\n"
    "  mode N                   remote mode (register 27), read back\n"
    "  watch [--mode N] [--ticks N]  register changes and meters until Ctrl-C (or N ticks of 16 ms)\n"
    "simulated unit knobs (comma-separated):\n";

// Returns the exit status for a bad command line, so callers can write return Usage(). Status 1 is
// kept for commands that were well formed but failed.
int Usage() {
  std::fputs(kUsage, stderr);
  std::fputs(vorn::sim::kKestKnobHelp, stderr);
  return 2;
}

// Base 0 lets strtol take decimal, 0x hexadecimal and leading-zero octal, so "0x1B" gives 27 and
// "010" gives 8. On failure *out keeps its old value.
bool Number(const std::string& text, long low, long high, long* out) {
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 0);
  // Empty text needs its own test, since strtol then leaves end on the terminating zero as if all
  // had been read. "12x" fails because end stops at the x. An overflowing number comes back as the
  // largest or smallest long, which the callers' bounds reject.
  if (text.empty() || *end != 0 || v < low || v > high) return false;
  *out = v;
  return true;
}

// The tool has no window: what the program shows in a message box goes to the error stream.
int PrintBox(const char* text, const char* caption) {
  std::fprintf(stderr, "kestctl: %s: %s\n", caption, text);
  return 1;
}

// A signal handler may portably write little more than this type. The handler only sets the flag.
// Watch tests it before each tick and returns normally, so the Session destructor still runs.
volatile std::sig_atomic_t stopRequested = 0;
void OnSignal(int) { stopRequested = 1; }

struct Options {
  long mask = kTransportMaskDriver | kTransportMaskUsb | kTransportMaskDante;
  // Tells an explicit mask from the default one, because --sim replaces the default but only adds
  // to a mask the user gave.
  bool maskGiven = false;
  std::vector<vorn::sim::KestSetup> sims;
  long unit = 0;
  std::string tcpipAddress;
  std::string command;
  std::vector<std::string> args;
};

// The converters of one scan, in scan order; devices go before their transports.
struct Session {
  // Declared first so that it is destroyed last: the set is built with a pointer to it.
  CSimTransportFactory factory;
  std::unique_ptr<TransportSet> set;
  std::vector<std::unique_ptr<CMidiDevice>> devices;
  ~Session() {
    devices.clear();
    set.reset();
  }
};

// Fills the session in place. The position of a device in s.devices is the number that --unit and
// the scan listing use.
void Scan(const Options& o, Session& s) {
  if (!o.sims.empty()) {
    // All the --sim units share one transport, in the order given. It is offered as USB MIDI,
    // which is why main turns that mask bit on whenever --sim is used.
    auto* sim = new CSimTransport(kTransportUsbMidi);
    for (const vorn::sim::KestSetup& setup : o.sims) sim->AddUnit(setup);
    s.factory.Offer(sim);
  }
  // Set with or without simulated units, so an explicit mask can combine them with the other
  // transports.
  s.factory.realTransports = true;
  s.set = std::make_unique<TransportSet>(&s.factory);
  s.set->SetTcpipAddress(o.tcpipAddress);
  // The cast loses nothing, since main limits the mask to 1..15.
  s.set->Scan(static_cast<uint8_t>(o.mask), s.devices, {0x0031, 0x3114, 0x3116});
}

std::string Firmware(CMidiDevice& d) {
  // The high byte is the major number and the low six bits are the minor one: 0x0601 prints as
  // 6.1. The top two bits of the low byte are left out.
  uint16_t v = d.GetFirmwareVersion();
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u", v >> 8, v & 0x3F);
  return text;
}

std::string ConnectionName(CMidiDevice& d) {
  // Starts as an empty string, so a device without a transport gives an empty name.
  char text[256] = "";
  if (d.GetTransport() != nullptr) d.GetTransport()->GetConnectionName(d.GetConnection(), text, sizeof text);
  return text;
}

// A scan may list a device whose connection is not open. CmdScan reports such a unit, and Run
// stops on it before touching any register.
bool Attached(CMidiDevice& d) {
  return d.GetTransport() != nullptr && d.GetTransport()->IsOpen(d.GetConnection());
}

// Goes through every device even after a bad one. The status is 0 only if at least one converter
// was found and all of them are attached and have replied.
int CmdScan(Session& s) {
  if (s.devices.empty()) {
    std::puts("no converter found");
    return 1;
  }
  int status = 0;
  for (size_t i = 0; i < s.devices.size(); ++i) {
    CMidiDevice& d = *s.devices[i];
    if (!Attached(d)) {
      std::printf("%zu: %s: not attached (its MIDI ports could not be claimed)\n", i, ConnectionName(d).c_str());
      status = 1;
      continue;
    }
    // The ports are open but nothing has come back, so there are no unit values to print as name,
    // model or serial.
    if (d.GetReplyCount() == 0) {
      std::printf("%zu: %s: claimed, but no converter answers\n", i, ConnectionName(d).c_str());
      status = 1;
      continue;
    }
    char name[256];
    uint8_t model = 0;
    d.GetDisplayName(name, &model);
    uint32_t serial = d.GetSerialNumber();
    // A serial of 0xFFFFFFFF is printed as "none FFFFFFFF", which keeps the raw value visible.
    std::printf("%zu: %s  model 0x%02X (%s)  firmware %s  serial %s%08X\n", i, name, model, GetModelName(model),
                Firmware(d).c_str(), serial == 0xFFFFFFFFu ? "none " : "", serial);
  }
  return status;
}

// Prints FIRST..LAST, 16 a line.
void Dump(CMidiDevice& d, long first, long last) {
  // The values come from GetRegister, so Run waits for the unit's answer before calling this.
  // Registers 0..20 give a line "0:" with 16 values and a line "16:" with the last five.
  for (long a = first; a <= last; a += 16) {
    std::printf("%5ld:", a);
    for (long k = a; k <= last && k < a + 16; ++k) std::printf(" %02X", d.GetRegister(static_cast<uint16_t>(k)));
    std::printf("\n");
  }
}

// Bit 15 is not part of the level; Watch prints it as "!". A level of 32767 gives 0.0 and 16384
// about -6.0. Zero is answered separately because its logarithm is minus infinity.
double Decibels(uint16_t level) {
  level &= 0x7FFF;
  if (level == 0) return -96.0;
  double db = 20.0 * std::log10(level / 32767.0);
  return db < -96.0 ? -96.0 : db;
}

// A negative mode means that none was given, and negative ticks mean run until a signal. Returns 0
// after the last tick or a signal, and 1 when the mode is not written or Service fails.
int Watch(CMidiDevice& d, long mode, long ticks, bool virtualTime) {
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  if (mode < 0) mode = d.GetFirmwareMajor() >= 7 ? 6 : 1;
  // Settings registers whose changes are shown (meters and live status are not).
  static uint8_t shown[2048];
  // The baseline is taken before the mode is written, so the switch itself shows up as a change,
  // such as "register 27: 0 -> 10".
  for (uint32_t a = 0; a < 2048; ++a) shown[a] = d.GetRegister(static_cast<uint16_t>(a));
  d.RemoteModeShadow() = static_cast<uint8_t>(mode);
  if (!d.WriteRegister(27, static_cast<uint8_t>(mode))) {
    std::fprintf(stderr, "kestctl: the converter did not take remote mode %ld\n", mode);
    return 1;
  }
  // Static so that the lambda can count without a capture. It counts replies since the last meter
  // line and is set back to zero after each one.
  static int meterReplies = 0;
  d.SetWatchedRegisters(128, 640);
  d.SetChangeCallback([](uintptr_t, uintptr_t) { ++meterReplies; }, 0, 0);
  uint32_t lastMeterLine = RemoteNow();
  for (long tick = 0; !stopRequested && (ticks < 0 || tick < ticks); ++tick) {
    if (virtualTime) {
      // Moves the virtual clock on by 16 ms without sleeping, so 100 ticks cover 1.6 s of tool
      // time almost at once.
      vorn::clock::Advance(16000000);
    } else {
      struct timespec pause = {0, 16000000};
      nanosleep(&pause, nullptr);
    }
    if (!d.Service()) {
      std::fprintf(stderr, "kestctl: the converter fell silent\n");
      return 1;
    }
    for (uint32_t a = 0; a < 2048; ++a) {
      // Registers 256..639 are still compared. The eight meters printed below sit in 128..143,
      // inside the first skipped range, so they do not also appear as register changes.
      if ((a >= 124 && a < 256) || (a >= 640 && a < 760)) continue;
      uint8_t now = d.GetRegister(static_cast<uint16_t>(a));
      if (now != shown[a]) {
        std::printf("register %u: %u -> %u\n", a, shown[a], now);
        shown[a] = now;
      }
    }
    // Limits the output to one meter line per 500 counts of RemoteNow, and only if replies came
    // in. The unsigned subtraction stays right when the counter wraps: from 0xFFFFFF00 to 0x100 is
    // 512.
    if (meterReplies != 0 && RemoteNow() - lastMeterLine >= 500) {
      lastMeterLine = RemoteNow();
      std::printf("meters (%d replies):", meterReplies);
      for (int c = 0; c < 8; ++c) {
        // Each meter is two registers, low byte first: channel 0 uses 128 and 129, channel 7 uses
        // 142 and 143. Bytes FF 7F make 0x7FFF, printed as 0.0.
        uint16_t level = static_cast<uint16_t>(d.GetRegister(static_cast<uint16_t>(128 + 2 * c)) |
                                               d.GetRegister(static_cast<uint16_t>(129 + 2 * c)) << 8);
        std::printf(" %.1f%s", Decibels(level), (level & 0x8000) ? "!" : "");
      }
      std::printf("\n");
      // Output to a pipe is block buffered, so without the flush a reader would see the lines
      // late.
      std::fflush(stdout);
      meterReplies = 0;
    }
  }
  return 0;
}

// These arguments are checked here and not at the top of Run, so a bad set is reported as a usage
// error only once an attached converter has been found.
int CmdSet(CMidiDevice& d, const std::vector<std::string>& a) {
  if (a.empty()) return Usage();
  const std::string& kind = a[0];
  std::vector<long> n;
  for (size_t i = 1; i < a.size(); ++i) {
    long v;
    // The bounds fit an int, so the cast in at() below changes no value.
    if (!Number(a[i], -100000, 100000, &v)) {
      std::fprintf(stderr, "kestctl: '%s' is not a number\n", a[i].c_str());
      return Usage();
    }
    n.push_back(v);
  }
  struct Setter {
    size_t args;
    std::function<bool()> run;
  };
  // The zero for a missing argument only guards the index; the count check further down stops a
  // short command before its setter runs.
  auto at = [&](size_t i) { return i < n.size() ? static_cast<int>(n[i]) : 0; };
  const std::map<std::string, Setter> setters = {
      {"volume", {2, [&] { return d.SetVolume(at(0), at(1)); }}},
      {"trim", {2, [&] { return d.SetOutputTrim(at(0), at(1)); }}},
      {"mute", {2, [&] { return d.SetMute(at(0), at(1) != 0); }}},
      {"gain", {3, [&] { return d.SetMixerGain(at(0), at(1), at(2)); }}},
      {"route", {3, [&] { return d.SetRoute(at(0), at(1), at(2) != 0); }}},
      {"routeoption", {3, [&] { return d.SetRouteOption(at(0), at(1), at(2) != 0); }}},
      {"clock", {1, [&] { return d.SetClockSource(at(0)); }}},
      {"cadenzo", {1, [&] { return d.SetCadenzo(at(0)); }}},
      {"rate", {1, [&] { return d.SetRateIndex(at(0)); }}},
      {"reflevel", {2, [&] { return d.SetReferenceLevel(at(0), at(1)); }}},
      {"metersource",
       {1, [&] {
          // The range test comes first, so the register value is computed only for an index of
          // 0..31.
          return at(0) >= 0 && at(0) < 32 && d.WriteRegister(21, MeterSourceRegisterValue(at(0)));
        }}},
  };
  auto it = setters.find(kind);
  if (it == setters.end()) {
    std::fprintf(stderr, "kestctl: unknown setter '%s'\n", kind.c_str());
    return Usage();
  }
  if (n.size() != it->second.args) return Usage();
  // False does not tell a value the device refused from a message that was not sent, hence the
  // wording of the message.
  if (!it->second.run()) {
    std::fprintf(stderr, "kestctl: set %s refused or not sent\n", kind.c_str());
    return 1;
  }
  return 0;
}

// Checks the arguments, chooses the clock, scans, picks one attached device and runs the command
// on it. The session is local, so devices and transports are closed on each return after the scan.
int Run(Options& o) {
  const std::string& c = o.command;
  const std::vector<std::string>& a = o.args;
  // Arguments first: a bad one is a usage error before any transport is opened.
  long x = 0, y = 0;
  long mode = -1, ticks = -1;
  if (c == "scan") {
    if (!a.empty()) return Usage();
  } else if (c == "read") {
    // The span is limited to 4095 registers: 0..4094 passes and 0..4095 is a usage error.
    if (a.size() != 2 || !Number(a[0], 0, 8191, &x) || !Number(a[1], 0, 8191, &y) || y < x || y - x > 4094) return Usage();
  } else if (c == "write") {
    if (a.size() != 2 || !Number(a[0], 0, 8191, &x) || !Number(a[1], 0, 255, &y)) return Usage();
  } else if (c == "command" || c == "mode") {
    if (a.size() != 1 || !Number(a[0], 0, c == "mode" ? 255 : 15, &x)) return Usage();
  } else if (c == "watch") {
    for (size_t i = 0; i < a.size(); i += 2) {
      if (i + 1 >= a.size()) return Usage();
      // A good pair goes on to the next one. An unknown name or a bad value falls through to
      // Usage.
      if (a[i] == "--mode" && Number(a[i + 1], 0, 255, &mode)) continue;
      if (a[i] == "--ticks" && Number(a[i + 1], 0, 100000000, &ticks)) continue;
      return Usage();
    }
  } else if (c != "set") {
    return Usage();
  }

  // True only if no transport but the simulated one is in the mask. With --transports 1 and --sim
  // the mask is 3, so real time is kept for the driver.
  bool simOnly = !o.sims.empty() && (o.mask & ~kTransportMaskUsb) == 0;
  // Simulated units only: the tool's own time. With ticks given it runs in virtual time.
  vorn::clock::SetMode(simOnly && ticks >= 0 ? vorn::clock::Mode::Virtual : vorn::clock::Mode::Real);

  Session s;
  Scan(o, s);
  if (c == "scan") return CmdScan(s);
  if (o.unit >= static_cast<long>(s.devices.size())) {
    std::fprintf(stderr, "kestctl: no converter %ld (found %zu)\n", o.unit, s.devices.size());
    return 1;
  }
  CMidiDevice& d = *s.devices[static_cast<size_t>(o.unit)];
  if (!Attached(d)) {
    std::fprintf(stderr, "kestctl: the converter on %s is not attached: its MIDI ports could not be claimed\n",
                 ConnectionName(d).c_str());
    return 1;
  }
  if (c == "read") {
    // Gives old firmware a message of its own, instead of a wait that ends in "no answer".
    if (!d.CanName(static_cast<uint32_t>(x))) {
      std::fprintf(stderr, "kestctl: this converter's firmware cannot address register %ld\n", x);
      return 1;
    }
    if (!d.WaitForResponse(static_cast<uint16_t>(x), static_cast<uint16_t>(y))) {
      std::fprintf(stderr, "kestctl: no answer for registers %ld..%ld\n", x, y);
      return 1;
    }
    Dump(d, x, y);
    return 0;
  }
  if (c == "write") {
    if (!d.WriteRegister(static_cast<uint16_t>(x), static_cast<uint8_t>(y))) {
      std::fprintf(stderr, "kestctl: register %ld not written\n", x);
      return 1;
    }
    return 0;
  }
  if (c == "command") {
    if (!d.SendCommand(static_cast<uint8_t>(x))) {
      std::fprintf(stderr, "kestctl: command %ld not sent\n", x);
      return 1;
    }
    return 0;
  }
  if (c == "mode") {
    d.RemoteModeShadow() = static_cast<uint8_t>(x);
    // Unlike "write", this also waits for register 27 to come back, so the value printed is the
    // register as read and not simply the argument.
    if (!d.WriteRegister(27, static_cast<uint8_t>(x)) || !d.WaitForResponse(27, 27)) {
      std::fprintf(stderr, "kestctl: remote mode not confirmed\n");
      return 1;
    }
    std::printf("remote mode %u\n", d.GetRegister(27));
    return 0;
  }
  if (c == "set") return CmdSet(d, a);
  return Watch(d, mode, ticks, simOnly && ticks >= 0);
}

}  // namespace

int main(int argc, char** argv) {
  // Done before any scan, so that messages raised while transports open already reach the error
  // stream.
  CMidiDante::SetMessageBox(&PrintBox);
  Options o;
  std::vector<std::string> args(argv + 1, argv + argc);
  size_t i = 0;
  // Options end at the first word without "--". The --mode and --ticks of watch come after the
  // command and so stay in its own arguments.
  for (; i < args.size() && args[i].rfind("--", 0) == 0; i += 2) {
    // Tested before the check for a value, because it is the one option that takes none.
    if (args[i] == "--help") {
      std::fputs(kUsage, stdout);
      std::fputs(vorn::sim::kKestKnobHelp, stdout);
      return 0;
    }
    if (i + 1 >= args.size()) return Usage();
    const std::string& value = args[i + 1];
    if (args[i] == "--root") {
      // Overwrites an inherited value. It has to be in the environment before Run opens the
      // transports.
      setenv("VORN_ROOT", value.c_str(), 1);
    } else if (args[i] == "--transports") {
      if (!Number(value, 1, 15, &o.mask)) return Usage();
      o.maskGiven = true;
    } else if (args[i] == "--tcpip") {
      o.tcpipAddress = value;
    } else if (args[i] == "--unit") {
      if (!Number(value, 0, 255, &o.unit)) return Usage();
    } else if (args[i] == "--sim") {
      vorn::sim::KestSetup setup;
      std::string error;
      if (!vorn::sim::ParseKestKnobs(value, &setup, &error)) {
        std::fprintf(stderr, "kestctl: %s\n", error.c_str());
        return Usage();
      }
      o.sims.push_back(setup);
    } else {
      return Usage();
    }
  }
  if (i >= args.size()) return Usage();
  // With --sim alone the mask becomes 2, which leaves the real driver and Dante out. With
  // --transports 1 it becomes 3, so both are scanned.
  if (!o.sims.empty()) o.mask = o.maskGiven ? (o.mask | long{kTransportMaskUsb}) : long{kTransportMaskUsb};
  o.command = args[i];
  o.args.assign(args.begin() + static_cast<long>(i) + 1, args.end());
  return Run(o);
}
