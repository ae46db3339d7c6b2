// The transport end to end: a host serving the echo device and programs opening it, in this
// process and across processes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include <platform/hostlink/client.h>
#include <platform/hostlink/server.h>

#include "../src/socket.h"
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
    EXPECT_EQ(file->Close(), STATUS_SUCCESS);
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
  provider_.log->Release({9, 8, 7});
  t.join();
  EXPECT_EQ(status, STATUS_SUCCESS);
  EXPECT_EQ(information, 3u);
  EXPECT_EQ(out[0], 9);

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

namespace {

// The threads and mappings of this process.
size_t CountLines(const char* path) {
  FILE* f = std::fopen(path, "r");
  size_t n = 0;
  for (int c; f != nullptr && (c = std::fgetc(f)) != EOF;) n += c == '\n';
  if (f != nullptr) std::fclose(f);
  return n;
}
size_t ThreadCount() {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) n += e.is_directory();
  return n;
}
size_t MappingCount() { return CountLines("/proc/self/maps"); }

// A program that speaks the link's protocol by hand: its open, the channel's file, its slots.
struct RawProgram {
  int socket = -1;
  std::unique_ptr<Channel> channel;
  int channelFd = -1;  // a second descriptor of the channel's file
  ~RawProgram() {
    if (socket >= 0) close(socket);
    if (channelFd >= 0) close(channelFd);
  }
  NTSTATUS Open(const std::string& path) {
    socket = detail::ConnectSocket(path);
    if (socket < 0) return STATUS_OBJECT_NAME_NOT_FOUND;
    detail::Message open, reply;
    open.type = detail::kMsgOpen;
    int fd = -1;
    if (!detail::SendMessage(socket, open) || detail::ReceiveMessage(socket, &reply, &fd) != 1) {
      return STATUS_DEVICE_REMOVED;
    }
    if (fd >= 0) {
      channelFd = dup(fd);
      channel = Channel::Attach(fd);
    }
    return reply.status;
  }
  void Post(uint32_t index, ULONG code) {
    SlotHeader& slot = channel->slot(index);
    slot.code = code;
    slot.inLength = 0;
    slot.outLength = 0;
    channel->Post(index);
  }
};

}  // namespace

// A request that pends holds no thread of the host: a handle that waits for changes in a loop,
// as the mixer program does for hours, leaves the host's threads and mappings where they were.
TEST_F(LinkTest, AHandleThatWaitsAHundredThousandTimesHoldsTheHostSteady) {
  auto file = Open();
  ASSERT_NE(file, nullptr);
  constexpr int kWaits = 100000;
  std::thread releaser([&] {
    for (int n = 0; n < kWaits; ++n) {
      provider_.log->WaitFor([&] { return provider_.log->pending == 1; });
      provider_.log->Release({static_cast<unsigned char>(n)});
    }
  });
  size_t threads = 0, mappings = 0;
  int wrong = 0;
  for (int n = 0; n < kWaits; ++n) {
    unsigned char out = 0xFF;
    ULONG_PTR information = 0;
    NTSTATUS status = file->DeviceControl(kPend, nullptr, 0, &out, 1, &information);
    wrong += status != STATUS_SUCCESS || information != 1 || out != static_cast<unsigned char>(n);
    if (n == 100) {
      threads = ThreadCount();
      mappings = MappingCount();
    }
  }
  releaser.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_LE(ThreadCount(), threads);
  EXPECT_LE(MappingCount(), mappings + 4);  // the allocator may map an arena or two, not thousands
  CloseHandle(file);
}

