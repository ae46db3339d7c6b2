// A tool of the machine run as a user runs it from a shell: its exit code and what it printed on
// both streams.
#pragma once

#include <sys/wait.h>

#include <string>
#include <vector>

#include "child_process.h"

namespace vornhost::test {

struct ToolOutput {
  int exitCode;
  std::string text;
};

inline ToolOutput RunTool(const std::vector<std::string>& argv) {
  std::string command;
  for (const std::string& a : argv) command += " '" + a + "'";
  vorn::hostlink::test::ChildProcess child({"/bin/sh", "-c", command + " 2>&1"});
  ToolOutput out;
  out.text = child.ReadAll();
  int status = child.Wait();
  out.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

}  // namespace vornhost::test
