// Scene files: what a card writes, the document's bytes, and how a document is applied.
#include <gtest/gtest.h>

#include <vorn_ids.h>

#include "MixerScene.h"
#include "mixer_test_support.h"

namespace {

// A Dezu2 as adapter 0 with two destination lines: LINE_OUT_1 (one channel) with a crosspoint
// of two channels, and LINE_ADAPTER.
class Scene : public MixerTest {
 protected:
  void SetUp() override {
    MixerTest::SetUp();
    AddTinyCard(0, 0x34);
  }
  // The values go straight into the fake device, so they appear in no request log. A control that
  // is not set here cannot be read, and a save leaves it out.
  void AddTinyCard(USHORT adapter, USHORT model) {
    AddCard(adapter, model);
    // The channel count decides the form a save gives a value. With one channel CONTROL_VOLUME is
    // written without a Channel attribute; with two, as at LINE_SRC_RECORD_0, each readable
    // channel gets its own element with Channel="0" or "1".
    SetAt(adapter, LINE_OUT_1, LINE_NO_SOURCE, CONTROL_NUMCHANNELS, 0, 1);
    SetAt(adapter, LINE_OUT_1, LINE_NO_SOURCE, CONTROL_VOLUME, 0, -5);
    SetAt(adapter, LINE_OUT_1, LINE_NO_SOURCE, CONTROL_PEAKMETER, 0, 7);  // a meter: never saved
    SetAt(adapter, LINE_OUT_1, LINE_SRC_RECORD_0, CONTROL_NUMCHANNELS, 0, 2);
    SetAt(adapter, LINE_OUT_1, LINE_SRC_RECORD_0, CONTROL_VOLUME, 0, 0);
    SetAt(adapter, LINE_OUT_1, LINE_SRC_RECORD_0, CONTROL_VOLUME, 1, -960);
    SetAt(adapter, LINE_OUT_1, LINE_SRC_RECORD_0, CONTROL_MUTE, 1, 1);  // channel 0's read fails
    SetAt(adapter, LINE_OUT_1, LINE_SRC_PLAY_0, CONTROL_NUMCHANNELS, 0, 2);  // nothing readable
    SetAt(adapter, LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_NUMCHANNELS, 0, 1);
    SetAt(adapter, LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_CLOCKRATE_SELECT, 0, 48000);
    SetAt(adapter, LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_CLOCKSOURCE_PREFERRED, 0, 2);
    SetAt(adapter, LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_MIXER_LOCK, 0, 0);
  }
  juce::File File(const char* name) const { return home_.Folder().getChildFile(name); }

  // The set-control requests sent, as (destination, source, control, channel, value).
  std::vector<std::array<LONG, 5>> Sets() const {
    std::vector<std::array<LONG, 5>> sets;
    // The requests keep the order they were sent in, which the lock tests depend on. The adapter
    // is not among the five numbers, so a comparison does not show which card a request went to.
    for (const auto& r : device->Log()) {
      if (r.code != IOCTL_MIXER_SET_CONTROL) continue;
      // Joins two bytes, low byte first: 0x34 followed by 0x12 gives 0x1234. The result is never
      // negative, unlike the value below.
      auto word = [&](size_t at) { return static_cast<LONG>(r.input[at] | r.input[at + 1] << 8); };
      LONG value;
      // The value is copied as a signed 32-bit number, so -100 comes back as -100. The request
      // must hold at least 20 bytes.
      std::memcpy(&value, r.input.data() + 16, 4);
      sets.push_back({word(2), word(4), word(6), word(8), value});
    }
    return sets;
  }

