// vornkest as a user runs it, seen with kestctl as the remote program would find it.
#include <gtest/gtest.h>

#include <platform/registry.h>

#include "unit_process.h"

namespace {

TEST(Vornkest, BadArgumentsGiveTheUsage) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"--usb"}, {"--bogus"}, {"--usb", "K", "model=Foo"}, {"--usb", "K", "a=1", "b=2"}}) {
    CommandResult r = RunCommand(VORNKEST, args);
    EXPECT_EQ(r.exit, 2) << r.output;
    EXPECT_NE(r.output.find("usage: vornkest"), std::string::npos) << r.output;
  }
}

TEST(Vornkest, UsbUnitIsFoundByKestctlScan) {
  vorn::registry::ScopedTestRoot root;
  UnitProcess unit;
  ASSERT_TRUE(unit.Start(VORNKEST, {"--root", root.Path(), "--log", "--usb", "Kest USB", "model=Kest,kestfw=6.1,module=50"}))
      << unit.Output();
  // A second unit under the same name is refused.
  CommandResult twice = RunCommand(VORNKEST, {"--root", root.Path(), "--usb", "Kest USB"});
  EXPECT_EQ(twice.exit, 1);
  EXPECT_NE(twice.output.find("another device serves"), std::string::npos) << twice.output;

  CommandResult scan = RunCommand(KESTCTL, {"--root", root.Path(), "--transports", "2", "scan"});
  EXPECT_EQ(scan.exit, 0) << scan.output;
  EXPECT_NE(scan.output.find("Kest-USB  model 0x31 (Kest)  firmware 6.1"), std::string::npos) << scan.output;
  EXPECT_EQ(unit.Stop(), 0);
  // The probe of output 0 (register 64) came first.
  EXPECT_NE(unit.Output().find("> F0 00 56 4B 6A 00 00 F7"), std::string::npos) << unit.Output();
}

}  // namespace
