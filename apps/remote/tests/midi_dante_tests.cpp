// The Dante transport in a network namespace of the test's own, with the machine's DNS-SD library
// installed in a fresh root and simulated units on loopback addresses.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include <platform/dante.h>
#include <platform/dnssd.h>
#include <platform/registry.h>
#include <platform/win32/paths.h>
#include <platform/win32/ui_script.h>
#include <sim/kest/KestDanteUnit.h>

#include "MidiDante.h"
#include "TestNetwork.h"
#include "TransportSet.h"
#include "remote_test_support.h"

namespace {

namespace fs = std::filesystem;

// Puts a build of the DNS-SD library into the machine's system folder under `dllName`.
void Install(const char* built, const std::string& dllName) {
  std::string folder = vorn::win32::SystemFolder();
  fs::create_directories(folder);
  // copy_file without an overwrite option throws when the target exists, so a build left under the
  // same name goes first; removing a name that isn't there is no error.
  fs::remove(folder + "/" + dllName);
  fs::copy_file(built, folder + "/" + dllName);
}

uint32_t Address(const char* text) {
  in_addr a{};
  inet_pton(AF_INET, text, &a);
  return a.s_addr;
}

// Sends one datagram from `from` (any port) to the program's port 5646.
void SendFrom(const char* from, const Bytes& bytes) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in local{};
  // Binding to `from` makes it the source address the receiver sees, which is how the transport
  // tells one unit's datagrams from another's. The port stays 0, so the system picks a free one.
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = Address(from);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(5646);
  to.sin_addr.s_addr = Address("127.0.0.1");
  ASSERT_EQ(sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
            static_cast<ssize_t>(bytes.size()));
  close(fd);
}

// The hook is a plain function with no pointer to the fixture, so the recorded boxes live at
// namespace scope and SetUp empties them for each test.
std::vector<std::string> boxes;
int RecordBox(const char* text, const char* caption) {
  boxes.push_back(std::string(text) + " / " + caption);
  return 1;
}

// Keeps process-wide Dante and message box state from carrying over between tests. The members are
// destroyed after TearDown, so the units still exist while it resets the Dante state; being
// declared last, they then go before the log and the registry root.
class DanteTest : public VirtualTimeTest {
 protected:
  void SetUp() override {
    std::string error;
    // The namespace is entered first, so that sockets opened afterwards belong to it. A failure
    // here is fatal: the test body is skipped, though TearDown still runs.
    ASSERT_TRUE(vorn::testnet::Enter(&error)) << error;
    VirtualTimeTest::SetUp();
    vorn::dante::Reset();
    CMidiDante::ResetShownBox();
    boxes.clear();
    CMidiDante::SetMessageBox(&RecordBox);
  }
  void TearDown() override {
    CMidiDante::SetMessageBox(nullptr);
    vorn::dante::Reset();
    VirtualTimeTest::TearDown();
  }
  // A unit serving `address`; its registration advertises `advertised` when given.
  vorn::sim::KestDanteUnit& Unit(const std::string& address, std::vector<std::string> advertised = {},
                                 const std::string& manufacturer = "Vorn") {
    // Each unit sits behind its own pointer, so a reference returned earlier stays valid when the
    // vector grows.
    units.push_back(std::make_unique<vorn::sim::KestDanteUnit>());
    vorn::sim::DanteUnitOptions o;
    o.address = address;
    o.advertised = std::move(advertised);
    o.manufacturer = manufacturer;
    std::string error;
    EXPECT_TRUE(units.back()->Start(o, &error)) << error;
    return *units.back();
  }
  vorn::registry::ScopedTestRoot root;
  LogCapture log;
  std::vector<std::unique_ptr<vorn::sim::KestDanteUnit>> units;
};

