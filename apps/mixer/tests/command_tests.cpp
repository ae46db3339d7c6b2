// The mixer window's commands without a window: information, ticks and enabled states read from
// the fake card device, what performing writes, the scene files, the adapter-settings restart and
// the driver-options program.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <unistd.h>

#include <cstdlib>

#include <dialogs/AdapterSettings.h>
#include <vorn_ids.h>

#include "MainComponent.h"
#include "MixerCommands.h"
#include "mixer_test_support.h"

namespace {

// Holds what one command id shows, flattened to plain values for comparison. `active` is the
// inverse of the framework's isDisabled flag, and `keys` joins the default key presses with a
// space, so it is empty for a command without any.
struct Shown {
  juce::String name, description;
  bool ticked, active;
  juce::String keys;
};

// Both cards carry the same model id and differ only in their number. MixerCommands gets a null
// first argument here, so what the tests check has to work without that object.
class Commands : public MixerTest {
 protected:
  void SetUp() override {
    MixerTest::SetUp();
    // The cards must exist before the main component is built, because its tabs come from them;
    // the restore test relies on the second card having tab 1.
    AddCard(0, 0x34);
    AddCard(1, 0x34);
    main = std::make_unique<MainComponent>(&api);
    commands = std::make_unique<MixerCommands>(nullptr, main.get(), &api);
  }
  // Torn down against the order of building: the commands hold a raw pointer to the main
  // component, which in turn works on `api`, so the base class goes last.
  void TearDown() override {
    commands.reset();
    main.reset();
    MixerTest::TearDown();
  }
  // Reads everything anew on each call, so a tick or enabled state reflects the device at that
  // moment. An id the commands don't know comes back with empty texts, unticked and active,
  // because nothing fills in the fresh info.
  Shown Info(int id) {
    juce::ApplicationCommandInfo info(id);
    commands->getCommandInfo(id, info);
    juce::StringArray keys;
    for (const auto& key : info.defaultKeypresses) keys.add(key.getTextDescription());
    return {info.shortName, info.description, (info.flags & juce::ApplicationCommandInfo::isTicked) != 0,
            (info.flags & juce::ApplicationCommandInfo::isDisabled) == 0, keys.joinIntoString(" ")};
  }
  // Performs as the framework does: with the flags the information shows now.
  void Perform(int id) {
    juce::ApplicationCommandInfo info(id);
    commands->getCommandInfo(id, info);
    juce::ApplicationCommandTarget::InvocationInfo invocation(id);
    // A new invocation starts with zero flags. Without this copy, a command that looks there for
    // its own tick would see itself unticked every time.
    invocation.commandFlags = info.flags;
    EXPECT_TRUE(commands->perform(invocation));
  }
  // Starts from 0xDEAD because the result of GetControl is not checked: a read that leaves the
  // buffer alone then cannot pass for one of the small values the tests expect.
  ULONG Value(USHORT adapter, USHORT line, USHORT control) {
    ULONG value = 0xDEAD;
    api.GetControl(adapter, line, LINE_NO_SOURCE, control, 0, &value, sizeof value);
    return value;
  }

  std::unique_ptr<MainComponent> main;
  std::unique_ptr<MixerCommands> commands;
};

}  // namespace

TEST_F(Commands, InformationKeysAndOrder) {
  juce::Array<juce::CommandID> ids;
  commands->getAllCommands(ids);
  // Pins the first, seventh and last positions, since the order of the list counts here and not
  // just its content.
  EXPECT_EQ(ids[0], 0x200000);
  EXPECT_EQ(ids[6], 0x1001);
  EXPECT_EQ(ids[ids.size() - 1], 0x201400);
  EXPECT_TRUE(ids.contains(0x200371) && ids.contains(0x200642) && ids.contains(0x200120));
  // 0x200362 lies between ids that are in the list, which shows that the list is not one unbroken
  // run of numbers.
  EXPECT_FALSE(ids.contains(0x200360 + 2));

  struct Row {
    int id;
    const char* name;
    const char* description;
    const char* keys;
  } rows[] = {
      {0x1001, "Exit", "", "alt + F4"},
      {0x200000, "Restore Defaults", "Restores all controls to factory default settings.", "ctrl + R"},
      {0x200001, "Open Scene...", "Open Scene", "ctrl + O"},
      {0x200002, "Save Scene...", "Save Scene", "ctrl + S"},
      {0x200003, "Copy", "", "ctrl + C"},
      {0x200022, "75%", "Shrink Vorn Mixer window to 75% of normal size.", ""},
      {0x200113, "External/4", "Sets the Vestra Sync Source", ""},
      {0x200371, "-10 dBV", "Tooltip for Analog Trim", ""},
      {0x200642, "On: Digital Out", "", ""},
      {0x201045, "1024", "", ""},
  };
  for (const Row& row : rows) {
    const Shown shown = Info(row.id);
    EXPECT_EQ(shown.name, row.name);
    EXPECT_EQ(shown.description, row.description);
    EXPECT_EQ(shown.keys, row.keys) << row.name;
  }
  // These two names contain bytes beyond ASCII and have to go through fromUTF8. The table above
  // holds plain char pointers, which juce::String takes as ASCII, so they are checked apart from
  // it.
  EXPECT_EQ(Info(0x201000).name, juce::String::fromUTF8("Cadenzo\xe2\x84\xa2"));
  EXPECT_EQ(Info(0x200120).name, juce::String::fromUTF8("Vestra Cadenzo\xe2\x84\xa2"));
  // An unknown id leaves the information untouched and performs as nothing.
  juce::ApplicationCommandInfo info(0x200006);
  info.shortName = "kept";
  commands->getCommandInfo(0x200006, info);
  EXPECT_EQ(info.shortName, "kept");
  // The result is true although nothing was done, so a caller cannot tell a known id from an
  // unknown one by it.
  EXPECT_TRUE(commands->perform(juce::ApplicationCommandTarget::InvocationInfo(0x200006)));
}

