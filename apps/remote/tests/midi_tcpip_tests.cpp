// The TCP/IP transport in a network namespace of the test's own: beacon targets and spacing, the
// peer check on the listener, the relay to a simulated unit, and what a stream's end does.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <sim/kest/KestRedirector.h>

#include "MidiTCPIP.h"
#include "RemoteClock.h"
#include "TestNetwork.h"
#include "TransportSet.h"
#include "remote_test_support.h"

namespace {

uint32_t Address(const char* text) {
  in_addr a{};
  inet_pton(AF_INET, text, &a);
  return a.s_addr;
}

int BoundUdp(const char* address, uint16_t port) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  at.sin_addr.s_addr = Address(address);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0) << address;
  return fd;
}

// A peer that answers the first beacon arriving at `listenOn`:5645 by connecting back from each
// of `from` in turn; the connections stay open in `fds`.
struct FakePeer {
  std::vector<int> fds;
  std::thread thread;
  void Start(const char* listenOn, std::vector<std::string> from) {
    int udp = BoundUdp(listenOn, 5645);
    thread = std::thread([this, udp, from] {
      pollfd p = {udp, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) return;
      sockaddr_in sender{};
      socklen_t length = sizeof sender;
      char beacon[16];
      recvfrom(udp, beacon, sizeof beacon, 0, reinterpret_cast<sockaddr*>(&sender), &length);
      for (const std::string& source : from) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = Address(source.c_str());
        bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
        sockaddr_in back = sender;
        back.sin_port = htons(5646);
        connect(fd, reinterpret_cast<sockaddr*>(&back), sizeof back);
        fds.push_back(fd);
      }
      close(udp);
    });
  }
  ~FakePeer() {
    if (thread.joinable()) thread.join();
    for (int fd : fds) close(fd);
  }
};

class TcpipTest : public VirtualTimeTest {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(vorn::testnet::Enter(&error)) << error;
    VirtualTimeTest::SetUp();
    CMidiTCPIP::SetWideBroadcastMask(false);
  }
  LogCapture log;
};

TEST_F(TcpipTest, BeaconTargets) {
  struct Case {
    const char* address;
    bool wide;
    const char* target;
  };
  const Case cases[] = {
      {"10.1.2.3", true, "10.1.2.3"},             // unicast: the mask choice is not consulted
      {"", false, "192.0.2.255"},                 // the local subnet's broadcast
      {"", true, "192.0.255.255"},                // the wider mask
      {"no-such-host.invalid", false, "192.0.2.255"},  // a name that does not resolve
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    CMidiTCPIP::SetWideBroadcastMask(c.wide);
    CMidiTCPIP t(c.address);
    EXPECT_EQ(t.GetNumberOfConnections(), 0);
    EXPECT_EQ(t.LastBeaconTarget(), Address(c.target));
    // Each attempt that ran out of time flips the mask for the next.
    EXPECT_EQ(CMidiTCPIP::WideBroadcastMask(), !c.wide);
  }
  CMidiTCPIP::SetWideBroadcastMask(false);
  CMidiTCPIP t("");
  EXPECT_EQ(t.LastBeaconTarget(), Address("192.0.2.255"));
  EXPECT_FALSE(t.Connect());
  EXPECT_EQ(t.LastBeaconTarget(), Address("192.0.255.255"));
}

TEST_F(TcpipTest, BeaconsGoEvery64MsForHalfASecond) {
  int udp = BoundUdp("0.0.0.0", 5645);
  uint32_t start = RemoteNow();
  CMidiTCPIP t("");
  EXPECT_FALSE(t.IsOpen(0));
  EXPECT_EQ(RemoteNow() - start, CMidiTCPIP::kConnectWaitMs + 1);
  // At 0, 65, 130, ... 455 ms.
  EXPECT_EQ(t.LastBeaconCount(), 8u);
  int received = 0;
  char beacon[16];
  sockaddr_in from{};
  socklen_t length = sizeof from;
  ssize_t n;
  while ((n = recvfrom(udp, beacon, sizeof beacon, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &length)) > 0) {
    EXPECT_EQ(std::string(beacon, static_cast<size_t>(n)), "nrov");
    EXPECT_EQ(from.sin_addr.s_addr, Address(vorn::testnet::kSubnetAddress));
    ++received;
  }
  EXPECT_EQ(received, 8);
  close(udp);
}

