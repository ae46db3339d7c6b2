// One converter attached over each of the four transports: the unit's wire log shows the same
// requests from the program, from the first message of the attach to the last of the device's end.
#include <filesystem>
#include <thread>

#include <platform/registry.h>
#include <platform/win32/devices.h>
#include <platform/win32/paths.h>
#include <sim/kest/KestDanteUnit.h>
#include <sim/kest/KestRedirector.h>
#include <sim/kest/KestUsbUnit.h>

#include "MidiDante.h"
#include "MidiHal.h"
#include "MidiPort.h"
#include "MidiTCPIP.h"
#include "TestNetwork.h"
#include "kest_mixer_device.h"
#include "remote_test_support.h"

namespace {

constexpr char kKnobs[] = "model=Kest,kestfw=7.0,module=20";

vorn::sim::KestSetup UnitSetup() {
  vorn::sim::KestSetup setup;
  std::string error;
  EXPECT_TRUE(vorn::sim::ParseKestKnobs(kKnobs, &setup, &error)) << error;
  return setup;
}

// The program's messages in a wire log.
std::vector<std::string> Requests(const std::vector<std::string>& log) {
  std::vector<std::string> out;
  for (const std::string& line : log)
    if (line.rfind("> ", 0) == 0) out.push_back(line);
  return out;
}

// Attaches connection 0 of a transport whose discovery already ran, reads a register, and ends
// the device; returns the unit's requests from the attach on, once `expected` of them arrived
// (the network units take the last ones on their own threads).
std::vector<std::string> AttachAndEnd(CMidiInterface& transport, vorn::sim::KestMidiFace& face, size_t expected = 0) {
  face.ClearWireLog();
  {
    CMidiDevice device;
    device.Attach(&transport, 0);
    EXPECT_TRUE(device.IsKest());
    EXPECT_TRUE(device.WaitForResponse(1024, 1031));
  }
  for (int spins = 0; Requests(face.WireLog()).size() < expected && spins < 1000000; ++spins) std::this_thread::yield();
  return Requests(face.WireLog());
}

TEST(AttachSequence, IsTheSameOnEveryTransport) {
  std::string error;
  ASSERT_TRUE(vorn::testnet::Enter(&error)) << error;
  vorn::registry::ScopedTestRoot root;
  vorn::clock::Reset();
  vorn::clock::SetMode(vorn::clock::Mode::Real);  // units answer on their own threads

  std::vector<std::string> driver;
  {
    auto device = std::make_shared<KestMixerDevice>();
    vorn::win32::ScopedInProcessDevice registration("PxMixer0", device);
    device->AddCard(0, {0x3114, 0, 0, 0});
    device->Plug(0, UnitSetup());
    CMidiHal hal({0x0031, 0x3114, 0x3116});
    ASSERT_EQ(hal.GetNumberOfConnections(), 1);
    driver = AttachAndEnd(hal, device->Face(0));
  }
  ASSERT_GT(driver.size(), 3u);

  {
    vorn::sim::KestUsbUnit unit(UnitSetup());
    ASSERT_TRUE(unit.Start("Kest USB", &error)) << error;
    CMidiPort usb;
    usb.SetDeviceFilter("Kest");
    ASSERT_EQ(usb.GetNumberOfConnections(), 1);
    EXPECT_EQ(AttachAndEnd(usb, unit.Face(), driver.size()), driver);
  }
  {
    std::string folder = vorn::win32::SystemFolder();
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(VORN_DNSSD_LIBRARY, folder + "/dnssd.dll");
    vorn::sim::KestDanteUnit unit(UnitSetup());
    vorn::sim::DanteUnitOptions options;
    options.address = "127.0.0.20";
    ASSERT_TRUE(unit.Start(options, &error)) << error;
    CMidiDante dante;
    ASSERT_EQ(dante.GetNumberOfConnections(), 1);
    EXPECT_EQ(AttachAndEnd(dante, unit.Face(), driver.size()), driver);
  }
  {
    vorn::sim::KestRedirector unit(UnitSetup());
    ASSERT_TRUE(unit.Start("127.0.0.30", &error)) << error;
    CMidiTCPIP tcpip("127.0.0.30");
    ASSERT_EQ(tcpip.GetNumberOfConnections(), 1);
    EXPECT_EQ(AttachAndEnd(tcpip, unit.Face(), driver.size()), driver);
  }
  vorn::clock::Reset();
}

}  // namespace
