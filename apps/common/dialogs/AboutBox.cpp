#include "dialogs/AboutBox.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <client/MixerAPI.h>
#include <client/SystemHelpers.h>
#include <vorn_ids.h>
#include <vorn_models.h>

#include "dialogs/ProgramServices.h"
#include "widgets/InterfaceFont.h"

namespace {

constexpr int kRowStep = 22;
constexpr int kAdapterGap = 14;
constexpr int kFirstAdapterY = 126;
constexpr ULONG kNoSerial = 0xFFFFFFFF;
namespace models = vorn::models;
constexpr UCHAR kPell44 = 128;  // a converter that reports itself only by its id
const juce::String kDegree = juce::String::charToString(static_cast<juce::juce_wchar>(0xB0));

#if VORN_REMOTE_BUILD
const char* const kEol = "\n";
const char* const kMarker = "**********";
#else
const char* const kEol = "\r\n";
const char* const kMarker = "******";
#endif
const char* const kDoNotEdit = ">>> PLEASE DO NOT EDIT ANY TEXT IN THIS BLOCK!";

AboutBox::Hooks& CurrentHooks()
{
    static AboutBox::Hooks hooks;
    return hooks;
}

juce::String Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
juce::String Format(const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return juce::String::fromUTF8(text);
}

const char* MonthName(unsigned month)
{
    static const char* const names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    return month >= 1 && month <= 12 ? names[month - 1] : "Dec";
}

struct Date
{
    unsigned day, month, year;
};

// The cards' firmware date word: day bits 0-4, month bits 8-11, year 2000 + bits 12-15 +
// 16 x bits 5-7.
Date FirmwareDate(ULONG word)
{
    return {static_cast<unsigned>(word & 0x1F), static_cast<unsigned>((word >> 8) & 0xF),
            2000u + static_cast<unsigned>((word >> 12) & 0xF) + 16u * static_cast<unsigned>((word >> 5) & 0x7)};
}

// " Serial Number: ..." of a serial word; nothing for 0xFFFFFFFF.
juce::String SerialPart(ULONG s)
{
    if (s == kNoSerial)
        return {};
    return Format(" Serial Number: %02lx%02ld%02ld%04ld", static_cast<unsigned long>(s >> 24),
                  static_cast<long>(((s >> 20) & 0xF) + 16 * ((s >> 18) & 0x3)), static_cast<long>((s >> 12) & 0x3F),
                  static_cast<long>(s & 0xFFF));
}

// The revision as a letter (1 shows A); a revision past the letters still gives one character.
juce::String RevisionLetter(ULONG revision)
{
    return juce::String::charToString(static_cast<juce::juce_wchar>((revision + 64) & 0xFF));
}

juce::String RevisionPart(ULONG revision)
{
    return revision != 0 ? " Rev: " + RevisionLetter(revision) : juce::String(" Rev: NC");
}

juce::String ExecutablePath()
{
    return juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName();
}

}  // namespace

void AboutBox::SetHooks(Hooks hooks)
{
    CurrentHooks() = std::move(hooks);
}

// Builds the labels and the report, keeping the running label position and report slot.
class AboutBox::Builder
{
public:
    explicit Builder(AboutBox& b) : box(b), services(ProgramServices::Current()) {}

    void Run();

private:
    juce::Label& MakeLabel(std::unique_ptr<juce::Label>& slot, const juce::String& text, int top)
    {
        slot = std::make_unique<juce::Label>(juce::String(), text);
        slot->setFont(InterfaceFont::Get());
        slot->setColour(juce::Label::textColourId, juce::Colour(0xffffffff));
        slot->setJustificationType(juce::Justification::centred);
        slot->setEditable(false, false, false);
        slot->setBounds(0, top, kWidth, kLineHeight);
        box.addAndMakeVisible(*slot);
        return *slot;
    }

    void ReportLine(const juce::String& text) { box.report << text << kEol; }
    void EmptyLine() { box.report << kEol; }

    // A line of the report shown in the next free slot. Past the last slot the report keeps the
    // line and the box shows no more of them.
    void SlotLine(const juce::String& text)
    {
        ReportLine(text);
        if (k >= kReportSlots)
            return;
        MakeLabel(box.reportLabels[static_cast<size_t>(k)], text, y);
        ++k;
        y += kRowStep;
    }