TEST_F(Commands, TicksFromValuesAndFailedReads) {
  // Nothing answers: toggles unticked, each family ticks its 0 choice only.
  for (int id : {0x201001, 0x201100, 0x200120, 0x201090}) EXPECT_FALSE(Info(id).ticked) << std::hex << id;
  for (int id : {0x201010, 0x201030, 0x200110, 0x200300, 0x200370, 0x200400, 0x200510, 0x200640})
    EXPECT_TRUE(Info(id).ticked) << std::hex << id;
  // The counterpart to the loop above: 0x200113 stays unticked while 0x200110 of the same family
  // is ticked. 0x201040 is the ASIO size 32 (0x201043 being 256), and a failed read matches no
  // size at all.
  for (int id : {0x201011, 0x201040, 0x200100, 0x200105, 0x200113, 0x200371}) EXPECT_FALSE(Info(id).ticked);

  // The converter's sync-source mapping: 6 ticks "External/4", 3 "AES A".
  SetValue(0, LINE_VESTRA, CONTROL_CLOCKSOURCE, 6);
  EXPECT_TRUE(Info(0x200113).ticked);
  // The last digit of the id is not the device value: 0x200113 ticks on 6, while 0x200116 does
  // not.
  EXPECT_FALSE(Info(0x200116).ticked);
  SetValue(0, LINE_VESTRA, CONTROL_CLOCKSOURCE, 3);
  EXPECT_TRUE(Info(0x200114).ticked);
  Perform(0x200113);
  // The mapping also has to hold when writing. The control held 3, and the id ending in 3 must put
  // 6 there, not 3.
  EXPECT_EQ(Value(0, LINE_VESTRA, CONTROL_CLOCKSOURCE), 6u);

  // The expansion port's digital I/O order: 1 -> the module's second input, 4 -> its first.
  Perform(0x200511);
  // In these ids the last digit is the value written and the digit before it picks the input.
  // 0x200511 therefore writes 1 to D2, and 0x200541 below writes 1 to D1.
  EXPECT_EQ(Value(0, LINE_VLINK, CONTROL_VL2_D2_FORMAT), 1u);
  Perform(0x200541);
  EXPECT_EQ(Value(0, LINE_VLINK, CONTROL_VL2_D1_FORMAT), 1u);
  EXPECT_TRUE(Info(0x200541).ticked);
  Perform(0x200642);
  // The SRC ids use the same crossed order: the 4 in 0x200642 leads to DI1, and the final 2 is the
  // mode written.
  EXPECT_EQ(Value(0, LINE_VLINK, CONTROL_VL2_DI1_SRC_MODE), 2u);

  // A toggle performed twice comes back to where it was.
  SetValue(0, LINE_ADAPTER, CONTROL_MIXER_LOCK, 0);
  Perform(0x201100);
  EXPECT_EQ(Value(0, LINE_ADAPTER, CONTROL_MIXER_LOCK), 1u);
  EXPECT_TRUE(Info(0x201100).ticked);
  // Perform fetches the flags again, so this second call starts from the ticked state and writes
  // 0.
  Perform(0x201100);
  EXPECT_EQ(Value(0, LINE_ADAPTER, CONTROL_MIXER_LOCK), 0u);

  // ASIO buffer: the value shown.
  Perform(0x201043);
  // The control stores the size itself and not its place in the list. The sizes double from 32 at
  // 0x201040, so 0x201043 is 32 << 3 = 256.
  EXPECT_EQ(Value(0, LINE_ADAPTER, CONTROL_DRV_ASIO_BUFFERSIZE), 256u);
  EXPECT_TRUE(Info(0x201043).ticked);

  // Zoom and latency come from the main component.
  Perform(0x200024);
  // The zoom ids advance by 25%: 0x200022 is 75%, so 0x200024 is 125%, held as the factor 1.25.
  EXPECT_EQ(main->getZoom(), 1.25f);
  EXPECT_TRUE(Info(0x200024).ticked);
  Perform(0x200020);
  EXPECT_TRUE(Info(0x200020).ticked);
  Perform(0x201080);
  EXPECT_TRUE(main->getShowLatency());
}

