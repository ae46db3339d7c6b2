// A fresh machine for each test: virtual time at 0, an empty registry, no rule broken.
#pragma once

#include <gtest/gtest.h>
#include <platform/clock.h>
#include <platform/kernel_host.h>
#include <platform/registry.h>

class KernelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vorn::clock::Reset();
    vorn::kernel::TakeViolations();
  }
  void TearDown() override {
    for (auto& v : vorn::kernel::TakeViolations()) ADD_FAILURE() << v.rule << ": " << v.detail;
    vorn::clock::Reset();
  }
  // Violations reported since the last call, by rule.
  std::vector<std::string> Rules() {
    std::vector<std::string> r;
    for (auto& v : vorn::kernel::TakeViolations()) r.push_back(v.rule);
    return r;
  }
  vorn::registry::ScopedTestRoot root;
};