  CMixerScene scene{&api};
};

// What AddTinyCard's values must become when saved from card 0. DeviceID is decimal (0x34 is 52)
// and the number in Name is the card plus one. The meter is missing, and so is LINE_SRC_PLAY_0,
// because a source with nothing readable gets no element. The state file test expects the same
// text.
const char kTinyDocument[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "\r\n"
    "<Scene Version=\"1.0.0.0\">\r\n"
    "  <Adapter Card=\"0\" DeviceID=\"52\" Name=\"1: Vorn Dezu2\">\r\n"
    "    <LINE_OUT_1>\r\n"
    "      <CONTROL_VOLUME Value=\"-5\"/>\r\n"
    "      <LINE_SRC_RECORD_0>\r\n"
    "        <CONTROL_VOLUME Channel=\"0\" Value=\"0\"/>\r\n"
    "        <CONTROL_VOLUME Channel=\"1\" Value=\"-960\"/>\r\n"
    "        <CONTROL_MUTE Channel=\"1\" Value=\"1\"/>\r\n"
    "      </LINE_SRC_RECORD_0>\r\n"
    "    </LINE_OUT_1>\r\n"
    "    <LINE_ADAPTER>\r\n"
    "      <CONTROL_CLOCKRATE_SELECT Value=\"48000\"/>\r\n"
    "      <CONTROL_CLOCKSOURCE_PREFERRED Value=\"2\"/>\r\n"
    "      <CONTROL_MIXER_LOCK Value=\"0\"/>\r\n"
    "    </LINE_ADAPTER>\r\n"
    "  </Adapter>\r\n"
    "</Scene>\r\n";

}  // namespace

TEST_F(Scene, TheDocumentByteForByte) {
  ASSERT_EQ(scene.SaveScene(File("tiny.vms")), 0);
  EXPECT_EQ(File("tiny.vms").loadFileAsString(), juce::String(kTinyDocument));
  // The log shows the model in hexadecimal, where the document has the same number in decimal.
  EXPECT_TRUE(Log().contains("SaveForCard: Card [00] DeviceID [0034] 1: Vorn Dezu2")) << Log();
}

TEST_F(Scene, AVestraNLeavesItsRateAndPreferredSourceOut) {
  USHORT adapter = 3;
  // Each model gets its own adapter number, 3 and then 4, so the second card does not reuse the
  // first one's values.
  for (USHORT model : {0x6014, 0x6016}) {
    AddTinyCard(adapter, model);
    // Same control as the one left out of LINE_ADAPTER. It shows that the exception depends on the
    // line as well as on the control.
    SetAt(adapter, LINE_OUT_1, LINE_SRC_RECORD_0, CONTROL_CLOCKRATE_SELECT, 0, 44100);  // crosspoints keep it
    juce::XmlElement element("Adapter");
    EXPECT_EQ(scene.SaveForCard(adapter, element), 0);
    auto* adapterLine = element.getChildByName("LINE_ADAPTER");
    ASSERT_NE(adapterLine, nullptr);
    EXPECT_EQ(adapterLine->getChildByName("CONTROL_CLOCKRATE_SELECT"), nullptr) << std::hex << model;
    EXPECT_EQ(adapterLine->getChildByName("CONTROL_CLOCKSOURCE_PREFERRED"), nullptr);
    // The lock is still written, so the line itself is saved and just the two clock controls are
    // dropped.
    EXPECT_NE(adapterLine->getChildByName("CONTROL_MIXER_LOCK"), nullptr);
    EXPECT_NE(element.getChildByName("LINE_OUT_1")->getChildByName("LINE_SRC_RECORD_0")->getChildByName(
                  "CONTROL_CLOCKRATE_SELECT"),
              nullptr);
    EXPECT_EQ(element.getStringAttribute("DeviceID"), juce::String(model));
    ++adapter;
  }
}

TEST_F(Scene, CardsWithGapsAreWrittenAndRestoredByCardNumber) {
  // Card 1 does not exist, so a save that stopped at the first missing card would write one
  // element instead of two.
  AddTinyCard(2, 0x33);
  ASSERT_EQ(scene.SaveScene(File("two.vms")), 0);
  auto root = juce::XmlDocument::parse(File("two.vms"));
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(root->getNumChildElements(), 2);
  EXPECT_EQ(root->getChildElement(0)->getStringAttribute("Card"), "0");
  EXPECT_EQ(root->getChildElement(1)->getStringAttribute("Card"), "2");

  // Restored by Card, not by position: swap the elements and change card 2's value.
  root->getChildElement(1)->getChildByName("LINE_OUT_1")->getChildByName("CONTROL_VOLUME")->setAttribute("Value", -77);
  // The copy has to be made before the removal, which deletes the original element. After
  // release() the root owns the copy.
  auto second = std::make_unique<juce::XmlElement>(*root->getChildElement(1));
  root->removeChildElement(root->getChildElement(1), true);
  root->insertChildElement(second.release(), 0);
  ASSERT_TRUE(root->writeTo(File("swapped.vms"), CMixerScene::Format()));
  EXPECT_EQ(scene.RestoreScene(File("swapped.vms")), 0);
  // The two cards differ in model, 0x34 and 0x33. Matching by position would pair each element
  // with the wrong DeviceID, and -77 would not arrive at card 2.
  EXPECT_EQ(static_cast<LONG>(*device->ControlValue({2, LINE_OUT_1, LINE_NO_SOURCE, CONTROL_VOLUME, 0})), -77);
  EXPECT_EQ(static_cast<LONG>(*device->ControlValue({0, LINE_OUT_1, LINE_NO_SOURCE, CONTROL_VOLUME, 0})), -5);
}

TEST_F(Scene, RestoreCases) {
  struct Row {
    const char* name;
    const char* adapter;  // the Adapter element for card 0
    int applied;          // RestoreForCard's result
    const char* log;      // a line the log holds
  } rows[] = {
      {"another model", "<Adapter Card='0' DeviceID='51'/>", 0,
       "RestoreScene: Device ID does not match! [0033] [0034]"},
      {"no DeviceID", "<Adapter Card='0'/>", 0, "RestoreScene: Device ID does not match! [0000] [0034]"},
      {"only the low 16 bits count", "<Adapter Card='0' DeviceID='65588' Name='x'/>", 1,
       "RestoreForCard: Card [00] DeviceID [0034] x"},
  };
  // The log is not cleared between rows. This works because each row expects a different line, so
  // an earlier row cannot satisfy a later one.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto element = juce::parseXML(row.adapter);
    ASSERT_NE(element, nullptr);
    // The result is 1 once the model matches, even if the element holds no lines to apply. 65588
    // is 0x10034, whose low 16 bits are 0x0034, the model of card 0. A missing DeviceID counts as
    // 0.
    EXPECT_EQ(scene.RestoreForCard(0, *element), row.applied);
    EXPECT_TRUE(Log().contains(row.log)) << Log();
  }