    juce::String Now() const
    {
        const auto& hooks = CurrentHooks();
        const juce::Time now = hooks.now ? hooks.now() : juce::Time::getCurrentTime();
        return now.toString(true, true, true, false);
    }

    CMixerAPI* Client() const { return services != nullptr ? services->GetDriverClient() : nullptr; }

    // Reads a 32-bit control of the line itself; 0 when the read fails.
    static ULONG Read(CMixerAPI* api, USHORT adapter, USHORT line, USHORT control)
    {
        ULONG value = 0;
        if (api == nullptr)
            return 0;
#if VORN_REMOTE_BUILD
        api->GetControl(adapter, line, control, &value);
#else
        api->GetControl(adapter, line, LINE_NO_SOURCE, control, 0, &value, sizeof value);
#endif
        return value;
    }

    void Header();
    void Closing();
#if VORN_REMOTE_BUILD
    void DriverLines();
    void Devices();
    void Device(const RemoteDeviceReport& device, size_t index, size_t count);
#else
    void DriverFiles();
    void Adapter(CMixerAPI* api, USHORT a);
    juce::String kernel32Version;
#endif

    AboutBox& box;
    ProgramServices* services;
    int y = 0;
    int k = 0;
};

void AboutBox::Builder::Header()
{
    ReportLine(kMarker);
    ReportLine(kDoNotEdit);
    ReportLine("Time and Date: " + Now());

    const juce::String name = services != nullptr ? services->GetApplicationName() : juce::String();
    const juce::String version = services != nullptr ? services->GetApplicationVersion() : juce::String();
    const juce::String versionLine = name + " Version: " + version;
    ReportLine(versionLine);
    MakeLabel(box.versionLabel, versionLine, 10);

    const juce::String buildLine = juce::String("Build Date: ") + BuildDate();
    ReportLine(buildLine);
    MakeLabel(box.buildDateLabel, buildLine, 32);
    EmptyLine();
}

const char* AboutBox::BuildDate() { return __DATE__; }

#if !VORN_REMOTE_BUILD

void AboutBox::Builder::DriverFiles()
{
    CMixerAPI* api = Client();
    const std::vector<USHORT> tabs = services != nullptr ? services->GetAdapterTabs() : std::vector<USHORT>();
    // Without a tab there is no adapter to ask: that counts as a failed read.
    const ULONG driverVersion = tabs.empty() ? 0 : Read(api, tabs.front(), LINE_ADAPTER, CONTROL_DRV_VERSION);
    const bool v364 = (driverVersion >> 24) >= 3;
    const char16_t* library = v364 ? u"VornV364.Dll" : u"VornV264.Dll";
    const char16_t* driverFile = v364 ? u"VornV364.Sys" : u"VornV264.Sys";

    WCHAR version[kFileVersionChars];
    if (GetFileVersionString(u"kernel32.dll", version))
        kernel32Version = juce::String(juce::CharPointer_UTF16(reinterpret_cast<const juce::CharPointer_UTF16::CharType*>(version)));

    auto wide = [](const char16_t* s) {
        return juce::String(juce::CharPointer_UTF16(reinterpret_cast<const juce::CharPointer_UTF16::CharType*>(s)));
    };
    juce::String libraryLine = wide(library);
    if (GetFileVersionString(library, version))
        libraryLine << " Version: " << wide(version);
    ReportLine(libraryLine);
    MakeLabel(box.driverLibraryLabel, libraryLine, 68);

    // The driver lives in the system folder's Drivers folder, which a 32-bit program sees only
    // with redirection off. It is restored only when it was switched off.
    PVOID redirection = nullptr;
    const bool redirectionOff = DisableWow64Redirection(&redirection);
    juce::String fileLine = wide(driverFile);
    const std::u16string driverPath = std::u16string(u"Drivers\\") + driverFile;
    if (GetFileVersionString(driverPath.c_str(), version))
        fileLine << " Version: " << wide(version);
    ReportLine(fileLine);
    MakeLabel(box.driverFileLabel, fileLine, 90);
    EmptyLine();
    if (redirectionOff)
        RevertWow64Redirection(redirection);
}