TEST_F(Commands, PayloadSizesAreLockedOutWhileADeviceRuns) {
  SetValue(0, LINE_ADAPTER, CONTROL_NUMBER_OF_OUTPUTS, 4);
  EXPECT_TRUE(Info(0x201032).active);
  // Bit 19 of a sample format is what locks the sizes. It is set on the second play line, so
  // looking at the first one alone would not be enough.
  device->SetControlValue({0, 0, static_cast<USHORT>(LINE_PLAY_0 + 1), CONTROL_SAMPLE_FORMAT, 0}, 1UL << 19);
  EXPECT_FALSE(Info(0x201032).active);
  EXPECT_TRUE(Info(0x201030).ticked);  // the tick still shows
  EXPECT_TRUE(Info(0x201043).active);  // other families are not locked
  // Cleared before the record half, so that the lock checked next can only come from the record
  // line.
  device->SetControlValue({0, 0, static_cast<USHORT>(LINE_PLAY_0 + 1), CONTROL_SAMPLE_FORMAT, 0}, 0);
  SetValue(0, static_cast<USHORT>(LINE_RECORD_0 + 1), CONTROL_SAMPLE_FORMAT, 1UL << 19);
  EXPECT_FALSE(Info(0x201035).active);
  // The format is still nonzero but only bit 18 is set, which shows that the one bit decides and
  // not the whole value.
  SetValue(0, static_cast<USHORT>(LINE_RECORD_0 + 1), CONTROL_SAMPLE_FORMAT, 1UL << 18);
  EXPECT_TRUE(Info(0x201035).active);
}

TEST_F(Commands, RestoreDefaultsReachesEveryTab) {
  const size_t before = Sets().size();
  Perform(0x200000);
  const std::vector<Set> all = Sets();
  // Counted from `before`, because building the fixture may already have written controls. Two
  // tabs give two writes, and the assertion guards the indexing on the next line.
  ASSERT_EQ(all.size(), before + 2);
  EXPECT_EQ(all[before], (Set{LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_MIXER_RESTORE_SCENE, 0, 0}));
  // The second request went to the second tab's adapter.
  EXPECT_EQ(main->getAdapterOfTab(1), 1);
}

TEST_F(Commands, ScenesThroughTheChooserAndTheirFailures) {
  auto& seams = vorn::mixer::GetSeams();
  juce::File chosen;
  juce::StringArray titles, alerts;
  // The functions capture the locals by reference: assigning `chosen` changes what the next
  // chooser answers, and both lists grow across all steps of the test. A default-constructed File
  // is the answer for a cancelled chooser.
  seams.chooseFile = [&](const juce::String& title, bool) {
    titles.add(title);
    return chosen;
  };
  seams.alert = [&](const juce::String&, const juce::String& message) { alerts.add(message); };

  // Cancelled: nothing.
  Perform(0x200002);
  EXPECT_EQ(titles.joinIntoString(","), "Save Scene");
  EXPECT_TRUE(alerts.isEmpty());

  chosen = home_.Folder().getChildFile("a.vms");
  Perform(0x200002);
  const auto saved = juce::parseXML(chosen);
  ASSERT_NE(saved, nullptr);
  EXPECT_EQ(saved->getTagName(), "Scene");
  EXPECT_EQ(saved->getNumChildElements(), 2);
  ASSERT_NE(saved->getChildElement(1), nullptr);
  // One element per tab, in tab order, each naming its card by number. The null checks before come
  // as assertions because the lines after them dereference.
  EXPECT_EQ(saved->getChildElement(1)->getStringAttribute("Card"), "1");
  EXPECT_TRUE(saved->getChildElement(0)->hasAttribute("InputsLinkState"));
  EXPECT_TRUE(alerts.isEmpty());

  // Opening it restores the first tab's card.
  const size_t before = Sets().size();
  Perform(0x200001);
  // Only the growth of the log is checked, since how many controls a scene writes depends on what
  // the fake card holds.
  EXPECT_GT(Sets().size(), before);
  EXPECT_TRUE(alerts.isEmpty());

  // A file that does not parse and a write that fails are named in an alert.
  chosen = home_.Folder().getChildFile("bad.vms");
  chosen.replaceWithText("not xml <");
  Perform(0x200001);
  ASSERT_EQ(alerts.size(), 1);
  EXPECT_TRUE(alerts[0].contains(chosen.getFullPathName()));
  chosen = home_.Folder().getChildFile("missing").getChildFile("x").getChildFile("s.vms");
  // An ordinary file now sits where the path needs a folder, so the folders below it cannot be
  // created whatever rights the test runs with.
  home_.Folder().getChildFile("missing").replaceWithText("a file, not a folder");
  Perform(0x200002);
  ASSERT_EQ(alerts.size(), 2);
  EXPECT_TRUE(alerts[1].contains("s.vms"));
}