  // A Kest-TB is written to scenes but never restored from one.
  AddCard(4, 0x3114);
  device->ClearLog();
  // 12564 is 0x3114, so the DeviceID matches and the refusal comes from the model itself, not from
  // the ID check.
  auto kest = juce::parseXML("<Adapter Card='4' DeviceID='12564'><LINE_ADAPTER><CONTROL_MIXER_LOCK Value='1'/>"
                             "</LINE_ADAPTER></Adapter>");
  EXPECT_EQ(scene.RestoreForCard(4, *kest), 0);
  EXPECT_TRUE(Log().contains("Skipping Kest-TB"));
  // Not even the unlock that otherwise starts a restore is sent.
  EXPECT_EQ(device->CountOf(IOCTL_MIXER_SET_CONTROL), 0u);
}

TEST_F(Scene, UnknownNamesAndBadValuesAreSkippedAndTheLockGoesLast) {
  auto element = juce::parseXML(
      "<Adapter Card='0' DeviceID='52'>"
      "<LINE_ADAPTER><CONTROL_MIXER_LOCK Value='1'/><CONTROL_DITHER_TYPE Value='1'/>"
      "<CONTROL_CLOCKRATE_SELECT Value='96000'/></LINE_ADAPTER>"
      "<LINE_BOGUS><CONTROL_VOLUME Value='3'/></LINE_BOGUS>"
      "<Comment/>"
      "<LINE_OUT_1>"
      "<CONTROL_VOLUME Value='loud'/>"                // not a number: skipped
      "<CONTROL_MUTE Channel='x' Value='1'/>"         // nor is the channel
      "<CONTROL_BOGUS Value='1'/>"                    // no such control
      "<CONTROL_PEAKMETER Value='1'/>"                // not a scene control
      "<CONTROL_MUTE/>"                               // channel 0, value 0
      "<LINE_SRC_RECORD_0><CONTROL_VOLUME Channel='1' Value='-100'/><CONTROL_FOO Value='2'/>"
      "<CONTROL_MIXER_LOCK Value='1'/></LINE_SRC_RECORD_0>"
      "</LINE_OUT_1></Adapter>");
  ASSERT_NE(element, nullptr);
  EXPECT_EQ(scene.RestoreForCard(0, *element), 1);
  // The complete list in order, so an extra or misplaced request fails the test. Ordinary controls
  // follow the document. Every CONTROL_MIXER_LOCK is held back to the end, including the one under
  // LINE_SRC_RECORD_0, although the document names the adapter's lock first. Unknown lines and
  // controls leave no request.
  const std::vector<std::array<LONG, 5>> expected = {
      {LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_MIXER_LOCK, 0, 0},  // unlocked first
      {LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_DITHER_TYPE, 0, 1},
      {LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_CLOCKRATE_SELECT, 0, 96000},
      {LINE_OUT_1, LINE_NO_SOURCE, CONTROL_MUTE, 0, 0},
      {LINE_OUT_1, LINE_SRC_RECORD_0, CONTROL_VOLUME, 1, -100},
      {LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_MIXER_LOCK, 0, 1},  // locked after everything else
      {LINE_OUT_1, LINE_SRC_RECORD_0, CONTROL_MIXER_LOCK, 0, 1},
  };
  EXPECT_EQ(Sets(), expected);
  EXPECT_TRUE(Log().contains("Skipping CONTROL_VOLUME of LINE_OUT_1")) << Log();
  EXPECT_TRUE(Log().contains("Skipping CONTROL_MUTE of LINE_OUT_1")) << Log();
}