TEST_F(DanteTest, UnitsAreNamedByAddressAndDatagramsReachOnlyTheirSendersConnection) {
  Install(VORN_DNSSD_LIBRARY, "dnssd.dll");
  Unit("127.0.0.20");
  Unit("127.0.0.21");
  Unit("127.0.0.22", {}, "Other");  // another maker's device: not reported
  CMidiDante dante;
  ASSERT_EQ(dante.GetNumberOfConnections(), 2);
  char name[64];
  ASSERT_TRUE(dante.GetConnectionName(0, name, sizeof name));
  EXPECT_STREQ(name, "Dante (127.0.0.20)");
  ASSERT_TRUE(dante.GetConnectionName(1, name, sizeof name));
  EXPECT_STREQ(name, "Dante (127.0.0.21)");
  // Ten bytes hold nine characters and the terminator: the name is cut to "Dante (12" and the call
  // still succeeds.
  ASSERT_TRUE(dante.GetConnectionName(1, name, 10));
  EXPECT_STREQ(name, "Dante (12");
  vorn::dante::Observed seen = vorn::dante::Observe();
  EXPECT_EQ(seen.browseTypes, 5u);
  EXPECT_EQ(seen.maxSockets, 18u);
  // The explicit length of 8 keeps the zero padding in the comparison; built from the plain
  // literal, the string would end after "Vorn".
  EXPECT_EQ(std::string(reinterpret_cast<char*>(seen.manufacturer), 8), std::string("Vorn\0\0\0\0", 8));
  EXPECT_EQ(seen.liveObjects, 0);  // the Dante API is released after discovery

  ASSERT_TRUE(dante.Open(0));
  ASSERT_TRUE(dante.Open(1));
  uint8_t buffer[64];
  uint32_t received = 99;
  const Bytes fromSecond = {0xF0, 0x01, 0x02, 0xF7};
  SendFrom("127.0.0.21", fromSecond);
  // The order matters: connection 0, serviced first, must report nothing, yet the datagram for
  // connection 1 must still be there when that one is serviced.
  ASSERT_TRUE(dante.Service(0, buffer, sizeof buffer, &received));
  EXPECT_EQ(received, 0u);
  ASSERT_TRUE(dante.Service(1, buffer, sizeof buffer, &received));
  EXPECT_EQ(Bytes(buffer, buffer + received), fromSecond);

  SendFrom("127.0.0.99", fromSecond);
  ASSERT_TRUE(dante.Service(0, buffer, sizeof buffer, &received));
  ASSERT_TRUE(dante.Service(1, buffer, sizeof buffer, &received));
  EXPECT_EQ(received, 0u);
  EXPECT_TRUE(log.Has("a datagram from 127.0.0.99, which is no converter, dropped"));

  // A closed connection receives nothing; its datagram is not kept for later.
  dante.Close(1);
  SendFrom("127.0.0.21", fromSecond);
  // Servicing connection 0 takes the datagram in while connection 1 is closed. Were it queued for
  // its sender anyway, Service(1) after the reopening would return four bytes instead of 0.
  ASSERT_TRUE(dante.Service(0, buffer, sizeof buffer, &received));
  ASSERT_TRUE(dante.Open(1));
  ASSERT_TRUE(dante.Service(1, buffer, sizeof buffer, &received));
  EXPECT_EQ(received, 0u);
}

TEST_F(DanteTest, AddressChoiceAndNamesWithoutAnAddress) {
  Install(VORN_DNSSD_LIBRARY, "dnssd.dll");
  Unit("127.0.0.23", {"0.0.0.0", "127.0.0.23"});
  vorn::dnssd::Registration ghost;
  ghost.name = "Kest-ghost";
  ghost.addresses = {"0.0.0.0"};
  // With the same manufacturer as the units, the missing address is the only ground for leaving
  // this one out. The second registration reuses the object with a new name and no addresses at
  // all.
  ghost.txt = {"mf=Vorn"};
  ASSERT_TRUE(vorn::dnssd::Register(ghost, nullptr));
  ghost.name = "Kest-gone";
  ghost.addresses = {};
  ASSERT_TRUE(vorn::dnssd::Register(ghost, nullptr));
  CMidiDante dante;
  ASSERT_EQ(dante.GetNumberOfConnections(), 1);
  EXPECT_EQ(dante.GetAddress(0), Address("127.0.0.23"));
  EXPECT_TRUE(log.Has("Kest-ghost has no address; left out"));
  EXPECT_TRUE(log.Has("Kest-gone has no address; left out"));
}

TEST_F(DanteTest, ASeventeenthDeviceIsIgnored) {
  Install(VORN_DNSSD_LIBRARY, "dnssd.dll");
  for (int i = 1; i <= 17; ++i) {
    vorn::dnssd::Registration r;
    char name[16];
    // The zero padding makes alphabetical order match numerical order, "Kest-02" before "Kest-10",
    // so the sixteen kept are 1 to 16 and index 15 is 127.0.1.16.
    std::snprintf(name, sizeof name, "Kest-%02d", i);
    r.name = name;
    r.addresses = {"127.0.1." + std::to_string(i)};
    r.txt = {"mf=Vorn"};
    ASSERT_TRUE(vorn::dnssd::Register(r, nullptr));
  }
  CMidiDante dante;
  ASSERT_EQ(dante.GetNumberOfConnections(), 16);
  EXPECT_EQ(dante.GetAddress(15), Address("127.0.1.16"));
  EXPECT_TRUE(log.Has("Kest-17 ignored"));
}

