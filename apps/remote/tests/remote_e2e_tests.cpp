// End to end: KestRemote against vornhost with a Thunderbolt bridge and a Kest behind it, in a
// fresh machine root with its own home folder; and the window in this process over the same
// machine, with the messages it sends the converter noted on their way to the driver, and with
// the bridge's first record device streaming through the ASIO device.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <MidiHal.h>
#include <client/MixerAPI.h>
#include <platform/asio.h>
#include <platform/registry.h>
#include <vorn_ids.h>

#include "MainComponent.h"
#include "child_process.h"
#include "e2e_text.h"
#include "program_e2e.h"
#include "remote_app_test_support.h"
#include "x_window_watch.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// Runs a command and gives its standard output.
std::string Output(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    pclose(pipe);
  }
  return out;
}

class RemoteEndToEnd : public ProgramEndToEnd {
 protected:
  void SetUp() override {
    ProgramEndToEnd::SetUp();
    environment_.Set("VORN_ROOT", root_.Path());
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  void StartProgram() {
    errors_ = fs::path(root_.Path()) / "remote.err";
    std::vector<std::string> args{KESTREMOTE};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errors_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawn(&pid_, KESTREMOTE, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  int WaitProgram() {
    int status = 0;
    if (pid_ <= 0 || waitpid(pid_, &status, 0) != pid_) return -2000;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - WTERMSIG(status);
  }
  // Waits until the program ends or limitMs pass; its exit as WaitProgram gives it, or kStillRunning.
  static constexpr int kStillRunning = -3000;
  int WaitProgramFor(int limitMs) {
    if (pid_ <= 0) return -2000;
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    if (fd >= 0) {
      pollfd p{fd, POLLIN, 0};
      poll(&p, 1, limitMs);
      close(fd);
    }
    int status = 0;
    if (waitpid(pid_, &status, fd >= 0 ? WNOHANG : 0) != pid_) return kStillRunning;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - WTERMSIG(status);
  }
  fs::path Config() const { return home_ / ".config" / "Vorn"; }
  // The remote window in this process over the machine's driver transport only (the host must be
  // installed first), its ticker stopped: the test ticks it.
  static MainAppWindow* OpenWindowOverTheMachine(FakeRemoteHost& host) {
    host.connections = kTransportMaskDriver;
    new MainAppWindow(host, "Kest Remote");
    MainAppWindow* window = host.window.get();
    window->GetTicker().Stop();
    return window;
  }

  fs::path errors_;
  pid_t pid_ = -1;
};

TEST_F(RemoteEndToEnd, TheProgramFindsTheKestShowsItsWindowAndClosesWithItsExitKey) {
  if (display_.empty()) GTEST_SKIP() << "no display (scripts/test provides one)";
  XWindowWatch watch;
  ASSERT_TRUE(watch.Ok());
  ASSERT_TRUE(host_.Start(root_.Path(), {"--card", "KC-TB,converter=0x31"}));
  StartProgram();
  ASSERT_GT(pid_, 0);
  if (!watch.WaitForMapped("Kest Remote", pid_, 30000)) {
    kill(pid_, SIGKILL);
    FAIL() << "no window; the program ended with " << WaitProgram() << ": " << ReadText(errors_);
  }
  // The framework may replace the first window it maps (a new peer for a changed style); the
  // window is dumped once it holds still, and the exit key goes to that one.
  const fs::path picture = fs::path(root_.Path()) / "kestremote.xwd";
  std::string id, xwd;
  // The program's shown window as the X server lists it now (the watch's last one if none is).
  auto currentWindow = [&] {
    std::istringstream ids(Output("timeout 10 xdotool search --onlyvisible --pid " + std::to_string(pid_) +
                                  " --name '^Kest Remote$' 2>/dev/null"));
    std::string last;
    for (std::string w; ids >> w;) last = w;
    return last.empty() ? std::to_string(watch.FoundWindow()) : last;
  };
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) watch.WaitForMapped("Kest Remote", pid_, 2000);
    id = currentWindow();
    xwd = Output("xwd -silent -id " + id + " -out '" + picture.string() + "' 2>&1");
    if (fs::exists(picture) && fs::file_size(picture) > 0) break;
  }
  EXPECT_GT(fs::exists(picture) ? fs::file_size(picture) : 0, 100000u) << xwd;
  // The exit key goes to the window mapped last; a key that reached a window the framework had
  // just replaced is sent again to the new one.
  int exit = kStillRunning;
  for (int attempt = 0; attempt < 4 && exit == kStillRunning; ++attempt) {
    if (attempt > 0) watch.WaitForMapped("Kest Remote", pid_, 2000);
    id = currentWindow();
    std::system(("timeout 10 xdotool windowactivate --sync " + id + " 2>/dev/null; timeout 10 xdotool key --window " +
                 id + " alt+F4 2>/dev/null")
                    .c_str());
    exit = WaitProgramFor(15000);
  }
  if (exit == kStillRunning) {
    kill(pid_, SIGKILL);
    WaitProgram();
    FAIL() << "the program did not end at its exit key: " << ReadText(errors_);
  }
  EXPECT_EQ(exit, 0) << ReadText(errors_);

  const std::string settings = ReadText(Config() / "VornKestRemote.xml");
  for (const char* key : {"UseOpenGL", "Zoom", "AlwaysOnTop", "WindowPosition", "ValidConnections", "TCPIPAddress",
                          "CurrentPage", "ShowAdapter", "ShowQSlot"})
    EXPECT_TRUE(Contains(settings, std::string("name=\"") + key + "\"")) << key << "\n" << settings;
  const std::string log = ReadText(Config() / "KestRemote.log");
  EXPECT_TRUE(Contains(log, "Kest Remote 1.0.0 Build date: ")) << log;
  EXPECT_TRUE(Contains(log, "\nCPU vendor: ")) << log;
}

// The driver transport, noting every message the window sends the converter.
class RecordingHal : public CMidiHal {
 public:
  RecordingHal(const std::vector<uint16_t>& accepted, std::shared_ptr<RecordingSimTransport::Log> log)
      : CMidiHal(accepted), log_(std::move(log)) {}
  bool Write(uint16_t connection, const uint8_t* bytes, uint32_t length) override {
    log_->emplace_back(connection, std::vector<uint8_t>(bytes, bytes + length));
    return CMidiHal::Write(connection, bytes, length);
  }

