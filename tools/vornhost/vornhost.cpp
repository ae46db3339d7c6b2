// vornhost: the machine. Starts the kernel stand-in in real time, runs the driver's entry, plugs
// in the simulated cards (add-device, then start-device with their resources), serves the
// driver's devices to other processes through the host link, serves the simulation console that
// reaches its cards (vornctl sim), and prints "ready" once every card has started or failed.
// SIGUSR1 prints the kernel's pool use ("pool BLOCKS BYTES"). SIGINT or SIGTERM powers the cards
// down and removes them, as a system shutdown does, prints "stopped violations=N pool=M" (the
// kernel rules the driver broke, the pool blocks left) and ends it. A shutdown a program asks for
// (InitiateSystemShutdown, ExitWindowsEx) ends it the same way; a restart then starts the same
// machine afresh (the cards plugged in again, reading their options anew) and prints "ready" again.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <platform/clock.h>
#include <platform/hostlink/client.h>
#include <platform/hostlink/kernel_devices.h>
#include <platform/hostlink/server.h>
#include <platform/kernel_host.h>
#include <platform/portcls_host.h>
#include <platform/registry.h>
#include <platform/win32/devremove.h>
#include <platform/win32/files.h>
#include <platform/win32/shutdown.h>
#include <vorn_ioctl.h>

#include "CardPlan.h"
#include "SimConsole.h"
#include "sim/SimStreamPump.h"
#include "sim/SimVlinkModule.h"
#include "VornDriver.h"
#include "sim/PluggedCard.h"
#include "sim/SimAesIO.h"
#include "sim/SimJtag.h"
#include "sim/SimMidiPort.h"
#include "sim/SimTimecode.h"
#include "sim/kest/KestMidiPeer.h"
#include "sim/kest/KestLinkFace.h"
#include "sim/kest/SimConverter.h"

