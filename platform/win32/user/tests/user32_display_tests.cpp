// The window layer on a display: a program without a UI script shows real X windows, and the
// mouse and keyboard on them (sent with xdotool) work the dialog as the script's lines would.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "child_process.h"

namespace {

using vorn::hostlink::test::ChildProcess;
using vorn::hostlink::test::TempDir;

std::string Output(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, p)) out += buffer;
    pclose(p);
  }
  return out;
}

// The X windows of a process with this exact title, once they are mapped (waits up to 30 s).
// A search gives up with nothing when a window of another program on the display goes away
// while xdotool walks the window tree, so an empty answer is asked again (each search waits on
// its own for the window to appear).
std::vector<std::string> WindowsOf(pid_t pid, const std::string& title) {
  std::vector<std::string> ids;
  for (int attempt = 0; attempt < 50 && ids.empty(); ++attempt) {
    std::istringstream in(Output("timeout 30 xdotool search --all --sync --onlyvisible --pid " + std::to_string(pid) +
                              " --name '^" + title + "$' 2>/dev/null"));
    for (std::string id; in >> id;) ids.push_back(id);
  }
  return ids;
}

// Moves the pointer to a point of the window and clicks there (the press and release are sent
// to the window itself, so other programs' windows on the display do not take them). xdotool
// places the click where the pointer is: tests running at once on the display take turns.
void ClickAt(const std::string& window, int x, int y, int button = 1) {
  std::string display = getenv("DISPLAY");
  for (char& c : display) {
    if (c == '/' || c == ':') c = '_';
  }
  int lock = open(("/tmp/vorn-display-pointer" + display).c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  if (lock >= 0) flock(lock, LOCK_EX);
  std::system(("xdotool mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y) +
               " click --window " + window + " " + std::to_string(button) + " 2>/dev/null")
                  .c_str());
  if (lock >= 0) close(lock);
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class DisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!getenv("DISPLAY") || !*getenv("DISPLAY")) GTEST_SKIP() << "no display";
    if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "xdotool is not installed";
    transcript_ = dir_.path() + "/transcript";
    setenv("VORN_UI_TRANSCRIPT", transcript_.c_str(), 1);
    unsetenv("VORN_UI_SCRIPT");
    unsetenv("VORN_ROOT");
  }
  void TearDown() override {
    unsetenv("VORN_UI_TRANSCRIPT");
    unsetenv("VORN_UI_HEADLESS");
  }
  // Starts the peer's dialog and reads where its controls are.
  void Start() {
    peer_ = std::make_unique<ChildProcess>(std::vector<std::string>{USER32_PEER, "--dialog"});
    for (std::string line; (line = peer_->ReadLine()) != "ready" && !line.empty();) {
      int id, x, y;
      if (sscanf(line.c_str(), "control %d %d %d", &id, &x, &y) == 3) at_[id] = {x, y};
    }
    ASSERT_EQ(at_.size(), 4u);
  }
  void Click(const std::string& window, int id) { ClickAt(window, at_[id].first, at_[id].second); }

  TempDir dir_;
  std::string transcript_;
  std::unique_ptr<ChildProcess> peer_;
  std::map<int, std::pair<int, int>> at_;
};

TEST_F(DisplayTest, ClicksAndTypingOnTheRealWindowWorkTheDialog) {
  Start();
  auto dialogs = WindowsOf(peer_->Pid(), "Peer Dialog");
  ASSERT_EQ(dialogs.size(), 1u);
  const std::string dialog = dialogs[0];
  Click(dialog, 100);
  std::system(("xdotool type --window " + dialog + " 'hello' 2>/dev/null").c_str());
  Click(dialog, 101);  // the check box
  Click(dialog, 1);    // OK: the message box with what the dialog holds
  std::string box;
  for (const std::string& id : WindowsOf(peer_->Pid(), "Peer")) {
    if (id != dialog) box = id;
  }
  ASSERT_FALSE(box.empty());
  // Enter on the message box: its default button.
  std::system(("xdotool key --window " + box + " Return 2>/dev/null").c_str());
  int status = peer_->Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::string t = ReadAll(transcript_);
  EXPECT_NE(t.find("window \"Peer Dialog\" at 40,40"), std::string::npos) << t;
  EXPECT_NE(t.find("messagebox \"Name: hello, loud\" caption \"Peer\""), std::string::npos) << t;
  EXPECT_NE(t.find("answer OK\nclosed \"Peer Dialog\""), std::string::npos) << t;
}

