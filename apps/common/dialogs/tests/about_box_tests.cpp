// The about box of a fixture machine (a fake mixer device, the program's services, system files
// with version blocks): its report line by line, where each label sits, the box's size, the mail
// link and the clipboard.
#include "dialogs/AboutBox.h"

#include "dialog_test_support.h"
#include "widgets/InterfaceFont.h"

#include <filesystem>
#include <fstream>

#include <platform/registry.h>
#include <platform/win32.h>

namespace {

#if VORN_REMOTE_BUILD
const char* const kEol = "\n";
#else
const char* const kEol = "\r\n";
#endif

class AboutBoxTest : public DialogTest
{
protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        vorn::win32::ResetWow64Calls();
        InterfaceFont::Create();
        AboutBox::SetHooks({[] { return juce::Time(2022, 0, 3, 21, 5, 7); },
                            [this](const juce::String& text) { clipboard.add(text); }});
    }
    void TearDown() override
    {
        AboutBox::SetHooks({});
        InterfaceFont::Release();
        vorn::win32::ResetWow64Calls();
    }

    std::vector<juce::String> Lines(const juce::String& report) const
    {
        std::vector<juce::String> out;
        juce::String rest = report;
        while (rest.isNotEmpty())
        {
            out.push_back(rest.upToFirstOccurrenceOf(kEol, false, false));
            rest = rest.fromFirstOccurrenceOf(kEol, false, false);
        }
        return out;
    }

    static std::vector<int> SlotTops(const AboutBox& box)
    {
        std::vector<int> out;
        for (int k = 0; k < AboutBox::kReportSlots && box.ReportLabel(k) != nullptr; ++k)
            out.push_back(box.ReportLabel(k)->getY());
        return out;
    }

    static std::vector<juce::String> SlotTexts(const AboutBox& box)
    {
        std::vector<juce::String> out;
        for (int k = 0; k < AboutBox::kReportSlots && box.ReportLabel(k) != nullptr; ++k)
            out.push_back(box.ReportLabel(k)->getText());
        return out;
    }

    static void ExpectLabelStyle(const juce::Label& label, int top)
    {
        EXPECT_EQ(label.getBounds(), juce::Rectangle<int>(0, top, 400, 24)) << label.getText();
        EXPECT_EQ(label.findColour(juce::Label::textColourId).getARGB(), 0xffffffffu);
        EXPECT_EQ(label.getJustificationType(), juce::Justification::centred);
        EXPECT_FALSE(label.isEditableOnSingleClick() || label.isEditableOnDoubleClick());
    }

    static juce::String BuildDate() { return juce::String("Build Date: ") + AboutBox::BuildDate(); }
    static juce::String Executable()
    {
        return "Current executable file: " +
               juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName();
    }

    juce::StringArray clipboard;
    vorn::registry::ScopedTestRoot root;
};

#if !VORN_REMOTE_BUILD

namespace fs = std::filesystem;

class MixerAboutBox : public AboutBoxTest
{
protected:
    void Install(const std::string& relative, const char16_t* fileVersion)
    {
        const std::string path = root.Path() + "/C/Windows/System32/" + relative;
        fs::create_directories(fs::path(path).parent_path());
        std::vector<uint8_t> bytes{'n', 'o', 'n', 'e'};
        if (fileVersion != nullptr)
        {
            vorn::win32::VersionInfo info;
            info.tables = {{0x0409, 0x04B0, {{u"FileVersion", fileVersion}}}};
            info.translations = {{0x0409, 0x04B0}};
            bytes = vorn::win32::BuildPeWithVersion(vorn::win32::BuildVersionBlock(info));
        }
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }

    // A Vestra 16 on a KC-TB bridge with its slot module: seven lines.
    void AddBridgeWithConverter(USHORT a)
    {
        AddCard(a, 0x2614, 7);
        Set(a, LINE_ADAPTER, CONTROL_SERIALNUMBER, 0xFFFFFFFF);
        Set(a, LINE_ADAPTER, CONTROL_FIRMWAREDATE, 0);
        Set(a, LINE_ADAPTER, CONTROL_FIRMWAREREV, 6);
        Set(a, LINE_VLINK, CONTROL_VL2_DEVICEID, 255);
        Set(a, LINE_VESTRA, CONTROL_DEVICEID, 38);
        Set(a, LINE_VESTRA, CONTROL_PCBREV, 1);
        Set(a, LINE_VESTRA, CONTROL_FIRMWAREREV, 123);
        Set(a, LINE_ADAPTER, CONTROL_CADENZO_STATUS, 0x40);  // not a Brenn; a Sorel
        Set(a, LINE_VESTRA, CONTROL_FW_ERASE_COUNT, 3);
        Set(a, LINE_VESTRA, CONTROL_FW_COMPLETE_COUNT, 2);
        Set(a, LINE_VESTRA, CONTROL_SETTINGS_STORE_COUNT, 10);
        Set(a, LINE_VESTRA, CONTROL_INT_TEMP, 41);
        Set(a, LINE_VESTRA, CONTROL_VL1_DEVICEID, 20);
        Set(a, LINE_VESTRA, CONTROL_VL1_PCBREV, 2);
        Set(a, LINE_VESTRA, CONTROL_VL1_FIRMWAREREV, 9);
    }

    void AddFixtureMachine()
    {
        Install("kernel32.dll", u"10.0.19041.1");
        Install("VornV264.Dll", nullptr);  // no version block
        Install("Drivers/VornV264.Sys", u"2.1.0.0");

        AddCard(0, 0x28, 5);  // a Digrae with a VL-ADAT module, no converter
        Set(0, LINE_ADAPTER, CONTROL_DRV_VERSION, 0x02001805);
        Set(0, LINE_ADAPTER, CONTROL_SERIALNUMBER, 0x28C0507B);
        Set(0, LINE_ADAPTER, CONTROL_PCBREV, 2);
        Set(0, LINE_ADAPTER, CONTROL_FIRMWAREDATE, 0x572E);
        Set(0, LINE_ADAPTER, CONTROL_FIRMWAREREV, 0x0B0C);
        Set(0, LINE_VLINK, CONTROL_VL2_DEVICEID, 1);
        Set(0, LINE_VLINK, CONTROL_VL2_PCBREV, 3);
        Set(0, LINE_VLINK, CONTROL_VL2_FIRMWAREREV, 7);
        AddBridgeWithConverter(1);
        AddCard(2, 0x34, 3);  // every read fails
        program.tabs = {0, 1, 2};
    }

    std::vector<juce::String> SystemLines(const juce::String& kernel32) const
    {
        return {"Operating system: " + juce::SystemStats::getOperatingSystemName() + " " + kernel32,
                "User region:      AT",
                "User language:    de",
                "Display language: " + juce::SystemStats::getDisplayLanguage(),
                "Is 64-bit:        Yes",
                "Number of CPUs:   " + juce::String(juce::SystemStats::getNumCpus()),
                "Memory size:      " + juce::String(juce::SystemStats::getMemorySizeInMegabytes() + 1) + " MB",
                "CPU vendor:       " + juce::SystemStats::getCpuVendor(),
                "CPU speed:        " + juce::String(juce::SystemStats::getCpuSpeedInMegahertz()) + " MHz"};
    }

    struct Locale
    {
        Locale() { setenv("LC_ALL", "de_AT.UTF-8", 1); }
        ~Locale() { unsetenv("LC_ALL"); }
    } locale;
};