 private:
  std::shared_ptr<RecordingSimTransport::Log> log_;
};

class RecordingDriverFactory : public CTransportFactory {
 public:
  explicit RecordingDriverFactory(std::shared_ptr<RecordingSimTransport::Log> log) : log_(std::move(log)) {}
  CMidiInterface* CreateDriver(const std::vector<uint16_t>& accepted) override { return new RecordingHal(accepted, log_); }
  CMidiInterface* CreateUsb() override { return nullptr; }
  CMidiInterface* CreateDante() override { return nullptr; }

 private:
  std::shared_ptr<RecordingSimTransport::Log> log_;
};

TEST_F(RemoteEndToEnd, TheWindowOverTheMachineSetsTheCardAndClosesInOrder) {
  if (display_.empty()) GTEST_SKIP() << "no display (scripts/test provides one)";
  ASSERT_TRUE(host_.Start(root_.Path(), {"--card", "KC-TB,converter=0x31"}));
  auto wire = std::make_shared<RecordingSimTransport::Log>();
  RecordingDriverFactory factory(wire);
  auto& seams = vorn::remote::GetSeams();
  seams.transportFactory = &factory;
  FakeRemoteHost host;
  {
    ScopedRemoteHost scoped(host);
    MainAppWindow* window = OpenWindowOverTheMachine(host);
    ASSERT_EQ(window->GetKestList().size(), 1u);
    MainComponent& main = *window->GetMainComponent();
    EXPECT_EQ(main.GetTabs(), nullptr);
    juce::Time::waitForMillisecondCounter(juce::Time::getMillisecondCounter() + 3);
    main.timerCallback();
    EXPECT_EQ(main.GetStatusButton()->getTooltip(), "Thunderbolt: Connected");

    // The ASIO and payload commands reach the card behind the first Kest.
    window->perform(juce::ApplicationCommandTarget::InvocationInfo(MainAppWindow::kAsioFirst + 4));  // 512
    window->perform(juce::ApplicationCommandTarget::InvocationInfo(MainAppWindow::kPayloadFirst + 3));  // 8
    CMixerAPI api;
    ASSERT_EQ(api.Open(), 0);
    ULONG asio = 0, payload = 0;
    EXPECT_EQ(api.GetControl(0, LINE_ADAPTER, CONTROL_DRV_ASIO_BUFFERSIZE, &asio), 0);
    EXPECT_EQ(asio, 512u);
    EXPECT_EQ(api.GetControl(0, LINE_ADAPTER, CONTROL_DRV_PCIE_PAYLOADSIZE, &payload), 0);
    EXPECT_EQ(payload, 8u);
    juce::ApplicationCommandInfo info(MainAppWindow::kAsioFirst + 4);
    window->getCommandInfo(info.commandID, info);
    EXPECT_NE(info.flags & juce::ApplicationCommandInfo::isTicked, 0);

    juce::StringArray menu;
    const juce::PopupMenu built = window->BuildMainMenu();
    for (juce::PopupMenu::MenuItemIterator it(built); it.next();) menu.add(it.getItem().text);
    EXPECT_TRUE(menu.contains("Advanced")) << menu.joinIntoString("|").toStdString();

    wire->clear();
    host.window.reset();
  }
  std::vector<std::string> sent;
  for (const auto& [connection, bytes] : *wire) {
    const std::string what = Describe(bytes);
    if (!what.empty()) sent.push_back(what);
  }
  EXPECT_EQ(sent, (std::vector<std::string>{"command 2", "27=0"}));
  vorn::remote::ResetSeams();
}

// The PCIe latency text of a bridge on the machine: hidden while the bridge's first record device
// is idle, the card's latency count at the Kest's rate while the device streams through the ASIO
// device (running, DMA mode 1), hidden and emptied again once it stops, and hidden while a wave
// stream runs it (DMA mode 2).
TEST_F(RemoteEndToEnd, TheLatencyTextShowsTheBridgesLatencyWhileItsFirstRecordDeviceStreams) {
  if (display_.empty()) GTEST_SKIP() << "no display (scripts/test provides one)";
  ASSERT_TRUE(host_.Start(root_.Path(), {"--card", "KC-TB,converter=0x31"}));
  const std::string vornctl = std::string("'") + VORNCTL + "' --root '" + root_.Path() + "' ";
  ASSERT_EQ(std::system((vornctl + "sim 0 set pcie-latency=100 >/dev/null").c_str()), 0);

  // Each tick refreshes: the refresh clock moves on by more than the shortest refresh interval.
  struct Seams {
    ~Seams() { vorn::remote::ResetSeams(); }
  } resetSeams;
  double refreshClock = 0;
  vorn::remote::GetSeams().highResolutionMs = [&refreshClock] { return refreshClock += 10.0; };
  FakeRemoteHost host;
  ScopedRemoteHost scoped(host);
  MainAppWindow* window = OpenWindowOverTheMachine(host);
  ASSERT_EQ(window->GetKestList().size(), 1u);
  ASSERT_TRUE(window->GetKest(0)->SetRateIndex(1));  // 48.0 kHz
  MainComponent& main = *window->GetMainComponent();
  main.SetLatencyDisplay(true);
  juce::Label& label = *main.GetLatencyLabel();
  CMixerAPI api;
  ASSERT_EQ(api.Open(), 0);
  // The first record device's format word, for the messages of failed checks.
  auto format = [&api] {
    ULONG word = 0;
    const int status = api.GetControl(0, LINE_RECORD_0, CONTROL_SAMPLE_FORMAT, &word);
    std::ostringstream text;
    text << "record device 0 format word 0x" << std::hex << word << " (status " << std::dec << status << ")";
    return text.str();
  };
  auto tick = [&main] { main.timerCallback(); };
  tick();
  EXPECT_EQ(main.GetStatusButton()->getTooltip(), "Thunderbolt: Connected");
  EXPECT_FALSE(label.isVisible()) << format();
  EXPECT_EQ(label.getText(), "");

  vorn::asio::Driver asio;
  ASSERT_TRUE(asio.init()) << asio.errorMessage();
  ASSERT_EQ(asio.setSampleRate(48000.0), vorn::asio::kOk);
  vorn::asio::BufferInfo channels[] = {
      {false, 0, {nullptr, nullptr}}, {false, 1, {nullptr, nullptr}},
      {true, 0, {nullptr, nullptr}}, {true, 1, {nullptr, nullptr}}};
  vorn::asio::Callbacks callbacks = {[](long, bool, void*) {}, nullptr, nullptr};
  ASSERT_EQ(asio.createBuffers(channels, 4, 256, callbacks), vorn::asio::kOk);
  ASSERT_EQ(asio.start(), vorn::asio::kOk);
  const bool shown = WaitFor([&] {
    tick();
    return label.isVisible();
  }, 60000);
  EXPECT_TRUE(shown) << format();
  EXPECT_EQ(label.getText(), "PCIe Latency: 51.2 us  2.5 Samples") << format();

  EXPECT_EQ(asio.stop(), vorn::asio::kOk);
  const bool hidden = WaitFor([&] {
    tick();
    return !label.isVisible();
  }, 60000);
  EXPECT_TRUE(hidden) << format();
  EXPECT_EQ(label.getText(), "");
  asio.disposeBuffers();
  asio.exit();

  // A wave stream runs the device in DMA mode 2: running without the second bit, the text stays
  // hidden.
  vorn::hostlink::test::ChildProcess recorder({VORNPLAY, "--root", root_.Path(), "record", "Wave1",
                                               (fs::path(root_.Path()) / "recorded.wav").string(), "--seconds", "600"});
  ASSERT_TRUE(recorder.Started());
  ULONG word = 0;
  const bool running = WaitFor([&] {
    return api.GetControl(0, LINE_RECORD_0, CONTROL_SAMPLE_FORMAT, &word) == 0 && (word & 0x80000) != 0;
  }, 60000);
  ASSERT_TRUE(running) << format();
  EXPECT_EQ(word & 0x100000, 0u) << format();
  tick();
  EXPECT_FALSE(label.isVisible()) << format();
  EXPECT_EQ(label.getText(), "");
  recorder.Kill();
  recorder.Wait();
  host.window.reset();
}

}  // namespace