void AboutBox::Builder::Adapter(CMixerAPI* api, USHORT a)
{
    const ULONG s = Read(api, a, LINE_ADAPTER, CONTROL_SERIALNUMBER);
    const USHORT m = api != nullptr ? api->GetDeviceId(a) : 0;
    const ULONG r = Read(api, a, LINE_ADAPTER, CONTROL_PCBREV);
    const ULONG d = Read(api, a, LINE_ADAPTER, CONTROL_FIRMWAREDATE);
    const ULONG p = Read(api, a, LINE_VLINK, CONTROL_VL2_DEVICEID);
    const USHORT c = api != nullptr ? api->GetVestraDeviceId(a) : 0;
    const ULONG q = Read(api, a, LINE_VESTRA, CONTROL_VL1_DEVICEID);

    SlotLine(Format("%d: %s", a + 1, CMixerAPI::GetAdapterModelName(models::CardOf(m))) + SerialPart(s) +
             RevisionPart(r));
    const ULONG f = Read(api, a, LINE_ADAPTER, CONTROL_FIRMWAREREV);
    const Date date = FirmwareDate(d);
    SlotLine(Format("Firmware Version: %lu.%lu   Date: %s %02u, %04u", static_cast<unsigned long>(f & 0xFF),
                    static_cast<unsigned long>((f >> 8) & 0xFF), MonthName(date.month), date.day, date.year));
    EmptyLine();

    if (p != 0 && p != 255)
    {
        const char* name = p == 1 ? "VL-ADAT" : p == 2 ? "VL-AES" : p == 38 ? "Vestra 16" : p == 39 ? "Vestra 8" : "Unknown!";
        if (p == 1 || p == 2)
        {
            const ULONG r2 = Read(api, a, LINE_VLINK, CONTROL_VL2_PCBREV);
            SlotLine(juce::String("Vlink2: ") + name + " Rev: " + (r2 != 0 ? RevisionLetter(r2) : juce::String("NC")));
            const ULONG f2 = Read(api, a, LINE_VLINK, CONTROL_VL2_FIRMWAREREV);
            SlotLine(Format("%s Firmware Version: %lu", name, static_cast<unsigned long>(f2)));
        }
        else
        {
            SlotLine(juce::String("Vlink2: ") + name);
        }
        EmptyLine();
    }

    if (c != 0)
    {
        juce::String name = c == models::kConverterVestra16 ? "Vestra 16"
                            : c == models::kConverterVestra8 ? "Vestra 8"
                            : c == models::kConverterKest ? "Kest"
                            : c == models::kConverterVestraN ? "Vestra(n)"
                            : c == kPell44 ? "Pell44" : "Unknown!";
        const ULONG s3 = Read(api, a, LINE_VESTRA, CONTROL_SERIALNUMBER);
        const ULONG r3 = Read(api, a, LINE_VESTRA, CONTROL_PCBREV);
        const ULONG f3 = Read(api, a, LINE_VESTRA, CONTROL_FIRMWAREREV);
        if (c == models::kConverterVestra16)
        {
            if (api != nullptr && api->IsBrennModel(a))
                name << "/Brenn";
            if (api != nullptr && api->IsSorelModel(a))
                name << "/Sorel";
        }
        SlotLine(name + SerialPart(s3) + RevisionPart(r3));
        SlotLine(name + " Firmware Version: " +
                 (f3 < 100 ? Format("%lu", static_cast<unsigned long>(f3))
                           : Format("%ld.%ld", static_cast<long>(f3 / 100), static_cast<long>(f3 % 100))));
        EmptyLine();

        if (models::CardOf(m) == models::kKcTb && (c == models::kConverterVestra16 || c == models::kConverterVestra8))
        {
            const ULONG e = Read(api, a, LINE_VESTRA, CONTROL_FW_ERASE_COUNT);
            const ULONG n = Read(api, a, LINE_VESTRA, CONTROL_FW_COMPLETE_COUNT);
            const ULONG t = Read(api, a, LINE_VESTRA, CONTROL_SETTINGS_STORE_COUNT);
            const ULONG temperature = Read(api, a, LINE_VESTRA, CONTROL_INT_TEMP);
            const ULONG fahrenheit = temperature * 9u / 5u + 32u;
            SlotLine(Format("(E%d/C%d/S%d) Temperature %d", static_cast<int>(e), static_cast<int>(n),
                            static_cast<int>(t), static_cast<int>(temperature)) +
                     kDegree + "C/" + juce::String(static_cast<juce::uint32>(fahrenheit)) + kDegree + "F");
            EmptyLine();
        }

        if (q != 0)
        {
            const char* module = q == 19 ? "KC-MADI" : q == 20 ? "KC-TB" : q == 21 ? "KC-DANTE" : q == 22 ? "KC-TB3"
                               : q == 24 ? "KC-HD" : q == 25 ? "KC-FW" : q == 50 ? "KC-USB" : "Unknown!";
            const ULONG r4 = Read(api, a, LINE_VESTRA, CONTROL_VL1_PCBREV);
            const ULONG f4 = Read(api, a, LINE_VESTRA, CONTROL_VL1_FIRMWAREREV);
            SlotLine(juce::String(module) + RevisionPart(r4));
            SlotLine(Format("%s Firmware Version: %ld", module, static_cast<long>(f4)));
            EmptyLine();
        }
    }
    y += kAdapterGap;
}