namespace {

const char kUsage[] =
    "usage: vornhost [--root DIR] [--card SPEC]...\n"
    "  Runs the machine: the driver with its simulated cards, served to other processes; the\n"
    "  running cards are reached with vornctl sim (the console under DIR/run/sim).\n"
    "  --root DIR   the machine root (default: $VORN_ROOT, else the user's data folder)\n"
    "  --card SPEC  plug in a card (in order); without any, a Digrae and a Dezu2\n"
    "  --windows V  the Windows version the machine reports: xp, vista, 7, 8 or 10 (default);\n"
    "               before vista the wave filters stream through the WavePci port\n"
    "  --stream-step US  how often the running streams move, in microseconds (50 to 10000,\n"
    "               default 1000); small ASIO buffers want steps below half their time\n";

// The version names --windows takes; 0 for a name it does not know.
ULONG WindowsVersion(const std::string& name) {
  static const struct {
    const char* name;
    ULONG version;
  } kVersions[] = {{"xp", NTDDI_WINXP}, {"vista", NTDDI_VISTA}, {"7", NTDDI_WIN7}, {"8", NTDDI_WIN8}, {"10", NTDDI_WIN10}};
  for (const auto& v : kVersions) {
    if (name == v.name) return v.version;
  }
  return 0;
}

struct Card {
  vornhost::CardPlan plan;
  // The converter unit (converter=0xNN) and its link-window face, declared before the card so
  // that the card goes first.
  std::unique_ptr<vorn::sim::SimConverter> unit;
  std::unique_ptr<vorn::sim::KestLinkFace> linkFace;
  std::unique_ptr<vorn::sim::SimCard> sim;
  std::unique_ptr<vorn::sim::PluggedCard> plugged;
  // The unit's face on the bridge's MIDI cable; the peer goes before the card it is plugged into.
  std::unique_ptr<vorn::sim::KestMidiFace> face;
  std::unique_ptr<vorn::sim::KestMidiPeer> peer;
  NTSTATUS status = STATUS_SUCCESS;
  bool removed = false;  // a program removed the device (SetupDiRemoveDevice)
};

std::string Narrow(const std::u16string& s) { return vorn::registry::ToUtf8(s); }

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Each card's adapter number (-1: none), asked of the driver as a program asks it: the adapter
// information of every number through a mixer device, matched to the cards by their PCI place.
std::vector<int> AdapterNumbers(const std::vector<Card>& cards) {
  std::vector<int> numbers(cards.size(), -1);
  std::shared_ptr<vorn::kernel::File> mixer;
  for (const std::u16string& link : vorn::kernel::SymbolicLinkNames()) {
    if (Narrow(link).rfind("\\??\\PxMixer", 0) == 0 && NT_SUCCESS(vorn::kernel::OpenFile(link, &mixer))) break;
    mixer.reset();
  }
  if (!mixer) return numbers;
  for (ULONG n = 0; n < MIXER_MAX_ADAPTERS; ++n) {
    AdapterInfoRequest info{};
    info.adapter = n;
    ULONG_PTR information = 0;
    if (!NT_SUCCESS(mixer->DeviceControl(IOCTL_MIXER_GET_ADAPTER_INFO, &info, sizeof info, &info, sizeof info,
                                         &information))) {
      continue;
    }
    for (size_t i = 0; i < cards.size(); ++i) {
      const vorn::sim::CardConfig& config = cards[i].plan.config;
      if (NT_SUCCESS(cards[i].status) && !cards[i].removed && info.pciBus == config.bus && info.pciDevice == config.device &&
          info.slot == cards[i].sim->Slot()) {
        numbers[i] = static_cast<int>(n);
      }
    }
  }
  mixer->Close();
  return numbers;
}

// The driver's devices and each card's subdevices with their filters' device interfaces, for
// `vornctl devices`.
void WriteDevices(const std::string& path, std::vector<Card>& cards) {
  const std::vector<int> numbers = AdapterNumbers(cards);
  std::vector<std::u16string> filterLinks;
  std::string filters;
  for (size_t i = 0; i < cards.size(); ++i) {
    if (!NT_SUCCESS(cards[i].status) || cards[i].removed) continue;
    for (const auto& sub : vorn::portcls::Subdevices(vorn::kernel::TopOfStack(cards[i].plugged->Pdo()))) {
      if (sub.link.size() <= 4) continue;
      filterLinks.push_back(sub.link);
      filters += "filter " + std::to_string(i) + " " + Narrow(sub.name) + " \\\\.\\" + Narrow(sub.link.substr(4)) + "\n";
    }
  }
  std::string text;
  for (const std::u16string& link : vorn::kernel::SymbolicLinkNames()) {
    std::string name = Narrow(link);
    if (std::find(filterLinks.begin(), filterLinks.end(), link) != filterLinks.end()) continue;
    if (name.rfind("\\??\\", 0) == 0) text += "device \\\\.\\" + name.substr(4) + "\n";
  }
  for (size_t i = 0; i < cards.size(); ++i) {
    Card& c = cards[i];
    char line[160];
    const char* name = vornhost::ModelName(c.plan.config.model);
    snprintf(line, sizeof line, "card %zu %s (0x%04X): ", i, *name ? name : "unknown", c.plan.config.model);
    text += line;
    if (!NT_SUCCESS(c.status)) {
      snprintf(line, sizeof line, "failed 0x%08X\n", static_cast<unsigned>(c.status));
      text += line;
      continue;
    }
    if (c.removed) {
      text += "removed\n";
      continue;
    }
    PDEVICE_OBJECT fdo = vorn::kernel::TopOfStack(c.plugged->Pdo());
    if (numbers[i] >= 0) {
      snprintf(line, sizeof line, "adapter %d, subdevices", numbers[i]);
      text += line;
    }
    for (const auto& sub : vorn::portcls::Subdevices(fdo)) text += " " + Narrow(sub.name);
    text += "\n";
  }
  text += filters;
  // The owner's only, as everything in the machine root.
  std::string temp = path + ".new";
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  if (written) std::rename(temp.c_str(), path.c_str());
}

int Run(const std::string& root, std::vector<Card>& cards, vorn::clock::Nanoseconds streamStep);

}  // namespace

namespace {
bool gRestart = false;  // the machine ends for a restart a program asked for
}  // namespace

