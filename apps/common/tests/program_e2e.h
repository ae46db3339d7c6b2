// The programs' end-to-end tests: a program run in a process of its own beside vornhost, on a
// machine root of its own, with a home folder inside it for the program's settings and log, on
// the display the tests were given (none: the window tests skip).
#pragma once

#include <gtest/gtest.h>
#include <platform/registry.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "host_process.h"
#include "scoped_environment.h"

class ProgramEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = std::filesystem::path(root_.Path()) / "home";
    std::filesystem::create_directories(home_);
    environment_.Set("HOME", home_.string());
    environment_.Set("XDG_CONFIG_HOME", (home_ / ".config").string());
    const char* display = std::getenv("DISPLAY");
    if (display != nullptr) display_ = display;
  }

  vorn::registry::ScopedTestRoot root_;
  vornhost::test::HostProcess host_;
  std::filesystem::path home_;
  std::string display_;
  ScopedEnvironment environment_;  // put back when the test ends
};
