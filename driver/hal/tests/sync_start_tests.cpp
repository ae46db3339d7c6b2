// Sync start across adapters: the group fires once, when the last armed device of the last armed
// adapter has given its start command, in adapter order, with the frame-edge wait and the go bit.
#include <gtest/gtest.h>

#include <platform/clock.h>

#include "irq_support.h"

using haltest::Card;
using haltest::Fw;
using haltest::HostBuffer;
using haltest::LastWrite;
using haltest::MultiRig;

namespace {

constexpr ULONG kGoBit = 1u << 12;  // register 68
const vorn::sim::CardConfig kDigrae = Card(0x28, Fw(12, 11));  // PCIe digital with buffer lists

ULONG ControlReg(CHalWaveDevice* d) { return 128 + d->GetSlot(); }

// Starts a device's buffer list (a play list gets one buffer first); an armed device hands its
// start command to the group.
void Start(CHalWaveDevice* d, HostBuffer* buffer = nullptr) {
  if (buffer) {
    EXPECT_EQ(HAL_SUCCESS, d->GetBufferList()->AddEntry(buffer->physical, 64, true));
  }
  HalTestAccess::SetTransfer(d, true);
  EXPECT_EQ(HAL_SUCCESS, d->GetBufferList()->Start());
}

void ArmAndStart(CHalWaveDevice* d, HostBuffer* buffer = nullptr) {
  d->ArmSyncStart();
  Start(d, buffer);
}

}  // namespace

TEST(SyncStart, TwoCardsStartTogetherFirstAdapterFirst) {
  MultiRig rig({kDigrae, kDigrae});
  HalSyncStartGroup& group = HalSyncStartGroup::System();
  CHalWaveDevice* rec0 = rig.A(0).GetWaveDevice(0);
  CHalWaveDevice* play1 = rig.A(1).GetWaveDevice(8);  // play device 0 of card 1, slot 16
  HostBuffer buffer(64);

  rec0->ArmSyncStart();
  play1->ArmSyncStart();
  EXPECT_EQ(0x3u, group.ArmedAdapters);

  // The first start only records its command.
  HalTestAccess::SetTransfer(rec0, true);
  EXPECT_EQ(HAL_SUCCESS, rec0->GetBufferList()->Start());
  EXPECT_FALSE(rec0->IsSyncArmed());
  EXPECT_EQ(0x1u, group.ReadyAdapters);
  EXPECT_EQ(0x1u, rig.A(0).GetSyncReadyMask());
  EXPECT_TRUE(rig.C(0).WritesTo(ControlReg(rec0)).empty());
  EXPECT_TRUE(rig.C(0).WritesTo(68).empty());

  // The second starts both cards.
  ASSERT_EQ(HAL_SUCCESS, play1->GetBufferList()->AddEntry(buffer.physical, 64, true));
  HalTestAccess::SetTransfer(play1, true);
  EXPECT_EQ(HAL_SUCCESS, play1->GetBufferList()->Start());

  const haltest::SyncWrites w = haltest::ExpectSyncOrder(rig.C(0), ControlReg(rec0), rig.C(1), ControlReg(play1));
  const ULONG cmd0 = w.commandA, cmd1 = w.commandB, go0 = w.goA, go1 = w.goB;
  EXPECT_EQ(0x103u, cmd0);  // list running, both start bits
  EXPECT_EQ(0x103u, cmd1);
  EXPECT_TRUE(go0 & kGoBit);
  EXPECT_TRUE(go1 & kGoBit);
  // The play list was prefetched and its first descriptor taken before the start.
  EXPECT_EQ(0x700u, rig.C(1).WritesTo(ControlReg(play1)).front());
  EXPECT_EQ(64u, play1->GetBufferList()->GetLastLength());
  // Only the first card's frame edge is awaited.
  EXPECT_GT(rig.C(0).ReadCount(75), 0u);
  EXPECT_EQ(0u, rig.C(1).ReadCount(75));
  EXPECT_EQ(0u, group.ArmedAdapters);
  EXPECT_EQ(0u, group.ReadyAdapters);
  EXPECT_EQ(0u, rig.A(0).GetSyncArmedMask());
  EXPECT_EQ(0u, rig.A(1).GetSyncReadyMask());
}

