// vornkest as a user runs it, seen with kestctl as the remote program would find it.
#include <gtest/gtest.h>

#include <platform/registry.h>

#include "TestNetwork.h"
#include "unit_process.h"

namespace {

TEST(Vornkest, BadArgumentsGiveTheUsage) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {},
           {"--usb"},
           {"--bogus"},
           {"--usb", "K", "model=Foo"},
           {"--usb", "K", "a=1", "b=2"},
           {"--usb", "K", "--redirector"},
           {"--usb", "K", "--address", "127.0.0.2"},
           {"--dante"},
           {"--dante", "--name", "K", "--address", "127.0.0.20", "--usb", "K"},
           {"--usb", "K", "--name", "N"}}) {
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

namespace {

// Inside a network namespace: the redirector answers the beacon of kestctl's TCP/IP transport,
// sent to its address or to the subnet's broadcast address.
TEST(Vornkest, RedirectorIsFoundByKestctlScan) {
  std::string error;
  ASSERT_TRUE(vorn::testnet::Enter(&error)) << error;
  vorn::registry::ScopedTestRoot root;
  struct Case {
    std::vector<std::string> unitArgs;
    std::vector<std::string> scanArgs;
  };
  const Case cases[] = {
      {{"--address", "127.0.0.30"}, {"--tcpip", "127.0.0.30"}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--root", root.Path(), "--redirector"};
    args.insert(args.end(), c.unitArgs.begin(), c.unitArgs.end());
    args.push_back("model=Kest,kestfw=7.0,module=20");
    UnitProcess unit;
    ASSERT_TRUE(unit.Start(VORNKEST, args)) << unit.Output();
    std::vector<std::string> scanArgs = {"--root", root.Path(), "--transports", "8"};
    scanArgs.insert(scanArgs.end(), c.scanArgs.begin(), c.scanArgs.end());
    scanArgs.push_back("scan");
    CommandResult scan = RunCommand(KESTCTL, scanArgs);
    EXPECT_EQ(scan.exit, 0) << scan.output;
    EXPECT_NE(scan.output.find("model 0x31 (Kest)  firmware 7.0"), std::string::npos) << scan.output;
    // The relay notices kestctl's close on its own time, perhaps after kestctl has exited.
    EXPECT_TRUE(unit.WaitFor("closed the connection")) << unit.Output();
    EXPECT_EQ(unit.Stop(), 0);
    EXPECT_NE(unit.Output().find("redirector: relaying for "), std::string::npos) << unit.Output();
  }
}

}  // namespace

namespace {

// Inside a network namespace: two Dante units on loopback addresses, found through the machine's
// DNS-SD library (installed by the first unit) and named by their addresses.
TEST(Vornkest, DanteUnitsAreFoundByKestctlScan) {
  std::string error;
  ASSERT_TRUE(vorn::testnet::Enter(&error)) << error;
  vorn::registry::ScopedTestRoot root;
  UnitProcess first, second;
  ASSERT_TRUE(first.Start(VORNKEST, {"--root", root.Path(), "--dante", "--address", "127.0.0.20", "model=Kest,kestfw=7.0"}))
      << first.Output();
  EXPECT_NE(first.Output().find("installed the DNS-SD library"), std::string::npos) << first.Output();
  ASSERT_TRUE(second.Start(VORNKEST, {"--root", root.Path(), "--dante", "--address", "127.0.0.21", "--name", "Studio B",
                                      "model=Kest,kestfw=6.1"}))
      << second.Output();
  EXPECT_NE(second.Output().find("Dante unit \"Studio B\" serving 127.0.0.21:5645"), std::string::npos) << second.Output();
  CommandResult scan = RunCommand(KESTCTL, {"--root", root.Path(), "--transports", "4", "scan"});
  EXPECT_EQ(scan.exit, 0) << scan.output;
  EXPECT_NE(scan.output.find("model 0x31 (Kest)  firmware 6.1"), std::string::npos) << scan.output;
  EXPECT_NE(scan.output.find("model 0x31 (Kest)  firmware 7.0"), std::string::npos) << scan.output;
  EXPECT_EQ(first.Stop(), 0);
  EXPECT_EQ(second.Stop(), 0);
  EXPECT_NE(first.Output().find("dante: talking to 127.0.0.1"), std::string::npos) << first.Output();
}

}  // namespace
