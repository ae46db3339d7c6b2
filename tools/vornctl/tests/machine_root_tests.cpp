// The machine root: the owner's only, and a root that cannot be one is said so.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <platform/registry.h>

#include "child_process.h"
#include "host_process.h"

using vorn::hostlink::test::ChildProcess;

namespace {

struct Ended {
  int exitCode;
  std::string output;
};

// Runs a program to its end; its exit code and what it wrote to stdout.
Ended RunToEnd(std::vector<std::string> args) {
  ChildProcess child(args);
  Ended run;
  run.output = child.ReadAll();
  int status = child.Wait();
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

unsigned Mode(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFF;
}

}  // namespace

TEST(MachineRoot, TheRootAndItsFilesAreTheOwnersOnly) {
  vorn::registry::ScopedTestRoot base;
  std::string root = base.Path() + "/machine";  // made by the host
  vornhost::test::HostProcess host;
  ASSERT_TRUE(host.Start(root, {"--card", "Digrae"}));
  struct Expect {
    std::string path;
    unsigned mode;
  } expected[] = {{root, 0700}, {root + "/run", 0700}, {root + "/run/dev", 0700},
                  {root + "/registry.db", 0600}, {root + "/registry.db-wal", 0600},
                  {root + "/registry.db-shm", 0600}, {root + "/run/devices", 0600}};
  for (const Expect& e : expected) EXPECT_EQ(Mode(e.path), e.mode) << e.path;
  EXPECT_EQ(host.Stop(), 0);

  // A root an older host left open to everyone is narrowed at the next start.
  for (const Expect& e : expected) chmod(e.path.c_str(), e.mode | 055);
  ASSERT_TRUE(host.Start(root, {"--card", "Digrae"}));
  EXPECT_EQ(Mode(root), 0700u);
  EXPECT_EQ(Mode(root + "/registry.db"), 0600u);
  EXPECT_EQ(host.Stop(), 0);
}

// A root that cannot be one ends the host with a word and exit code 1, not an exception; a card
// fault beyond the card's memory is refused as a bad argument.
TEST(MachineRoot, ABadRootOrCardIsSaidSo) {
  vorn::registry::ScopedTestRoot base;
  std::string file = base.Path() + "/file";
  std::ofstream(file) << "not a folder";
  // As the superuser every folder is writable: a folder of the process file system is not.
  std::string unwritable = "/proc/self";
  struct Case {
    std::vector<std::string> args;
    int exitCode;
  } cases[] = {
      {{"--root", file}, 1},
      {{"--root", file + "/below"}, 1},
      {{"--root", unwritable}, 1},
      {{"--root", base.Path() + "/ok", "--card", "Pentra-A,badram=65536:0"}, 2},
      {{"--root", base.Path() + "/ok", "--card", "Digrae,badram=0:0"}, 2},  // no on-board memory
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), VORNHOST);
    // Its words go to stderr; the test reads the exit code and that it said nothing on stdout.
    Ended run = RunToEnd(args);
    EXPECT_EQ(run.exitCode, c.exitCode) << args[2];
    EXPECT_EQ(run.output, "") << args[2];
  }
  EXPECT_EQ(std::ifstream(file).get(), 'n');  // left as it was
}

// Reading the event log or the registry of a root that does not exist makes none.
TEST(MachineRoot, ReadingAMissingRootCreatesNothing) {
  vorn::registry::ScopedTestRoot base;
  std::string missing = base.Path() + "/nothing-here";
  for (std::vector<std::string> command : {std::vector<std::string>{"eventlog"},
                                           std::vector<std::string>{"reg", "dump"}}) {
    command.insert(command.begin(), {VORNCTL, "--root", missing});
    EXPECT_EQ(RunToEnd(command).exitCode, 1) << command[3];
    EXPECT_FALSE(std::filesystem::exists(missing)) << command[3];
  }
}