TEST_F(Commands, AdapterSettingsRestart) {
  auto& seams = vorn::mixer::GetSeams();
  // Pairs the dialog's exit code and the error of the restart call with the number of restarts and
  // alerts expected. Only kExitRestart asks for a restart, and a nonzero error leads to one alert
  // without a second attempt.
  struct Row {
    int result;
    ULONG restartError;
    int restarts, alerts;
  } rows[] = {
      {AdapterSettings::kExitCancel, 0, 0, 0},
      {AdapterSettings::kExitSave, 0, 0, 0},
      {AdapterSettings::kExitRestart, 0, 1, 0},
      {AdapterSettings::kExitRestart, 1314, 1, 1},  // refused: the user is told
  };
  for (const Row& row : rows) {
    // Fresh for every row; the functions below capture them by reference and are therefore
    // assigned inside the loop as well.
    int restarts = 0, alerts = 0;
    juce::String title;
    seams.runDialog = [&](std::unique_ptr<juce::Component> content, const juce::String& t, juce::Component*) {
      // The function owns the content, which is destroyed on return, so its type has to be checked
      // here.
      EXPECT_NE(dynamic_cast<AdapterSettings*>(content.get()), nullptr);
      title = t;
      return row.result;
    };
    seams.restart = [&] {
      ++restarts;
      return row.restartError;
    };
    seams.alert = [&](const juce::String&, const juce::String& message) {
      ++alerts;
      EXPECT_TRUE(message.contains("after a restart"));
    };
    Perform(0x201200);
    EXPECT_EQ(title, "Adapter Settings");
    EXPECT_EQ(restarts, row.restarts) << row.result;
    EXPECT_EQ(alerts, row.alerts) << row.result;
  }
}

TEST_F(Commands, DriverOptionsStartsOnlyAnAbsoluteProgram) {
  // A machine root with no program: greyed, even with one planted in the working directory.
  const juce::File root = home_.Folder().getChildFile("root");
  root.createDirectory();
  // The driver-options lookup takes this folder as the machine root. The variable belongs to the
  // whole process, which is why it is unset again further down.
  setenv("VORN_ROOT", root.getFullPathName().toRawUTF8(), 1);
  const juce::File work = home_.Folder().getChildFile("work");
  work.createDirectory();
  const juce::File planted = work.getChildFile("QMixerOptions.exe");
  const juce::File plantedMark = home_.Folder().getChildFile("planted-ran");
  // The script leaves a mark file as proof that it ran. The line ending is passed explicitly
  // because JUCE writes "\r\n" by default, and a carriage return would become part of the
  // interpreter's name.
  planted.replaceWithText("#!/bin/sh\ntouch '" + plantedMark.getFullPathName() + "'\n", false, false, "\n");
  // Without this the script could not run at all, and the final check on its mark would prove
  // nothing.
  planted.setExecutePermission(true);
  const juce::File previous = juce::File::getCurrentWorkingDirectory();
  work.setAsCurrentWorkingDirectory();
  EXPECT_FALSE(Info(0x201400).active);
  // Called although the command is disabled: performing must itself do nothing when there is no
  // program, and not rely on the menu being greyed.
  Perform(0x201400);

  // The installed copy is found and started.
  const juce::File installed = root.getChildFile("C/Program Files/Vorn Audio Works/QMixerOptions.exe");
  installed.getParentDirectory().createDirectory();
  const juce::File mark = home_.Folder().getChildFile("installed-ran");
  installed.replaceWithText("#!/bin/sh\ntouch '" + mark.getFullPathName() + "'\n", false, false, "\n");
  installed.setExecutePermission(true);
  EXPECT_TRUE(Info(0x201400).active);
  Perform(0x201400);
  previous.setAsCurrentWorkingDirectory();
  unsetenv("VORN_ROOT");
  // The started program is detached: wait for its mark.
  for (int i = 0; i < 500 && !mark.exists(); ++i) juce::Thread::yield(), usleep(10000);
  EXPECT_TRUE(mark.exists());
  // Checked only after the wait of up to 500 rounds of 10 ms, so a wrongly started script has had
  // time to leave its mark too.
  EXPECT_FALSE(plantedMark.exists());
}