int main(int argc, char** argv) {
  std::string root;
  std::vector<Card> cards;
  vorn::clock::Nanoseconds streamStep = 1000000;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::printf("%s%s", kUsage, vornhost::kCardPlanHelp);
      return 0;
    }
    if (arg == "--windows" && i + 1 < argc) {
      const ULONG version = WindowsVersion(argv[++i]);
      if (version == 0) {
        std::fprintf(stderr, "vornhost: --windows: '%s' is not one of xp, vista, 7, 8, 10\n", argv[i]);
        return 2;
      }
      vorn::kernel::SetWindowsVersion(version);
      continue;
    }
    if (arg == "--stream-step" && i + 1 < argc) {
      char* end = nullptr;
      const unsigned long us = std::strtoul(argv[++i], &end, 10);
      if (end == argv[i] || *end != 0 || us < 50 || us > 10000) {
        std::fprintf(stderr, "vornhost: --stream-step: '%s' is not 50 to 10000 microseconds\n", argv[i]);
        return 2;
      }
      streamStep = static_cast<vorn::clock::Nanoseconds>(us) * 1000;
      continue;
    }
    if ((arg == "--root" || arg == "--card") && i + 1 < argc) {
      std::string value = argv[++i];
      if (arg == "--root") {
        root = value;
        continue;
      }
      Card card;
      std::string error;
      if (!vornhost::ParseCardPlan(value, &card.plan, &error)) {
        std::fprintf(stderr, "vornhost: --card: %s\n", error.c_str());
        return 2;
      }
      cards.push_back(std::move(card));
      continue;
    }
    std::fprintf(stderr, "vornhost: unknown argument '%s'\n%s", arg.c_str(), kUsage);
    return 2;
  }
  if (cards.empty()) {
    for (const char* model : {"Digrae", "Dezu2"}) {
      Card card;
      std::string error;
      vornhost::ParseCardPlan(model, &card.plan, &error);
      cards.push_back(std::move(card));
    }
  }
  if (!root.empty()) setenv("VORN_ROOT", root.c_str(), 1);
  root = vorn::registry::MachineRootPath();
  std::string rootError;
  if (!vorn::registry::PrepareMachineRoot(root, &rootError)) {
    std::fprintf(stderr, "vornhost: the machine root %s %s\n", root.c_str(), rootError.c_str());
    return 1;
  }
  try {
    int code = Run(root, cards, streamStep);
    if (code == 0 && gRestart) {
      // The fresh start: the same program with the same arguments.
      std::fprintf(stderr, "vornhost: restarting\n");
      std::fflush(stdout);
      std::fflush(stderr);
      execv("/proc/self/exe", argv);
      std::fprintf(stderr, "vornhost: restart failed: %s\n", strerror(errno));
      return 1;
    }
    return code;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vornhost: %s\n", e.what());
    return 1;
  }
}