#else  // the remote program's build

namespace {

// The DOS date the driver reports as its date: day bits 0-4, month bits 5-8, year 1980 +
// bits 9-15.
Date DosDate(ULONG word)
{
    return {static_cast<unsigned>(word & 0x1F), static_cast<unsigned>((word >> 5) & 0xF),
            1980u + static_cast<unsigned>((word >> 9) & 0x7F)};
}

juce::String DateText(const Date& date)
{
    return Format("%s %02u %04u", MonthName(date.month), date.day, date.year);
}

// A serial word composed of a model byte and the serial bytes A, B, C, D; false when A says the
// unit has none.
bool ComposeSerial(UCHAR model, const UCHAR serial[4], ULONG* word)
{
    const ULONG a = serial[0], b = serial[1], c = serial[2], d = serial[3];
    if (a == 0 || a == 255)
        return false;
    *word = static_cast<ULONG>(model) << 24 | (b & 0xF) << 20 | ((b >> 4) & 0x3) << 18 | (a & 0x3F) << 12 |
            ((d * 256 + c) & 0xFFF);
    return true;
}

// The date of firmware that does not carry its own (majors below 7).
USHORT BuiltInFirmwareDate(unsigned major, unsigned minor)
{
    static const USHORT byMajor[] = {0xC101, 0xC201, 0xC20F, 0xC21B, 0xC403, 0xCB0E};
    if (major < 6)
        return byMajor[major];
    static const USHORT sixes[] = {0xC31A, 0xC409, 0xCC09};
    return minor < 3 ? sixes[minor] : 0;
}

const char* ModuleName(unsigned kind)
{
    switch (kind)
    {
        case 19: return "KC-MADI";
        case 20: return "KC-TB";
        case 21: return "KC-DANTE";
        case 22: return "KC-TB3";
        case 24: return "KC-HD";
        case 25: return "KC-FW";
        case 38: return "Vestra 16";
        case 39: return "Vestra 8";
        case 49: return "Kest";
        case 50: return "KC-USB";
        case 96: return "Vestra(n)";
        default: return "Unknown!";
    }
}

bool ThroughLocalDriver(const RemoteDeviceReport& device)
{
    return !device.overNetwork && device.driver != nullptr;
}

}  // namespace

void AboutBox::Builder::DriverLines()
{
    const std::vector<RemoteDeviceReport> devices =
        services != nullptr ? services->GetDevices() : std::vector<RemoteDeviceReport>();
    y = 68;
    if (devices.empty() || !ThroughLocalDriver(devices.front()))
        return;
    const RemoteDeviceReport& first = devices.front();
    const ULONG version = Read(first.driver, first.adapter, LINE_ADAPTER, CONTROL_DRV_VERSION);
    juce::String versionLine = Format("Driver Version: %d.%d Build %d", static_cast<int>(version >> 24),
                                      static_cast<int>((version >> 16) & 0xFF), static_cast<int>((version >> 8) & 0xFF));
    if ((version & 0xFF) != 0)
        versionLine << juce::String::charToString(static_cast<juce::juce_wchar>(((version & 0xFF) + 96) & 0xFF));
    SlotLine(versionLine);
    const ULONG date = Read(first.driver, first.adapter, LINE_ADAPTER, CONTROL_DRV_DATE);
    SlotLine("Driver Date: " + DateText(DosDate(date)));
    y = kFirstAdapterY;
}

