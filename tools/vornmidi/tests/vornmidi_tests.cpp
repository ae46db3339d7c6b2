// vornmidi against vornhost: bytes sent to a card's MIDI1 filter, input received with its times.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <sstream>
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

class Vornmidi : public ::testing::Test {
 protected:
  void StartHost(std::vector<std::string> args) { ASSERT_TRUE(host_.Start(root_.Path(), args)); }
  static Output Finish(ChildProcess& child, std::string text = {}) {
    Output out;
    out.text = text + child.ReadAll();
    int status = child.Wait();
    out.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
  }
  Output Run(const char* program, std::vector<std::string> args) {
    args.insert(args.begin(), {program, "--root", root_.Path()});
    ChildProcess child(args);
    return Finish(child);
  }
  Output Midi(std::vector<std::string> args) { return Run(VORNMIDI, std::move(args)); }
  std::string Volume(const char* line) {
    return Run(VORNCTL, {"get", "0", line, "LINE_NO_SOURCE", "CONTROL_VOLUME", "0"}).text;
  }

  vorn::registry::ScopedTestRoot root_;
  vornhost::test::HostProcess host_;
};

// Time-code MIDI: a control change moves an output line's volume, through either render pin.
TEST_F(Vornmidi, SendMovesAnOutputLinesVolume) {
  StartHost({"--card", "Pentra-A"});
  Output sent = Midi({"send", "MIDI1", "B3", "07", "40"});
  EXPECT_EQ(sent.exitCode, 0) << sent.text;
  EXPECT_EQ(Volume("LINE_OUT_4"), "33088\n");
  sent = Midi({"send", "0:MIDI1", "--pin", "1", "B0", "07", "01"});
  EXPECT_EQ(sent.exitCode, 0) << sent.text;
  EXPECT_EQ(Volume("LINE_OUT_1"), "517\n");

  EXPECT_EQ(Midi({"send", "MIDI1", "B3", "7G"}).exitCode, 2);
  EXPECT_EQ(Midi({"send", "MIDI1", "--pin", "4", "B3"}).exitCode, 2);
  EXPECT_EQ(Midi({"send", "MIDI9", "B3"}).exitCode, 1);
  EXPECT_EQ(host_.Stop(), 0);
}

// Input of a card with an LTC signal at its reader: MIDI time code, printed with its times.
TEST_F(Vornmidi, ReceivePrintsTheBytesWithTheirTimes) {
  StartHost({"--card", "Pentra-A,ltc=01:02:03:04@3"});
  ChildProcess receive({VORNMIDI, "--root", root_.Path(), "receive", "MIDI1", "--seconds", "2"});
  ASSERT_EQ(receive.ReadLine(), "# receiving");
  Output got = Finish(receive);
  EXPECT_EQ(got.exitCode, 0);
  // The LTC reader's time code as MIDI time code quarter frames, four a frame.
  std::istringstream lines(got.text);
  std::string line;
  int quarterFrames = 0;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    double time = -1;
    std::string byte;
    EXPECT_TRUE(static_cast<bool>(words >> time)) << line;
    EXPECT_GT(time, 0) << line;
    while (words >> byte) quarterFrames += byte == "F1";
  }
  EXPECT_GT(quarterFrames, 8) << got.text;
  EXPECT_EQ(host_.Stop(), 0);
}

// A KC-TB with its MIDI filter (the card's MIDI setting on) and its MIDI cable looped back: bytes
// sent go out of the bridge's MIDI register and come back as input.
TEST_F(Vornmidi, BridgeBytesGoOutAndComeBack) {
  namespace reg = vorn::registry;
  // A first start makes the card's device key; the setting goes there for the next start.
  StartHost({"--card", "KC-TB"});
  ASSERT_EQ(host_.Stop(), 0);
  std::u16string instance;
  reg::KeyId pci, vendor;
  ASSERT_EQ(reg::Machine().OpenKey(reg::kRoot, reg::layout::DeviceInstanceKey(u"PCI"), &pci), reg::Status::Ok);
  std::u16string name, sub;
  for (uint32_t i = 0; reg::Machine().EnumKey(pci, i, &name) == reg::Status::Ok; ++i) {
    if (name.find(u"DEV_0014") == std::u16string::npos) continue;
    ASSERT_EQ(reg::Machine().OpenKey(pci, name, &vendor), reg::Status::Ok);
    ASSERT_EQ(reg::Machine().EnumKey(vendor, 0, &sub), reg::Status::Ok);
    instance = u"PCI\\" + name + u"\\" + sub;
  }
  ASSERT_FALSE(instance.empty());
  reg::CreateResult settings;
  ASSERT_EQ(reg::Machine().CreateKey(reg::kRoot, reg::layout::DeviceParametersKey(instance) + u"\\Settings", &settings),
            reg::Status::Ok);
  ASSERT_EQ(reg::Machine().SetDword(settings.key, u"MIDI", 1), reg::Status::Ok);

  StartHost({"--card", "KC-TB,midi=loop"});
  // Received lines are read until the bytes come back; the receiver then ends (its time is only a
  // bound for a test that fails).
  ChildProcess receive({VORNMIDI, "--root", root_.Path(), "receive", "MIDI1", "--seconds", "120"});
  ASSERT_EQ(receive.ReadLine(), "# receiving");
  Output sent = Midi({"send", "MIDI1", "90", "40", "7F", "80"});
  EXPECT_EQ(sent.exitCode, 0) << sent.text;
  std::string line, seen;
  while (!(line = receive.ReadLine()).empty() && line.find(" 90 40 7F 80") == std::string::npos) seen += line + "\n";
  EXPECT_NE(line.find(" 90 40 7F 80"), std::string::npos) << seen;
  receive.Kill(SIGTERM);
  receive.Wait();
  EXPECT_EQ(host_.Stop(), 0);
}

}  // namespace
