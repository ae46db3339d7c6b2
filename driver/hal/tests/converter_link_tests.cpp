// The converter link against a simulated converter behind the link window: kinds by device id,
// host writes (strobe, host copy of the write window), the poll per kind, identity and services.
#include <gtest/gtest.h>

#include <vorn_ids.h>
#include <vorn_models.h>

#include <cstring>
#include <memory>
#include <tuple>
#include <vector>

#include "link_fixture.h"

using haltest::Card;
using haltest::Fw;
using linktest::LinkRig;


TEST(ConverterLink, KindsByDeviceId) {
  struct Case {
    const char* name;
    USHORT model;
    UCHAR converter;
    USHORT firmware;
    ULONG status;
    bool window;
    bool kest, vestra, vestraN;
  } cases[] = {
      {"Digra", 0x24, 0x26, Fw(19), 0, true, false, true, false},
      {"Digrae", 0x28, 0x26, 0xFFFF, 0, true, false, true, false},
      {"KC-TB Vestra 16", 0x14, 0x26, Fw(4, 6), 0, true, false, true, false},
      {"KC-TB Kest", 0x14, 0x31, Fw(4, 6), 0, true, true, false, false},
      {"KC-TB Vestra(n)", 0x14, 0x60, Fw(4, 6), 0, true, false, false, true},
      {"KC-TB3 Kest", 0x16, 0x31, 0xFFFF, 0, true, true, false, false},
      {"KC-TB3 Vestra(n)", 0x16, 0x60, 0xFFFF, 0, true, false, false, true},
      {"KC-TB3 with a Vestra 8 code", 0x16, 0x27, 0xFFFF, 5, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinkRig r(c.model, c.converter, c.firmware);
    ASSERT_EQ(HAL_SUCCESS, r.open);
    ASSERT_NE(nullptr, r.link);
    EXPECT_EQ(c.status, r.link->GetStatus());
    EXPECT_EQ(c.window, r.link->HasWindow());
    EXPECT_EQ(c.kest, r.link->IsKest());
    EXPECT_EQ(c.vestra, r.link->IsVestra());
    EXPECT_EQ(c.vestraN, r.link->IsVestraN());
    // Without a window nothing reaches the converter and nothing is read.
    if (!c.window) {
      EXPECT_EQ(HAL_SUCCESS, r.link->WriteField(2, 0x30, 0x70));
      EXPECT_TRUE(r.face.WriteLog().empty());
      EXPECT_EQ(HAL_SUCCESS, r.link->Poll());
      ULONG id = 7;
      r.link->GetDeviceId(&id);
      EXPECT_EQ(0u, id);
    }
  }
}

TEST(ConverterLink, WriteFieldKindsAndStrobe) {
  struct Case {
    const char* name;
    USHORT model;
    UCHAR converter;
    USHORT firmware;
    ULONG strobe;
  } cases[] = {{"Digrae", 0x28, 0x26, 0xFFFF, 0x8000}, {"KC-TB Vestra 16", 0x14, 0x26, Fw(4, 6), 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinkRig r(c.model, c.converter, c.firmware);
    r.link->Poll();
    r.face.ClearLog();
    const ULONG clock = r.unit.ClockByte();
    // Kind 2: the clock byte; kind 1: the trim byte (Vestra kind merges); one word 1 each.
    EXPECT_EQ(HAL_SUCCESS, r.link->WriteField(2, 0x30, 0x70));
    const ULONG newClock = (clock & ~0x70u) | 0x30;
    EXPECT_EQ(std::vector<ULONG>{r.face.TrimByte() | (newClock << 8) | c.strobe}, r.WritesTo(1));
    EXPECT_EQ(newClock, r.unit.ClockByte());
    EXPECT_EQ(HAL_SUCCESS, r.link->WriteField(2, 0x30, 0x70));  // unchanged: nothing written
    EXPECT_EQ(1u, r.WritesTo(1).size());
    EXPECT_EQ(HAL_SUCCESS, r.link->WriteField(1, 0x00, 0x03));
    EXPECT_EQ(0xFCu, r.face.TrimByte() & 0x03 ? 0u : 0xFCu);
    // Kinds 3 and 4: the low and high byte of option word 2.
    EXPECT_EQ(HAL_SUCCESS, r.link->WriteField(4, 0x10, 0x10));
    ASSERT_FALSE(r.WritesTo(2).empty());
    EXPECT_EQ(0x1000u | c.strobe, r.WritesTo(2).back() & (0x1000u | 0x8000u));
    EXPECT_EQ(HAL_SUCCESS, r.link->WriteField(3, 0x10, 0x10));
    EXPECT_EQ(0x1010u, r.WritesTo(2).back() & 0x1010u);
    // Other kinds below 128 do nothing.
    r.face.ClearLog();
    EXPECT_EQ(HAL_SUCCESS, r.link->WriteField(5, 0xFF, 0xFF));
    EXPECT_TRUE(r.face.WriteLog().empty());
    // Converter registers: strobed on cards, refused on bridges.
    if (c.strobe != 0) {
      EXPECT_EQ(HAL_SUCCESS, r.link->WriteField(131, 0x05, 0x3F));
      EXPECT_EQ(std::vector<ULONG>{(0x05u << 8) | 255u | 0x8000u}, r.WritesTo(64 + 1));
    } else {
      EXPECT_EQ(HAL_NOT_SUPPORTED, r.link->WriteField(131, 0x05, 0x3F));
      EXPECT_TRUE(r.face.WriteLog().empty());
    }
  }
}

// A scene restore writes a volume and then the source of one mix input: both go to one word of
// the write window, back to back, while the converter's echo still lags.
TEST(ConverterLink, BackToBackWritesToOneWordBothReachTheConverter) {
  LinkRig r(0x28, 0x26);
  r.face.SetLag(3);
  ASSERT_EQ(HAL_SUCCESS, r.link->WriteField(128, 100, 0xFF));
  ASSERT_EQ(HAL_SUCCESS, r.link->WriteField(129, 9, 0x3F));
  for (int i = 0; i < 4; ++i) r.link->ReadRegisterByte(128);
  EXPECT_EQ(100, r.face.LinkRegister(128));
  EXPECT_EQ(9, r.face.LinkRegister(129));
  EXPECT_EQ(100, r.link->ReadRegisterByte(128));
  EXPECT_EQ(9, r.link->ReadRegisterByte(129));
}

TEST(ConverterLink, BridgeTakesTheKestClockOnlyWhileNothingStreams) {
  LinkRig r(0x14, 0x31, Fw(4, 6));
  CHalSampleClock* clock = r.rig.adapter.GetSampleClock();
  ASSERT_EQ(HAL_SUCCESS, r.link->Poll());
  ULONG rate = 0;
  r.link->GetRate(&rate);
  EXPECT_EQ(48000u, rate);  // taken on the first poll, though the marker shadows looked alike
  // Someone changes the converter to 96 kHz on its own front panel.
  r.unit.Write(3, 0x35, 0);
  r.link->DeviceStarted(2);
  r.changes.clear();
  r.link->Poll();
  r.link->GetRate(&rate);
  EXPECT_EQ(48000u, rate);
  EXPECT_TRUE(r.changes.empty());
  r.link->DeviceStopped(2);
  r.link->Poll();
  r.link->GetRate(&rate);
  EXPECT_EQ(96000u, rate);
  EXPECT_EQ(96000, clock->GetRate());
  EXPECT_EQ(1u, r.Count(LINE_ADAPTER, CONTROL_CLOCKRATE_SELECT));
  EXPECT_EQ(0u, r.Count(LINE_VESTRA, CONTROL_CLOCKRATE_SELECT));
}

TEST(ConverterLink, FirstPollOnAVestraCardReportsThePanelOnceThenPushesTheTrimByte) {
  LinkRig r(0x28, 0x26);
  r.face.SetFrontPanel(0x300);  // the very value the shadow starts with
  r.link->Poll();
  for (USHORT control : {CONTROL_FP_ANALOGOUT_SOURCE, CONTROL_FP_DIGITALOUT_SOURCE, CONTROL_WIDEWIREIN,
                         CONTROL_WIDEWIREOUT, CONTROL_FP_METER_SOURCE, CONTROL_QSLOT_OUT_SOURCE,
                         CONTROL_TRIM_ORIGIN, CONTROL_FP_TRIM, CONTROL_CLOCKSOURCE, CONTROL_CLOCKRATE_SELECT}) {
    EXPECT_EQ(1u, r.Count(LINE_VESTRA, control)) << control;
  }
  EXPECT_EQ(1u, r.WritesTo(1).size());
  r.changes.clear();
  r.link->Poll();
  EXPECT_TRUE(r.changes.empty());
  EXPECT_EQ(1u, r.WritesTo(1).size());
}

TEST(ConverterLink, AllOnesInTheEchoMarksTheCardGone) {
  haltest::Rig rig(Card(0x28, 0xFFFF, 2));
  ASSERT_EQ(HAL_SUCCESS, rig.adapter.Open(false));
  rig.card.Poke(768 + 129, 0xFFFFFFFF);
  EXPECT_EQ(HAL_ADAPTER_GONE, rig.adapter.GetConverterLink()->Poll());
  EXPECT_TRUE(rig.adapter.IsGone());
  rig.adapter.Close(false);
}

TEST(ConverterLink, ConverterIdFollowsThePortZeroLockOnCardsWithDigitalInputs) {
  LinkRig card(0x28, 0x26);
  ULONG id = 0;
  card.link->GetDeviceId(&id);
  EXPECT_EQ(0x26u, id);
  card.rig.card.Clock().SetChannelStatus(0, 0);
  card.link->Poll();
  card.link->GetDeviceId(&id);
  EXPECT_EQ(0u, id);
  EXPECT_EQ(1u, card.Count(LINE_VESTRA, CONTROL_DEVICEID));
  // A bridge has no digital inputs: the id comes over the link itself.
  LinkRig bridge(0x14, 0x26, Fw(4, 6));
  bridge.link->GetDeviceId(&id);
  EXPECT_EQ(0x26u, id);
  EXPECT_EQ(0x26u, bridge.link->GetSerialNumber() >> 24);
}

TEST(ConverterLink, SerialNumberRoundTripsThroughTheIdentityWords) {
  LinkRig r(0x28, 0x26);
  for (ULONG serial : {0x000FFFu, 0x03F000u, 0x0C0000u, 0xF00000u, 0xABCDEFu}) {
    SCOPED_TRACE(serial);
    ASSERT_EQ(HAL_SUCCESS, r.link->SetSerialNumber(serial));
    EXPECT_EQ(serial | (0x26u << 24), r.link->GetSerialNumber());
  }
  LinkRig bridge(0x14, 0x31, Fw(4, 6));
  EXPECT_EQ(HAL_NOT_SUPPORTED, bridge.link->SetSerialNumber(5));
}

TEST(ConverterLink, DeviceStartAndStopWriteTheModuleWordOnlyAtTheEdges) {
  LinkRig r(0x14, 0x31, Fw(4, 6));
  r.link->DeviceStarted(0);
  r.link->DeviceStarted(3);
  EXPECT_EQ(1, r.face.ModuleMode());
  r.link->DeviceStopped(0);
  EXPECT_EQ(1u, r.WritesTo(9).size());
  r.link->DeviceStopped(3);
  EXPECT_EQ(0, r.face.ModuleMode());
  EXPECT_EQ(2u, r.WritesTo(9).size());
  // The Vestra kind has no module word traffic.
  LinkRig vestra(0x28, 0x26);
  vestra.link->DeviceStarted(0);
  EXPECT_TRUE(vestra.WritesTo(9).empty());
}

TEST(ConverterLink, Services) {
  LinkRig r(0x28, 0x26);
  UCHAR block[128];
  for (int i = 0; i < 128; ++i) block[i] = static_cast<UCHAR>(i);
  EXPECT_EQ(HAL_BAD_ARGUMENT, r.link->WriteBlock(block, 127));
  EXPECT_TRUE(r.face.WriteLog().empty());
  EXPECT_EQ(HAL_SUCCESS, r.link->WriteBlock(block, 128));
  EXPECT_EQ(1u, r.face.CommandCount(4));
  UCHAR back[128] = {};
  EXPECT_EQ(HAL_SUCCESS, r.link->ReadBlock(back, 128));
  EXPECT_EQ(0, std::memcmp(block, back, 128));
  EXPECT_EQ(HAL_BAD_ARGUMENT, r.link->ReadBlock(back, 64));
  EXPECT_EQ(4, r.link->GetCommandStatus());

  // Services 1 and 8 pick 6 and 8, or 7 and 9, by bit 15 of identity word 0.
  for (bool six : {true, false}) {
    r.face.SetCommand6(six);
    EXPECT_EQ(HAL_SUCCESS, r.link->Command6or7());
    EXPECT_EQ(HAL_SUCCESS, r.link->Command8or9());
  }
  EXPECT_EQ(1u, r.face.CommandCount(6));
  EXPECT_EQ(1u, r.face.CommandCount(8));
  EXPECT_EQ(1u, r.face.CommandCount(7));
  EXPECT_EQ(1u, r.face.CommandCount(9));
  EXPECT_EQ(HAL_SUCCESS, r.link->SetOption16(true));
  EXPECT_EQ(0x1000u, r.face.OptionWord2() & 0x1000u);

  LinkRig bridge(0x14, 0x31, Fw(4, 6));
  EXPECT_EQ(HAL_NOT_SUPPORTED, bridge.link->WriteBlock(block, 128));
  for (auto command : {&CHalConverterLink::Command3, &CHalConverterLink::Command5, &CHalConverterLink::Command10,
                       &CHalConverterLink::Command11}) {
    EXPECT_EQ(HAL_NOT_SUPPORTED, (bridge.link->*command)());
  }
  EXPECT_TRUE(bridge.face.WriteLog().empty());

  r.rig.adapter.Close(false);
  EXPECT_EQ(HAL_NOT_AVAILABLE, r.link->Command3());
  EXPECT_EQ(HAL_NOT_AVAILABLE, r.link->WriteBlock(block, 128));
}