void AboutBox::Builder::Device(const RemoteDeviceReport& device, size_t index, size_t count)
{
    juce::String line = count > 1 ? Format("%d: ", static_cast<int>(index + 1)) : juce::String();
    line << "Kest";
    ULONG serial = 0;
    if (ComposeSerial(device.recordModel, device.serial, &serial))
        line << SerialPart(serial);
    line << RevisionPart((device.firmware >> 12) & 0xF);
    SlotLine(line);

    const unsigned major = device.firmware & 0x3F;
    const unsigned minor = (device.firmware >> 6) & 0x3F;
    juce::String firmwareLine = Format("Firmware Version: %d.%d", major, minor);
    const USHORT date = major >= 7 ? device.firmwareDate : BuiltInFirmwareDate(major, minor);
    if (date != 0)
        firmwareLine << "  " << DateText(FirmwareDate(date));
    SlotLine(firmwareLine);
    EmptyLine();

    unsigned kind = device.moduleKind == 23 ? 19u : device.moduleKind;
    if (kind != 0)
    {
        const char* name = ModuleName(kind);
        juce::String moduleLine(name);
        ULONG moduleSerial = 0;
        if (ComposeSerial(static_cast<UCHAR>(kind), device.moduleSerial, &moduleSerial) && moduleSerial != 0 &&
            (moduleSerial & 0xFFF) != 0xFFF)
            moduleLine << SerialPart(moduleSerial);
        moduleLine << RevisionPart(device.moduleRevision);
        SlotLine(moduleLine);

        unsigned fwMajor = device.moduleFirmwareMajor;
        const bool kestOrVestraN =
            device.recordModel == models::kConverterKest || device.markerByte == models::kConverterVestraN;
        unsigned fwMinor = kestOrVestraN ? device.moduleFirmwareMinor : 0;
        if ((kind == 20 || kind == 22) && ThroughLocalDriver(device))
        {
            const ULONG f = Read(device.driver, device.adapter, LINE_ADAPTER, CONTROL_FIRMWAREREV);
            fwMajor = f & 0xFF;
            fwMinor = (f >> 8) & 0xFF;
        }
        juce::String firmware = Format("%s Firmware Version: %d", name, fwMajor);
        if (kind >= 20 && kind <= 22)
            firmware << Format(".%d", fwMinor);
        SlotLine(firmware);
        EmptyLine();
    }
}

void AboutBox::Builder::Devices()
{
    const std::vector<RemoteDeviceReport> devices =
        services != nullptr ? services->GetDevices() : std::vector<RemoteDeviceReport>();
    for (size_t i = 0; i < devices.size(); ++i)
    {
        if (devices[i].model == models::kConverterKest)
            Device(devices[i], i, devices.size());
        y += kAdapterGap;
    }
}

#endif

