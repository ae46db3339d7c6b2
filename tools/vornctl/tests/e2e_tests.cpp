// End to end: vornhost started in a fresh temporary root, driven by vornctl.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <platform/registry.h>

#include "child_process.h"
#include "host_process.h"

using vorn::hostlink::test::ChildProcess;

namespace {

struct Output {
  int exitCode;
  std::string text;
};

class EndToEnd : public ::testing::Test {
 protected:
  // Starts vornhost with these arguments and waits for its "ready" line.
  void StartHost(std::vector<std::string> args = {}) { ASSERT_TRUE(host_.Start(root_.Path(), args)); }
  // Stops it as a shutdown does; its exit code.
  int StopHost() { return host_.Stop(); }
  // Runs a program to its end: its exit code and its output.
  static Output Run(const std::vector<std::string>& argv) {
    ChildProcess child(argv);
    Output out;
    out.text = child.ReadAll();
    int status = child.Wait();
    out.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
  }
  Output Ctl(std::vector<std::string> args) {
    args.insert(args.begin(), {VORNCTL, "--root", root_.Path()});
    return Run(args);
  }
  // As Ctl, with the standard error after the output.
  Output CtlWithErrors(const std::vector<std::string>& args) {
    std::string command = std::string("'") + VORNCTL + "' --root '" + root_.Path() + "'";
    for (const std::string& a : args) command += " '" + a + "'";
    return Run({"/bin/sh", "-c", command + " 2>&1"});
  }
  static bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

  vorn::registry::ScopedTestRoot root_;
  vornhost::test::HostProcess host_;
};

}  // namespace

TEST_F(EndToEnd, TheDefaultMachineServesBothCards) {
  StartHost();
  Output devices = Ctl({"devices"});
  EXPECT_EQ(devices.exitCode, 0);
  EXPECT_TRUE(Contains(devices.text, "device \\\\.\\PxMixer0\n")) << devices.text;
  EXPECT_TRUE(Contains(devices.text, "device \\\\.\\PxMixer1\n")) << devices.text;
  EXPECT_TRUE(Contains(devices.text, "card 0 Digrae (0x0028): adapter 0, subdevices Topology Wave1")) << devices.text;
  EXPECT_TRUE(Contains(devices.text, "card 1 Dezu2 (0x0034): adapter 1, subdevices Topology Wave1")) << devices.text;

  Output info = Ctl({"info", "1"});
  EXPECT_EQ(info.exitCode, 0);
  EXPECT_TRUE(Contains(info.text, "adapter=1 model=0x0034 bus=1 device=1 slot=2\n")) << info.text;
  Output none = Ctl({"info", "5"});
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_EQ(none.text, "error=2\n");  // no such device

  EXPECT_EQ(StopHost(), 0);
  EXPECT_FALSE(std::filesystem::exists(root_.Path() + "/run/dev/PxMixer0"));
  EXPECT_EQ(Ctl({"devices"}).exitCode, 1);
}

// The card's register window in the program: a real view of the card's registers, and the card
// given back afterwards (a second map works); host play from the program's memory.
TEST_F(EndToEnd, MapAndHostPlayThroughTheMixerDevice) {
  StartHost({"--card", "Digrae"});
  for (int round = 0; round < 2; ++round) {
    Output map = Ctl({"map", "0"});
    EXPECT_EQ(map.exitCode, 0) << map.text;
    EXPECT_TRUE(Contains(map.text, "address=0x")) << map.text;
    EXPECT_TRUE(Contains(map.text, "\nreg2=0x00000028\n")) << map.text;
  }
  Output none = Ctl({"map", "4"});
  EXPECT_EQ(none.exitCode, 1);

  // Host play of a tone, and the card free again afterwards.
  Output played = Ctl({"hostplay", "0", "--tone", "1000", "--loop", "--seconds", "0"});
  EXPECT_EQ(played.exitCode, 0) << played.text;
  EXPECT_EQ(played.text, "playing 384000 bytes (loop)\nstopped\n");
  EXPECT_EQ(Ctl({"map", "0"}).exitCode, 0);
  EXPECT_EQ(StopHost(), 0);
}

