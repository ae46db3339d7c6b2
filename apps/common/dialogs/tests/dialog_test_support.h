// The program the dialogs run in, for tests: a driver client opened on a fake mixer device (or
// none), the application's name and version, and the adapter tabs or device list.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <client/MixerAPI.h>
#include <platform/win32/devices.h>
#include <vorn_ids.h>

#include "fake_mixer_device.h"
#include "dialogs/ProgramServices.h"

class FakeProgram : public ProgramServices
{
public:
    CMixerAPI* GetDriverClient() override { return client; }
    juce::String GetApplicationName() override { return name; }
    juce::String GetApplicationVersion() override { return version; }
#if VORN_REMOTE_BUILD
    std::vector<RemoteDeviceReport> GetDevices() override { return devices; }
    DWORD GetOsBuild() override { return osBuild; }
    std::vector<RemoteDeviceReport> devices;
    DWORD osBuild = 19045;
#else
    std::vector<USHORT> GetAdapterTabs() override { return tabs; }
    std::vector<USHORT> tabs;
#endif
    CMixerAPI* client = nullptr;
    juce::String name = "VornMixer";
    juce::String version = "4.2.0";
};

// One set-control request as the device saw it.
struct SetRequest
{
    USHORT adapter, line, control;
    ULONG value;
    bool operator==(const SetRequest& o) const
    {
        return adapter == o.adapter && line == o.line && control == o.control && value == o.value;
    }
};

// A fake mixer device as \\.\PxMixer0, a client opened on it, and the program around them.
class DialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        registration = std::make_unique<vorn::win32::ScopedInProcessDevice>("PxMixer0", device);
        ASSERT_EQ(registration->status(), STATUS_SUCCESS);
        ASSERT_EQ(api.Open(), 0);
        program.client = &api;
    }

    static FakeMixerDevice::Address Own(USHORT adapter, USHORT line, USHORT control)
    {
        return {adapter, line, LINE_NO_SOURCE, control, 0};
    }

    void AddCard(USHORT adapter, USHORT model, USHORT bus = 0, ULONG slot = 0)
    {
        device->AddCard(adapter, {model, bus, 0, slot});
    }

    void Set(USHORT adapter, USHORT line, USHORT control, ULONG value)
    {
        device->SetControlValue(Own(adapter, line, control), value);
    }

    void FailControl(USHORT adapter, USHORT line, USHORT control)
    {
        FakeMixerDevice::Match match;
        match.control = Own(adapter, line, control);
        device->Fail(match, STATUS_INVALID_PARAMETER);
    }

    // The set-control requests sent since the log was cleared: (adapter, line, control, value).
    std::vector<SetRequest> Sets() const
    {
        std::vector<SetRequest> out;
        for (const auto& r : device->Log())
        {
            if (r.code != IOCTL_MIXER_SET_CONTROL || r.input.size() < CONTROL_REQUEST_SIZE)
                continue;
            ControlRequest c;
            std::memcpy(&c, r.input.data(), CONTROL_REQUEST_SIZE);
            out.push_back({c.adapter, c.destination, c.control, c.value});
        }
        return out;
    }

    std::shared_ptr<FakeMixerDevice> device = std::make_shared<FakeMixerDevice>();
    std::unique_ptr<vorn::win32::ScopedInProcessDevice> registration;
    CMixerAPI api;
    FakeProgram program;
    ScopedProgramServices installed{program};
};

inline std::ostream& operator<<(std::ostream& os, const SetRequest& r)
{
    return os << "{adapter " << r.adapter << ", line " << r.line << ", control " << r.control << ", value 0x"
              << std::hex << r.value << std::dec << "}";
}