TEST(SyncStart, LeavingDeviceLetsTheReadyOnesStart) {
  MultiRig rig({kDigrae, kDigrae});
  HalSyncStartGroup& group = HalSyncStartGroup::System();
  CHalWaveDevice* a0 = rig.A(0).GetWaveDevice(0);
  CHalWaveDevice* b0 = rig.A(1).GetWaveDevice(0);
  CHalWaveDevice* b1 = rig.A(1).GetWaveDevice(1);
  for (CHalWaveDevice* d : {a0, b0, b1}) d->ArmSyncStart();
  Start(a0);
  Start(b0);
  EXPECT_EQ(0x1u, group.ReadyAdapters);  // card 1 still waits for device 1
  EXPECT_EQ(0u, LastWrite(rig.C(1), 68));

  // Device 1 stops before it started: the rest go.
  EXPECT_EQ(HAL_SUCCESS, b1->DisarmSyncStart());
  EXPECT_NE(0u, LastWrite(rig.C(0), ControlReg(a0)));
  EXPECT_NE(0u, LastWrite(rig.C(1), ControlReg(b0)));
  EXPECT_EQ(0u, LastWrite(rig.C(1), ControlReg(b1)));
  EXPECT_NE(0u, LastWrite(rig.C(0), 68));
  EXPECT_NE(0u, LastWrite(rig.C(1), 68));
  EXPECT_EQ(0u, group.ArmedAdapters | group.ReadyAdapters);
}

TEST(SyncStart, LastDeviceOfAnAdapterLeavingTakesTheAdapterOut) {
  MultiRig rig({kDigrae, kDigrae});
  HalSyncStartGroup& group = HalSyncStartGroup::System();
  CHalWaveDevice* a0 = rig.A(0).GetWaveDevice(0);
  CHalWaveDevice* b0 = rig.A(1).GetWaveDevice(0);
  a0->ArmSyncStart();
  b0->ArmSyncStart();
  Start(a0);
  EXPECT_EQ(0x3u, group.ArmedAdapters);
  EXPECT_EQ(0u, LastWrite(rig.C(0), 68));
  b0->DisarmSyncStart();  // adapter 1 leaves the group; adapter 0 alone is ready and starts
  EXPECT_NE(0u, LastWrite(rig.C(0), 68));
  EXPECT_EQ(0u, LastWrite(rig.C(1), 68));
  EXPECT_EQ(0u, rig.C(0).ReadCount(75));  // one adapter: no frame-edge wait
  EXPECT_EQ(0u, group.ArmedAdapters | group.ReadyAdapters);
  // Leaving when not armed changes nothing.
  EXPECT_EQ(HAL_SUCCESS, rig.A(1).LeaveSyncGroup(5));
  EXPECT_EQ(0u, group.ArmedAdapters);
}

TEST(SyncStart, DeviceArmingAfterItsAdapterWasReadyIsWaitedFor) {
  MultiRig rig({kDigrae, kDigrae});
  CHalWaveDevice* a0 = rig.A(0).GetWaveDevice(0);
  CHalWaveDevice* a1 = rig.A(0).GetWaveDevice(1);
  CHalWaveDevice* b0 = rig.A(1).GetWaveDevice(0);
  a0->ArmSyncStart();
  b0->ArmSyncStart();
  Start(a0);
  a1->ArmSyncStart();  // adapter 0 is not ready any more
  Start(b0);
  EXPECT_EQ(0u, LastWrite(rig.C(0), 68));
  EXPECT_EQ(0u, LastWrite(rig.C(1), 68));
  HalTestAccess::SetTransfer(a1, true);
  a1->GetBufferList()->Start();
  ULONG cmd = 0;
  EXPECT_NE(0u, LastWrite(rig.C(0), ControlReg(a1), &cmd));
  EXPECT_EQ(0x103u, cmd);  // its own command, not a stale one
  EXPECT_NE(0u, LastWrite(rig.C(1), 68));
}

TEST(SyncStart, FrameEdgeWaitIsBounded) {
  {
    // No frame clock: the edge never comes; the cards start after the time limit.
    MultiRig rig({kDigrae, kDigrae});
    rig.C(0).SetFramePeriod(0);
    rig.A(0).GetWaveDevice(0)->ArmSyncStart();
    rig.A(1).GetWaveDevice(0)->ArmSyncStart();
    const auto before = vorn::clock::Now();
    Start(rig.A(0).GetWaveDevice(0));
    Start(rig.A(1).GetWaveDevice(0));
    EXPECT_GE(vorn::clock::Now() - before, 100000000u);
    EXPECT_NE(0u, LastWrite(rig.C(0), 68));
    EXPECT_NE(0u, LastWrite(rig.C(1), 68));
  }
  {
    // The first card is pulled during the wait: it is marked gone, the second still starts.
    MultiRig rig({kDigrae, kDigrae});
    rig.A(0).GetWaveDevice(0)->ArmSyncStart();
    rig.A(1).GetWaveDevice(0)->ArmSyncStart();
    Start(rig.A(0).GetWaveDevice(0));
    rig.C(0).SetReadHandler(75, [] { return 0xFFFFFFFFu; });
    Start(rig.A(1).GetWaveDevice(0));
    EXPECT_TRUE(rig.A(0).IsGone());
    EXPECT_EQ(0u, LastWrite(rig.C(0), 68));
    EXPECT_NE(0u, LastWrite(rig.C(1), 68));
  }
}

