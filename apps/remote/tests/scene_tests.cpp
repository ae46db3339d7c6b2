// Scene files through the main window: what a save writes (elements, text form), what an open
// restores (pages by their Connection text, any root element, missing panes), the log lines, and a
// round trip of a converter's mixer registers.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <vector>

#include "MainComponent.h"
#include "MidiDevice.h"
#include "MonitorSource.h"
#include "MonitorSourceInputs.h"
#include "MonitorSourceOutputs.h"
#include "remote_app_test_support.h"

namespace {

// While alive, no file of this process may grow past `bytes`, whoever runs it (root included): a
// write past the limit fails (EFBIG) instead of raising SIGXFSZ.
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = old_;
    limited.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~ScopedFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, previous_);
  }

 private:
  rlimit old_{};
  void (*previous_)(int) = nullptr;
};

class Scenes : public RemoteWindowTest {
 protected:
  void SetUp() override {
    RemoteWindowTest::SetUp();
    // Off the screen's visible part: other tests of the display click at screen positions.
    host.position = {1270, 1000, 1024, 768};
    logFile = juce::File::createTempFile("scene-log");
    vorn::remote::InstallProgramLogger(std::make_unique<juce::FileLogger>(logFile, "", 0));
  }
  void TearDown() override {
    RemoteWindowTest::TearDown();
    vorn::remote::RemoveProgramLogger();
    logFile.deleteFile();
    folder.deleteRecursively();
  }
  // A window over the given units (none: one page without a converter).
  MainAppWindow* Open(std::initializer_list<vorn::sim::KestSetup> units) {
    if (units.size() != 0) unitTransport = OfferUnits(units);
    return OpenWindow();
  }
  MainComponent& Main() { return *host.window->GetMainComponent(); }
  MonitorSource& Page(int i) { return *dynamic_cast<MonitorSource*>(Main().GetRoutingPage(i)); }
  CMidiDevice& Converter(int i) { return *Main().GetConverter(i); }
  juce::File File(const char* name) {
    folder.createDirectory();
    return folder.getChildFile(name);
  }
  juce::File Write(const char* name, const juce::String& text) {
    juce::File file = File(name);
    file.replaceWithText(text);
    return file;
  }
  juce::StringArray LogLines() const {
    juce::StringArray lines;
    lines.addLines(logFile.loadFileAsString());
    lines.removeEmptyStrings();
    return lines;
  }

  juce::File logFile;
  juce::File folder = juce::File::createTempFile("scenes");  // a name of its own per process
  CSimTransport* unitTransport = nullptr;
};

}  // namespace

TEST_F(Scenes, OnePageWithoutAConverter) {
  if (!HasDisplay()) GTEST_SKIP() << "no display (scripts/test provides one)";
  MainAppWindow* window = Open({});
  const juce::File file = File("empty.krs");
  window->SaveScene(file);
  const juce::String text = file.loadFileAsString();
  EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n")) << text;
  EXPECT_FALSE(text.replace("\r\n", "").containsChar('\n'));
  auto root = juce::parseXML(file);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->getTagName(), "Scene");
  EXPECT_EQ(root->getStringAttribute("Version"), vorn::remote::kVersionText);
  juce::StringArray tags;
  for (auto* child : root->getChildIterator()) tags.add(child->getTagName());
  EXPECT_EQ(tags.joinIntoString(" "), "ShowAdapter ShowQSlot Kest");
  EXPECT_EQ(root->getChildByName("ShowAdapter")->getStringAttribute("Value"), "1");
  EXPECT_EQ(root->getChildByName("ShowQSlot")->getStringAttribute("Value"), "0");
  const juce::XmlElement* kest = root->getChildByName("Kest");
  EXPECT_EQ(kest->getStringAttribute("Connection"), "0");
  // Without a converter the mixer panes write only their link masks.
  EXPECT_EQ(kest->getChildByName("SourcesPane")->getChildByName("Link")->getStringAttribute("Value"), "16383");
  const juce::XmlElement* outputs = kest->getChildByName("OutputsPane");
  ASSERT_NE(outputs, nullptr);
  EXPECT_EQ(outputs->getNumChildElements(), 1);
  EXPECT_EQ(outputs->getChildByName("Link")->getStringAttribute("Value"), "524287");
  EXPECT_TRUE(LogLines().contains("Save scene " + file.getFullPathName()));
}

