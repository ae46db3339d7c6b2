// Pins created by a program on the filters vornhost serves (KsCreatePin through the host link):
// within the pin type's instance limit, only for formats in its ranges, a file of its own whose
// requests reach the port, outliving its filter's handle.
#include <gtest/gtest.h>

#include <cstring>

#include <platform/registry.h>
#include <platform/win32.h>

#include "host_process.h"

namespace {

struct PinRequest {
  KSPIN_CONNECT connect;
  KSDATAFORMAT_WAVEFORMATEX format;
};

PinRequest Stereo(ULONG pinId, WORD channels = 2) {
  PinRequest r = {};
  r.connect.Interface.Set = KSINTERFACESETID_Standard;
  r.connect.Medium.Set = KSMEDIUMSETID_Standard;
  r.connect.PinId = pinId;
  r.connect.Priority.PriorityClass = KSPRIORITY_NORMAL;
  r.format.DataFormat.FormatSize = sizeof r.format;
  r.format.DataFormat.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
  r.format.DataFormat.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  r.format.DataFormat.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
  r.format.WaveFormatEx.wFormatTag = WAVE_FORMAT_PCM;
  r.format.WaveFormatEx.nChannels = channels;
  r.format.WaveFormatEx.wBitsPerSample = 16;
  r.format.WaveFormatEx.nSamplesPerSec = 48000;
  r.format.WaveFormatEx.nBlockAlign = static_cast<WORD>(channels * 2);
  r.format.WaveFormatEx.nAvgBytesPerSec = 48000 * r.format.WaveFormatEx.nBlockAlign;
  return r;
}

HANDLE OpenFilter() {
  return CreateFileW(u"\\\\.\\PCI0001#{6994AD04-93EF-11D0-A3CC-00A0C9223196}#Wave1", GENERIC_READ | GENERIC_WRITE, 0,
                     nullptr, OPEN_EXISTING, 0, nullptr);
}

// The pin's instances on a filter handle: {possible, current}.
std::pair<ULONG, ULONG> Instances(HANDLE filter, ULONG pinId) {
  KSP_PIN p = {};
  p.Property.Set = KSPROPSETID_Pin;
  p.Property.Id = KSPROPERTY_PIN_CINSTANCES;
  p.Property.Flags = KSPROPERTY_TYPE_GET;
  p.PinId = pinId;
  KSPIN_CINSTANCES c = {99, 99};
  DWORD returned = 0;
  EXPECT_TRUE(DeviceIoControl(filter, IOCTL_KS_PROPERTY, &p, sizeof p, &c, sizeof c, &returned, nullptr));
  return {c.PossibleCount, c.CurrentCount};
}

}  // namespace

TEST(KsPins, AProgramCreatesPinsOnTheHostsFilters) {
  vorn::registry::ScopedTestRoot root;
  vornhost::test::HostProcess host;
  ASSERT_TRUE(host.Start(root.Path(), {"--card", "Digrae"}));
  HANDLE filter = OpenFilter();
  ASSERT_NE(filter, INVALID_HANDLE_VALUE);
  HANDLE other = OpenFilter();
  ASSERT_NE(other, INVALID_HANDLE_VALUE);

  PinRequest play = Stereo(0);
  HANDLE pin = INVALID_HANDLE_VALUE, second = INVALID_HANDLE_VALUE;
  ASSERT_EQ(KsCreatePin(filter, &play.connect, GENERIC_WRITE, &pin), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(Instances(filter, 0), std::make_pair(1u, 1u));
  EXPECT_EQ(Instances(other, 0), std::make_pair(1u, 0u));
  // One play stream per filter; the format must lie in the pin's range; a pin is not a filter.
  EXPECT_EQ(KsCreatePin(filter, &play.connect, GENERIC_WRITE, &second), static_cast<DWORD>(ERROR_NO_SYSTEM_RESOURCES));
  PinRequest wide = Stereo(0, 10);
  EXPECT_EQ(KsCreatePin(other, &wide.connect, GENERIC_WRITE, &second), static_cast<DWORD>(ERROR_NO_MATCH));
  PinRequest bridge = Stereo(2);
  EXPECT_EQ(KsCreatePin(other, &bridge.connect, GENERIC_WRITE, &second), static_cast<DWORD>(ERROR_NO_MATCH));
  EXPECT_EQ(KsCreatePin(pin, &play.connect, GENERIC_WRITE, &second), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
  EXPECT_EQ(KsCreatePin(nullptr, &play.connect, GENERIC_WRITE, &second), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(second, INVALID_HANDLE_VALUE);

  // The pin's own requests go to its port: a property it does not have, a request the port
  // does not take.
  KSPROPERTY property = {KSPROPSETID_Audio, 4, KSPROPERTY_TYPE_GET};
  LONG value = 0;
  DWORD returned = 0;
  EXPECT_FALSE(DeviceIoControl(pin, IOCTL_KS_PROPERTY, &property, sizeof property, &value, sizeof value, &returned,
                               nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_FOUND));
  EXPECT_FALSE(DeviceIoControl(pin, 0x2F0007, nullptr, 0, nullptr, 0, &returned, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));

  // The filter's handle closes first: the pin goes on until it closes, then its instance is free.
  EXPECT_TRUE(CloseHandle(filter));
  EXPECT_FALSE(DeviceIoControl(pin, 0x2F0007, nullptr, 0, nullptr, 0, &returned, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
  EXPECT_TRUE(CloseHandle(pin));
  // Within the range, but a width the stream does not take.
  PinRequest packed = Stereo(0);
  packed.format.WaveFormatEx.wBitsPerSample = 24;
  EXPECT_EQ(KsCreatePin(other, &packed.connect, GENERIC_WRITE, &second), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  ASSERT_EQ(KsCreatePin(other, &play.connect, GENERIC_WRITE, &second), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_TRUE(CloseHandle(second));
  EXPECT_TRUE(CloseHandle(other));
  EXPECT_EQ(host.Stop(), 0);
}
