// vornkest: a simulated converter unit on this machine, reached as the remote program reaches a
// real one: on its USB module (a MIDI input and output of the machine), on a Dante network
// (datagrams on a loopback address, registered for discovery), or behind a redirector (answers the
// program's beacon and relays over TCP). Runs until Ctrl-C.
//
//   vornkest [--root DIR] [--log] --usb NAME [KNOBS]
//   vornkest [--root DIR] [--log] --dante --address A [--name N] [KNOBS]
//   vornkest [--root DIR] [--log] --redirector [--address A] [KNOBS]
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <platform/clock.h>
#include <sys/stat.h>

#include <filesystem>

#include <platform/win32/paths.h>
#include <sim/kest/KestDanteUnit.h>
#include <sim/kest/KestRedirector.h>
#include <sim/kest/KestUsbUnit.h>

namespace {

// Ends with the heading for the knobs, so wherever this text is printed, kKestKnobHelp has to
// follow it on the same stream.
const char kUsage[] =
    "usage: vornkest [--root DIR] [--log] MODE [KNOBS]\n"
    "  --root DIR   the machine's root (default $VORN_ROOT)\n"
    "  --log        print the unit's wire log (one message a line)\n"
    "modes:\n"
    "  --usb NAME   a MIDI input and output named NAME on the machine\n"
    "  --dante --address A [--name N]\n"
    "               on a Dante network: registers N (default Kest-<last byte of A>) for discovery,\n"
    "               listens on UDP A:5645 and answers from A to the peer's port 5646; installs the\n"
    "               machine's DNS-SD library (dnssd.dll) when the root has none\n"
    "  --redirector [--address A]\n"
    "               behind a redirector: answers the program's beacon on UDP A:5645 (default any\n"
    "               address) by connecting back to its TCP port 5646 from A\n"
    "unit knobs (comma-separated):\n";

// Returns the exit code for a bad command line, so main can end with `return Usage()`. A failure
// at run time gives 1 instead, through Fail.
int Usage() {
  std::fputs(kUsage, stderr);
  std::fputs(vorn::sim::kKestKnobHelp, stderr);
  return 2;
}

// A volatile sig_atomic_t is what a signal handler may portably write. The handler only sets it;
// the shutdown itself runs in main after WaitForSignal returns.
volatile std::sig_atomic_t stopRequested = 0;
void OnSignal(int) { stopRequested = 1; }

void WaitForSignal() {
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  sigset_t none;
  sigemptyset(&none);
  while (!stopRequested) sigsuspend(&none);
}

// Flushes after every line because stdout into a pipe is fully buffered, and a program reading the
// log would otherwise see nothing until the buffer filled.
void PrintLine(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// The machine's DNS-SD library, as a Dante driver installs it: dnssd.dll in the system folder.
bool InstallDnsSd(std::string* error) {
  namespace fs = std::filesystem;
  std::string folder = vorn::win32::SystemFolder();
  std::string target = folder + "/dnssd.dll";
  std::error_code ec;
  if (fs::exists(target, ec)) return true;
  // An error here is not checked: if the folder is still absent, the copy below fails and puts its
  // own reason in ec.
  fs::create_directories(folder, ec);
  if (!fs::copy_file(VORN_DNSSD_LIBRARY, target, ec)) {
    *error = "cannot install the DNS-SD library as " + target + ": " + ec.message();
    return false;
  }
  // Not flushed here; the flush after the serving line sends both out, this one first.
  std::printf("vornkest: installed the DNS-SD library as %s\n", target.c_str());
  return true;
}

int Fail(const std::string& error) {
  std::fprintf(stderr, "vornkest: %s\n", error.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string usbName;
  bool redirector = false;
  bool dante = false;
  std::string danteName;
  std::string address;
  bool addressGiven = false;
  bool log = false;
  vorn::sim::KestSetup setup;
  bool knobsGiven = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the following argument as the option's value and moves i past it, whatever it looks
    // like: `--usb --log` names the unit "--log". False when the option is the last argument.
    auto value = [&](std::string* out) {
      if (i + 1 >= args.size()) return false;
      *out = args[++i];
      return true;
    };
    std::string v;
    // Takes effect when the loop reaches it, so a bad argument before it still gives the usage and
    // 2.
    if (a == "--help") {
      std::fputs(kUsage, stdout);
      std::fputs(vorn::sim::kKestKnobHelp, stdout);
      return 0;
    } else if (a == "--root") {
      if (!value(&v)) return Usage();
      // Overwrites an inherited VORN_ROOT, and is done while parsing so that it is set before any
      // unit is created.
      setenv("VORN_ROOT", v.c_str(), 1);
    } else if (a == "--log") {
      log = true;
    } else if (a == "--usb") {
      if (!value(&usbName)) return Usage();
    } else if (a == "--dante") {
      dante = true;
    } else if (a == "--name") {
      if (!value(&danteName)) return Usage();
    } else if (a == "--redirector") {
      redirector = true;
    } else if (a == "--address") {
      if (!value(&address)) return Usage();
      addressGiven = true;
    } else if (a.rfind("--", 0) != 0 && !knobsGiven) {
      std::string error;
      if (!vorn::sim::ParseKestKnobs(a, &setup, &error)) {
        std::fprintf(stderr, "vornkest: %s\n", error.c_str());
        return Usage();
      }
      // All knobs come in one comma-separated argument; a second bare argument falls through to
      // the usage.
      knobsGiven = true;
    } else {
      return Usage();
    }
  }
  // Exactly one mode must be chosen: `--dante ... --usb K` counts 2 and no mode counts 0, both
  // refused. An empty USB name counts as no mode. The address is required for --dante, optional
  // for --redirector and refused for --usb.
  int modes = (usbName.empty() ? 0 : 1) + (redirector ? 1 : 0) + (dante ? 1 : 0);
  if (modes != 1 || (addressGiven && !redirector && !dante) || (dante && !addressGiven) ||
      (!danteName.empty() && !dante))
    return Usage();
  vorn::clock::SetMode(vorn::clock::Mode::Real);
  std::string error;

  if (!usbName.empty()) {
    vorn::sim::KestUsbUnit unit(setup);
    // Set before Start, so the log also covers what is exchanged while the unit starts.
    if (log) unit.Face().SetWireLogSink(PrintLine);
    if (!unit.Start(usbName, &error)) return Fail(error);
    std::printf("vornkest: USB unit serving MIDI input and output \"%s\"\n", usbName.c_str());
    std::fflush(stdout);
    WaitForSignal();
    unit.Stop();
    return 0;
  }
  if (dante) {
    // Comes before the unit is created, so a failed install exits with 1 and nothing is served.
    if (!InstallDnsSd(&error)) return Fail(error);
    vorn::sim::KestDanteUnit unit(setup);
    if (log) unit.Face().SetWireLogSink(PrintLine);
    // Events are printed even without --log; the prefix tells them from wire log lines.
    unit.SetEventSink([](const std::string& line) { PrintLine("dante: " + line); });
    vorn::sim::DanteUnitOptions options;
    options.address = address;
    options.name = danteName;
    if (!unit.Start(options, &error)) return Fail(error);
    // Printed only once Start succeeded, so a parent process can wait for "serving". The name is
    // asked of the unit because danteName is empty when --name was left out.
    std::printf("vornkest: Dante unit \"%s\" serving %s:5645\n", unit.Name().c_str(), address.c_str());
    std::fflush(stdout);
    WaitForSignal();
    unit.Stop();
    return 0;
  }
  // Only the redirector is left here: one mode was chosen and the other two have returned.
  vorn::sim::KestRedirector unit(setup);
  if (log) unit.Face().SetWireLogSink(PrintLine);
  unit.SetEventSink([](const std::string& line) { PrintLine("redirector: " + line); });
  if (!unit.Start(address, &error)) return Fail(error);
  // An empty address means any address and is passed to Start as it is; only the printed line
  // shows it as 0.0.0.0.
  std::printf("vornkest: redirector serving beacons on %s:5645\n", address.empty() ? "0.0.0.0" : address.c_str());
  std::fflush(stdout);
  WaitForSignal();
  unit.Stop();
  return 0;
}
