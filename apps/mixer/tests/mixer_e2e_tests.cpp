// End to end: VornMixer against vornhost in a fresh machine root, with its own home folder.
// The batch words run without a display; the window tests need one (scripts/test provides a
// private X server) and watch for the window through the X server's own notifications.
#include <algorithm>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <client/MixerAPI.h>
#include <platform/registry.h>

#include "Adapter.h"
#include "MainComponent.h"
#include "MixerCommands.h"
#include "MonitorSource.h"
#include "MonitorSourceInputs.h"
#include "MonitorSourceOutputs.h"
#include "MonitorSourcePlay.h"
#include "Seams.h"
#include "child_process.h"
#include "e2e_text.h"
#include "peer_mouse.h"
#include "program_e2e.h"
#include "x_window_watch.h"

extern char** environ;

namespace fs = std::filesystem;
using vorn::hostlink::test::ChildProcess;

namespace {

class MixerEndToEnd : public ProgramEndToEnd {
 protected:
  void TearDown() override {
    // A test that failed half-way leaves no program running behind it.
    for (pid_t pid : running_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    running_.clear();
  }

  std::vector<pid_t> running_;  // started and not yet waited for

  struct Run {
    pid_t pid = -1;
    fs::path errors;
  };
  // Starts VornMixer with these words; stderr goes to a file. With withDisplay false, DISPLAY is
  // taken out of its environment.
  Run Start(std::vector<std::string> words, bool withDisplay = false) {
    static int runs = 0;
    Run run;
    run.errors = fs::path(root_.Path()) / ("mixer-" + std::to_string(++runs) + ".err");
    std::vector<std::string> args{VORNMIXER};
    args.insert(args.end(), words.begin(), words.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e)
      if (withDisplay || std::strncmp(*e, "DISPLAY=", 8) != 0) envp.push_back(*e);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, run.errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawn(&run.pid, VORNMIXER, &actions, nullptr, argv.data(), envp.data()) != 0) run.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (run.pid > 0) running_.push_back(run.pid);
    return run;
  }
  // Its exit code (255 for -1), or -1000 - signal when a signal ended it.
  int Wait(const Run& run) {
    int status = 0;
    if (run.pid <= 0 || waitpid(run.pid, &status, 0) != run.pid) return -2000;
    running_.erase(std::remove(running_.begin(), running_.end(), run.pid), running_.end());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - WTERMSIG(status);
  }
  struct Result {
    int exitCode;
    std::string errors;
  };
  Result Mixer(std::vector<std::string> words) {
    Run run = Start(std::move(words));
    int code = Wait(run);
    return {code, ReadText(run.errors)};
  }
  std::string Ctl(std::vector<std::string> args) {
    args.insert(args.begin(), {VORNCTL, "--root", root_.Path()});
    ChildProcess ctl(args);
    std::string out = ctl.ReadAll();
    ctl.Wait();
    return out;
  }
  std::string Mute(const char* adapter) { return Ctl({"get", adapter, "LINE_OUT_1", "LINE_NO_SOURCE", "CONTROL_MUTE", "0"}); }
  void SetMute(const char* adapter, const char* value) {
    Ctl({"set", adapter, "LINE_OUT_1", "LINE_NO_SOURCE", "CONTROL_MUTE", "0", value});
  }
  fs::path Config() const { return home_ / ".config" / "Vorn"; }
  void Plant(const std::string& windowsFolder, const std::string& name, const std::string& script) {
    fs::path folder = fs::path(root_.Path()) / "C" / windowsFolder;
    fs::create_directories(folder);
    std::ofstream(folder / name) << script;
    fs::permissions(folder / name, fs::perms::owner_all);
  }

};

}  // namespace