// A slot posted again while its request still pends is not served twice: the host holds one
// request per slot, answers it once, and the program that played the trick only confuses itself.
TEST_F(LinkTest, ASlotPostedAgainWhileItsRequestPendsAddsNoWork) {
  RawProgram program;
  ASSERT_EQ(program.Open(dir_ + "/Echo"), STATUS_SUCCESS);
  ASSERT_NE(program.channel, nullptr);
  program.Post(0, kPend);
  provider_.log->WaitFor([&] { return provider_.log->pending == 1; });
  for (int n = 0; n < 1000; ++n) program.Post(0, kPend);
  // A request on another slot is served after the re-posts were looked at.
  program.Post(1, kEcho);
  ASSERT_TRUE(program.channel->WaitDone(1));
  EXPECT_EQ(program.channel->slot(1).status, STATUS_SUCCESS);
  {
    std::lock_guard<std::mutex> lock(provider_.log->mu);
    EXPECT_EQ(provider_.log->pends, 1);
  }
  provider_.log->Release({});
  ASSERT_TRUE(program.channel->WaitDone(0));
  EXPECT_EQ(program.channel->slot(0).status, STATUS_SUCCESS);
  close(program.socket);
  program.socket = -1;
  server_->WaitForConnectionCount(0);
  EXPECT_EQ(provider_.log->closes, 1);
}

// The channel's file reaches the program sealed: cutting it short fails, and the host, which
// would have died of SIGBUS at its next touch of a slot, goes on serving.
TEST_F(LinkTest, AProgramThatTruncatesItsChannelCannot) {
  RawProgram program;
  ASSERT_EQ(program.Open(dir_ + "/Echo"), STATUS_SUCCESS);
  ASSERT_GE(program.channelFd, 0);
  for (off_t size : {off_t{0}, off_t{4096}}) EXPECT_NE(ftruncate(program.channelFd, size), 0);
  EXPECT_EQ(errno, EPERM);
  uint32_t last = program.channel->slotCount() - 1;
  program.Post(last, kEcho);
  ASSERT_TRUE(program.channel->WaitDone(last));
  EXPECT_EQ(program.channel->slot(last).status, STATUS_SUCCESS);
}

