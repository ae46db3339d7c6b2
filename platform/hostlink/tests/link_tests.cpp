// The transport end to end: a host serving the echo device and programs opening it, in this
// process and across processes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include <platform/hostlink/client.h>
#include <platform/hostlink/server.h>

#include "child_process.h"
#include "echo_device.h"

using namespace vorn::hostlink;
using namespace vorn::hostlink::test;

namespace {

class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = root_.path() + "/run/dev";
    server_ = std::make_unique<Server>(dir_, provider_, options_);
    ASSERT_TRUE(server_->Start());
    ASSERT_TRUE(server_->Publish("Echo"));
  }
  std::shared_ptr<ClientFile> Open(const std::string& name = "Echo") {
    std::shared_ptr<ClientFile> file;
    EXPECT_EQ(ClientFile::Open(dir_, name, 0, 0, &file), STATUS_SUCCESS);
    return file;
  }
  // What a program does when it closes its handle with nothing running.
  static void CloseHandle(const std::shared_ptr<ClientFile>& file) {
    file->Cleanup();
    file->Close();
  }

  TempDir root_;
  std::string dir_;
  ServerOptions options_;
  EchoProvider provider_;
  std::unique_ptr<Server> server_;
};

}  // namespace

TEST_F(LinkTest, DevicesArePrivateSocketsFoundWithoutRegardToCase) {
  struct stat st {};
  ASSERT_EQ(stat(dir_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((dir_ + "/Echo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));

  auto file = Open("ECHO");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(provider_.log->names.back(), "Echo");
  CloseHandle(file);

  std::shared_ptr<ClientFile> none;
  EXPECT_EQ(ClientFile::Open(dir_, "Nothing", 0, 0, &none), STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(ClientFile::Open(dir_, "../dev/Echo", 0, 0, &none), STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(ClientFile::Open(root_.path() + "/elsewhere", "Echo", 0, 0, &none), STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(LinkTest, TheDevicesAnswerToAnOpenReachesTheProgram) {
  provider_.log->openStatus = STATUS_POWER_STATE_INVALID;
  std::shared_ptr<ClientFile> file;
  EXPECT_EQ(ClientFile::Open(dir_, "Echo", 0, 0, &file), STATUS_POWER_STATE_INVALID);
  EXPECT_EQ(file, nullptr);
  server_->WaitForConnectionCount(0);
  EXPECT_EQ(provider_.log->closes, 0);  // no file was made, so none is closed
}

// Output travels back for success and warning statuses only; Information as the device reported.
TEST_F(LinkTest, ResultsAndOutputComeBackAsBufferedRequestsDo) {
  auto file = Open();
  ASSERT_NE(file, nullptr);
  struct Case {
    ULONG code;
    ULONG outLength;
    NTSTATUS status;
    ULONG_PTR information;
    int filled;  // output bytes changed from 0x11
    unsigned char fill;
  };
  const unsigned char input[6] = {1, 2, 3, 4, 5, 6};
  const Case cases[] = {
      {kEcho, 16, STATUS_SUCCESS, 6, 6, 1},
      {kEcho, 4, STATUS_SUCCESS, 6, 4, 1},  // information above the output: only the output copied
      {kWarning, 8, STATUS_BUFFER_OVERFLOW, 8, 8, 0x5A},
      {kError, 8, STATUS_INVALID_PARAMETER, 0, 0, 0},
      {77, 8, STATUS_INVALID_DEVICE_REQUEST, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    std::vector<unsigned char> out(16, 0x11);
    ULONG_PTR information = 99;
    EXPECT_EQ(file->DeviceControl(c.code, input, sizeof input, out.data(), c.outLength, &information), c.status);
    EXPECT_EQ(information, c.information);
    for (int i = 0; i < 16; ++i) {
      unsigned char expected = i < c.filled ? (c.fill == 1 ? input[i] : c.fill) : 0x11;
      EXPECT_EQ(out[i], expected) << "byte " << i;
    }
  }
  // A request larger than a slot never reaches the device.
  std::vector<unsigned char> big(file->SlotCapacity() + 1);
  ULONG_PTR information;
  EXPECT_EQ(file->DeviceControl(kEcho, big.data(), static_cast<ULONG>(big.size()), nullptr, 0, &information),
            STATUS_INVALID_BUFFER_SIZE);
  CloseHandle(file);
}

TEST_F(LinkTest, ManyThreadsShareOneHandle) {
  server_->Stop();
  options_.slotCount = 3;  // fewer slots than threads: senders wait for a free one
  options_.slotCapacity = 64;
  server_ = std::make_unique<Server>(dir_, provider_, options_);
  ASSERT_TRUE(server_->Start());
  ASSERT_TRUE(server_->Publish("Echo"));
  auto file = Open();
  ASSERT_NE(file, nullptr);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 12; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; n < 300; ++n) {
        int sent[4] = {t, n, t * n, -t};
        int got[4] = {};
        ULONG_PTR information = 0;
        if (file->DeviceControl(kEcho, sent, sizeof sent, got, sizeof got, &information) != STATUS_SUCCESS ||
            information != sizeof sent || std::memcmp(sent, got, sizeof sent) != 0) {
          ++wrong;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  CloseHandle(file);
}

TEST_F(LinkTest, PendingRequestsEndByCancelByReleaseAndByTheHandlesCleanup) {
  auto file = Open();
  ASSERT_NE(file, nullptr);
  auto pend = [&](NTSTATUS* status, ULONG_PTR* information, unsigned char* out) {
    return std::thread([=] { *status = file->DeviceControl(kPend, nullptr, 0, out, 4, information); });
  };
  NTSTATUS status;
  ULONG_PTR information;
  unsigned char out[4] = {};

  // Cancel.
  std::thread t = pend(&status, &information, out);
  provider_.log->WaitFor([&] { return provider_.log->pending == 1; });
  // Another request on the same handle is not held up by the pending one.
  int value = 7, echoed = 0;
  ULONG_PTR echoInfo;
  EXPECT_EQ(file->DeviceControl(kEcho, &value, 4, &echoed, 4, &echoInfo), STATUS_SUCCESS);
  EXPECT_EQ(echoed, 7);
  file->CancelAll();
  t.join();
  EXPECT_EQ(status, STATUS_CANCELLED);
  EXPECT_EQ(information, 0u);

  // Completion with data.
  t = pend(&status, &information, out);
  provider_.log->WaitFor([&] { return provider_.log->pending == 1; });
  {
    std::lock_guard<std::mutex> lock(provider_.log->mu);
    provider_.log->release = {9, 8, 7};
    provider_.log->released = true;
    provider_.log->changed.notify_all();
  }
  t.join();
  EXPECT_EQ(status, STATUS_SUCCESS);
  EXPECT_EQ(information, 3u);
  EXPECT_EQ(out[0], 9);
  {
    std::lock_guard<std::mutex> lock(provider_.log->mu);
    provider_.log->released = false;
  }

  // The handle closes while a request pends: the cleanup cancels it, and the close follows.
  t = pend(&status, &information, out);
  provider_.log->WaitFor([&] { return provider_.log->pending == 1; });
  file->Cleanup();
  t.join();
  EXPECT_EQ(status, STATUS_CANCELLED);
  {
    // Under the log's lock: the host's thread writes it at the close.
    std::lock_guard<std::mutex> lock(provider_.log->mu);
    EXPECT_EQ(provider_.log->closes, 0);
  }
  file->Close();
  server_->WaitForConnectionCount(0);
  EXPECT_EQ(provider_.log->cleanups, 1);
  EXPECT_EQ(provider_.log->closes, 1);
}

TEST_F(LinkTest, AWithdrawnDeviceTakesNoNewOpensButKeepsItsOpenFiles) {
  auto file = Open();
  ASSERT_NE(file, nullptr);
  server_->Withdraw("Echo");
  std::shared_ptr<ClientFile> late;
  EXPECT_EQ(ClientFile::Open(dir_, "Echo", 0, 0, &late), STATUS_OBJECT_NAME_NOT_FOUND);
  int value = 3, echoed = 0;
  ULONG_PTR information;
  EXPECT_EQ(file->DeviceControl(kEcho, &value, 4, &echoed, 4, &information), STATUS_SUCCESS);
  EXPECT_EQ(echoed, 3);
  EXPECT_TRUE(server_->Published().empty());
  CloseHandle(file);
}

TEST_F(LinkTest, AStoppingHostEndsWaitingAndLaterRequests) {
  auto file = Open();
  ASSERT_NE(file, nullptr);
  NTSTATUS status = STATUS_SUCCESS;
  std::thread waiter([&] {
    ULONG_PTR information;
    status = file->DeviceControl(kPend, nullptr, 0, nullptr, 0, &information);
  });
  provider_.log->WaitFor([&] { return provider_.log->pending == 1; });
  server_->Stop();
  waiter.join();
  // The host cancelled the pending request as it cleaned up; whether the answer made it back
  // before the channel closed, the request has ended.
  EXPECT_TRUE(status == STATUS_CANCELLED || status == STATUS_DEVICE_REMOVED) << std::hex << status;
  ULONG_PTR information;
  EXPECT_EQ(file->DeviceControl(kEcho, nullptr, 0, nullptr, 0, &information), STATUS_DEVICE_REMOVED);
  EXPECT_EQ(provider_.log->closes, 1);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/Echo"));
  file->Close();
}

// Across processes: the program notices a host that dies, and the host one that dies.
TEST(LinkProcesses, AProgramNoticesItsHostDying) {
  TempDir root;
  std::string dir = root.path() + "/run/dev";
  ChildProcess host({VORN_HOSTLINK_PEER, "host", dir});
  ASSERT_TRUE(host.Started());
  ASSERT_EQ(host.ReadLine(), "ready");

  std::shared_ptr<ClientFile> file;
  ASSERT_EQ(ClientFile::Open(dir, "Echo", 0, 0, &file), STATUS_SUCCESS);
  char text[] = "over there", back[sizeof text] = {};
  ULONG_PTR information;
  ASSERT_EQ(file->DeviceControl(kEcho, text, sizeof text, back, sizeof back, &information), STATUS_SUCCESS);
  EXPECT_STREQ(back, text);

  NTSTATUS status = STATUS_SUCCESS;
  std::thread waiter([&] {
    ULONG_PTR info;
    status = file->DeviceControl(kPend, nullptr, 0, nullptr, 0, &info);
  });
  // The request is out when the slot is taken; the host is killed with it pending or on its way.
  host.Kill();
  host.Wait();
  waiter.join();
  EXPECT_EQ(status, STATUS_DEVICE_REMOVED);
  EXPECT_TRUE(file->HostGone());
  file->Close();

  // Its socket is left behind, but nobody listens: the device is not found.
  std::shared_ptr<ClientFile> again;
  EXPECT_EQ(ClientFile::Open(dir, "Echo", 0, 0, &again), STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST(LinkProcesses, TheHostCleansUpAfterAProgramThatDies) {
  TempDir root;
  std::string dir = root.path() + "/run/dev";
  EchoProvider provider;
  Server server(dir, provider);
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(server.Publish("Echo"));

  ChildProcess program({VORN_HOSTLINK_PEER, "client", dir});
  ASSERT_TRUE(program.Started());
  ASSERT_EQ(program.ReadLine(), "open");
  provider.log->WaitFor([&] { return provider.log->pending == 1; });
  program.Kill();
  program.Wait();

  server.WaitForConnectionCount(0);
  EXPECT_EQ(provider.log->pending, 0);  // the pending request was cancelled
  EXPECT_EQ(provider.log->cleanups, 1);
  EXPECT_EQ(provider.log->closes, 1);
  server.Stop();
}