// Host play on a buffer-list card (a Digrae before the DMA engine): the card plays the program's
// one-second tone from host memory on play device 0 (slot 16) over and over until stopped, and the
// console's capture holds what it played.
TEST_F(EndToEnd, HostPlayLoopsTheBufferIntoTheCapture) {
  StartHost({"--card", "Digrae,fw=11.0"});
  Output played = Ctl({"hostplay", "0", "--tone", "1000", "--loop", "--seconds", "2.5"});
  ASSERT_EQ(played.exitCode, 0) << played.text;
  ASSERT_EQ(played.text, "playing 384000 bytes (loop)\nstopped\n");
  const std::string dir = root_.Path() + "/capture";
  std::filesystem::create_directory(dir);
  ASSERT_EQ(Ctl({"sim", "0", "set", "capture=" + dir}).exitCode, 0);
  std::ifstream in(dir + "/play-16.raw", std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<int32_t> words(bytes.size() / 4);
  std::memcpy(words.data(), bytes.data(), words.size() * 4);
  // More than twice the second of tone (the stop comes 2.5 s after the start), and no more than
  // the time it ran.
  constexpr size_t kLoop = 48000 * 2;
  ASSERT_GT(words.size(), 2 * kLoop);
  EXPECT_LT(words.size(), 60 * kLoop);
  for (size_t i = 0; i < words.size(); ++i) {
    const size_t frame = (i % kLoop) / 2;
    const int32_t tone = static_cast<int32_t>(std::lround(std::sin(2 * M_PI * 1000.0 * frame / 48000) * 0x3FFFFFFF));
    ASSERT_EQ(words[i], tone) << "word " << i;
  }
  // Stopped: nothing more is played.
  ASSERT_EQ(Ctl({"sim", "0", "set", "capture=" + dir}).exitCode, 0);
  EXPECT_EQ(std::filesystem::file_size(dir + "/play-16.raw"), words.size() * 4);
  EXPECT_EQ(StopHost(), 0);
}

TEST_F(EndToEnd, ControlsAndRequestsThroughTheMixerDevice) {
  StartHost({"--card", "Digrae"});
  EXPECT_EQ(Ctl({"set", "0", "LINE_ADAPTER", "LINE_NO_SOURCE", "CONTROL_DRV_DEV1_NUMCHANNELS", "0", "6"}).exitCode, 0);
  Output got = Ctl({"get", "0", "48", "51", "250", "0"});
  EXPECT_EQ(got.exitCode, 0);
  EXPECT_EQ(got.text, "6\n");
  Output refused = Ctl({"get", "3", "48", "51", "250", "0"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.text, "error=87\n");  // invalid parameter

  Output count = Ctl({"ioctl", "PxMixer0", "0x1D4C18", "--out", "4"});
  EXPECT_EQ(count.exitCode, 0);
  EXPECT_EQ(count.text, "error=0 info=4\n01000000\n");
  Output unassigned = Ctl({"ioctl", "\\\\.\\pxmixer0", "0x1D4C1C"});
  EXPECT_EQ(unassigned.exitCode, 1);
  EXPECT_EQ(unassigned.text, "error=1 info=0\n\n");  // invalid function
  Output info = Ctl({"ioctl", "PxMixer0", "0x1D8FCC", "--in", "00000000 00000000 0000a55a 00000000", "--out", "16"});
  EXPECT_EQ(info.exitCode, 0);
  EXPECT_EQ(info.text, "error=0 info=16\n00000000280001000000a55a01000000\n") << info.text;
  EXPECT_EQ(Ctl({"ioctl", "PxMixer9", "0x1D4C18"}).exitCode, 1);
  EXPECT_EQ(StopHost(), 0);
}

// Every wave device's format word and overrun count can be read from outside: a record device on
// its own line, a play device at its crosspoint with the first output line.
TEST_F(EndToEnd, WaveDeviceFormatAndOverrunsThroughTheMixerDevice) {
  StartHost({"--card", "Digrae"});
  const std::vector<std::vector<std::string>> devices = {{"LINE_RECORD_0", "LINE_NO_SOURCE"},
                                                         {"LINE_OUT_1", "LINE_PLAY_0"}};
  std::string firstFormat;
  for (const auto& device : devices) {
    Output format = Ctl({"get", "0", device[0], device[1], "CONTROL_SAMPLE_FORMAT", "0"});
    EXPECT_EQ(format.exitCode, 0) << device[0] << " " << format.text;
    EXPECT_FALSE(format.text.empty());
    if (firstFormat.empty()) firstFormat = format.text;
    EXPECT_EQ(format.text, firstFormat) << device[0];  // both start with the default format
    Output overruns = Ctl({"get", "0", device[0], device[1], "CONTROL_OVERRUN_COUNT", "0"});
    EXPECT_EQ(overruns.exitCode, 0) << device[0];
    EXPECT_EQ(overruns.text, "0\n") << device[0];
  }
  EXPECT_EQ(StopHost(), 0);
}

TEST_F(EndToEnd, CardsThatFailToStartLeaveTheirReasons) {
  StartHost({"--card", "Pentra-A,badram=0:0", "--card", "Digrae,magic=bad", "--card", "Digrae"});
  Output devices = Ctl({"devices"});
  EXPECT_TRUE(Contains(devices.text, "card 0 Pentra-A (0x0020): failed 0xC00000C2")) << devices.text;
  EXPECT_TRUE(Contains(devices.text, "card 1 Digrae (0x0028): failed 0xC0000182")) << devices.text;
  EXPECT_TRUE(Contains(devices.text, "card 2 Digrae (0x0028): adapter 0")) << devices.text;
  Output events = Ctl({"eventlog"});
  EXPECT_TRUE(Contains(events.text, "0xC02A0002\n")) << events.text;
  EXPECT_TRUE(Contains(events.text, "0xC02A0003\n")) << events.text;
  Output reasons = Ctl({"reg", "dump", "\\REGISTRY\\MACHINE\\SYSTEM\\ControlSet001\\Enum"});
  EXPECT_TRUE(Contains(reasons.text, "\\FailReasonString = sz:The Vorn Adapter has Bad Adapter RAM!\n")) << reasons.text;
  EXPECT_EQ(StopHost(), 0);
}

TEST_F(EndToEnd, OneHostPerRoot) {
  StartHost({"--card", "Digrae"});
  ChildProcess second({VORNHOST, "--root", root_.Path(), "--card", "Digrae"});
  int status = second.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  EXPECT_EQ(Ctl({"info", "0"}).exitCode, 0);  // the first still serves
  EXPECT_EQ(StopHost(), 0);
}

TEST_F(EndToEnd, WaitReportsChangesFromASequence) {
  StartHost({"--card", "Digrae"});
  // No change yet: a sequence ahead of the counter is refused.
  Output ahead = Ctl({"wait", "0", "--seq", "1"});
  EXPECT_EQ(ahead.exitCode, 1);
  EXPECT_EQ(ahead.text, "error=87\n");
  // A set of a record channel's mute: signalled by the channel and by the request (the value
  // differed), both on the same control, which is reported once with the later sequence.
  ASSERT_EQ(Ctl({"set", "0", "LINE_RECORD_0", "LINE_NO_SOURCE", "CONTROL_MUTE", "0", "1"}).exitCode, 0);
  Output changed = Ctl({"wait", "0", "--seq", "0"});
  EXPECT_EQ(changed.exitCode, 0);
  EXPECT_TRUE(Contains(changed.text, "sequence=2 armed=1 kind=control index=")) << changed.text;
  Output none = Ctl({"wait", "5"});
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_EQ(Ctl({"wait", "x"}).exitCode, 2);
  EXPECT_EQ(StopHost(), 0);
}

TEST_F(EndToEnd, MixerStateOutlivesTheHost) {
  StartHost({"--card", "Digrae"});
  // vornctl's handle is the last one: closing it saves the changed mixer.
  ASSERT_EQ(Ctl({"set", "0", "LINE_RECORD_1", "LINE_NO_SOURCE", "CONTROL_SOURCE_LEFT", "0", "3"}).exitCode, 0);
  EXPECT_EQ(StopHost(), 0);
  StartHost({"--card", "Digrae"});
  Output got = Ctl({"get", "0", "LINE_RECORD_1", "LINE_NO_SOURCE", "CONTROL_SOURCE_LEFT", "0"});
  EXPECT_EQ(got.exitCode, 0);
  EXPECT_EQ(got.text, "3\n");
  // Scenes in their own keys beside it.
  ASSERT_EQ(Ctl({"set", "0", "LINE_ADAPTER", "LINE_NO_SOURCE", "CONTROL_MIXER_SAVE_SCENE", "0", "2"}).exitCode, 0);
  Output keys = Ctl({"reg", "dump", "\\REGISTRY\\MACHINE\\SYSTEM\\ControlSet001\\Enum"});
  EXPECT_TRUE(Contains(keys.text, "\\MixerState\\MixerState = ")) << keys.text;
  EXPECT_TRUE(Contains(keys.text, "\\MixerState2\\MixerState2 = ")) << keys.text;
  EXPECT_EQ(StopHost(), 0);
}

TEST_F(EndToEnd, TheSimulationConsoleReachesTheRunningCards) {
  // No host: a message and a failure.
  Output none = CtlWithErrors({"sim", "0", "peek", "2"});
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_EQ(none.text, "vornctl: no host is running at " + root_.Path() + "\n");
  StartHost({"--card", "Digrae", "--card", "KC-TB"});
  struct stat st;
  ASSERT_EQ(stat((root_.Path() + "/run/sim").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A request through the mixer device writes the line's mix registers, which are write-only.
  ASSERT_EQ(Ctl({"sim", "0", "clear"}).exitCode, 0);
  ASSERT_EQ(Ctl({"set", "0", "LINE_OUT_1", "LINE_NO_SOURCE", "CONTROL_VOLUME", "0", "-100"}).exitCode, 0);
  Output writes = Ctl({"sim", "0", "writes", "1032"});
  EXPECT_EQ(writes.exitCode, 0);
  ASSERT_EQ(writes.text.rfind("1032 0x", 0), 0u) << writes.text;
  EXPECT_EQ(Ctl({"sim", "0", "peek", "1032"}).text, writes.text);
  EXPECT_EQ(Ctl({"sim", "0", "reads", "1032"}).text, "0\n");

  // Peek of a clear-on-read register clears nothing and counts no read.
  const std::string reads = Ctl({"sim", "0", "reads", "67"}).text;
  ASSERT_EQ(Ctl({"sim", "0", "poke", "67", "0x30"}).exitCode, 0);
  EXPECT_EQ(Ctl({"sim", "0", "peek", "67"}).text, "67 0x00000030\n");
  EXPECT_EQ(Ctl({"sim", "0", "peek", "67"}).text, "67 0x00000030\n");
  EXPECT_EQ(Ctl({"sim", "0", "reads", "67"}).text, reads);
  ASSERT_EQ(Ctl({"sim", "0", "poke", "67", "0"}).exitCode, 0);

  // Knobs of the running card; the second card is its own.
  EXPECT_EQ(Ctl({"sim", "1", "set", "frame-period=0", "counter.1=48000"}).exitCode, 0);
  EXPECT_EQ(Ctl({"sim", "1", "peek", "2"}).text, "2 0x00000014\n");

  // Errors: a message, a failure, and the host carries on.
  struct Bad {
    std::vector<std::string> args;
    const char* message;
  } bad[] = {{{"sim", "7", "peek", "0"}, "vornctl: sim: no card 7 (the machine has 2)\n"},
             {{"sim", "0", "peek", "99999"}, "vornctl: sim: peek: card 0 has no register 99999 (registers 0-4095)\n"},
             {{"sim", "0", "set", "bogus=1"}, "vornctl: sim: set: no knob 'bogus' (vornctl sim CARD knobs lists them)\n"},
             {{"sim", "1", "frob"}, "vornctl: sim: no command 'frob' (peek, writes, reads, clear, poke, set, knobs, blocks)\n"}};
  for (const Bad& b : bad) {
    Output out = CtlWithErrors(b.args);
    EXPECT_EQ(out.exitCode, 1) << b.message;
    EXPECT_EQ(out.text, b.message);
  }
  EXPECT_EQ(Ctl({"sim", "0", "peek", "2"}).text, "2 0x00000028\n");
  EXPECT_EQ(StopHost(), 0);
  EXPECT_EQ(Ctl({"sim", "0", "peek", "2"}).exitCode, 1);
}

TEST_F(EndToEnd, ABadArgumentNamesItselfBeforeTheUsage) {
  struct Case {
    std::vector<std::string> args;
    const char* first;  // the line before the usage
  } cases[] = {
      {{"get", "0", "LINE_BOGUS", "LINE_NO_SOURCE", "CONTROL_MUTE", "0"},
       "vornctl: get: 'LINE_BOGUS' is not a line (LINE_ name or number)\n"},
      {{"set", "0", "LINE_OUT_1", "LINE_NO_SOURCE", "CONTROL_BOGUS", "0", "1"},
       "vornctl: set: 'CONTROL_BOGUS' is not a control (CONTROL_ name or number)\n"},
      {{"set", "x", "LINE_OUT_1", "LINE_NO_SOURCE", "CONTROL_MUTE", "0", "1"}, "vornctl: set: 'x' is not an adapter number\n"},
      {{"set", "0", "LINE_OUT_1", "LINE_NO_SOURCE", "CONTROL_MUTE", "0", "loud"}, "vornctl: set: 'loud' is not a 32-bit value\n"},
      {{"ioctl", "PxMixer0", "0x1D4C18", "--in", "xyz"}, "vornctl: ioctl: 'xyz' is not hex bytes\n"},
      {{"wait", "9"}, "vornctl: wait: '9' is not an adapter number\n"},
      {{"ks", "Wave1", "Bogus", "1", "get"}, "vornctl: ks: 'Bogus' is not a property set (Pin, Audio or {GUID})\n"},
      {{"ks", "Wave1", "Pin", "1", "put"}, "vornctl: ks: 'put' is not a verb (get, set HEX, basic)\n"},
      {{"ks", "Wave1", "--node", "x", "Pin", "1", "get"}, "vornctl: ks: 'x' is not a node number\n"},
  };
  for (const Case& c : cases) {
    Output out = CtlWithErrors(c.args);
    EXPECT_EQ(out.exitCode, 2) << c.first;
    EXPECT_EQ(out.text.rfind(std::string(c.first) + "usage: vornctl", 0), 0u) << out.text;
  }
}

// The cards' filters, reached as a program reaches them: the filter's device
// interface opened through CreateFileW, IOCTL_KS_PROPERTY through DeviceIoControl.
TEST_F(EndToEnd, KernelStreamingPropertiesOfTheFilters) {
  StartHost({"--card", "Digrae", "--card", "Dezu2"});
  Output devices = Ctl({"devices"});
  EXPECT_TRUE(Contains(devices.text, "filter 0 Wave1 \\\\.\\PCI0001#{6994AD04-93EF-11D0-A3CC-00A0C9223196}#Wave1\n"))
      << devices.text;
  EXPECT_TRUE(Contains(devices.text, "filter 1 Topology \\\\.\\PCI0002#{6994AD04-93EF-11D0-A3CC-00A0C9223196}#Topology\n"))
      << devices.text;
  EXPECT_FALSE(Contains(devices.text, "device \\\\.\\PCI0001")) << devices.text;

  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* output;
  } cases[] = {
      // Pin types, a pin's data flow, and the wave pin's range as a size query and in full.
      {{"Wave1", "Pin", "1", "get", "--out", "4"}, 0, "error=0 size=4\n04000000\n"},
      {{"1:Wave1", "--pin", "1", "Pin", "2", "get"}, 0, "error=0 size=4\n02000000\n"},
      {{"Wave1", "--pin", "0", "Pin", "3", "get", "--out", "0"}, 0, "error=234 size=96\n\n"},
      {{"Wave1", "--pin", "0", "Pin", "3", "get", "--out", "8"}, 1, "error=122 size=0\n\n"},
      {{"Wave1", "--pin", "0", "Pin", "0", "get"}, 0, "error=0 size=8\n0100000000000000\n"},
      {{"Wave1", "--pin", "9", "Pin", "2", "get"}, 1, "error=87 size=0\n\n"},
      {{"Wave1", "--pin", "0", "Pin", "2", "set", "02000000"}, 1, "error=1168 size=0\n\n"},
      // The topology filter's volume node: per channel (the instance), on the card's output lines.
      {{"Topology", "--node", "0", "Audio", "4", "set", "0000f6ff", "--instance", "0100000000000000"}, 0,
       "error=0 size=4\n0000f6ff\n"},
      {{"Topology", "--node", "0", "Audio", "4", "get", "--instance", "0100000000000000", "--out", "4"}, 0,
       "error=0 size=4\n0000f6ff\n"},
      {{"Topology", "--node", "0", "Audio", "4", "get", "--instance", "0000000000000000", "--out", "4"}, 0,
       "error=0 size=4\n00000000\n"},
      {{"1:Topology", "--node", "0", "Audio", "4", "get", "--instance", "0100000000000000", "--out", "4"}, 0,
       "error=0 size=4\n00000000\n"},
      {{"Topology", "--node", "0", "Audio", "4", "get", "--instance", "0200000000000000", "--out", "4"}, 1,
       "error=1 size=0\n\n"},
      // The mute node, and the speaker pin's jack.
      {{"Topology", "--node", "1", "Audio", "13", "set", "01000000", "--instance", "ffffffff"}, 0,
       "error=0 size=4\n01000000\n"},
      {{"Topology", "--node", "1", "Audio", "13", "get", "--instance", "00000000", "--out", "4"}, 0,
       "error=0 size=4\n01000000\n"},
      {{"Topology", "--pin", "2", "{4509F757-2D46-4637-8E62-CE7DB944F57B}", "2", "get", "--out", "16"}, 0,
       "error=0 size=16\n10000000010000000000000000000000\n"},
      {{"Topology", "--node", "0", "Audio", "4", "basic", "--out", "4"}, 0, "error=0 size=4\n03020000\n"},
      {{"Topology", "--node", "0", "Audio", "99", "get"}, 1, "error=1168 size=0\n\n"},
      {{"Topology", "--node", "1", "Audio", "4", "get"}, 1, "error=1168 size=0\n\n"},
      {{"Topology", "Audio", "4", "get"}, 1, "error=1168 size=0\n\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"ks"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Output out = Ctl(args);
    EXPECT_EQ(out.exitCode, c.exitCode) << c.output;
    EXPECT_EQ(out.text, c.output);
  }
  Output none = CtlWithErrors({"ks", "Wave9", "Pin", "1", "get"});
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_EQ(none.text, "vornctl: ks: no filter 'Wave9' (vornctl devices lists them)\n");
  EXPECT_EQ(StopHost(), 0);
}

// A bridge's direct MIDI ports through the mixer device: claimed, written, read and released on
// one handle. With the bridge's loopback the bytes come back (register 77 gives four a read).
TEST_F(EndToEnd, BridgeMidiPortsClaimWriteReadRelease) {
  StartHost({"--card", "KC-TB,midi=loop", "--card", "Dezu2"});
  Output loop = Ctl({"midi", "0", "--write", "903c7f", "--read"});
  EXPECT_EQ(loop.exitCode, 0);
  EXPECT_EQ(loop.text, "903c7f00\n");
  // Released: the next claim succeeds, and what was read is gone.
  Output again = Ctl({"midi", "0", "--read"});
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_EQ(again.text, "\n");
  Output words = Ctl({"sim", "0", "writes", "76"});
  EXPECT_EQ(words.text, "76 0x007F3C90\n");
  // A card without MIDI ports refuses the claim.
  Output none = CtlWithErrors({"midi", "1", "--write", "90"});
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_TRUE(Contains(none.text, "cannot be claimed")) << none.text;
  Output bad = CtlWithErrors({"midi", "0", "--write", "9"});
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_EQ(bad.text.rfind("vornctl: midi: '9' is not at most 2048 hex bytes\n", 0), 0u) << bad.text;
  EXPECT_EQ(StopHost(), 0);
}

// A time code at a Pentra-A's LTC reader: the card decodes it frame by frame and the mixer
// device reports it.
TEST_F(EndToEnd, LtcReaderThroughTheMixerDevice) {
  StartHost({"--card", "Pentra-A,ltc=01:02:03:04@3"});
  auto get = [&](const char* control) {
    return Ctl({"get", "0", "LINE_ADAPTER", "LINE_NO_SOURCE", control, "0"}).text;
  };
  EXPECT_EQ(get("CONTROL_LTCIN_LOCKED"), "1\n");
  EXPECT_EQ(get("CONTROL_LTCIN_DIRECTION"), "0\n");
  // The frames arrive with the card's clock: wait for the first decoded ones.
  long position = 0;
  for (int i = 0; i < 500 && position < 0x01020305; ++i) position = std::stol(get("CONTROL_LTCIN_POSITION"));
  EXPECT_GE(position, 0x01020305);
  EXPECT_LT(position, 0x01030000);
  // The rate code is known once frame 0 followed frame 29.
  std::string rate;
  for (int i = 0; i < 500 && rate != "2400\n"; ++i) rate = get("CONTROL_LTCIN_FRAMERATE");
  EXPECT_EQ(rate, "2400\n");
  EXPECT_EQ(StopHost(), 0);
}

TEST_F(EndToEnd, TheConverterBehindADigraeThroughTheMixerDevice) {
  StartHost({"--card", "Digrae,converter=0x26"});
  Output info = Ctl({"info", "0"});
  EXPECT_EQ(info.exitCode, 0);
  EXPECT_TRUE(Contains(info.text, "converter serial=0x2602A539 pcb=2 firmware=7.0\n")) << info.text;
  EXPECT_EQ(Ctl({"get", "0", "LINE_VESTRA", "LINE_NO_SOURCE", "CONTROL_DEVICEID", "0"}).text, "38\n");

  // A mix volume goes out strobed into the converter's write window and reads back.
  ASSERT_EQ(Ctl({"sim", "0", "clear"}).exitCode, 0);
  ASSERT_EQ(Ctl({"set", "0", "LINE_VESTRA", "LINE_ANALOGOUT_1", "CONTROL_VOLUMEA", "0", "100"}).exitCode, 0);
  EXPECT_EQ(Ctl({"sim", "0", "writes", "832"}).text, "832 0x00008064\n");
  EXPECT_EQ(Ctl({"get", "0", "LINE_VESTRA", "LINE_ANALOGOUT_1", "CONTROL_VOLUMEA", "0"}).text, "100\n");

  // The converter's knobs through the console: an overloading input counts.
  ASSERT_EQ(Ctl({"sim", "0", "set", "converter=level=0:255"}).exitCode, 0);
  EXPECT_EQ(Ctl({"get", "0", "LINE_VESTRA", "LINE_ANALOGIN_1", "CONTROL_PEAKMETER", "0"}).text, "0\n");
  EXPECT_EQ(Ctl({"get", "0", "LINE_VESTRA", "LINE_ANALOGIN_1", "CONTROL_OVERLOAD", "0"}).text, "1\n");
  EXPECT_EQ(Ctl({"sim", "0", "set", "converter=bogus=1"}).exitCode, 1);
  // The clock: a rate the converter has no code for is refused.
  EXPECT_EQ(Ctl({"set", "0", "LINE_VESTRA", "LINE_NO_SOURCE", "CONTROL_CLOCKRATE_SELECT", "0", "96000"}).exitCode, 0);
  EXPECT_EQ(Ctl({"get", "0", "LINE_VESTRA", "LINE_NO_SOURCE", "CONTROL_CLOCKRATE_SELECT", "0"}).text, "96000\n");
  EXPECT_EQ(Ctl({"set", "0", "LINE_VESTRA", "LINE_NO_SOURCE", "CONTROL_CLOCKRATE_SELECT", "0", "64000"}).exitCode, 1);
}

TEST_F(EndToEnd, AVlAdatOnAPentraThroughTheMixerDeviceAndTheSharedBlock) {
  StartHost({"--card", "Pentra-A,vl1=adat"});
  auto get = [&](const char* control) { return Ctl({"get", "0", "LINE_VLINK", "LINE_NO_SOURCE", control, "0"}).text; };
  // The module announces itself once the driver has its interrupt; the deferred pass sets it up.
  std::string type;
  for (int i = 0; i < 500 && type != "1\n"; ++i) type = get("CONTROL_VL1_DEVICEID");
  EXPECT_EQ(type, "1\n");
  EXPECT_EQ(get("CONTROL_VL1_PCBREV"), "3\n");
  EXPECT_EQ(get("CONTROL_VL1_FIRMWAREREV"), "7\n");
  EXPECT_EQ(get("CONTROL_VL2_DEVICEID"), "255\n");
  // The set-up went out to the module: mode 7 with position reports (bit 3), then the mark.
  const std::string writes = Ctl({"sim", "0", "writes", "73"}).text;
  EXPECT_TRUE(Contains(writes, "73 0x0000020F\n")) << writes;
  EXPECT_TRUE(Contains(writes, "73 0x00000180\n")) << writes;

  // Inputs locked as the module reports them; its position counts on with the card's clock.
  ASSERT_EQ(Ctl({"sim", "0", "set", "vl1-unlocked=2", "vl1-position=480000"}).exitCode, 0);
  std::string in1;
  for (int i = 0; i < 500 && in1 != "1\n"; ++i) in1 = get("CONTROL_VL1_ADAT_IN1_LOCK");
  EXPECT_EQ(in1, "1\n");
  EXPECT_EQ(get("CONTROL_VL1_ADAT_IN2_LOCK"), "0\n");
  long position = 0;
  for (int i = 0; i < 500 && position < 480000; ++i) position = std::stol(get("CONTROL_VL1_ADAT_POSITION"));
  EXPECT_GE(position, 480000);
  EXPECT_LT(position, 480000 + 48000 * 60);

  // The slow shared block carries the module types, clock source and lock words.
  const std::string block =
      Ctl({"get", "0", "LINE_ADAPTER", "LINE_NO_SOURCE", "CONTROL_SLOW_SHARED_CONTROLS", "0", "--size", "1728"}).text;
  ASSERT_GE(block.size(), 1728u * 2);
  auto word = [&](size_t w) { return block.substr(2 * (12 + 4 * w), 8); };  // words after the stamp and flags
  EXPECT_EQ(word(283), "01000000");  // VL1: a VL-ADAT
  EXPECT_EQ(word(284), "ff000000");  // VL2: none
  EXPECT_EQ(word(287), "01000000");  // VL1 input 1 locked
  EXPECT_EQ(word(288), "00000000");

  // Unplugged: the link is gone, so the inputs and the position read 0.
  ASSERT_EQ(Ctl({"sim", "0", "set", "vl1=none"}).exitCode, 0);
  EXPECT_EQ(get("CONTROL_VL1_ADAT_IN1_LOCK"), "0\n");
  EXPECT_EQ(get("CONTROL_VL1_ADAT_POSITION"), "0\n");
  EXPECT_EQ(StopHost(), 0);
}