namespace {

int Run(const std::string& root, std::vector<Card>& cards, vorn::clock::Nanoseconds streamStep) {
  // One host per root.
  std::string run = root + "/run";
  int lock = open((run + "/host.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0 || flock(lock, LOCK_EX | LOCK_NB) != 0) {
    std::fprintf(stderr, "vornhost: another host serves %s\n", root.c_str());
    return 1;
  }

  // A machine start: what was kept only while the machine ran (present devices' nodes) is gone.
  vorn::registry::Machine().ClearVolatileKeys();
  // As Windows at boot: the renames and deletions programs left for the next start.
  if (int done = vorn::win32::CarryOutPendingFileRenames()) {
    std::fprintf(stderr, "vornhost: %d pending file operation%s carried out\n", done, done == 1 ? "" : "s");
  }

  // Signals are taken by sigwait below; every thread started from here on inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  vorn::clock::SetMode(vorn::clock::Mode::Real);
  // The cards are built (and their faults checked) before the driver loads.
  for (size_t i = 0; i < cards.size(); ++i) {
    Card& c = cards[i];
    c.plan.config.device = static_cast<USHORT>(i);
    if (c.plan.config.slot == 1) c.plan.config.slot = static_cast<ULONG>(i + 1);
    c.sim = std::make_unique<vorn::sim::SimCard>(c.plan.config);
    if (c.plan.badRam && !c.sim->SetStuckMemoryBit(c.plan.badRamWord, c.plan.badRamBit, c.plan.badRamValue)) {
      std::fprintf(stderr, "vornhost: --card: badram word %u is beyond the card's memory (%zu words)\n",
                   static_cast<unsigned>(c.plan.badRamWord), c.sim->MemoryWords());
      return 2;
    }
    if (c.plan.wrongMagic) c.sim->SetWrongIdentity(true);
    if (c.plan.aesLoop && c.sim->Aes() != nullptr) c.sim->Aes()->SetLoop(true);
    for (ULONG port = 0; port < 2; ++port) {
      if (c.plan.vlink[port] != 0) vorn::sim::PlugVlinkModule(c.sim->ExpansionPorts(), port, c.plan.vlink[port]);
    }
    if (c.plan.signal) c.sim->Meters().SetSignal(true, c.plan.signalDb);
    if (c.plan.badIdcode && c.sim->Jtag() != nullptr) c.sim->Jtag()->SetWrongIdcode(true);
    if (vorn::sim::SimTimecode* ltc = c.sim->Timecode()) {
      if (c.plan.ltcLoop) ltc->SetLoopback(true);
      if (c.plan.ltc) {
        vorn::sim::SimLtcSignal signal;
        signal.position = c.plan.ltcPosition;
        signal.rateCode = c.plan.ltcRate;
        signal.dropFrame = c.plan.ltcDropFrame;
        ltc->SetReader(signal);
      }
    }
    if (c.sim->MidiPort() != nullptr) {
      if (c.plan.midiLoop) c.sim->MidiPort()->SetLoopback(true);
      if (c.plan.unit) {
        c.unit = std::make_unique<vorn::sim::SimConverter>(c.plan.unitSetup.config);
        c.face = std::make_unique<vorn::sim::KestMidiFace>(*c.unit, c.plan.unitSetup.faults);
        c.peer = std::make_unique<vorn::sim::KestMidiPeer>(*c.face, *c.sim->MidiPort());
      }
    }
    // The same unit answers behind the link window (one unit, two faces).
    if (c.plan.config.converterId != 0 && c.sim->LinkWindow() != nullptr) {
      if (!c.unit) {
        vorn::sim::ConverterConfig unit;
        unit.model = c.plan.config.converterId;
        c.unit = std::make_unique<vorn::sim::SimConverter>(unit);
      }
      c.linkFace = std::make_unique<vorn::sim::KestLinkFace>(*c.unit, vorn::sim::IsBridge(c.sim->GetFamily()));
      vorn::sim::AttachLinkFace(*c.sim, c.linkFace.get());
    }
  }

  PDRIVER_OBJECT driver = nullptr;
  NTSTATUS status = vorn::kernel::LoadDriver(u"VornWDM", DriverEntry, &driver);
  if (!NT_SUCCESS(status)) {
    std::fprintf(stderr, "vornhost: the driver's entry failed: 0x%08X\n", static_cast<unsigned>(status));
    return 1;
  }

  for (size_t i = 0; i < cards.size(); ++i) {
    Card& c = cards[i];
    c.plugged = std::make_unique<vorn::sim::PluggedCard>(*c.sim);
    c.status = c.plugged->Start(driver);
    const char* name = vornhost::ModelName(c.plan.config.model);
    std::fprintf(stderr, "vornhost: card %zu %s (0x%04X): %s 0x%08X\n", i, *name ? name : "unknown",
                 c.plan.config.model, NT_SUCCESS(c.status) ? "started" : "failed", static_cast<unsigned>(c.status));
  }

  vorn::hostlink::KernelDeviceProvider provider;
  vorn::hostlink::Server server(vorn::hostlink::DeviceDirectory(root), provider);
  std::string error;
  if (!server.Start(&error)) {
    std::fprintf(stderr, "vornhost: %s\n", error.c_str());
    return 1;
  }
  std::vector<vorn::sim::SimCard*> simCards;
  for (Card& c : cards) simCards.push_back(c.sim.get());
  vornhost::SimConsoleServer console(simCards);
  if (!console.Start(root, &error)) {
    std::fprintf(stderr, "vornhost: %s\n", error.c_str());
    return 1;
  }
  // Running streams move at their cards' rate in real time.
  vorn::sim::SimStreamPump pump(simCards, streamStep);
  pump.Start();
  std::vector<std::string> published = vorn::hostlink::PublishSymbolicLinks(server);
  WriteDevices(run + "/devices", cards);
  for (const std::string& name : published) std::fprintf(stderr, "vornhost: serving \\\\.\\%s\n", name.c_str());
  std::printf("ready\n");
  std::fflush(stdout);

  // SIGUSR1 asks for the kernel's pool use (a line "pool BLOCKS BYTES"), for tools that check the
  // machine gives back what programs made it hold.
  // A shutdown a program asked for (InitiateSystemShutdown, ExitWindowsEx) ends the machine as
  // SIGINT does once its time-out has passed; a restart then starts the machine afresh.
  for (;;) {
    timespec tick{0, 100 * 1000 * 1000};
    int sig = sigtimedwait(&signals, nullptr, &tick);
    if (sig == SIGUSR1) {
      std::printf("pool %zu %zu\n", vorn::kernel::PoolLiveCount(), vorn::kernel::PoolLiveBytes());
      std::fflush(stdout);
      continue;
    }
    if (sig > 0) break;
    // Devices a program removed (SetupDiRemoveDevice): the card leaves the bus as the PnP
    // manager removes it, and the program goes on.
    std::vector<std::u16string> removals = vorn::win32::PendingDeviceRemovals();
    for (const std::u16string& id : removals) {
      for (size_t i = 0; i < cards.size(); ++i) {
        Card& c = cards[i];
        if (c.removed || !c.plugged || c.plugged->Pdo() == nullptr ||
            Upper(vorn::registry::ToUtf8(c.plugged->Desc().instanceId)) != Upper(vorn::registry::ToUtf8(id))) {
          continue;
        }
        if (NT_SUCCESS(c.status) && NT_SUCCESS(vorn::kernel::QueryDevicePowerState(c.plugged->Pdo(), PowerDeviceD3))) {
          vorn::kernel::SetDevicePowerState(c.plugged->Pdo(), PowerDeviceD3);
        }
        c.plugged->Remove();
        c.removed = true;
        std::fprintf(stderr, "vornhost: card %zu removed\n", i);
      }
      vorn::win32::CompleteDeviceRemoval(id);
    }
    if (!removals.empty()) WriteDevices(run + "/devices", cards);
    if (auto pending = vorn::win32::PendingShutdown();
        pending && static_cast<long long>(time(nullptr)) >= pending->time + static_cast<long long>(pending->timeout)) {
      if (auto taken = vorn::win32::TakePendingShutdown()) {
        gRestart = taken->reboot;
        std::fprintf(stderr, "vornhost: %s asked by process %lld\n", gRestart ? "restart" : "shutdown", taken->process);
        break;
      }
    }
  }
  std::fprintf(stderr, "vornhost: shutting down\n");

  // Programs lose their handles first (their files are cleaned up and closed), then the cards
  // go down as at a system shutdown: to D3 (their state saved), then removed.
  pump.Stop();
  console.Stop();
  server.Stop();
  for (auto it = cards.rbegin(); it != cards.rend(); ++it) {
    if (it->removed) continue;
    if (NT_SUCCESS(it->status) && NT_SUCCESS(vorn::kernel::QueryDevicePowerState(it->plugged->Pdo(), PowerDeviceD3))) {
      vorn::kernel::SetDevicePowerState(it->plugged->Pdo(), PowerDeviceD3);
    }
    it->plugged->Remove();
  }
  std::remove((run + "/devices").c_str());
  vorn::kernel::UnloadDriver(driver);
  // What the driver broke of the kernel's rules while the machine ran, and what it left behind.
  size_t violations = vorn::kernel::ViolationCount();
  std::printf("stopped violations=%zu pool=%zu\n", violations, vorn::kernel::PoolLiveCount());
  std::fflush(stdout);
  return 0;
}

}  // namespace