TEST_F(MixerAboutBox, TheReportOfAFixtureMachineLineByLine)
{
    AddFixtureMachine();
    AboutBox box;
    const juce::String degree = juce::String::charToString(0xB0);

    std::vector<juce::String> expected = {
        "******",
        ">>> PLEASE DO NOT EDIT ANY TEXT IN THIS BLOCK!",
        "Time and Date: 3 Jan 2022 9:05:07pm",
        "VornMixer Version: 4.2.0",
        BuildDate(),
        "",
        "VornV264.Dll",
        "VornV264.Sys Version: 2.1.0.0",
        "",
        "1: Vorn Digrae Serial Number: 2812050123 Rev: B",
        "Firmware Version: 12.11   Date: Jul 14, 2021",
        "",
        "Vlink2: VL-ADAT Rev: C",
        "VL-ADAT Firmware Version: 7",
        "",
        "2: Vorn KC-TB Rev: NC",
        "Firmware Version: 6.0   Date: Dec 00, 2000",
        "",
        "Vestra 16/Sorel Serial Number: 0000000000 Rev: A",
        "Vestra 16/Sorel Firmware Version: 1.23",
        "",
        "(E3/C2/S10) Temperature 41" + degree + "C/105" + degree + "F",
        "",
        "KC-TB Rev: B",
        "KC-TB Firmware Version: 9",
        "",
        "3: Vorn Dezu2 Serial Number: 0000000000 Rev: NC",
        "Firmware Version: 0.0   Date: Dec 00, 2000",
        "",
    };
    for (const auto& line : SystemLines("10.0.19041.1"))
        expected.push_back(line);
    // The executable line starts after a bare line feed.
    expected.push_back("\n" + Executable());
    expected.push_back(">>> PLEASE DO NOT EDIT ANY TEXT IN THIS BLOCK!");
    expected.push_back("******");
    EXPECT_EQ(Lines(box.Report()), expected);
    EXPECT_TRUE(box.Report().endsWith("******\r\n"));
    EXPECT_FALSE(box.Report().contains("\t"));

    ExpectLabelStyle(*box.VersionLabel(), 10);
    ExpectLabelStyle(*box.BuildDateLabel(), 32);
    ExpectLabelStyle(*box.DriverLibraryLabel(), 68);
    ExpectLabelStyle(*box.DriverFileLabel(), 90);
    EXPECT_EQ(box.DriverFileLabel()->getText(), "VornV264.Sys Version: 2.1.0.0");
    EXPECT_EQ(box.VersionLabel()->getFont().getTypefaceName(), InterfaceFont::Get().getTypefaceName());
    EXPECT_EQ(SlotTops(box), (std::vector<int>{126, 148, 170, 192,                  // the Digrae and its module
                                               228, 250, 272, 294, 316, 338, 360,  // the bridge
                                               396, 418}));                        // the Dezu2
    EXPECT_EQ(SlotTexts(box)[8], "(E3/C2/S10) Temperature 41" + degree + "C/105" + degree + "F");
    ExpectLabelStyle(*box.ReportLabel(12), 418);
    ExpectLabelStyle(*box.CopyrightLabel(), 454);
    EXPECT_EQ(box.MailLink()->getBounds(), juce::Rectangle<int>(0, 476, 400, 24));
    EXPECT_EQ(box.WebLink()->getBounds(), juce::Rectangle<int>(0, 498, 400, 24));
    ExpectLabelStyle(*box.ClipboardNote(), 520);
    EXPECT_EQ(box.getWidth(), 400);
    EXPECT_EQ(box.getHeight(), 552);

    ASSERT_EQ(clipboard.size(), 1);
    EXPECT_EQ(clipboard[0], box.Report());
    // Redirection was switched off for the driver file and restored with what was saved.
    EXPECT_EQ(vorn::win32::Wow64CallCounts().disables, 1);
    EXPECT_EQ(vorn::win32::Wow64CallCounts().reverts, 1);
}

TEST_F(MixerAboutBox, DriverNamesFollowTheDriverVersionAndAFailedOrMissingRead)
{
    struct Case
    {
        const char* what;
        std::vector<USHORT> tabs;
        std::optional<ULONG> version;  // none: the read fails
        const char* library;
        int height;
    };
    const Case cases[] = {
        {"version 2", {0}, 0x02001805u, "VornV264.Dll", 224 + 2 * 22 + 14},
        {"version 3", {0}, 0x03000000u, "VornV364.Dll", 224 + 2 * 22 + 14},
        {"failed read", {0}, std::nullopt, "VornV264.Dll", 224 + 2 * 22 + 14},
        {"no tabs", {}, 0x03000000u, "VornV264.Dll", 224},
    };
    AddCard(0, 0x28);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        device->ClearFailures();
        if (c.version)
            Set(0, LINE_ADAPTER, CONTROL_DRV_VERSION, *c.version);
        else
            FailControl(0, LINE_ADAPTER, CONTROL_DRV_VERSION);
        program.tabs = c.tabs;
        AboutBox box;
        EXPECT_EQ(box.DriverLibraryLabel()->getText(), c.library);  // no file: no version
        EXPECT_EQ(box.getHeight(), c.height);
        if (c.tabs.empty())
        {
            EXPECT_EQ(box.CopyrightLabel()->getY(), 126);
        }
        // No kernel32 version: the system line ends in a space.
        EXPECT_TRUE(box.Report().contains("Operating system: " + juce::SystemStats::getOperatingSystemName() + " \r\n"));
    }
}