void AboutBox::Builder::Closing()
{
    MakeLabel(box.copyrightLabel, kCopyright, y);
    y += kRowStep;

#if VORN_REMOTE_BUILD
    const DWORD build = services != nullptr ? services->GetOsBuild() : 0;
    ReportLine("Operating system: " + juce::SystemStats::getOperatingSystemName() + " Build " + juce::String(build));
    ReportLine(juce::String("Is 64-bit: ") + (juce::SystemStats::isOperatingSystem64Bit() ? "Yes" : "No"));
    ReportLine("CPU vendor: " + juce::SystemStats::getCpuVendor());
    ReportLine("CPU speed: " + juce::String(juce::SystemStats::getCpuSpeedInMegahertz()) + "MHz");
    ReportLine("Memory size: " + juce::String(juce::SystemStats::getMemorySizeInMegabytes() + 1) + "MB");
    ReportLine("Current executable file: " + ExecutablePath());
#else
    // The user locale's codes (LC_ALL, LC_MESSAGES or LANG: language_REGION.charset).
    juce::String locale;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
    {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != 0)
        {
            locale = juce::String::fromUTF8(value).upToFirstOccurrenceOf(".", false, false).upToFirstOccurrenceOf("@", false, false);
            break;
        }
    }
    juce::String language = locale.upToFirstOccurrenceOf("_", false, false);
    juce::String region = locale.fromFirstOccurrenceOf("_", false, false);
    if (language.isEmpty() || language == "C" || language == "POSIX")
        language = "en";
    if (region.isEmpty())
        region = "US";

    ReportLine("Operating system: " + juce::SystemStats::getOperatingSystemName() + " " + kernel32Version);
    ReportLine("User region:      " + region);
    ReportLine("User language:    " + language);
    ReportLine("Display language: " + juce::SystemStats::getDisplayLanguage());
    ReportLine("Is 64-bit:        Yes");
    ReportLine("Number of CPUs:   " + juce::String(juce::SystemStats::getNumCpus()));
    ReportLine("Memory size:      " + juce::String(juce::SystemStats::getMemorySizeInMegabytes() + 1) + " MB");
    ReportLine("CPU vendor:       " + juce::SystemStats::getCpuVendor());
    ReportLine("CPU speed:        " + juce::String(juce::SystemStats::getCpuSpeedInMegahertz()) + " MHz");
    box.report << "\n";
    ReportLine("Current executable file: " + ExecutablePath());
#endif
    ReportLine(kDoNotEdit);
    ReportLine(kMarker);

    const auto& hooks = CurrentHooks();
    if (hooks.copyToClipboard)
        hooks.copyToClipboard(box.report);
    else
        juce::SystemClipboard::copyTextToClipboard(box.report);

    // The mail's subject and body travel as URL parameters, each percent-encoded, so the
    // report's spaces, line ends, "&" and "#" arrive as written.
    const juce::URL mail = juce::URL(juce::String("mailto:") + kSupportMail)
                               .withParameter("subject", "Vorn Support Request")
                               .withParameter("body", box.report);
    box.mailLink = std::make_unique<juce::HyperlinkButton>(kSupportMail, mail);
    box.mailLink->setTooltip("Click to send Email to Vorn Technical Support.");
    box.mailLink->setBounds(0, y, kWidth, kLineHeight);
    box.webLink = std::make_unique<juce::HyperlinkButton>(kWebHost, juce::URL(kSupportPage));
    box.webLink->setTooltip("Click to see Vorn Support Resources Online.");
    box.webLink->setBounds(0, y + kRowStep, kWidth, kLineHeight);
    for (auto* link : {box.mailLink.get(), box.webLink.get()})
    {
        link->setColour(juce::HyperlinkButton::textColourId, juce::Colour(0xffffffff));
        box.addAndMakeVisible(*link);
    }

    auto& note = MakeLabel(box.clipboardNote, "This information has been placed in the clipboard.", y + 2 * kRowStep);
#if VORN_REMOTE_BUILD
    note.setFont(juce::Font(12.0f));
#else
    juce::ignoreUnused(note);
#endif
    box.setSize(kWidth, y + 76);
}

void AboutBox::Builder::Run()
{
    Header();
#if VORN_REMOTE_BUILD
    DriverLines();
    Devices();
#else
    DriverFiles();
    y = kFirstAdapterY;
    CMixerAPI* api = Client();
    if (services != nullptr)
    {
        for (USHORT a : services->GetAdapterTabs())
            Adapter(api, a);
    }
#endif
    Closing();
}

AboutBox::AboutBox()
{
    Builder(*this).Run();
}

AboutBox::~AboutBox()
{
    // Children first, in the order they were made.
    versionLabel.reset();
    buildDateLabel.reset();
    driverLibraryLabel.reset();
    driverFileLabel.reset();
    for (auto& label : reportLabels)
        label.reset();
    copyrightLabel.reset();
    mailLink.reset();
    webLink.reset();
    clipboardNote.reset();
}