TEST_F(TcpipTest, OnlyTheBeaconedPeerIsAccepted) {
  struct Case {
    const char* address;  // configured peer ("" broadcast)
    const char* listenOn;
    std::vector<std::string> from;  // connections in order; the last is the real peer
  };
  const Case cases[] = {
      {"127.0.0.30", "127.0.0.30", {"127.0.0.99", "127.0.0.30"}},
      {"", "0.0.0.0", {"127.0.0.99", "192.0.2.40"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    LogCapture caseLog;
    FakePeer peer;
    peer.Start(c.listenOn, c.from);
    CMidiTCPIP t(c.address);
    ASSERT_EQ(t.GetNumberOfConnections(), 1);
    ASSERT_NE(t.Stream(), nullptr);
    EXPECT_EQ(t.Stream()->Host(), c.from.back());
    EXPECT_TRUE(caseLog.Has("connection from 127.0.0.99 refused")) << caseLog.All().size();
    char name[16];
    EXPECT_TRUE(t.GetConnectionName(0, name, sizeof name));
    EXPECT_STREQ(name, "TCP/IP");
  }
}

TEST_F(TcpipTest, StreamServiceWriteAndAPeerThatCloses) {
  FakePeer peer;
  peer.Start("127.0.0.30", {"127.0.0.30"});
  CMidiTCPIP t("127.0.0.30");
  ASSERT_EQ(t.GetNumberOfConnections(), 1);
  peer.thread.join();
  int fd = peer.fds[0];
  uint32_t connected = t.LastReceiveTime();

  // One byte does not count as the peer being heard; two do.
  AdvanceMs(100);
  uint8_t buffer[64];
  uint32_t received = 0;
  ASSERT_EQ(send(fd, "\xF8", 1, 0), 1);
  while (received == 0) ASSERT_TRUE(t.Service(0, buffer, sizeof buffer, &received));
  EXPECT_EQ(t.LastReceiveTime(), connected);
  ASSERT_EQ(send(fd, "\xF0\xF7", 2, 0), 2);
  received = 0;
  while (received == 0) ASSERT_TRUE(t.Service(0, buffer, sizeof buffer, &received));
  EXPECT_EQ(received, 2u);
  EXPECT_EQ(t.LastReceiveTime(), connected + 100);

  // A write reports whether the bytes went out, however long the peer was quiet.
  AdvanceMs(2000);
  const uint8_t message[] = {0xF0, 0x00, 0x56, 0x4B, 0x68, 0x04, 0x00, 0xF7};
  EXPECT_TRUE(t.Write(0, message, sizeof message));
  uint8_t got[8];
  ASSERT_EQ(recv(fd, got, sizeof got, MSG_WAITALL), 8);

  // The peer closes: the next service fails at once and the stream is gone.
  close(fd);
  peer.fds.clear();
  EXPECT_FALSE(t.Service(0, buffer, sizeof buffer, &received));
  EXPECT_EQ(received, 0u);
  EXPECT_FALSE(t.IsOpen(0));
  EXPECT_FALSE(t.Write(0, message, sizeof message));
  EXPECT_TRUE(log.Has("127.0.0.30 closed the connection"));
}

TEST_F(TcpipTest, AScanRelaysToTheUnitBehindTheRedirector) {
  vorn::clock::SetMode(vorn::clock::Mode::Real);  // the unit answers on its own thread
  for (const char* address : {"127.0.0.30", ""}) {
    SCOPED_TRACE(address);
    vorn::sim::KestRedirector unit;
    std::string error;
    ASSERT_TRUE(unit.Start(address, &error)) << error;
    TransportSet set;
    set.SetTcpipAddress(address);
    std::vector<std::unique_ptr<CMidiDevice>> devices;
    ASSERT_EQ(set.Scan(kTransportMaskTcpip, devices, {}), 1);
    EXPECT_EQ(devices[0]->GetTransport()->GetType(), kTransportTcpip);
    EXPECT_GT(devices[0]->GetReplyCount(), 0u);
    EXPECT_EQ(devices[0]->GetRegister(1), 0x31);
    EXPECT_EQ(unit.Relays(), 1u);
    devices.clear();
  }
}

}  // namespace
