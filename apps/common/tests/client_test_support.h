// A client opened on a fake mixer device registered as \\.\PxMixer0.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include <client/MixerAPI.h>
#include <vorn_ids.h>
#include <platform/win32/devices.h>

#include "fake_mixer_device.h"

// A control of the destination itself (no source line, channel 0), as the queries read them.
inline FakeMixerDevice::Address Own(USHORT adapter, USHORT line, USHORT control) {
  return {adapter, line, LINE_NO_SOURCE, control, 0};
}

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registration = std::make_unique<vorn::win32::ScopedInProcessDevice>("PxMixer0", device);
    ASSERT_EQ(registration->status(), STATUS_SUCCESS);
    ASSERT_EQ(api.Open(), 0);
  }

  void AddCard(USHORT adapter, USHORT model, USHORT bus = 0, ULONG slot = 0) {
    device->AddCard(adapter, {model, bus, 0, slot});
  }

  void SetValue(USHORT adapter, USHORT line, USHORT control, ULONG value) {
    device->SetControlValue(Own(adapter, line, control), value);
  }

  void FailControl(USHORT adapter, USHORT line, USHORT control, int count = -1) {
    FakeMixerDevice::Match match;
    match.control = Own(adapter, line, control);
    device->Fail(match, STATUS_INVALID_PARAMETER, count);
  }

  // Reads one 32-bit control the way each build's signature allows.
  USHORT Read(USHORT adapter, USHORT line, USHORT control, ULONG* value) {
#if VORN_REMOTE_BUILD
    return api.GetControl(adapter, line, control, value);
#else
    return api.GetControl(adapter, line, LINE_NO_SOURCE, control, 0, value, sizeof *value);
#endif
  }

  std::shared_ptr<FakeMixerDevice> device = std::make_shared<FakeMixerDevice>();
  std::unique_ptr<vorn::win32::ScopedInProcessDevice> registration;
  CMixerAPI api;
};