TEST_F(DanteTest, TheLibraryUnderEitherNameAndOneLackingAFunction) {
  Unit("127.0.0.20");
  {
    CMidiDante none;
    EXPECT_EQ(none.GetNumberOfConnections(), 0);
    EXPECT_TRUE(boxes.empty());
  }
  // Other tests install the same library as "dnssd.dll"; both spellings must be found.
  Install(VORN_DNSSD_LIBRARY, "DnsSd.DLL");
  {
    CMidiDante second;
    EXPECT_EQ(second.GetNumberOfConnections(), 1);
  }
  // The first name is tried first: a library lacking a function ends discovery with one box,
  // and later scans only log it.
  Install(VORN_DNSSD_LACKING, "dante_dnssd.dll");
  // The working library from the step above is still installed, so zero connections here also show
  // that there is no fallback to the second name. Three scans must leave exactly one box.
  for (int scan = 0; scan < 3; ++scan) {
    CMidiDante broken;
    EXPECT_EQ(broken.GetNumberOfConnections(), 0);
  }
  EXPECT_EQ(boxes, std::vector<std::string>{"GetProcAddress failed / TXTRecordGetValuePtr"});
  EXPECT_TRUE(log.Has("CMidiDante: GetProcAddress failed: TXTRecordGetValuePtr"));
}

TEST_F(DanteTest, TheSystemMessageBoxShowsTheMissingFunction) {
  Install(VORN_DNSSD_LACKING, "dnssd.dll");
  CMidiDante::SetMessageBox(nullptr);
  vorn::win32::ui::Reset();
  // The scripted answer dismisses the box, so the scan below can go on without a user.
  vorn::win32::ui::SetScript("dante", "answer OK\n");
  CMidiDante broken;
  EXPECT_EQ(broken.GetNumberOfConnections(), 0);
  std::vector<std::string> t = vorn::win32::ui::Transcript();
  ASSERT_FALSE(t.empty());
  EXPECT_EQ(t[0], "messagebox \"GetProcAddress failed\" caption \"TXTRecordGetValuePtr\" style 0x00000000");
  vorn::win32::ui::Reset();
}

TEST_F(DanteTest, DanteApiErrorsAreLogged) {
  Install(VORN_DNSSD_LIBRARY, "dnssd.dll");
  Unit("127.0.0.20");
  // One row for each call made to fail: `logged` must appear, and `connections` is what discovery
  // still finds. Only the socket limit's failure is survivable, leaving the unit listed; a device
  // that cannot be opened has no address and is dropped like one that advertises none.
  struct Case {
    const char* operation;
    const char* logged;
    uint16_t connections;
  };
  const Case cases[] = {
      {"dapi_new", "Error dapi_new 1", 0},
      {"db_browse_new", "Error db_browse_new 1", 0},
      {"db_browse_set_max_sockets", "Error db_browse_set_max_sockets 1", 1},
      {"dr_devices_new_dapi", "Error dr_devices_new_dapi 1", 0},
      {"db_browse_start_config", "Error db_browse_start_config 1", 0},
      {"dr_device_open_with_config", "Kest-20 has no address; left out", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    // A capture for each case keeps an earlier row's message from satisfying this one.
    LogCapture caseLog;
    vorn::dante::FailNext(c.operation, DAPI_ERR_NO_MEMORY);
    CMidiDante dante;
    EXPECT_EQ(dante.GetNumberOfConnections(), c.connections);
    EXPECT_TRUE(caseLog.Has(c.logged));
    if (c.connections == 0 && std::string(c.operation) == "db_browse_start_config") {
      EXPECT_TRUE(caseLog.Has("CMidiDante::GetNumberOfConnections: No Connections Found!"));
    }
    // Checked while `dante` still exists: the failed path itself must have released what it
    // created, not the destructor.
    EXPECT_EQ(vorn::dante::Observe().liveObjects, 0);
  }
}

TEST_F(DanteTest, AScanAttachesTheUnitsOverDatagrams) {
  vorn::clock::SetMode(vorn::clock::Mode::Real);  // the units answer on their own threads
  Install(VORN_DNSSD_LIBRARY, "dnssd.dll");
  vorn::sim::KestDanteUnit& first = Unit("127.0.0.20");
  Unit("127.0.0.21");
  first.Converter().Poke(1, 0x31);
  TransportSet set;
  std::vector<std::unique_ptr<CMidiDevice>> devices;
  ASSERT_EQ(set.Scan(kTransportMaskDante, devices, {}), 2) << ::testing::PrintToString(log.All());
  for (auto& d : devices) {
    EXPECT_TRUE(d->GetTransport()->IsOpen(d->GetConnection()));
    EXPECT_GT(d->GetReplyCount(), 0u);
    EXPECT_EQ(d->GetRegister(1), 0x31);
  }
  // A write goes to its own unit only.
  ASSERT_TRUE(devices[1]->WriteRegister(40, 77));
  while (units[1]->Converter().Peek(40) != 77) std::this_thread::yield();
  EXPECT_NE(first.Converter().Peek(40), 77);
  devices.clear();
}

}  // namespace