TEST(SyncStart, StartCommandsPerLayout) {
  struct Case {
    const char* name;
    vorn::sim::CardConfig card;
    ULONG expected;
  } cases[] = {
      {"PCIe layout", kDigrae, 0x103},
      {"PCI card with the second start bit", Card(0x20, 16), 0x100000 | 0x3000},
      {"PCI card with one start bit", Card(0x20, 15), 0x100000 | 0x1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MultiRig rig({c.card});
    CHalWaveDevice* d = rig.A(0).GetWaveDevice(0);
    ArmAndStart(d);
    ULONG cmd = 0;
    EXPECT_NE(0u, LastWrite(rig.C(0), ControlReg(d), &cmd));
    EXPECT_EQ(c.expected, cmd);
  }
}

TEST(SyncStart, PciPlayDeviceCarriesItsLowBitsFromTheRegister) {
  MultiRig rig({Card(0x20)});
  CHalWaveDevice* play = rig.A(0).GetWaveDevice(8);
  CHalWaveDevice* rec = rig.A(0).GetWaveDevice(0);
  HostBuffer buffer(64);
  play->ArmSyncStart();
  rec->ArmSyncStart();
  Start(play, &buffer);
  rig.C(0).Poke(ControlReg(play), rig.C(0).Peek(ControlReg(play)) | 0x5A5);  // the card changed bits 0-11
  Start(rec);
  ULONG cmd = 0;
  ASSERT_NE(0u, LastWrite(rig.C(0), ControlReg(play), &cmd));
  EXPECT_EQ(0x5A5u, cmd & 0xFFF);
  EXPECT_EQ(0x3000u, cmd & 0x3000);
}

TEST(SyncStart, SyncStartOffStartsAtOnce) {
  MultiRig rig({kDigrae});
  rig.A(0).SetSyncStart(false);
  CHalWaveDevice* d = rig.A(0).GetWaveDevice(0);
  ArmAndStart(d);
  EXPECT_EQ(0u, HalSyncStartGroup::System().ArmedAdapters);
  EXPECT_EQ(std::vector<ULONG>{0x101}, rig.C(0).WritesTo(ControlReg(d)));
  EXPECT_TRUE(rig.C(0).WritesTo(68).empty());
}

TEST(SyncStart, DmaEngineModelArmsTheEngine) {
  MultiRig rig({Card(0x33)});
  CHalAdapter& a = rig.A(0);
  EXPECT_EQ(HAL_SUCCESS, a.JoinSyncGroup(0));
  EXPECT_EQ(HAL_SUCCESS, a.JoinSyncGroup(8));
  EXPECT_EQ(HAL_SUCCESS, a.SyncStartDevice(8, 0x27));
  EXPECT_EQ(0u, rig.C(0).Peek(65) & 0x8);
  EXPECT_EQ(HAL_SUCCESS, a.SyncStartDevice(0, 0x23));
  EXPECT_EQ(0x8u, rig.C(0).Peek(65) & 0x8);  // engine armed when the adapter became ready
  EXPECT_EQ(std::vector<ULONG>{0x23}, rig.C(0).WritesTo(128));
  EXPECT_EQ(std::vector<ULONG>{0x27}, rig.C(0).WritesTo(128 + 16));
  EXPECT_NE(0u, LastWrite(rig.C(0), 68));
  EXPECT_EQ(HAL_BAD_ARGUMENT, a.JoinSyncGroup(32));
}

TEST(SyncStart, CueStartUsesTheExpansionPortsAndReportsTheEnables) {
  struct Changes {
    std::vector<USHORT> controls;
    static USHORT Fn(PVOID c, USHORT destination, USHORT source, USHORT control) {
      EXPECT_EQ(49, destination);
      EXPECT_EQ(51, source);
      static_cast<Changes*>(c)->controls.push_back(control);
      return HAL_SUCCESS;
    }
  } changes;
  MultiRig rig({kDigrae});
  CHalAdapter& a = rig.A(0);
  a.GetMixer()->RegisterCallbacks(&Changes::Fn, nullptr, nullptr, &changes);
  EXPECT_EQ(HAL_SUCCESS, a.SetCueStartPending(true));
  EXPECT_EQ((std::vector<USHORT>{126, 163}), changes.controls);
  ArmAndStart(a.GetWaveDevice(0));
  // No VL-ADAT port can take the cue point: the card's own go bit instead.
  EXPECT_NE(0u, LastWrite(rig.C(0), 68));
  EXPECT_FALSE(a.IsCueStartPending());
  EXPECT_EQ((std::vector<USHORT>{126, 163, 126, 163}), changes.controls);

  MultiRig noPorts({Card(0x33)});
  EXPECT_EQ(HAL_NOT_AVAILABLE, noPorts.A(0).SetCueStartPending(true));
}
