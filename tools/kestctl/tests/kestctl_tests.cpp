// kestctl as a user runs it: simulated units in its own process, and the driver path through a
// running machine.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include <client/MixerAPI.h>
#include <platform/registry.h>

#include "host_process.h"

namespace {

// An exit of -1 means that the command could not be started or did not end by itself, for example
// after a signal. No expected status has that value.
struct Result {
  int exit;
  std::string output;
};

// Wraps the text in single quotes for the shell. A quote inside closes the string, adds an escaped
// quote and opens it again: it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Each call is a new process, so simulated units start afresh and nothing written in one call is
// seen by the next.
Result Kestctl(const std::vector<std::string>& args) {
  std::string command = KESTCTL;
  for (const std::string& a : args) command += " " + Quote(a);
  // Error messages go to stderr, which popen does not capture, so they are merged into the output
  // that the tests search.
  command += " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  Result r{-1, ""};
  if (pipe == nullptr) return r;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) r.output.append(buffer, n);
  int status = pclose(pipe);
  // The status from pclose is a wait status, not the exit code, and has to be unpacked.
  r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

TEST(Kestctl, BadArgumentsGiveTheUsageAndExit2) {
  // Most numbers are just outside a limit: 256 for a byte value, 16 for a command. The set cases
  // carry a simulated unit because kestctl checks their arguments only after finding a converter.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"bogus"},
      {"read", "1"},
      {"read", "31", "1"},
      {"read", "1", "9000"},
      {"write", "300", "256"},
      {"command", "16"},
      {"mode"},
      {"--transports", "0", "scan"},
      {"--sim", "model=Foo", "scan"},
      {"--sim", "model=Kest", "set", "volume", "four", "-10"},
      {"--sim", "model=Kest", "set", "loudness", "1"},
      {"--sim", "model=Kest", "set", "volume", "4"},
      {"watch", "--ticks"},
      {"scan", "extra"},
  };
  for (const auto& args : cases) {
    // The joined arguments go into the trace, so a failure names the case it came from.
    std::string joined;
    for (const std::string& a : args) joined += a + " ";
    SCOPED_TRACE(joined);
    Result r = Kestctl(args);
    EXPECT_EQ(r.exit, 2);
    EXPECT_NE(r.output.find("usage: kestctl"), std::string::npos) << r.output;
  }
  // The parser's own complaint is printed ahead of the usage text.
  Result bad = Kestctl({"--sim", "flags=shiny", "scan"});
  EXPECT_NE(bad.output.find("unknown flag 'shiny'"), std::string::npos) << bad.output;
}

TEST(Kestctl, SimulatedUnitsScanReadAndWrite) {
  // The first number of each line is the --unit index; the "1:" and "2:" after it belong to the
  // display name.
  Result scan = Kestctl({"--sim", "model=Kest,kestfw=6.1,module=50", "--sim", "model=Vestra16,module=20", "scan"});
  EXPECT_EQ(scan.exit, 0) << scan.output;
  EXPECT_NE(scan.output.find("0: 1: Kest-USB  model 0x31 (Kest)  firmware 6.1  serial 3102B539"), std::string::npos)
      << scan.output;
  EXPECT_NE(scan.output.find("1: 2: Vestra 16-TB  model 0x26 (Vestra 16)  firmware 7.0"), std::string::npos)
      << scan.output;

  // Crosses the 16-register line break, so the second line holds only registers 16..20.
  Result read = Kestctl({"--sim", "model=Kest", "read", "0", "20"});
  EXPECT_EQ(read.exit, 0) << read.output;
  EXPECT_NE(read.output.find("    0: 00 31 25 15"), std::string::npos) << read.output;
  EXPECT_NE(read.output.find("   16: 14 03 01 00 02"), std::string::npos) << read.output;

  Result high = Kestctl({"--sim", "model=Kest,kestfw=7.0", "read", "1024", "1027"});
  EXPECT_EQ(high.exit, 0) << high.output;
  EXPECT_NE(high.output.find(" 1024: 18 D8 D8 D8"), std::string::npos) << high.output;

  // The first element spells out its type so that the type of the whole list can be deduced; the
  // bare braces after it then convert to it.
  for (const std::vector<std::string>& ok :
       {std::vector<std::string>{"write", "40", "100"}, {"set", "gain", "1", "2", "200"}, {"set", "clock", "1"},
        {"set", "metersource", "8"}, {"command", "1"}}) {
    std::vector<std::string> args = {"--sim", "model=Kest"};
    args.insert(args.end(), ok.begin(), ok.end());
    Result r = Kestctl(args);
    EXPECT_EQ(r.exit, 0) << ok[0] << ": " << r.output;
  }
  Result mode = Kestctl({"--sim", "model=Kest", "mode", "6"});
  EXPECT_EQ(mode.exit, 0);
  EXPECT_NE(mode.output.find("remote mode 6"), std::string::npos) << mode.output;
}