TEST_F(MixerAboutBox, MoreLinesThanSlotsAreReportedButNotShown)
{
    program.tabs = {};
    for (USHORT a = 0; a < 5; ++a)
    {
        AddBridgeWithConverter(a);
        program.tabs.push_back(a);
    }
    AboutBox box;
    std::vector<juce::String> shown = SlotTexts(box);
    ASSERT_EQ(shown.size(), 32u);
    EXPECT_EQ(shown[28], "5: Vorn KC-TB Rev: NC");
    EXPECT_EQ(shown[31], "Vestra 16/Sorel Firmware Version: 1.23");
    const juce::String report = box.Report();
    EXPECT_TRUE(report.contains("\r\n5: Vorn KC-TB Rev: NC\r\n"));
    EXPECT_EQ(juce::StringArray::fromTokens(report, "\n", "").indexOf("KC-TB Firmware Version: 9\r", false, 0) >= 0, true);
    int kcTbLines = 0;
    for (const auto& line : Lines(report))
        kcTbLines += line == "KC-TB Firmware Version: 9";
    EXPECT_EQ(kcTbLines, 5);  // the fifth adapter's last line too
    // The copyright follows the last shown line: the unshown ones take no room.
    EXPECT_EQ(box.CopyrightLabel()->getY(), box.ReportLabel(31)->getY() + 22 + 14);
}

TEST_F(MixerAboutBox, TheMailLinkCarriesTheReportPercentEncoded)
{
    program.name = "Vorn & Co #1";
    AboutBox box;
    const juce::URL url = box.MailLink()->getURL();
    const juce::String target = url.toString(true);
    EXPECT_TRUE(target.startsWith("mailto:support@vorn.example?subject=Vorn%20Support%20Request&body=")) << target;
    const juce::String body = target.fromFirstOccurrenceOf("&body=", false, false);
    EXPECT_FALSE(body.containsAnyOf(" \r\n&#")) << body;
    EXPECT_TRUE(body.contains("Vorn%20%26%20Co%20%231%20Version"));
    EXPECT_EQ(juce::URL::removeEscapeChars(body), box.Report());
    EXPECT_EQ(box.MailLink()->getButtonText(), "support@vorn.example");
    EXPECT_EQ(box.MailLink()->getTooltip(), "Click to send Email to Vorn Technical Support.");
    EXPECT_EQ(box.WebLink()->getURL().toString(false), AboutBox::kSupportPage);
    EXPECT_EQ(box.WebLink()->getTooltip(), "Click to see Vorn Support Resources Online.");
    EXPECT_EQ(box.MailLink()->findColour(juce::HyperlinkButton::textColourId).getARGB(), 0xffffffffu);
}

TEST_F(MixerAboutBox, RedirectionIsRestoredOnlyAfterItWasSwitchedOff)
{
    vorn::win32::SetWow64DisableFailure(ERROR_INVALID_FUNCTION);
    AboutBox first;
    EXPECT_EQ(vorn::win32::Wow64CallCounts().disables, 1);
    EXPECT_EQ(vorn::win32::Wow64CallCounts().reverts, 0);
    vorn::win32::SetWow64CallsExported(false);  // a system without the calls
    AboutBox second;
    EXPECT_EQ(vorn::win32::Wow64CallCounts().disables, 1);
    EXPECT_EQ(second.DriverFileLabel()->getText(), "VornV264.Sys");
}

#else  // the remote program's build

class RemoteAboutBox : public AboutBoxTest
{
protected:
    void SetUp() override
    {
        AboutBoxTest::SetUp();
        program.name = "KestRemote";
        program.version = "1.7";
    }

    RemoteDeviceReport LocalKest()
    {
        RemoteDeviceReport d;
        d.model = 49;
        d.driver = &api;
        d.adapter = 0;
        d.recordModel = 49;
        d.firmware = 7 | 3 << 6 | 2 << 12;
        d.firmwareDate = 0x572E;
        d.serial[0] = 5;
        d.serial[1] = 0x1C;
        d.serial[2] = 0x7B;
        d.serial[3] = 0x00;
        d.moduleKind = 20;
        d.moduleRevision = 1;
        d.moduleFirmwareMajor = 1;
        d.moduleFirmwareMinor = 1;
        return d;
    }

