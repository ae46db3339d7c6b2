// The machine's MIDI ports: what a device serves, programs list and open, whole messages both ways.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

#include <platform/midiports.h>
#include <platform/registry.h>

namespace mp = vorn::midiports;

namespace {

using Bytes = std::vector<uint8_t>;

// Messages gathered on another thread.
struct Inbox {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Bytes> messages;
  mp::MessageHandler Handler() {
    // The handler keeps a pointer to this Inbox, which must outlive any delivery. The bytes are
    // copied because the sender's buffer is reused.
    return [this](const uint8_t* b, size_t n) {
      std::lock_guard<std::mutex> g(mu);
      messages.emplace_back(b, b + n);
      cv.notify_all();
    };
  }
  std::vector<Bytes> WaitFor(size_t count) {
    std::unique_lock<std::mutex> g(mu);
    // There is no timeout, so a lost message shows up as a hanging test rather than a failed one.
    cv.wait(g, [&] { return messages.size() >= count; });
    return messages;
  }
};

TEST(MidiPorts, ListsInputsAndOutputsApartAndSorted) {
  vorn::registry::ScopedTestRoot root;
  EXPECT_TRUE(mp::ListInputs().empty());
  mp::PortDevice b, a, c;
  // Created out of alphabetical order, so the expectations below also prove the sorting. Beta
  // serves both directions and must appear in both lists.
  ASSERT_TRUE(b.Create("Beta", true, true, nullptr));
  ASSERT_TRUE(a.Create("Alpha", true, false, nullptr));
  ASSERT_TRUE(c.Create("Gamma", false, true, nullptr));
  EXPECT_EQ(mp::ListInputs(), (std::vector<std::string>{"Alpha", "Beta"}));
  EXPECT_EQ(mp::ListOutputs(), (std::vector<std::string>{"Beta", "Gamma"}));
  b.Close();
  EXPECT_EQ(mp::ListInputs(), (std::vector<std::string>{"Alpha"}));
}

TEST(MidiPorts, NamesThatCannotBePortsAndNamesInUseAreRefused) {
  vorn::registry::ScopedTestRoot root;
  for (const char* bad : {"", ".hidden", "a/b"}) {
    mp::PortDevice d;
    std::string error;
    EXPECT_FALSE(d.Create(bad, true, true, &error)) << bad;
    EXPECT_FALSE(error.empty());
  }
  mp::PortDevice first, second;
  ASSERT_TRUE(first.Create("Kest", true, true, nullptr));
  std::string error;
  // The first device is not started, yet it already listens, so the probe connects and the name is
  // refused.
  EXPECT_FALSE(second.Create("Kest", true, true, &error));
  EXPECT_NE(error.find("another device"), std::string::npos) << error;
  // A socket left by a device that died is taken over.
  first.Close();
  std::string stale = mp::PortFolder() + "/Kest.in";
  int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, stale.c_str());
  // bind creates the file and close leaves it behind, just as a dead device would. Connecting then
  // fails, which makes Open return null and lets Create replace the file.
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(fd);  // bound, never listening: nobody serves it
  EXPECT_EQ(mp::InputConnection::Open("Kest"), nullptr);
  EXPECT_TRUE(second.Create("Kest", true, true, &error)) << error;
}

TEST(MidiPorts, WholeMessagesBothWaysAndToEveryListener) {
  vorn::registry::ScopedTestRoot root;
  mp::PortDevice device;
  Inbox fromHost;
  ASSERT_TRUE(device.Create("Unit", true, true, nullptr));
  device.Start(fromHost.Handler());
  auto out = mp::OutputConnection::Open("Unit");
  ASSERT_NE(out, nullptr);
  Bytes a = {0xF0, 1, 2, 3, 0xF7}, b = {0xF8};
  EXPECT_TRUE(out->Send(a.data(), a.size()));
  EXPECT_TRUE(out->Send(b.data(), b.size()));
  EXPECT_FALSE(out->Send(a.data(), 0));
  // Five bytes and one byte must arrive as two messages in sending order, neither merged nor
  // split.
  EXPECT_EQ(fromHost.WaitFor(2), (std::vector<Bytes>{a, b}));

  // Open succeeds as soon as the connection is queued, before the device's thread accepts it.
  // Hence the wait for two listeners below: a message sent earlier would miss a peer not yet in
  // the list.
  auto in1 = mp::InputConnection::Open("Unit");
  auto in2 = mp::InputConnection::Open("Unit");
  ASSERT_TRUE(in1 && in2);
  Inbox got1, got2;
  in1->Start(got1.Handler());
  in2->Start(got2.Handler());
  while (device.InputListeners() < 2) std::this_thread::yield();
  Bytes m(300, 0x11);
  EXPECT_TRUE(device.Send(m.data(), m.size()));
  EXPECT_EQ(got1.WaitFor(1)[0], m);
  EXPECT_EQ(got2.WaitFor(1)[0], m);
  in1->Stop();
  // Stop ends only the thread; destroying the connection closes its socket, which is what the
  // device notices.
  in1.reset();
  while (device.InputListeners() > 1) std::this_thread::yield();

  EXPECT_EQ(mp::InputConnection::Open("Nobody"), nullptr);
  // Refused for its leading dot, before any socket is tried.
  EXPECT_EQ(mp::OutputConnection::Open("../Unit"), nullptr);
  device.Close();
  // Close shut the device's end of this connection, so the send fails and returns false without
  // raising a signal.
  EXPECT_FALSE(out->Send(a.data(), a.size()));
}

}  // namespace