TEST_F(MixerEndToEnd, StateWordsSaveAndRestoreEveryCard) {
  ASSERT_TRUE(host_.Start(root_.Path()));
  Result saved = Mixer({"SAVESTATE"});
  EXPECT_EQ(saved.exitCode, 255);
  EXPECT_EQ(saved.errors, "");
  const std::string state = ReadText(Config() / "VornState.xml");
  EXPECT_TRUE(Contains(state, "<Adapter Card=\"0\" DeviceID=\"40\" Name=\"1: Vorn Digrae\">")) << state.substr(0, 300);
  EXPECT_TRUE(Contains(state, "<Adapter Card=\"1\" DeviceID=\"52\" Name=\"2: Vorn Dezu2\">"));
  const std::string log = ReadText(Config() / "VornMixer.log");
  EXPECT_TRUE(Contains(log, "Vorn Mixer 1.0.0 Build date: ")) << log;
  EXPECT_TRUE(Contains(log, "SaveForCard: Card [01] DeviceID [0034] 2: Vorn Dezu2")) << log;
  EXPECT_FALSE(fs::exists(Config() / "VornMixer.xml"));  // a batch run has no settings store

  EXPECT_EQ(Mute("0"), "0\n");
  SetMute("0", "1");
  EXPECT_EQ(Mute("0"), "1\n");
  Result restored = Mixer({"RESTORESTATE"});
  EXPECT_EQ(restored.exitCode, 255);
  EXPECT_EQ(Mute("0"), "0\n");

  // A state file of another version restores nothing and fails.
  std::ofstream(Config() / "VornState.xml") << "<Scene Version=\"2.0.0.0\"/>";
  SetMute("0", "1");
  Result refused = Mixer({"RESTORESTATE"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_TRUE(Contains(refused.errors, "could not be restored")) << refused.errors;
  EXPECT_EQ(Mute("0"), "1\n");
  EXPECT_TRUE(Contains(ReadText(Config() / "VornMixer.log"), "Scene file of another version, not restored!"));

  // A state file that cannot be written fails too.
  fs::remove_all(Config());
  std::ofstream(home_ / ".config" / "Vorn") << "a file where the folder should be";
  Result blocked = Mixer({"SAVESTATE"});
  EXPECT_EQ(blocked.exitCode, 1);
  EXPECT_TRUE(Contains(blocked.errors, "could not be written")) << blocked.errors;
}

TEST_F(MixerEndToEnd, OpenAndSaveSceneFilesFromDocuments) {
  ASSERT_TRUE(host_.Start(root_.Path()));
  fs::create_directories(home_ / "Documents");
  std::ofstream(home_ / "Documents" / "muted.vms")
      << "<Scene Version=\"1.0.0.0\"><Adapter Card=\"0\" DeviceID=\"40\"><LINE_OUT_1>"
         "<CONTROL_MUTE Value=\"1\"/></LINE_OUT_1></Adapter></Scene>";
  // Without a display the window cannot open: the scene is restored all the same.
  Result opened = Mixer({"OPEN", "muted.vms"});
  EXPECT_EQ(opened.exitCode, 1);
  EXPECT_TRUE(Contains(opened.errors, "no display")) << opened.errors;
  EXPECT_EQ(Mute("0"), "1\n");

  fs::remove_all(home_ / "Documents");  // SAVE makes the folder
  Result saved = Mixer({"SAVE", "out.vms", "KEST"});
  EXPECT_EQ(saved.exitCode, 1);
  const std::string scene = ReadText(home_ / "Documents" / "out.vms");
  EXPECT_TRUE(Contains(scene, "<Scene Version=\"1.0.0.0\">\r\n  <Adapter Card=\"0\" DeviceID=\"40\"")) << scene.substr(0, 200);

  // A word inside a path is no word: this restores the file, it does not restore the state.
  fs::create_directories(home_ / "RESTORESTATE");
  fs::copy_file(home_ / "Documents" / "out.vms", home_ / "RESTORESTATE" / "a.vms");
  SetMute("0", "1");
  Result inPath = Mixer({"OPEN", (home_ / "RESTORESTATE" / "a.vms").string()});
  EXPECT_EQ(inPath.exitCode, 1);
  EXPECT_EQ(Mute("0"), "1\n");  // out.vms was saved with the mute on
  EXPECT_FALSE(fs::exists(Config() / "VornState.xml"));
}

TEST_F(MixerEndToEnd, NoDevice) {
  Result plain = Mixer({});
  EXPECT_EQ(plain.exitCode, 255);
  EXPECT_TRUE(Contains(plain.errors, "Unable to locate a Vorn audio device.")) << plain.errors;
  Result state = Mixer({"RESTORESTATE"});
  EXPECT_EQ(state.exitCode, 255);
  EXPECT_EQ(state.errors, "");
  EXPECT_FALSE(fs::exists(Config() / "VornMixer.log"));  // no logger without a device
}

TEST_F(MixerEndToEnd, ConvertersAreHandedToTheirPrograms) {
  ASSERT_TRUE(host_.Start(root_.Path(), {"--card", "KC-TB,converter=0x31"}));
  const fs::path fifo = fs::path(root_.Path()) / "remote-started";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Plant("Program Files/Vorn Audio Works", "KestRemote.exe", "#!/bin/sh\necho \"$@\" started > '" + fifo.string() + "'\n");
  Result handed = Mixer({});
  EXPECT_EQ(handed.exitCode, 255);
  ASSERT_EQ(handed.errors, "");
  std::ifstream started(fifo);  // opens once the planted program writes
  std::string line;
  std::getline(started, line);
  EXPECT_EQ(line, "started");
}

TEST_F(MixerEndToEnd, AThunderbolt3ConverterWithoutItsProgram) {
  ASSERT_TRUE(host_.Start(root_.Path(), {"--card", "KC-TB3,converter=0x60"}));
  Result handed = Mixer({});
  EXPECT_EQ(handed.exitCode, 255);
  EXPECT_TRUE(Contains(handed.errors, "Please use Orbiq with the Vestra(n)-TB3.")) << handed.errors;
}

TEST_F(MixerEndToEnd, TabsOverTheMachine) {
  ASSERT_TRUE(host_.Start(root_.Path()));
  int quits = 0;
  vorn::mixer::GetSeams().requestQuit = [&] { ++quits; };
  CMixerAPI api;
  ASSERT_EQ(api.Open(), 0);
  {
    MainComponent main(&api);
    EXPECT_EQ(main.getTabs().getTabNames().joinIntoString("|"), "1: Vorn Digrae|2: Vorn Dezu2");
    main.timerCallback();
    main.getTabs().setCurrentTabIndex(1);
    main.timerCallback();
    EXPECT_EQ(main.getMonitorSource(1)->updates, 1);
    EXPECT_EQ(quits, 0);
  }
  vorn::mixer::ResetSeams();
}

TEST_F(MixerEndToEnd, TheWindowSavesItsSettingsWhenClosedAndEndsWithTheMachine) {
  if (display_.empty()) GTEST_SKIP() << "no display (scripts/test provides one)";
  XWindowWatch watch;
  ASSERT_TRUE(watch.Ok());
  ASSERT_TRUE(host_.Start(root_.Path()));

  // Link states stored before: the strips take them and write them back at the end.
  fs::create_directories(Config());
  std::ofstream(Config() / "VornMixer.xml")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES><VALUE name=\"InputsLinkState0\" val=\"0\"/>"
         "<VALUE name=\"OutputsLinkState1\" val=\"4294967269\"/></PROPERTIES>\n";

  // SIGTERM quits as the close button does; the settings are written on the way out.
  Run first = Start({}, true);
  if (!watch.WaitForMapped("Vorn Mixer", first.pid, 30000)) {
    kill(first.pid, SIGKILL);
    FAIL() << "no window; the program ended with " << Wait(first) << ": " << ReadText(first.errors);
  }
  kill(first.pid, SIGTERM);
  EXPECT_EQ(Wait(first), 0);
  const std::string settings = ReadText(Config() / "VornMixer.xml");
  for (const char* key : {"UseOpenGL", "WindowPosition", "ShowAdapter", "ShowRecord", "ShowPlay", "Zoom",
                          "InputsLinkState0", "PlaysLinkState0", "OutputsLinkState1"})
    EXPECT_TRUE(Contains(settings, std::string("name=\"") + key + "\"")) << key << "\n" << settings;
  EXPECT_FALSE(Contains(settings, "InputsLinkState2"));
  EXPECT_TRUE(Contains(settings, "name=\"InputsLinkState0\" val=\"0\"")) << settings;
  EXPECT_TRUE(Contains(settings, "name=\"OutputsLinkState1\" val=\"5\"")) << settings;  // the Dezu2's four pairs
  EXPECT_TRUE(Contains(settings, "name=\"PlaysLinkState1\" val=\"15\"")) << settings;
  host_.Stop();

  // A machine that goes away ends the program at its next poll.
  ChildProcess machine({VORNHOST, "--root", root_.Path()});
  ASSERT_EQ(machine.ReadLine(), "ready");
  Run second = Start({}, true);
  if (!watch.WaitForMapped("Vorn Mixer", second.pid, 30000)) {
    kill(second.pid, SIGKILL);
    FAIL() << "no window; the program ended with " << Wait(second) << ": " << ReadText(second.errors);
  }
  machine.Kill(SIGKILL);
  machine.Wait();
  EXPECT_EQ(Wait(second), 0);
}

// The strips over the machine, in a window of this process: gestures reach the card (read back
// with vornctl), values set with vornctl show in the strips, and the card's signal moves the
// meters and their clip counts.
TEST_F(MixerEndToEnd, StripsOverTheMachine) {
  if (display_.empty()) GTEST_SKIP() << "no display (scripts/test provides one)";
  ASSERT_TRUE(host_.Start(root_.Path(), {"--card", "Dezu2,signal=3", "--card", "Digrae"}));
  juce::uint32 now = 1000;
  int quits = 0;
  auto& seams = vorn::mixer::GetSeams();
  seams.requestQuit = [&] { ++quits; };
  seams.milliseconds = [&] { return now; };
  CMixerAPI api;
  ASSERT_EQ(api.Open(), 0);
  {
    MainComponent main(&api);
    ASSERT_EQ(main.getTabs().getTabNames().joinIntoString("|"), "1: Vorn Dezu2|2: Vorn Digrae");
    main.setSize(900, main.getHeight());  // the framework's splash stays clear of the strips
    main.addToDesktop(juce::ComponentPeer::windowHasTitleBar);
    main.setVisible(true);
    const juce::uint32 start = juce::Time::getMillisecondCounter();
    while (!main.isShowing() && juce::Time::getMillisecondCounter() - start < 10000)
      juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    ASSERT_TRUE(main.isShowing());
    auto slowTick = [&] {
      now += 300;
      main.timerCallback();
    };
    slowTick();
    MonitorSource& tab = *main.getCurrentMonitorSource();
    MonitorSourceInputs& inputs = *tab.GetInputs();
    MonitorSourcePlay& play = *tab.GetPlay();
    MonitorSourceOutputs& outputs = *tab.GetOutputs();
    PeerMouse mouse(main);

    // Gestures read back through vornctl.
    mouse.Drag(*inputs.GetFader(0), {12, 150}, {12, 90});
    const strips::PanLaw law = strips::ApplyPanLaw(inputs.GetFader(0)->getValue(), inputs.GetPanKnob(0)->getValue());
    EXPECT_NE(law.left, 0);
    EXPECT_EQ(Ctl({"get", "0", "LINE_OUT_1", "LINE_SRC_RECORD_0", "CONTROL_VOLUME", "0"}), std::to_string(law.left) + "\n");
    EXPECT_EQ(Ctl({"get", "0", "LINE_OUT_2", "LINE_SRC_RECORD_0", "CONTROL_VOLUME", "1"}), std::to_string(law.left) + "\n");
    mouse.Drag(*outputs.GetFader(1), {12, 30}, {12, 100});
    const int gain = static_cast<int>(outputs.GetFader(1)->getValue() * 10.0);
    EXPECT_LT(gain, 0);
    EXPECT_EQ(Ctl({"get", "0", "LINE_OUT_2", "LINE_NO_SOURCE", "CONTROL_VOLUME", "0"}), std::to_string(gain) + "\n");
    EXPECT_EQ(Ctl({"get", "0", "LINE_OUT_1", "LINE_NO_SOURCE", "CONTROL_VOLUME", "0"}), std::to_string(gain) + "\n");
    mouse.Click(*play.GetMuteButton(1));
    EXPECT_EQ(Ctl({"get", "0", "LINE_OUT_1", "LINE_SRC_PLAY_0", "CONTROL_MUTE", "1"}), "1\n");

    // Values set through vornctl show at the next slow block.
    Ctl({"set", "0", "LINE_OUT_1", "LINE_SRC_PLAY_0", "CONTROL_VOLUME", "0", "-480"});
    Ctl({"set", "0", "LINE_OUT_2", "LINE_SRC_PLAY_0", "CONTROL_VOLUME", "0", "0"});
    Ctl({"set", "0", "LINE_OUT_3", "LINE_NO_SOURCE", "CONTROL_VOLUME", "0", "-200"});
    Ctl({"set", "0", "LINE_RECORD_1", "LINE_NO_SOURCE", "CONTROL_SOURCE_LEFT", "0", "2"});
    for (int i = 0; i < 8; ++i) main.timerCallback();  // fast ticks: meters only
    slowTick();
    slowTick();
    EXPECT_EQ(play.GetPanKnob(0)->getValue(), 64.0);
    EXPECT_EQ(play.GetPanKnob(0)->getTooltip(), "64R");
    EXPECT_TRUE(play.GetMuteButton(1)->getToggleState());
    EXPECT_EQ(outputs.GetFader(2)->getValue(), -20.0);
    EXPECT_EQ(outputs.GetLevelText(2)->getButtonText(), "-20.0");
    EXPECT_EQ(inputs.GetSourceButton(2)->getButtonText(), "DI1L");
    EXPECT_GT(inputs.GetMeter(0)->GetUnlit(), -1);
    EXPECT_LT(inputs.GetMeter(0)->GetUnlit(), inputs.GetMeter(0)->GetSegmentCount());  // the signal shows
    EXPECT_GE(outputs.GetMeter(0)->GetOverloadCount(), 2);                               // and clips
    EXPECT_EQ(quits, 0);

    // The Digrae's tab: its output fader reaches adapter 1; its sources are labelled as its
    // driver reports them.
    main.getTabs().setCurrentTabIndex(1);
    slowTick();
    MonitorSource& digrae = *main.getCurrentMonitorSource();
    ASSERT_EQ(digrae.Adapter(), 1);
    mouse.Drag(*digrae.GetOutputs()->GetFader(0), {12, 30}, {12, 80});
    const int digraeGain = static_cast<int>(digrae.GetOutputs()->GetFader(0)->getValue() * 10.0);
    EXPECT_LT(digraeGain, 0);
    EXPECT_EQ(Ctl({"get", "1", "LINE_OUT_1", "LINE_NO_SOURCE", "CONTROL_VOLUME", "0"}), std::to_string(digraeGain) + "\n");
    Ctl({"set", "1", "LINE_RECORD_0", "LINE_NO_SOURCE", "CONTROL_SOURCE_RIGHT", "0", "17"});
    slowTick();
    EXPECT_EQ(digrae.GetInputs()->GetSourceButton(1)->getButtonText(), "VIn2");
    EXPECT_EQ(quits, 0);
    main.getTabs().setCurrentTabIndex(0);

    juce::Image shot = main.createComponentSnapshot(main.getLocalBounds());
    juce::File png = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getSiblingFile("mixer_strips.png");
    png.deleteFile();
    juce::FileOutputStream out(png);
    juce::PNGImageFormat().writeImageToStream(shot, out);
  }
  vorn::mixer::ResetSeams();
}

// The commands, the toolbar and the adapter panel against the machine: what they set is read
// back with vornctl.
TEST_F(MixerEndToEnd, CommandsOverTheMachine) {
  ASSERT_TRUE(host_.Start(root_.Path(), {"--card", "Dezu2", "--card", "Digrae"}));
  auto& seams = vorn::mixer::GetSeams();
  int quits = 0;
  seams.requestQuit = [&] { ++quits; };
  juce::File chosen;
  seams.chooseFile = [&](const juce::String&, bool) { return chosen; };
  juce::StringArray alerts;
  seams.alert = [&](const juce::String&, const juce::String& message) { alerts.add(message); };
  CMixerAPI api;
  ASSERT_EQ(api.Open(), 0);
  {
    MainComponent main(&api);
    ASSERT_EQ(main.getNumTabs(), 2);
    MixerCommands commands(nullptr, &main, &api);
    auto perform = [&](int id) {
      juce::ApplicationCommandInfo info(id);
      commands.getCommandInfo(id, info);
      juce::ApplicationCommandTarget::InvocationInfo invocation(id);
      invocation.commandFlags = info.flags;
      commands.perform(invocation);
    };
    auto ticked = [&](int id) {
      juce::ApplicationCommandInfo info(id);
      commands.getCommandInfo(id, info);
      return (info.flags & juce::ApplicationCommandInfo::isTicked) != 0;
    };

    perform(0x201100);  // Mixer Lock
    EXPECT_EQ(Ctl({"get", "0", "LINE_ADAPTER", "LINE_NO_SOURCE", "CONTROL_MIXER_LOCK", "0"}), "1\n");
    EXPECT_TRUE(ticked(0x201100));
    perform(0x201100);
    EXPECT_EQ(Ctl({"get", "0", "LINE_ADAPTER", "LINE_NO_SOURCE", "CONTROL_MIXER_LOCK", "0"}), "0\n");
    perform(0x201044);  // ASIO buffer 512
    EXPECT_EQ(Ctl({"get", "0", "LINE_ADAPTER", "LINE_NO_SOURCE", "CONTROL_DRV_ASIO_BUFFERSIZE", "0"}), "512\n");
    EXPECT_TRUE(ticked(0x201044));

    // The toolbar's rate and the panel's preferred clock on the selected card.
    main.getRateCombo()->setSelectedId(4, juce::sendNotificationSync);
    EXPECT_EQ(Ctl({"get", "0", "LINE_ADAPTER", "LINE_NO_SOURCE", "CONTROL_CLOCKRATE_SELECT", "0"}), "96000\n");
    ::Adapter& panel = *main.getCurrentMonitorSource()->GetAdapterPanel();
    panel.GetClockButton(1)->triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    EXPECT_EQ(Ctl({"get", "0", "LINE_ADAPTER", "LINE_NO_SOURCE", "CONTROL_CLOCKSOURCE_PREFERRED", "0"}), "1\n");

    // Save Scene writes the menu dialect for both cards; Open Scene brings a changed value back.
    Ctl({"set", "1", "LINE_OUT_1", "LINE_NO_SOURCE", "CONTROL_VOLUME", "0", "-100"});
    chosen = juce::File((home_ / "Documents" / "both.vms").string());
    chosen.getParentDirectory().createDirectory();
    perform(0x200002);
    const auto scene = juce::parseXML(chosen);
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(scene->getNumChildElements(), 2);
    Ctl({"set", "1", "LINE_OUT_1", "LINE_NO_SOURCE", "CONTROL_VOLUME", "0", "-300"});
    perform(0x200001);
    EXPECT_EQ(Ctl({"get", "1", "LINE_OUT_1", "LINE_NO_SOURCE", "CONTROL_VOLUME", "0"}), "-100\n");
    EXPECT_TRUE(alerts.isEmpty());

    // Restore Defaults reaches both cards.
    perform(0x200000);
    EXPECT_EQ(Ctl({"get", "1", "LINE_OUT_1", "LINE_NO_SOURCE", "CONTROL_VOLUME", "0"}),
              Ctl({"get", "0", "LINE_OUT_1", "LINE_NO_SOURCE", "CONTROL_VOLUME", "0"}));

    // Driver Options: a copy planted in the working directory is never started; the installed
    // one is.
    environment_.Set("VORN_ROOT", root_.Path());
    const fs::path work = fs::path(root_.Path()) / "work";
    fs::create_directories(work);
    const fs::path plantedMark = fs::path(root_.Path()) / "planted-ran";
    std::ofstream(work / "QMixerOptions.exe") << "#!/bin/sh\ntouch '" << plantedMark.string() << "'\n";
    fs::permissions(work / "QMixerOptions.exe", fs::perms::owner_all);
    const fs::path previous = fs::current_path();
    fs::current_path(work);
    juce::ApplicationCommandInfo options(0x201400);
    commands.getCommandInfo(0x201400, options);
    EXPECT_NE(options.flags & juce::ApplicationCommandInfo::isDisabled, 0);
    perform(0x201400);
    const fs::path installed = fs::path(root_.Path()) / "C" / "Program Files" / "Vorn Audio Works";
    fs::create_directories(installed);
    const fs::path mark = fs::path(root_.Path()) / "installed-ran";
    std::ofstream(installed / "QMixerOptions.exe") << "#!/bin/sh\ntouch '" << mark.string() << "'\n";
    fs::permissions(installed / "QMixerOptions.exe", fs::perms::owner_all);
    perform(0x201400);
    fs::current_path(previous);
    const juce::uint32 start = juce::Time::getMillisecondCounter();
    while (!fs::exists(mark) && juce::Time::getMillisecondCounter() - start < 10000)
      juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    EXPECT_TRUE(fs::exists(mark));
    EXPECT_FALSE(fs::exists(plantedMark));
    EXPECT_EQ(quits, 0);
  }
}