TEST_F(Scenes, PagesAreFoundByTheirExactConnectionText) {
  if (!HasDisplay()) GTEST_SKIP() << "no display (scripts/test provides one)";
  MainAppWindow* window = Open({Kest(6, 20)});
  // A foreign root, a two-page scene, "00" that is not page 0, and the page after it.
  const juce::File file = Write("two.krs", R"(<?xml version="1.0" encoding="UTF-8"?>
<Mixer>
  <ShowAdapter Value=" yes"/>
  <ShowQSlot Value="T"/>
  <Kest Connection="00"><SourcesPane><Link Value="1"/></SourcesPane></Kest>
  <Other Connection="1"><SourcesPane><Link Value="2"/></SourcesPane></Other>
  <Page Connection="0"><SourcesPane><Link Value="5"/></SourcesPane>
    <OutputsPane><Link Value="3"/><OUTPUT_LINE_LEFT Volume="-100" Mute="1"/></OutputsPane></Page>
  <Kest Connection="0"><SourcesPane><Link Value="6"/></SourcesPane></Kest>
</Mixer>)");
  Main().SetShowAdapter(false);
  window->OpenScene(file);
  EXPECT_TRUE(Main().GetShowAdapter());
  EXPECT_TRUE(Main().GetShowQSlot());
  EXPECT_TRUE(Main().GetQSlotButton()->getToggleState());
  EXPECT_EQ(Page(0).GetInputs()->GetLinkMask(), 5);
  EXPECT_EQ(Page(0).GetOutputs()->GetLinkMask(), 3);
  EXPECT_EQ(Converter(0).GetRegister(512), 44);
  EXPECT_EQ(Converter(0).GetRegister(544) & 1, 1);
  EXPECT_EQ(unitTransport->Converter(0).Peek(512), 44);

  // A page element without a SourcesPane links every input pair; without an OutputsPane the
  // outputs stay as they are; without the flag elements the flags stay.
  window->OpenScene(Write("bare.krs", R"(<Scene><Kest Connection="0"/></Scene>)"));
  EXPECT_EQ(Page(0).GetInputs()->GetLinkMask(), 0x3FFF);
  EXPECT_EQ(Page(0).GetOutputs()->GetLinkMask(), 3);
  EXPECT_EQ(Converter(0).GetRegister(512), 44);
  EXPECT_TRUE(Main().GetShowQSlot());
}

TEST_F(Scenes, AFileThatDoesNotParseRestoresNothing) {
  if (!HasDisplay()) GTEST_SKIP() << "no display (scripts/test provides one)";
  MainAppWindow* window = Open({Kest(7, 20)});
  Page(0).GetInputs()->SetLinkMask(0);
  const juce::File file = Write("broken.krs", "<Scene><ShowAdapter Value=\"0\"/><Kest Connection=\"0\">");
  const int before = LogLines().size();
  window->OpenScene(file);
  window->OpenScene(File("missing.krs"));
  EXPECT_TRUE(Main().GetShowAdapter());
  EXPECT_EQ(Page(0).GetInputs()->GetLinkMask(), 0);
  const juce::StringArray lines = LogLines();
  ASSERT_EQ(lines.size(), before + 2);
  EXPECT_EQ(lines[before], "Open scene " + file.getFullPathName());
  EXPECT_EQ(lines[before + 1], "Open scene " + File("missing.krs").getFullPathName());
}

TEST_F(Scenes, SavingOverAFileReplacesItWhole) {
  if (!HasDisplay()) GTEST_SKIP() << "no display (scripts/test provides one)";
  MainAppWindow* window = Open({});
  const juce::File file = Write("old.krs", juce::String::repeatedString("old scene ", 5000));
  window->SaveScene(file);
  auto root = juce::parseXML(file);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->getTagName(), "Scene");
  EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles), 1);
  EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1);  // no temporary left
  // A folder by the file's name is not touched.
  const juce::File taken = File("taken.krs");
  taken.createDirectory();
  window->SaveScene(taken);
  EXPECT_TRUE(taken.isDirectory());
}