    RemoteDeviceReport NetworkVestraN()
    {
        RemoteDeviceReport d;
        d.model = 49;
        d.overNetwork = true;
        d.recordModel = 96;
        d.markerByte = 96;
        d.firmware = 6 | 1 << 6;
        d.firmwareDate = 0x1234;  // not used below major 7
        d.serial[0] = 255;
        d.moduleKind = 23;        // counts as a KC-MADI
        d.moduleSerial[0] = 3;
        d.moduleSerial[1] = 2;
        d.moduleSerial[2] = 0xFF;
        d.moduleSerial[3] = 0x0F;
        d.moduleFirmwareMajor = 4;
        d.moduleFirmwareMinor = 7;
        return d;
    }
};

TEST_F(RemoteAboutBox, TheReportOfAFixtureMachineLineByLine)
{
    AddCard(0, 0x3114, 7);
    Set(0, LINE_ADAPTER, CONTROL_DRV_VERSION, 0x02010301);
    Set(0, LINE_ADAPTER, CONTROL_DRV_DATE, (41u << 9) | (7u << 5) | 14u);  // 14 July 2021, a DOS date
    Set(0, LINE_ADAPTER, CONTROL_FIRMWAREREV, 0x0306);
    RemoteDeviceReport other;
    other.model = 38;
    program.devices = {LocalKest(), NetworkVestraN(), other};
    AboutBox box;

    const std::vector<juce::String> expected = {
        "**********",
        ">>> PLEASE DO NOT EDIT ANY TEXT IN THIS BLOCK!",
        "Time and Date: 3 Jan 2022 9:05:07pm",
        "KestRemote Version: 1.7",
        BuildDate(),
        "",
        "Driver Version: 2.1 Build 3a",
        "Driver Date: Jul 14 2021",
        "1: Kest Serial Number: 3128050123 Rev: B",
        "Firmware Version: 7.3  Jul 14 2021",
        "",
        "KC-TB Rev: A",
        "KC-TB Firmware Version: 6.3",
        "",
        "2: Kest Rev: NC",
        "Firmware Version: 6.1  Apr 09 2012",
        "",
        "KC-MADI Rev: NC",
        "KC-MADI Firmware Version: 4",
        "",
        "Operating system: " + juce::SystemStats::getOperatingSystemName() + " Build 19045",
        juce::String("Is 64-bit: ") + (juce::SystemStats::isOperatingSystem64Bit() ? "Yes" : "No"),
        "CPU vendor: " + juce::SystemStats::getCpuVendor(),
        "CPU speed: " + juce::String(juce::SystemStats::getCpuSpeedInMegahertz()) + "MHz",
        "Memory size: " + juce::String(juce::SystemStats::getMemorySizeInMegabytes() + 1) + "MB",
        Executable(),
        ">>> PLEASE DO NOT EDIT ANY TEXT IN THIS BLOCK!",
        "**********",
    };
    EXPECT_EQ(Lines(box.Report()), expected);
    EXPECT_FALSE(box.Report().contains("\r"));

    EXPECT_EQ(box.DriverLibraryLabel(), nullptr);
    EXPECT_EQ(box.DriverFileLabel(), nullptr);
    EXPECT_EQ(SlotTops(box), (std::vector<int>{68, 90, 126, 148, 170, 192, 228, 250, 272, 294}));
    ExpectLabelStyle(*box.ReportLabel(1), 90);
    ExpectLabelStyle(*box.CopyrightLabel(), 344);
    EXPECT_EQ(box.getHeight(), 344 + 22 + 76);
    EXPECT_EQ(box.ClipboardNote()->getFont().getHeight(), 12.0f);
    EXPECT_EQ(clipboard[0], box.Report());
}

TEST_F(RemoteAboutBox, DeviceLinesStartHigherWithoutALocalFirstDevice)
{
    program.devices = {NetworkVestraN()};
    AboutBox box;
    EXPECT_EQ(SlotTexts(box)[0], "Kest Rev: NC");  // one device: no number
    EXPECT_EQ(SlotTops(box).front(), 68);
    program.devices = {};
    AboutBox empty;
    EXPECT_EQ(empty.CopyrightLabel()->getY(), 68);
}

#endif

}  // namespace