// Well-formed commands that cannot be carried out must give 1, not the 2 of a usage error. The
// same "set clock 1" succeeds in the test above without the module knob.
TEST(Kestctl, FailuresExit1) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const std::vector<Case> cases = {
      {{"--sim", "model=Kest,silent", "read", "1", "31"}, "no answer for registers 1..31"},
      {{"--sim", "model=Kest,kestfw=5.0", "read", "600", "601"}, "cannot address register 600"},
      {{"--sim", "model=Kest,kestfw=5.0", "write", "600", "1"}, "register 600 not written"},
      {{"--sim", "model=Kest,module=50", "set", "clock", "1"}, "set clock refused"},
      {{"--sim", "model=Kest", "--unit", "3", "read", "1", "2"}, "no converter 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    Result r = Kestctl(c.args);
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
  }
}

TEST(Kestctl, WatchShowsChangesAndMeters) {
  // Only a simulated unit and a tick count, so kestctl uses virtual time: 100 ticks are 1.6 s,
  // well past the 500 ms between meter lines. Register 27 appears because the baseline is taken
  // before the mode is written.
  Result r = Kestctl({"--sim", "model=Kest,kestfw=7.0", "watch", "--mode", "10", "--ticks", "100"});
  EXPECT_EQ(r.exit, 0) << r.output;
  EXPECT_NE(r.output.find("meters ("), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("register 27: 0 -> 10"), std::string::npos) << r.output;
}

// Through the machine: with no host nothing is found; the bridge's converter is found by its
// model; a claim another program holds leaves the unit unattached, and kestctl says so.
TEST(Kestctl, DriverTransportThroughTheMachine) {
  vorn::registry::ScopedTestRoot root;
  Result none = Kestctl({"--root", root.Path(), "scan"});
  EXPECT_EQ(none.exit, 1);
  EXPECT_NE(none.output.find("no converter found"), std::string::npos) << none.output;

  vornhost::test::HostProcess host;
  ASSERT_TRUE(host.Start(root.Path(), {"--card", "Dezu2", "--card", "KC-TB,converter=0x31"}));
  // The child processes get the root by --root; this sets it for the client opened in the test
  // process itself.
  setenv("VORN_ROOT", root.Path().c_str(), 1);
  {
    // The block ends the other client, and with it the claim, before the host is stopped.
    CMixerAPI other;
    ASSERT_EQ(other.Open(), 0);
    ASSERT_TRUE(other.MidiOpen(1));
    // The unit is still listed, but a scan with an unattached unit exits 1, and read stops before
    // any register access.
    Result scan = Kestctl({"--root", root.Path(), "scan"});
    EXPECT_EQ(scan.exit, 1);
    EXPECT_NE(scan.output.find("0: Thunderbolt: not attached"), std::string::npos) << scan.output;
    Result read = Kestctl({"--root", root.Path(), "read", "1", "31"});
    EXPECT_EQ(read.exit, 1);
    EXPECT_NE(read.output.find("is not attached"), std::string::npos) << read.output;
  }
  EXPECT_EQ(host.Stop(), 0);
}

// A converter on a bridge's MIDI cable in the machine: found and read through the driver.
TEST(Kestctl, ConverterOnTheBridgeThroughTheMachine) {
  vorn::registry::ScopedTestRoot root;
  vornhost::test::HostProcess host;
  ASSERT_TRUE(host.Start(root.Path(), {"--card", "KC-TB,converter=0x31,kestfw=6.1"}));
  Result scan = Kestctl({"--root", root.Path(), "scan"});
  EXPECT_EQ(scan.exit, 0) << scan.output;
  EXPECT_NE(scan.output.find("model 0x31 (Kest)  firmware 6.1"), std::string::npos) << scan.output;
  // A second process has to claim the same ports again, so this also needs the scan before it to
  // have let them go.
  Result read = Kestctl({"--root", root.Path(), "read", "1", "1"});
  EXPECT_EQ(read.exit, 0) << read.output;
  EXPECT_EQ(host.Stop(), 0);
}

}  // namespace
