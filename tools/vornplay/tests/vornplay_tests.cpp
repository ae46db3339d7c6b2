// vornplay against a running machine: a tone played through Wave1 while Wave1 records, on the
// host's simulated card in real time (driver memory mapped into the program, its notification
// event shared with the machine); the recording comes back as a WAV file.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <platform/registry.h>

#include "host_process.h"
#include "tool_run.h"

namespace {

using Output = vornhost::test::ToolOutput;
using vornhost::test::RunTool;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Plays a 1 kHz tone through Wave1 for 0.3 s while Wave1 records into `wav`: the asked time was
// played, the recording came back and was written whole. How much of the play's time the
// recording caught depends on how soon the program looked last (it ends with the play), which a
// loaded machine delays: that is the benchmark's business, with the glitches.
void PlayAndRecord(const std::string& root, const std::string& wav) {
  Output played = RunTool({VORNPLAY, "--root", root, "play", "Wave1", "--tone", "1000", "--seconds", "0.3",
                           "--notify", "2", "--record", wav});
  EXPECT_EQ(played.exitCode, 0) << played.text;
  EXPECT_TRUE(Contains(played.text, "format=48000 Hz 32 bits 2 channels")) << played.text;
  unsigned long long frames = 0, back = 0;
  const size_t at = played.text.find("played=");
  ASSERT_NE(at, std::string::npos) << played.text;
  ASSERT_EQ(std::sscanf(played.text.c_str() + at, "played=%llu recorded=%llu", &frames, &back), 2) << played.text;
  EXPECT_GE(frames, 48000u * 3 / 10);
  EXPECT_GT(back, 0u);
  ASSERT_TRUE(std::filesystem::exists(wav));
  EXPECT_EQ(std::filesystem::file_size(wav), 44u + 8u * back);  // the header, then every frame
}

}  // namespace

TEST(VornPlay, PlaysAToneAndRecordsThroughTheMachine) {
  vorn::registry::ScopedTestRoot root;
  vornhost::test::HostProcess host;
  ASSERT_TRUE(host.Start(root.Path(), {"--card", "Digrae"}));
  const std::string wav = root.Path() + "/recorded.wav";
  PlayAndRecord(root.Path(), wav);

  // Record only, then the refusals a user meets.
  Output recorded = RunTool({VORNPLAY, "--root", root.Path(), "record", "Wave1", wav, "--seconds", "0.1"});
  EXPECT_EQ(recorded.exitCode, 0) << recorded.text;
  Output wide = RunTool({VORNPLAY, "--root", root.Path(), "play", "Wave1", "--tone", "440", "--channels", "1"});
  EXPECT_EQ(wide.exitCode, 1);
  EXPECT_TRUE(Contains(wide.text, "no format of pin 0")) << wide.text;
  Output none = RunTool({VORNPLAY, "--root", root.Path(), "play", "Wave9", "--tone", "440"});
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_TRUE(Contains(none.text, "no filter 'Wave9'")) << none.text;
  EXPECT_EQ(host.Stop(), 0);
}

// On a machine older than Vista the filters stream through the WavePci port: vornplay feeds the
// pins with stream requests, and the card moves them both ways.
TEST(VornPlay, StreamsThroughTheWavePciPortOfAnOlderWindows) {
  vorn::registry::ScopedTestRoot root;
  vornhost::test::HostProcess host;
  ASSERT_TRUE(host.Start(root.Path(), {"--windows", "xp", "--card", "Pentra-A"}));
  const std::string wav = root.Path() + "/recorded.wav";
  PlayAndRecord(root.Path(), wav);
  Output recorded = RunTool({VORNPLAY, "--root", root.Path(), "record", "Wave2", wav, "--seconds", "0.1"});
  EXPECT_EQ(recorded.exitCode, 0) << recorded.text;
  EXPECT_TRUE(Contains(recorded.text, "recorded=4800")) << recorded.text;
  EXPECT_EQ(host.Stop(), 0);
}