TEST_F(DisplayTest, TheMenuBarOpensItsMenuAsARealWindowWhoseItemsSendCommands) {
  Start();
  auto dialogs = WindowsOf(peer_->Pid(), "Peer Dialog");
  ASSERT_EQ(dialogs.size(), 1u);
  ClickAt(dialogs[0], 14, 35);  // "Name" on the menu bar, under the caption
  auto menus = WindowsOf(peer_->Pid(), "Menu");
  ASSERT_EQ(menus.size(), 1u);
  // A click elsewhere dismisses the menu and does nothing else (the check box stays clear).
  Click(dialogs[0], 101);
  for (int i = 0; i < 1000000 && ReadAll(transcript_).find("menu dismissed") == std::string::npos; ++i) {
  }
  ClickAt(dialogs[0], 14, 35);
  menus = WindowsOf(peer_->Pid(), "Menu");
  ASSERT_EQ(menus.size(), 1u);
  ClickAt(menus[0], 40, 33);  // its second line: "Fill"
  Click(dialogs[0], 1);       // OK
  std::string box;
  for (const std::string& id : WindowsOf(peer_->Pid(), "Peer")) {
    if (id != dialogs[0]) box = id;
  }
  ASSERT_FALSE(box.empty());
  std::system(("xdotool key --window " + box + " Return 2>/dev/null").c_str());
  EXPECT_EQ(peer_->Wait(), 0);
  std::string t = ReadAll(transcript_);
  EXPECT_NE(t.find("menu bar \"Peer Dialog\": \"&Name\" > (\"&Clear\" 200 | \"&Fill\" 201)"), std::string::npos) << t;
  EXPECT_NE(t.find("menu \"&Clear\" 200 | \"&Fill\" 201\n"), std::string::npos) << t;
  EXPECT_NE(t.find("menu dismissed"), std::string::npos) << t;
  EXPECT_NE(t.find("menu chose \"&Fill\""), std::string::npos) << t;
  EXPECT_NE(t.find("messagebox \"Name: filled, quiet\""), std::string::npos) << t;
}

TEST_F(DisplayTest, TheCaptionsCloseBoxAndAltF4CloseTheDialog) {
  for (bool closeBox : {true, false}) {
    Start();
    auto dialogs = WindowsOf(peer_->Pid(), "Peer Dialog");
    ASSERT_EQ(dialogs.size(), 1u);
    if (closeBox) {
      std::string geometry = Output("xdotool getwindowgeometry --shell " + dialogs[0]);
      int width = 0;
      sscanf(geometry.substr(geometry.find("WIDTH=")).c_str(), "WIDTH=%d", &width);
      ASSERT_GT(width, 30);
      ClickAt(dialogs[0], width - 12, 12);
    } else {
      std::system(("xdotool key --window " + dialogs[0] + " alt+F4 2>/dev/null").c_str());
    }
    int status = peer_->Wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2) << closeBox;  // Cancel
    EXPECT_NE(ReadAll(transcript_).find("closed \"Peer Dialog\""), std::string::npos);
    at_.clear();
  }
}

TEST_F(DisplayTest, TheNotificationAreaIsARealWindowWhoseIconOpensItsProgramsMenu) {
  peer_ = std::make_unique<ChildProcess>(std::vector<std::string>{USER32_PEER, "--tray"});
  ASSERT_EQ(peer_->ReadLine(), "ready");
  auto areas = WindowsOf(peer_->Pid(), "Notification Area");
  ASSERT_EQ(areas.size(), 1u);
  // A right click on the icon (its border is 3 pixels, the icon 24 from 4,4 of the inside).
  ClickAt(areas[0], 18, 18, 3);
  auto menus = WindowsOf(peer_->Pid(), "Menu");
  ASSERT_EQ(menus.size(), 1u);
  ClickAt(menus[0], 40, 12);  // "Exit"
  int status = peer_->Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::string t = ReadAll(transcript_);
  EXPECT_NE(t.find("menu \"Exit\" 300\nwindow \"Menu\""), std::string::npos) << t;
  EXPECT_NE(t.find("menu chose \"Exit\""), std::string::npos) << t;
}

TEST_F(DisplayTest, ARunAskedToBeHeadlessShowsNoWindowAndRunsDry) {
  setenv("VORN_UI_HEADLESS", "1", 1);
  ChildProcess peer({"/bin/sh", "-c", std::string(USER32_PEER) + " --dialog 2>&1 >/dev/null"});
  std::string out = peer.ReadAll();
  int status = peer.Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_EQ(out, "ui script (none): ran dry before its first line while the program waits for input\n");
}

}  // namespace