// A save the file system refuses part-way (a full disk, a quota) keeps a file it would have
// replaced as it was, leaves no new file behind, and says so in the log.
TEST_F(Scenes, ASaveThatCannotWriteLosesNothing) {
  if (!HasDisplay()) GTEST_SKIP() << "no display (scripts/test provides one)";
  MainAppWindow* window = Open({Kest(6, 20)});
  const juce::File probe = File("probe.krs");
  window->SaveScene(probe);
  const juce::int64 sceneBytes = probe.getSize();
  probe.deleteFile();
  const juce::String old = juce::String::repeatedString("old scene ", 5000);
  const juce::File existing = Write("old.krs", old);
  const juce::File fresh = File("new.krs");
  {
    // Room for the log's next lines, not for a scene.
    const juce::int64 room = logFile.getSize() + 2048;
    ASSERT_GT(sceneBytes, room);
    ScopedFileSizeLimit limit(static_cast<rlim_t>(room));
    window->SaveScene(existing);
    window->SaveScene(fresh);
  }
  EXPECT_EQ(existing.loadFileAsString(), old);
  EXPECT_FALSE(fresh.exists());
  EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1);  // no temporary left
  const juce::StringArray lines = LogLines();
  EXPECT_TRUE(lines.contains("Could not write " + existing.getFullPathName())) << lines.joinIntoString("\n");
  EXPECT_TRUE(lines.contains("Could not write " + fresh.getFullPathName())) << lines.joinIntoString("\n");
}

TEST_F(Scenes, RoundTripOfAFirmware6Kest) {
  if (!HasDisplay()) GTEST_SKIP() << "no display (scripts/test provides one)";
  MainAppWindow* window = Open({Kest(6, 20)});
  CMidiDevice& kest = Converter(0);
  ASSERT_EQ(kest.GetFirmwareMajor(), 6);
  // Every register the scene carries, given values of its own.
  std::vector<int> registers{KEST_REG_MONITOR_VOLUME, KEST_REG_PHONES_VOLUME};
  for (int r = 512; r < 548; ++r) registers.push_back(r);
  for (int o = 0; o < 32; ++o)
    for (int i : routing::kInputStripChannels) registers.push_back(1024 + 32 * o + i);
  for (int r = 256; r < 384; ++r) registers.push_back(r);
  auto value = [](int r) {
    if (r == KEST_REG_MONITOR_VOLUME || r == KEST_REG_PHONES_VOLUME) return static_cast<uint8_t>(r * 3);
    if (r >= 512 && r < 544) return static_cast<uint8_t>(24 + r % 190);
    if (r >= 1024) return static_cast<uint8_t>(r % 217);
    // Route bits of inputs 2-5 (no Sources strip) are not in the scene.
    return static_cast<uint8_t>((r * 37) & (r >= 256 && r < 384 && (r - 256) % 4 == 0 ? 0xC3 : 0xFF));
  };
  for (int r : registers) ASSERT_TRUE(kest.WriteRegister(static_cast<uint16_t>(r), value(r))) << r;
  // The Adapter pane's part: reference levels and the digital I/O register.
  ASSERT_TRUE(kest.SetReferenceLevel(0, 3));
  ASSERT_TRUE(kest.SetReferenceLevel(1, 5));
  ASSERT_TRUE(kest.WriteRegister(KEST_REG_DIGITAL_IO, 0x0A));
  const uint8_t levels = kest.GetRegister(KEST_REG_REFERENCE_LEVEL);
  Page(0).GetOutputs()->SetLinkMask(0x1234);
  const juce::File file = File("round.krs");
  window->SaveScene(file);

  for (int r : registers) kest.WriteRegister(static_cast<uint16_t>(r), static_cast<uint8_t>(value(r) ^ 0x01));
  kest.SetReferenceLevel(0, 1);
  kest.SetReferenceLevel(1, 0);
  kest.WriteRegister(KEST_REG_DIGITAL_IO, 0x05);
  Page(0).GetOutputs()->SetLinkMask(0);
  window->OpenScene(file);
  EXPECT_EQ(kest.GetRegister(KEST_REG_REFERENCE_LEVEL), levels);
  EXPECT_EQ(unitTransport->Converter(0).Peek(KEST_REG_REFERENCE_LEVEL), levels);
  EXPECT_EQ(kest.GetRegister(KEST_REG_DIGITAL_IO), 0x0A);
  for (int r : registers) {
    EXPECT_EQ(kest.GetRegister(static_cast<uint16_t>(r)), value(r)) << r;
    EXPECT_EQ(unitTransport->Converter(0).Peek(static_cast<uint32_t>(r)), value(r)) << r;
  }
  EXPECT_EQ(Page(0).GetOutputs()->GetLinkMask(), 0x1234);
}

TEST_F(Scenes, ADroppedFileOpensAsAScene) {
  if (!HasDisplay()) GTEST_SKIP() << "no display (scripts/test provides one)";
  MainAppWindow* window = Open({});
  const juce::File file = Write("dropped.txt", R"(<Scene><Kest Connection="0"><SourcesPane><Link Value="9"/></SourcesPane></Kest></Scene>)");
  window->filesDropped({file.getFullPathName()}, 10, 10);
  EXPECT_EQ(Page(0).GetInputs()->GetLinkMask(), 9);
}
