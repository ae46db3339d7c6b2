// The adapter settings dialog in a real modal window, driven through the window's own mouse-event
// path, against the driver in vornhost with a simulated card: Save writes the card's
// configuration word. These need a display (scripts/test runs the tests under a private X server
// when there is none); run by hand without one, they are skipped.
#include "dialogs/AdapterSettings.h"
#include "dialogs/ProgramServices.h"
#include "widgets/InterfaceFont.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <client/MixerAPI.h>
#include <platform/registry.h>
#include <vorn_ids.h>

#include "host_process.h"

namespace {

bool HasDisplay()
{
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && *display != '\0';
}

class HostProgram : public ProgramServices
{
public:
    CMixerAPI* GetDriverClient() override { return &api; }
    juce::String GetApplicationName() override { return "VornMixer"; }
    juce::String GetApplicationVersion() override { return "4.2.0"; }
#if VORN_REMOTE_BUILD
    std::vector<RemoteDeviceReport> GetDevices() override { return {}; }
    DWORD GetOsBuild() override { return 0; }
#else
    std::vector<USHORT> GetAdapterTabs() override { return {0}; }
#endif
    CMixerAPI api;
};

class AdapterSettingsWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!HasDisplay())
            GTEST_SKIP() << "no display (scripts/test provides one)";
        InterfaceFont::Create();
    }
    void TearDown() override
    {
        program.api.Close();
        if (host.Running())
        {
            EXPECT_EQ(host.Stop(), 0);
        }
        InterfaceFont::Release();
    }

    ULONG CardWord(USHORT adapter)
    {
        ULONG word = 0;
#if VORN_REMOTE_BUILD
        EXPECT_EQ(program.api.GetControl(adapter, LINE_ADAPTER, CONTROL_DRV_CARDID, &word), 0);
#else
        EXPECT_EQ(program.api.GetControl(adapter, LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_DRV_CARDID, 0, &word,
                                         sizeof word),
                  0);
#endif
        return word;
    }

    // Clicks the button as the window system reports a click: press and release at its centre.
    void Click(juce::Component& window, juce::Button& button)
    {
        auto* peer = window.getPeer();
        ASSERT_NE(peer, nullptr);
        const auto at = window.getLocalPoint(&button, button.getLocalBounds().getCentre()).toFloat();
        const auto mouse = juce::MouseInputSource::InputSourceType::mouse;
        const auto pressure = juce::MouseInputSource::defaultPressure;
        const auto orientation = juce::MouseInputSource::defaultOrientation;
        time += 1000;
        peer->handleMouseEvent(mouse, at, {}, pressure, orientation, time);
        peer->handleMouseEvent(mouse, at, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), pressure,
                               orientation, time + 10);
        peer->handleMouseEvent(mouse, at, {}, pressure, orientation, time + 20);
    }

    // Shows the dialog modally, runs the clicks from the message loop, and returns the exit code.
    int RunModal(const std::function<void(juce::Component&, AdapterSettings&)>& clicks)
    {
        juce::DialogWindow window("Adapter Settings", juce::Colour(0xff3f3f3f), true, true);
        auto* dialog = new AdapterSettings();
        window.setContentOwned(dialog, true);
        window.centreWithSize(window.getWidth(), window.getHeight());
        window.setVisible(true);
        juce::MessageManager::callAsync([&] { clicks(window, *dialog); });
        return window.runModalLoop();
    }

    vorn::registry::ScopedTestRoot root;
    vornhost::test::HostProcess host;
    HostProgram program;
    ScopedProgramServices installed{program};
    juce::int64 time = juce::Time::currentTimeMillis();
};

TEST_F(AdapterSettingsWindow, SaveWritesTheConfigurationWord)
{
    ASSERT_TRUE(host.Start(root.Path(), {"--card", "Dezu4,config=0x1000", "--card", "Dezu4,config=0x1001"}));
    ASSERT_EQ(program.api.Open(), 0);
    ASSERT_EQ(CardWord(0), 0x1000u);

    // Cancel writes nothing.
    EXPECT_EQ(RunModal([&](juce::Component& window, AdapterSettings& dialog) {
                  Click(window, dialog.MoveDownButton());
                  Click(window, dialog.CancelButton());
              }),
              AdapterSettings::kExitCancel);
    EXPECT_EQ(CardWord(0), 0x1000u);
    EXPECT_EQ(CardWord(1), 0x1001u);

    // The first card moves below the second and takes 8 channels: both words change.
    int code = RunModal([&](juce::Component& window, AdapterSettings& dialog) {
        EXPECT_TRUE(dialog.PositionButton(0).getButtonText().startsWith("1: Vorn Dezu4 via "));
        Click(window, dialog.MoveDownButton());
        Click(window, dialog.ChannelModeButton(2));  // 8-Channel
        Click(window, dialog.SaveButton());
    });
    EXPECT_EQ(code, AdapterSettings::kExitSave);
    EXPECT_EQ(CardWord(0), 0x0801u);
    EXPECT_EQ(CardWord(1), 0x1000u);
}

}  // namespace