TEST_F(Scene, AVestraNDoesNotTakeARateFromAScene) {
  AddCard(1, 0x6016);
  // 24598 is 0x6016, the card's own model. There is no Card attribute: RestoreForCard takes the
  // card from its argument.
  auto element = juce::parseXML("<Adapter DeviceID='24598'><LINE_ADAPTER><CONTROL_CLOCKRATE_SELECT Value='96000'/>"
                                "<CONTROL_CLOCKSOURCE_PREFERRED Value='513'/><CONTROL_DITHER_TYPE Value='1'/>"
                                "</LINE_ADAPTER></Adapter>");
  device->ClearLog();
  EXPECT_EQ(scene.RestoreForCard(1, *element), 1);
  // The unlock is sent although the document has no lock element, and for the same reason no lock
  // follows at the end.
  const std::vector<std::array<LONG, 5>> expected = {
      {LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_MIXER_LOCK, 0, 0},
      {LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_DITHER_TYPE, 0, 1},
  };
  EXPECT_EQ(Sets(), expected);
}

TEST_F(Scene, FilesThatAreNotRestoredFailAndAreLogged) {
  File("junk.vms").replaceWithText("this is not XML <");
  File("menu.vms").replaceWithText("<Scene Version='1.0.0'><Adapter Card='0' DeviceID='52'/></Scene>");
  // The version text is the accepted one but Name stands before it, and the file is refused like
  // one with another version. Both this file and menu.vms name a matching card, so nothing but the
  // version check keeps them from being applied.
  File("first.vms").replaceWithText("<Scene Name='x' Version='1.0.0.0'><Adapter Card='0' DeviceID='52'/></Scene>");
  struct Row {
    const char* file;
    const char* log;
  } rows[] = {
      {"missing.vms", "Unable to open scene file! ["},
      {"junk.vms", "Unable to open scene file! ["},
      {"menu.vms", "Scene file of another version, not restored! ["},
      {"first.vms", "Scene file of another version, not restored! ["},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    device->ClearLog();
    EXPECT_EQ(scene.RestoreScene(File(row.file)), -1);
    // The full path is part of the expected line, so a message logged for an earlier row cannot
    // match.
    EXPECT_TRUE(Log().contains(row.log + File(row.file).getFullPathName() + "]")) << Log();
    EXPECT_EQ(device->CountOf(IOCTL_MIXER_SET_CONTROL), 0u);
  }
}

TEST_F(Scene, AFailedWriteIsReportedAndMissingFoldersAreMade) {
  // The state file's folder does not exist yet.
  EXPECT_FALSE(vorn::mixer::AppDataFolder().exists());
  EXPECT_EQ(scene.SaveState(), 0);
  EXPECT_EQ(vorn::mixer::StateFile(), home_.Folder().getChildFile("config/Vorn/VornState.xml"));
  // State files use the same format as scenes, down to the byte.
  EXPECT_EQ(vorn::mixer::StateFile().loadFileAsString(), juce::String(kTinyDocument));
  EXPECT_EQ(scene.RestoreState(), 0);

  // A file in place of the folder: nothing can be written there.
  File("blocked").replaceWithText("a file");
  // The parent is an ordinary file, so the folder for a.vms cannot be created and the write has to
  // fail.
  const juce::File target = File("blocked").getChildFile("a.vms");
  EXPECT_EQ(scene.SaveScene(target), -1);
  EXPECT_TRUE(Log().contains("Unable to write scene file! [" + target.getFullPathName() + "]")) << Log();
}

TEST_F(Scene, WithoutALoggerNothingIsLogged) {
  // The fixture installed a logger in SetUp, so it is taken away first. TearDown removes it again,
  // so a second removal has to be harmless.
  vorn::mixer::RemoveBatchLogger();
  EXPECT_EQ(scene.RestoreScene(File("missing.vms")), -1);
  // The failed restore returns the same -1 as with a logger and does not install one of its own.
  EXPECT_EQ(juce::Logger::getCurrentLogger(), nullptr);
}
