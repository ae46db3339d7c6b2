// End to end: the options program against the machine. Topology and MIDI switched off for a
// Pentra-A, Restart Windows, and the machine starts the card again without those subdevices.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "child_process.h"
#include "host_process.h"

namespace {

using vorn::hostlink::test::ChildProcess;
using vorn::hostlink::test::TempDir;

std::string Devices() {
  // The output is read to its end before the wait: a child blocked on a full pipe would never
  // exit.
  ChildProcess ctl({VORNCTL, "devices"});
  std::string out = ctl.ReadAll();
  ctl.Wait();
  return out;
}

TEST(OptionsEndToEnd, TopologyAndMidiOffTakeEffectAfterTheRestart) {
  TempDir root;
  // The child processes inherit this variable, so VORNCTL and the options program work on the same
  // temporary root as the host.
  setenv("VORN_ROOT", root.path().c_str(), 1);
  vornhost::test::HostProcess host;
  ASSERT_TRUE(host.Start(root.path(), {"--card", "Pentra-A"}));
  std::string before = Devices();
  // Both subdevices must be there before the run, or their absence afterwards would prove nothing.
  EXPECT_NE(before.find("card 0 Pentra-A (0x0020): adapter 0, subdevices Topology Wave1"), std::string::npos) << before;
  EXPECT_NE(before.find(" MIDI1"), std::string::npos) << before;

  std::string script = root.path() + "/options.script";
  std::string transcript = root.path() + "/options.transcript";
  std::ofstream(script) << "# both optional subdevices off, then restart\n"
                           "click \"Topology Driver\"\n"
                           "click \"MIDI Driver\"\n"
                           "click \"Restart Windows\"\n"
                           "click \"Close\"\n";
  // Set only for the run of the options program and removed again once it has ended.
  setenv("VORN_UI_SCRIPT", script.c_str(), 1);
  setenv("VORN_UI_TRANSCRIPT", transcript.c_str(), 1);
  ChildProcess options({QMIXEROPTIONS});
  int status = options.Wait();
  unsetenv("VORN_UI_SCRIPT");
  unsetenv("VORN_UI_TRANSCRIPT");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // The machine goes down as at a shutdown and comes up again.
  std::string line;
  // Other lines are skipped until the host reports ready again. An empty line also ends the loop,
  // so the assertion below fails instead of the test reading on.
  do {
    line = host.ReadLine();
  } while (!line.empty() && line != "ready");
  ASSERT_EQ(line, "ready");
  std::string after = Devices();
  EXPECT_NE(after.find("card 0 Pentra-A (0x0020): adapter 0, subdevices Wave1"), std::string::npos) << after;
  EXPECT_EQ(after.find("Topology"), std::string::npos) << after;
  EXPECT_EQ(after.find("MIDI"), std::string::npos) << after;
  EXPECT_EQ(host.Stop(), 0);

  std::ifstream in(transcript);
  std::string first;
  std::getline(in, first);
  // rfind from position 0 returning 0 means that the line begins with this text.
  EXPECT_EQ(first.rfind("window \"Vorn Driver Options\"", 0), 0u) << first;
}

TEST(OptionsEndToEnd, AScriptThatRunsDryEndsTheProgramNamingItsLastLine) {
  TempDir root;
  std::string script = root.path() + "/options.script";
  // One click and nothing that closes the dialog: the program is left waiting with no script line
  // to read.
  std::ofstream(script) << "click 1001\n";
  setenv("VORN_ROOT", root.path().c_str(), 1);
  setenv("VORN_UI_SCRIPT", script.c_str(), 1);
  // The shell joins standard error to standard output, so ReadAll gets the message from either
  // stream.
  ChildProcess options({"/bin/sh", "-c", std::string(QMIXEROPTIONS) + " 2>&1"});
  std::string out = options.ReadAll();
  int status = options.Wait();
  unsetenv("VORN_UI_SCRIPT");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_EQ(out, "ui script " + script + ": ran dry after line 1 (click 1001) while the program waits for input\n");
}

}  // namespace
