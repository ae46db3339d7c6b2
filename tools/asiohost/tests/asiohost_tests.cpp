// asiohost against a running machine with two cards whose records hear their plays (DMA-engine
// cards, then buffer-list cards): switches come at the rate, the counting pattern played on the
// outputs comes back on the inputs, and the session leaves nothing behind in the machine.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <platform/registry.h>

#include "host_process.h"
#include "tool_run.h"

namespace {

using Output = vornhost::test::ToolOutput;
using vornhost::test::RunTool;

// "name=value" out of the summary line.
double Field(const std::string& text, const std::string& name) {
  const std::string key = name + "=";
  size_t at = text.rfind(key, 0) == 0 ? 0 : text.find(" " + key);
  if (at == std::string::npos) return -1;
  if (at != 0) at += 1;
  return std::atof(text.c_str() + at + key.size());
}

std::string PoolLine(vornhost::test::HostProcess& host) {
  host.Signal(SIGUSR1);
  for (int i = 0; i < 10; ++i) {
    std::string line = host.ReadLine();
    if (line.rfind("pool ", 0) == 0) return line;
  }
  return {};
}

}  // namespace

TEST(AsioHost, StreamsTwoCardsAtTheRateAndTheLoopbackReturnsTheOutputs) {
  vorn::registry::ScopedTestRoot root;
  vornhost::test::HostProcess host;
  ASSERT_TRUE(host.Start(root.Path(), {"--card", "Digrae", "--card", "Digrae"}));
  for (const char* card : {"0", "1"}) {
    ASSERT_EQ(RunTool({VORNCTL, "--root", root.Path(), "sim", card, "set", "loopback=1"}).exitCode, 0);
  }
  const std::string pool = PoolLine(host);
  ASSERT_FALSE(pool.empty());

  const std::string wav = root.Path() + "/inputs.wav";
  Output run = RunTool({ASIOHOST, "--root", root.Path(), "--pattern", "--buffer", "256", "--seconds", "0.5",
                        "--record", wav});
  ASSERT_EQ(run.exitCode, 0) << run.text;
  EXPECT_EQ(Field(run.text, "cards"), 2) << run.text;
  // 48000 / 256 = 187.5 switches a second at most; a loaded machine loses some (the benchmark
  // counts them), so only the upper bound is a fault here.
  EXPECT_GT(Field(run.text, "switches"), 0) << run.text;
  EXPECT_LT(Field(run.text, "per_second"), 187.5 * 1.3) << run.text;
  // The position counts every switch, a lost one too.
  const double switches = Field(run.text, "switches");
  EXPECT_EQ(Field(run.text, "position"), (switches + Field(run.text, "missed")) * 256) << run.text;
  // The pattern came back whole in input halves (the first ones carry silence; a host that is late
  // for its half, as on a loaded machine, tears some: how many is the benchmark's to count).
  const size_t at = run.text.find("pattern_halves=");
  ASSERT_NE(at, std::string::npos) << run.text;
  unsigned long long whole = 0, halves = 0;
  ASSERT_EQ(std::sscanf(run.text.c_str() + at, "pattern_halves=%llu/%llu", &whole, &halves), 2) << run.text;
  EXPECT_GT(halves, 0u);
  EXPECT_GT(whole, 0u) << run.text;
  ASSERT_TRUE(std::filesystem::exists(wav));
  EXPECT_EQ(std::filesystem::file_size(wav), 44u + halves * 256 * 8);

  // Nothing claimed, mapped or allocated is left: the machine's pool is as before, and a second
  // session (one card, playing back the recording) gets every device again.
  EXPECT_EQ(PoolLine(host), pool);
  Output again = RunTool({ASIOHOST, "--root", root.Path(), "--wav", wav, "--cards", "1", "--buffer", "64",
                          "--seconds", "0.2"});
  EXPECT_EQ(again.exitCode, 0) << again.text;
  EXPECT_EQ(Field(again.text, "cards"), 1) << again.text;
  EXPECT_GT(Field(again.text, "switches"), 0) << again.text;
  EXPECT_EQ(PoolLine(host), pool);

  Output refused = RunTool({ASIOHOST, "--root", root.Path(), "--tone", "440", "--buffer", "100"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.text.find("no buffers of 100 samples"), std::string::npos) << refused.text;
  EXPECT_EQ(host.Stop(), 0);
}

TEST(AsioHost, BufferListCardsBringThePatternBackChannelByChannel) {
  vorn::registry::ScopedTestRoot root;
  vornhost::test::HostProcess host;
  ASSERT_TRUE(host.Start(root.Path(), {"--card", "Digrae,fw=12.0", "--card", "Digrae,fw=12.0"}));
  for (const char* card : {"0", "1"}) {
    ASSERT_EQ(RunTool({VORNCTL, "--root", root.Path(), "sim", card, "set", "loopback=1"}).exitCode, 0);
  }
  Output run = RunTool({ASIOHOST, "--root", root.Path(), "--pattern", "--buffer", "256", "--seconds", "0.5"});
  ASSERT_EQ(run.exitCode, 0) << run.text;
  EXPECT_EQ(Field(run.text, "cards"), 2) << run.text;
  EXPECT_GT(Field(run.text, "switches"), 0) << run.text;
  const size_t at = run.text.find("pattern_halves=");
  ASSERT_NE(at, std::string::npos) << run.text;
  unsigned long long whole = 0, halves = 0;
  ASSERT_EQ(std::sscanf(run.text.c_str() + at, "pattern_halves=%llu/%llu", &whole, &halves), 2) << run.text;
  EXPECT_GT(halves, 0u);
  EXPECT_GT(whole, 0u) << run.text;
  EXPECT_EQ(host.Stop(), 0);
}
