// AboutBox: the About command's box. A column of centred labels (the program's version and build
// date, the driver's files, and per card and per attached device its model, serial number,
// revision and firmware) and, built alongside, a plain-text system report that holds the same
// lines plus a description of the computer between marker lines. The report goes to the
// clipboard at once and is the body of the support mail link. Everything happens in the
// constructor; the box has no painting or layout of its own.
//
// What it reads of the program comes through ProgramServices: the application's name and version,
// the driver client, and the main window's adapter tabs (the mixer program) or the device list
// (the remote program).
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>

class AboutBox : public juce::Component
{
public:
    static constexpr int kReportSlots = 32;
    // The day this library was compiled, as the report shows it.
    static const char* BuildDate();
    static constexpr int kWidth = 400;
    static constexpr int kLineHeight = 24;

    static constexpr const char* kSupportMail = "support@vorn.example";
    static constexpr const char* kWebHost = "www.vorn.example";
#if VORN_REMOTE_BUILD
    static constexpr const char* kSupportPage = "https://www.vorn.example/kest/support";
#else
    static constexpr const char* kSupportPage = "https://www.vorn.example/support";
#endif
    static constexpr const char* kCopyright = "Copyright (c) 2026 Vorn. All rights reserved.";

    AboutBox();
    ~AboutBox() override;

    // The report as it went to the clipboard.
    const juce::String& Report() const { return report; }

    // The children, for tests and the program's callers; a report slot not filled is null.
    juce::Label* VersionLabel() const { return versionLabel.get(); }
    juce::Label* BuildDateLabel() const { return buildDateLabel.get(); }
    juce::Label* DriverLibraryLabel() const { return driverLibraryLabel.get(); }
    juce::Label* DriverFileLabel() const { return driverFileLabel.get(); }
    juce::Label* ReportLabel(int slot) const { return reportLabels[static_cast<size_t>(slot)].get(); }
    juce::Label* CopyrightLabel() const { return copyrightLabel.get(); }
    juce::HyperlinkButton* MailLink() const { return mailLink.get(); }
    juce::HyperlinkButton* WebLink() const { return webLink.get(); }
    juce::Label* ClipboardNote() const { return clipboardNote.get(); }

    // Where the box's clock and clipboard come from (JUCE's by default); tests fix them.
    struct Hooks
    {
        std::function<juce::Time()> now;
        std::function<void(const juce::String&)> copyToClipboard;
    };
    static void SetHooks(Hooks hooks);

private:
    class Builder;

    std::unique_ptr<juce::Label> versionLabel;
    std::unique_ptr<juce::Label> buildDateLabel;
    std::unique_ptr<juce::Label> driverLibraryLabel;
    std::unique_ptr<juce::Label> driverFileLabel;
    std::array<std::unique_ptr<juce::Label>, kReportSlots> reportLabels;
    std::unique_ptr<juce::Label> copyrightLabel;
    std::unique_ptr<juce::HyperlinkButton> mailLink;
    std::unique_ptr<juce::HyperlinkButton> webLink;
    std::unique_ptr<juce::Label> clipboardNote;

    juce::String report;

    JUCE_DECLARE_NON_COPYABLE(AboutBox)
};