// The work one program can make the host hold is bounded: past it an open is answered with the
// resources status, and the host goes on serving the program's open files and other programs.
TEST_F(LinkTest, AProgramThatOpensHandlesUntilRefusedLeavesTheHostServingOthers) {
  server_->Stop();
  options_.maxConnectionsPerProcess = 6;
  options_.handshakeTimeout = std::chrono::milliseconds(50);
  server_ = std::make_unique<Server>(dir_, provider_, options_);
  ASSERT_TRUE(server_->Start());
  ASSERT_TRUE(server_->Publish("Echo"));

  // A connection that never sends its open is ended after the handshake's time.
  int silent = detail::ConnectSocket(dir_ + "/Echo");
  ASSERT_GE(silent, 0);
  detail::Message m;
  EXPECT_EQ(detail::ReceiveMessage(silent, &m), 0);  // the host hung up
  close(silent);
  server_->WaitForConnectionCount(0);

  std::vector<std::shared_ptr<ClientFile>> files;
  NTSTATUS status = STATUS_SUCCESS;
  while (status == STATUS_SUCCESS && files.size() < 100) {
    std::shared_ptr<ClientFile> file;
    status = ClientFile::Open(dir_, "Echo", 0, 0, &file);
    if (status == STATUS_SUCCESS) files.push_back(file);
  }
  EXPECT_EQ(status, STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(files.size(), 6u);
  EXPECT_GE(server_->RefusedCount(), 1u);
  // A refused connection that never sends its open is not kept waiting for it for ever either.
  int refusedSilent = detail::ConnectSocket(dir_ + "/Echo");
  ASSERT_GE(refusedSilent, 0);
  EXPECT_EQ(detail::ReceiveMessage(refusedSilent, &m), 0);
  close(refusedSilent);

  int value = 5, echoed = 0;
  ULONG_PTR information;
  EXPECT_EQ(files.front()->DeviceControl(kEcho, &value, 4, &echoed, 4, &information), STATUS_SUCCESS);
  EXPECT_EQ(echoed, 5);

  ChildProcess other({VORN_HOSTLINK_PEER, "client", dir_});
  ASSERT_TRUE(other.Started());
  EXPECT_EQ(other.ReadLine(), "open");
  other.Kill();
  other.Wait();

  // Once the program closes one, it may open one again.
  CloseHandle(files.back());
  files.pop_back();
  server_->WaitForConnectionCount(5);
  std::shared_ptr<ClientFile> again;
  EXPECT_EQ(ClientFile::Open(dir_, "Echo", 0, 0, &again), STATUS_SUCCESS);
  CloseHandle(again);
  for (auto& f : files) CloseHandle(f);
}

// Out of descriptors the host neither aborts nor spins on the connection it cannot take: it
// answers what it can with the resources status, backs off, and serves again once descriptors are
// free; a program's open ends with a time-out instead of waiting for ever.
TEST(LinkProcesses, AHostOutOfDescriptorsBacksOffAndKeepsServing) {
  TempDir root;
  std::string dir = root.path() + "/run/dev";
  ChildProcess host({VORN_HOSTLINK_PEER, "host", dir, "24"});
  ASSERT_TRUE(host.Started());
  ASSERT_EQ(host.ReadLine(), "ready");
  const auto wait = std::chrono::milliseconds(1000);

  std::vector<std::shared_ptr<ClientFile>> files;
  std::vector<int> silent;
  bool refused = false, timedOut = false;
  for (int n = 0; n < 60 && !timedOut; ++n) {
    std::shared_ptr<ClientFile> file;
    NTSTATUS status = ClientFile::Open(dir, "Echo", 0, 0, &file, {}, wait);
    if (status == STATUS_SUCCESS) {
      files.push_back(file);
    } else if (status == STATUS_INSUFFICIENT_RESOURCES) {
      // The host took the connection but had no descriptor for its channel: use up the last
      // descriptors with connections that say nothing.
      refused = true;
      for (int k = 0; k < 4; ++k) silent.push_back(detail::ConnectSocket(dir + "/Echo"));
    } else {
      EXPECT_EQ(status, STATUS_IO_TIMEOUT);
      timedOut = true;
    }
  }
  // Whether the last descriptor went to a connection whose channel could then not be made (the
  // resources status) or the host ran out at the accept depends on how many it had to begin with.
  (void)refused;
  EXPECT_TRUE(timedOut);
  ASSERT_FALSE(files.empty());
  char text[] = "still here", back[sizeof text] = {};
  ULONG_PTR information;
  EXPECT_EQ(files.front()->DeviceControl(kEcho, text, sizeof text, back, sizeof back, &information), STATUS_SUCCESS);
  EXPECT_STREQ(back, text);

  // A few failed accepts in the time the open waited (one per back-off), not millions.
  ASSERT_GE(write(host.InputFd(), "refused\n", 8), 0);
  unsigned long failures = std::stoul(host.ReadLine());
  EXPECT_GE(failures, 1u);
  EXPECT_LT(failures, 50u);

  for (int s : silent) {
    if (s >= 0) close(s);
  }
  for (auto& f : files) EXPECT_EQ(f->Close(), STATUS_SUCCESS);
  files.clear();
  std::shared_ptr<ClientFile> again;
  EXPECT_EQ(ClientFile::Open(dir, "Echo", 0, 0, &again), STATUS_SUCCESS);
  if (again != nullptr) {
    EXPECT_EQ(again->Close(), STATUS_SUCCESS);
  }
}

// A close the host never ran (it died first) is reported, so that a program knows its device did
// not see it; a close that ran is not.
TEST(LinkProcesses, ACloseTheDeadHostNeverRanIsReported) {
  TempDir root;
  std::string dir = root.path() + "/run/dev";
  ChildProcess host({VORN_HOSTLINK_PEER, "host", dir});
  ASSERT_TRUE(host.Started());
  ASSERT_EQ(host.ReadLine(), "ready");
  std::shared_ptr<ClientFile> ran, lost;
  ASSERT_EQ(ClientFile::Open(dir, "Echo", 0, 0, &ran), STATUS_SUCCESS);
  ASSERT_EQ(ClientFile::Open(dir, "Echo", 0, 0, &lost), STATUS_SUCCESS);
  ran->Cleanup();
  EXPECT_EQ(ran->Close(), STATUS_SUCCESS);
  host.Kill();
  host.Wait();
  lost->Cleanup();
  EXPECT_EQ(lost->Close(), STATUS_DEVICE_REMOVED);
  EXPECT_EQ(lost->Close(), STATUS_DEVICE_REMOVED);  // and again, the same answer
}
