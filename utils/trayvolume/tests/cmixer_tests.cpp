// CMixer in either build (VORN_WIZARD_BUILD), against the two mixer libraries over a mixer
// device served in the test process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <fake_mixer_device.h>
#include <platform/clock.h>
#include <platform/mixerapi/libraries.h>
#include <platform/registry.h>
#include <platform/win32/libraries.h>
#include <platform/win32/ui_script.h>
#include <vorn_ids.h>

#include "CMixer.h"

namespace ui = vorn::win32::ui;

namespace {

// Each test starts with the maker's library available and no card present; a test that needs one
// calls AddCard. The fake device is shared with the served one, so cards can come and go while a
// CMixer exists.
class CMixerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vorn::registry::ResetMachine();
    vorn::clock::Reset();
    ui::Reset();
    // The handler captures this, so TearDown has to clear it before the fixture goes away.
    ui::SetEndHandler([this](int code, const std::string& message) { ends_.push_back(std::to_string(code) + message); });
    vorn::mixerapi::InstallLibraries();
    vorn::win32::ResetLibraries();
    vorn::win32::SetLibraryAvailable("VornWDM.Dll", true);
    unsetenv("VORN_WINMM_MIXERS");
    fake_ = std::make_shared<FakeMixerDevice>();
    device_ = std::make_unique<vorn::win32::ScopedInProcessDevice>("PxMixer0", fake_);
  }
  void TearDown() override {
    device_.reset();
    unsetenv("VORN_WINMM_MIXERS");
    vorn::win32::ResetLibraries();
    ui::SetEndHandler(nullptr);
    ui::Reset();
  }
  // A Pentra-A with eight outputs at adapter `adapter`.
  void AddCard(USHORT adapter) {
    fake_->AddCard(adapter, {0x20, 1, 2, 0});
    fake_->SetControlValue({adapter, LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_NUMBER_OF_OUTPUTS, 0}, 8);
    fake_->SetControlValue({adapter, LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_FIRMWAREREV, 0}, 12);
    fake_->SetControlValue({adapter, LINE_OUT_1, LINE_NO_SOURCE, CONTROL_VOLUME, 0}, 4000);
  }
  bool TranscriptHas(const std::string& text) {
    for (const std::string& line : ui::Transcript()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  static MMRESULT FindVolume(CMixer& mixer, MIXERCONTROLA* control) {
    MIXERLINECONTROLSA lc{};
    lc.cbStruct = sizeof lc;
    lc.dwLineID = 0;
    lc.dwControlType = MIXERCONTROL_CONTROLTYPE_VOLUME;
    lc.cControls = 1;
    lc.cbmxctrl = sizeof *control;
    lc.pamxctrl = control;
    return mixer.GetLineControls(&lc, MIXER_GETLINECONTROLSF_ONEBYTYPE | MIXER_OBJECTF_HMIXER);
  }

  vorn::registry::ScopedTestRoot root_;
  std::shared_ptr<FakeMixerDevice> fake_;
  std::unique_ptr<vorn::win32::ScopedInProcessDevice> device_;
  std::vector<std::string> ends_;
};

#if !VORN_WIZARD_BUILD

// Each row sets up one installation and checks which library the constructor settles on. In the
// last row the maker's library is present but has no card, and the Windows library lists only
// another maker's device, so neither is kept and the mixer stays unloaded.
TEST_F(CMixerTest, TheLibraryChoiceFollowsWhatIsInstalled) {
  struct Case {
    const char* name;
    bool vendorPresent;
    bool card;
    const char* winmm;  // null: unset
    bool loaded;
    bool vendor;
    UINT devices;
  } cases[] = {
      {"vendor library and a card", true, true, nullptr, true, true, 1},
      {"no vendor library: the Windows library", false, true, nullptr, true, false, 1},
      {"the Windows library lists other makers too", false, true, "Other Audio:0x0001:7;vorn", true, false, 2},
      {"no card of the maker's", false, false, "Other Audio:0x0001:7", false, false, 0},
      {"vendor library without cards, Windows library without ours", true, false, "Other Audio:1:7", false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fake device lives through all rows, so the card of the row before has to go first.
    fake_->RemoveCard(0);
    if (c.card) AddCard(0);
    vorn::win32::SetLibraryAvailable("VornWDM.Dll", c.vendorPresent);
    if (c.winmm) setenv("VORN_WINMM_MIXERS", c.winmm, 1);
    else unsetenv("VORN_WINMM_MIXERS");
    // Built after the row's libraries and environment are in place, because the constructor
    // already does the loading.
    CMixer mixer;
    EXPECT_EQ(mixer.IsLoaded(), c.loaded);
    if (c.loaded) {
      EXPECT_EQ(mixer.UsesVendorLibrary(), c.vendor);
    }
    EXPECT_EQ(mixer.GetNumDevs(), c.devices);
    MIXERCAPSA caps{};
    if (c.loaded) {
      // The maker's device is the last one: index 1 of 2 in the row that also lists another
      // maker's, index 0 elsewhere. The loaded check matters, as 0 devices minus 1 would wrap.
      ASSERT_EQ(mixer.GetDevCaps(c.devices - 1, &caps, sizeof caps), MMSYSERR_NOERROR);
      EXPECT_EQ(caps.wMid, kVornMixerManufacturerId);
      EXPECT_EQ(caps.wPid, 1) << "a PCI analog card";
      EXPECT_STREQ(caps.szPname, "Vorn Card 1");
    } else {
      EXPECT_EQ(mixer.GetDevCaps(0, &caps, sizeof caps), MMSYSERR_NODRIVER);
      EXPECT_EQ(mixer.Open(0, 0, 0, 0), MMSYSERR_NODRIVER);
    }
  }
}

// With one export hidden, the constructor reports the function's name in a message box, lets the
// maker's library go and falls back to the Windows one. The script supplies the answer to that
// box, so it has to be set before the mixer is built.
TEST_F(CMixerTest, AMissingFunctionIsToldByNameAndTheOtherLibraryServes) {
  AddCard(0);
  vorn::win32::HideLibraryExport("VornWDM.Dll", "QmixerOpen", true);
  ui::SetScript("cmixer.script", "answer OK\n");
  CMixer mixer;
  EXPECT_TRUE(TranscriptHas("\"GetProcAddress failed\"")) << ::testing::PrintToString(ui::Transcript());
  EXPECT_TRUE(TranscriptHas("QmixerOpen"));
  EXPECT_TRUE(mixer.IsLoaded());
  EXPECT_FALSE(mixer.UsesVendorLibrary());
  EXPECT_FALSE(vorn::win32::IsLibraryLoaded("VornWDM.Dll")) << "the incomplete library is released";
}

TEST_F(CMixerTest, CloseReleasesTheLibraryAndOpenLoadsItAgain) {
  AddCard(0);
  CMixer mixer;
  ASSERT_TRUE(mixer.IsLoaded());
  // Counted after the constructor's load, so the higher count at the end proves that Open really
  // loaded again.
  int loads = vorn::win32::LibraryLoadCount("VornWDM.Dll");
  ASSERT_EQ(mixer.Open(0, 0, 0, 0), MMSYSERR_NOERROR);
  MIXERCONTROLA control{};
  EXPECT_EQ(FindVolume(mixer, &control), MMSYSERR_NOERROR);
  EXPECT_EQ(control.Bounds.lMaximum, 65535);
  EXPECT_EQ(mixer.Close(), MMSYSERR_NOERROR);
  EXPECT_FALSE(mixer.IsLoaded());
  EXPECT_FALSE(vorn::win32::IsLibraryLoaded("VornWDM.Dll"));
  EXPECT_EQ(FindVolume(mixer, &control), MMSYSERR_NODRIVER) << "no loading before Open";
  // A second Close finds nothing loaded, so it answers as the other calls do in that state.
  EXPECT_EQ(mixer.Close(), MMSYSERR_NODRIVER);

  // The card went away meanwhile: the reload's maker check fails and Open answers 6.
  fake_->RemoveCard(0);
  EXPECT_EQ(mixer.Open(0, 0, 0, 0), MMSYSERR_NODRIVER);
  AddCard(0);
  // The failed attempt before leaves nothing behind: with the card back, the next Open tries again
  // and succeeds.
  ASSERT_EQ(mixer.Open(0, 0, 0, 0), MMSYSERR_NOERROR);
  EXPECT_TRUE(mixer.UsesVendorLibrary());
  EXPECT_EQ(FindVolume(mixer, &control), MMSYSERR_NOERROR);
  EXPECT_GT(vorn::win32::LibraryLoadCount("VornWDM.Dll"), loads);
}

#else  // the wizard's build

// Covers both differences in loading: a device of another maker is accepted, and a mixer built
// while nothing could be loaded stays unloaded.
TEST_F(CMixerTest, TheWizardBuildTakesAnyDeviceAndNeverLoadsOnDemand) {
  // Only another maker's device: the wizard's build accepts the Windows library without a check.
  vorn::win32::SetLibraryAvailable("VornWDM.Dll", false);
  setenv("VORN_WINMM_MIXERS", "Other Audio:1:7", 1);
  {
    CMixer mixer;
    EXPECT_TRUE(mixer.IsLoaded());
    EXPECT_FALSE(mixer.UsesVendorLibrary());
    EXPECT_EQ(mixer.GetNumDevs(), 1u);
  }
  // Nothing loadable: no call loads later.
  vorn::win32::SetLibraryAvailable("WINMM.DLL", false);
  {
    CMixer mixer;
    EXPECT_FALSE(mixer.IsLoaded());
    // Card and library appear only after the constructor has failed. The tray build would now load
    // them at Open; here the calls below must still find nothing.
    AddCard(0);
    vorn::win32::SetLibraryAvailable("VornWDM.Dll", true);
    EXPECT_EQ(mixer.GetNumDevs(), 0u);
    MIXERCAPSA caps{};
    EXPECT_EQ(mixer.GetDevCaps(0, &caps, sizeof caps), MMSYSERR_NODRIVER);
    EXPECT_EQ(mixer.Open(0, 0, 0, 0), MMSYSERR_NODRIVER);
  }
}

// Close gives up the device but not the library, so the same mixer can be opened again without a
// new load.
TEST_F(CMixerTest, TheWizardBuildKeepsItsLibraryAcrossCloseAndReadsLines) {
  AddCard(0);
  CMixer mixer;
  ASSERT_TRUE(mixer.UsesVendorLibrary());
  ASSERT_EQ(mixer.Open(0, 0, 0, 0), MMSYSERR_NOERROR);
  MIXERLINEA line{};
  line.cbStruct = sizeof line;
  // The line is found by component type, not by number, and turns out to be the adapter's own line
  // with a single control.
  line.dwComponentType = MIXERLINE_COMPONENTTYPE_DST_UNDEFINED;
  ASSERT_EQ(mixer.GetLineInfo(&line, MIXER_GETLINEINFOF_COMPONENTTYPE | MIXER_OBJECTF_HMIXER), MMSYSERR_NOERROR);
  EXPECT_EQ(line.dwLineID, vorn::mixerapi::kAdapterLineId);
  EXPECT_EQ(line.cControls, 1u);
  EXPECT_EQ(mixer.Close(), MMSYSERR_NOERROR);
  EXPECT_TRUE(mixer.IsLoaded());
  EXPECT_TRUE(vorn::win32::IsLibraryLoaded("VornWDM.Dll"));
  MIXERCONTROLA control{};
  EXPECT_EQ(FindVolume(mixer, &control), MMSYSERR_INVALHANDLE) << "forwarded without a handle";
  // A new Open supplies a handle again, and the lookup that just failed works.
  ASSERT_EQ(mixer.Open(0, 0, 0, 0), MMSYSERR_NOERROR);
  EXPECT_EQ(FindVolume(mixer, &control), MMSYSERR_NOERROR);
}

#endif

}  // namespace
