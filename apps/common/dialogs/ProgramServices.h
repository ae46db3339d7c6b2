// What the about box and the adapter settings dialog need of the program that shows them. The
// program's application object implements it (the mixer program's and the remote program's); the
// dialogs find it through JUCE's current application instance, or through the services a test
// installs with ScopedProgramServices.
#pragma once

#include <juce_core/juce_core.h>

#include <vector>

#include <platform/wintypes.h>

class CMixerAPI;

#if VORN_REMOTE_BUILD
// One device of the remote program's device list, as the about box reads it.
struct RemoteDeviceReport
{
    UCHAR model = 0;                  // the effective model its display name shows (49: Kest)
    bool overNetwork = false;         // its transport reaches it over the network
    CMixerAPI* driver = nullptr;      // a transport through the local driver: its client, else null
    USHORT adapter = 0;               // ... and the device's adapter number
    // The converter record.
    UCHAR recordModel = 0;            // raw model byte
    UCHAR markerByte = 0;             // 96 on a Vestra(n)
    USHORT firmware = 0;              // bits 0-5 major, 6-11 minor, 12-15 board revision
    USHORT firmwareDate = 0;          // day bits 0-4, month bits 8-11, year as the card's date word
    UCHAR serial[4] = {};             // A, B, C, D
    UCHAR moduleKind = 0;             // the slot module; 0 none
    UCHAR moduleRevision = 0;
    UCHAR moduleFirmwareMajor = 0;
    UCHAR moduleFirmwareMinor = 0;
    UCHAR moduleSerial[4] = {};
};
#endif

class ProgramServices
{
public:
    virtual ~ProgramServices() = default;

    // The program's one driver client, borrowed (never closed by the dialogs). Null while the
    // program has none: the remote program creates its client on first use.
    virtual CMixerAPI* GetDriverClient() = 0;

    // The application's name and version, as JUCE's application object reports them.
    virtual juce::String GetApplicationName() = 0;
    virtual juce::String GetApplicationVersion() = 0;

#if VORN_REMOTE_BUILD
    // The device list, in list order.
    virtual std::vector<RemoteDeviceReport> GetDevices() = 0;
    // The operating system's build number; 0 when unknown.
    virtual DWORD GetOsBuild() = 0;
#else
    // Per adapter tab of the main window, in tab order: the adapter number it shows.
    virtual std::vector<USHORT> GetAdapterTabs() = 0;
#endif

    // The running program's services: those a test installed, else the JUCE application object's
    // when it implements them, else null.
    static ProgramServices* Current();
};

// Installs services for the life of a scope (tests, tools).
class ScopedProgramServices
{
public:
    explicit ScopedProgramServices(ProgramServices& services);
    ~ScopedProgramServices();
    ScopedProgramServices(const ScopedProgramServices&) = delete;
    ScopedProgramServices& operator=(const ScopedProgramServices&) = delete;

private:
    ProgramServices* previous;
};
