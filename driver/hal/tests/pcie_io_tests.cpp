// PCIe I/O block: channel control and status, SRC mode and ratio, AES50 status, the misc control
// register's switches and the LINE_ADAPTER controls it serves.
#include <gtest/gtest.h>

#include <vorn_ids.h>

#include "sim/SimClock.h"
#include "test_support.h"

using haltest::Card;

namespace {

// Opens a simulated card through the inherited constructors and gives short access to both sides
// of a test: the driver's I/O block and the simulated clock hardware behind it. io() dereferences
// the adapter's pointer unchecked, so it suits only models that have this block.
struct IoRig : haltest::OpenRig {
  using OpenRig::OpenRig;
  CHalPcieIO& io() { return *adapter.GetPcieIO(); }
  vorn::sim::SimClock& sim() { return card.Clock(); }
};

}  // namespace

TEST(PcieIO, DefaultsPerModel) {
  {
    SCOPED_TRACE("Digrae: no SRC, output status 1");
    IoRig rig(Card(0x28));
    for (ULONG n = 0; n < 8; ++n) {
      // Opening the rig is enough to set the default. Channel n has its control register at 512+n,
      // and one logged write per register shows that the value 1 was written once, not left over
      // from reset.
      EXPECT_EQ(1u, rig.sim().ChannelControl(n));
      EXPECT_EQ(1u, rig.card.WritesTo(512 + n).size());
    }
    EXPECT_EQ(HAL_NOT_SUPPORTED, rig.io().SetSrcMode(2, 1));
    EXPECT_EQ(HAL_NOT_SUPPORTED, rig.io().SetControl(CONTROL_DIO3_SRC_MODE, 1));
    ULONG v = 0;
    EXPECT_EQ(HAL_NOT_SUPPORTED, rig.io().GetControl(CONTROL_DIO3_SRC_RATIO, &v));
  }
  {
    SCOPED_TRACE("bridge: no digital I/O");
    IoRig rig(Card(0x16));
    ULONG v = 0;
    EXPECT_EQ(HAL_NOT_SUPPORTED, rig.io().GetControl(CONTROL_DIGITALIN1_STATUS, &v));
    EXPECT_EQ(HAL_NOT_SUPPORTED, rig.io().SetControl(CONTROL_DIGITALOUT1_STATUS, 3));
    // Without digital I/O an input counts as unlocked, so a caller never takes it for a usable
    // clock. The empty write logs below show that opening leaves the channel registers alone on
    // this model.
    EXPECT_TRUE(rig.io().IsDigitalInUnlocked(0));
    for (ULONG n = 0; n < 8; ++n) EXPECT_TRUE(rig.card.WritesTo(512 + n).empty());
  }
}

TEST(PcieIO, SrcModeAndRatio) {
  IoRig rig(Card(0x29));
  rig.card.ClearLog();
  EXPECT_EQ(HAL_SUCCESS, rig.io().SetControl(CONTROL_DIO3_SRC_MODE, 1));
  // The mode goes into its own field without disturbing the status in the low bits: (1 << 4) | 1 =
  // 0x11.
  EXPECT_EQ(0x11u, rig.sim().ChannelControl(2));  // SRC bits 4-5 = 1, output status 1 kept
  ULONG v = 0;
  EXPECT_EQ(HAL_SUCCESS, rig.io().GetControl(CONTROL_DIO3_SRC_MODE, &v));
  EXPECT_EQ(1u, v);

  // The ratio is card clock over input rate, with 16 fraction bits. Counter 0 measures the card
  // clock and counter n+5 measures input n, so the third digital port, index 2, uses counter 7.
  // Here 48000 * 10000 / 44100 = 10884, and 10884 * 65536 / 10000 = 71329.
  rig.sim().SetCounterRate(0, 48000);
  rig.sim().SetCounterRate(7, 44100);
  EXPECT_EQ(HAL_SUCCESS, rig.io().GetControl(CONTROL_DIO3_SRC_RATIO, &v));
  EXPECT_EQ(71329u, v);

  // A fast card clock against a slow input: the middle step needs more than 32 bits.
  rig.sim().SetCounterRate(0, 192000);
  // 192000 * 10000 / 22050 = 87074, and 87074 * 65536 is about 5.7 billion, past the 32-bit limit
  // of about 4.29 billion. The expected value is built from the counters as read, so their
  // rounding cannot upset the comparison.
  rig.sim().SetCounterRate(7, 22050);
  ULONG c0 = 0, c7 = 0;
  rig.adapter.GetFrequencyCounter(0, &c0);
  rig.adapter.GetFrequencyCounter(7, &c7);
  const ULONGLONG expected = (static_cast<ULONGLONG>(c0) * 10000 / c7) * 65536 / 10000;
  EXPECT_EQ(HAL_SUCCESS, rig.io().GetControl(CONTROL_DIO3_SRC_RATIO, &v));
  EXPECT_EQ(expected, v);
  // Guards the expected value itself: a product cut to 32 bits would give only about 141000.
  EXPECT_GT(expected, 570000u);

  // A rate of zero would be a division by zero, so all ones stands for "no ratio".
  rig.sim().SetCounterRate(7, 0);  // no input
  rig.io().GetControl(CONTROL_DIO3_SRC_RATIO, &v);
  EXPECT_EQ(0xFFFFFFFFu, v);
  rig.sim().SetCounterRate(7, 44100);
  // With the input running again, switching the SRC off must by itself bring back the all-ones
  // ratio, and must clear bits 4-5 while keeping the output status.
  EXPECT_EQ(HAL_SUCCESS, rig.io().SetSrcMode(2, 0));
  EXPECT_EQ(0x01u, rig.sim().ChannelControl(2));
  rig.io().GetControl(CONTROL_DIO3_SRC_RATIO, &v);
  EXPECT_EQ(0xFFFFFFFFu, v);

  // Mode 2 would fit the two-bit field but is refused all the same. Channel 8 is one past the last
  // index, 7, and gets a different error code.
  EXPECT_EQ(HAL_OUT_OF_RANGE, rig.io().SetSrcMode(2, 2));
  EXPECT_EQ(HAL_BAD_ARGUMENT, rig.io().SetSrcMode(8, 1));
}

TEST(PcieIO, DigitalInAndOutStatus) {
  IoRig rig(Card(0x28));
  rig.sim().SetChannelStatus(4, 0x25);
  ULONG v = 0;
  EXPECT_EQ(HAL_SUCCESS, rig.io().GetControl(CONTROL_DIGITALIN5_STATUS, &v));
  EXPECT_EQ(0x25u, v);
  EXPECT_FALSE(rig.io().IsDigitalInUnlocked(4));
  // 0x24 differs from 0x25 only in bit 0, so that bit alone decides whether the input counts as
  // locked.
  rig.sim().SetChannelStatus(4, 0x24);
  EXPECT_TRUE(rig.io().IsDigitalInUnlocked(4));

  // Input 4 is measured by counter 9, following the same n+5 rule as the SRC ratio.
  rig.sim().SetCounterRate(9, 96000);
  EXPECT_EQ(HAL_SUCCESS, rig.io().GetControl(CONTROL_DIGITALIN5_RATE, &v));
  EXPECT_NEAR(96000.0, v, 2.0);  // as measured, to the counter's resolution
  EXPECT_EQ(HAL_SUCCESS, rig.io().GetDigitalInRate(4, &v));
  EXPECT_EQ(96000u, v);  // nominal

  EXPECT_EQ(HAL_SUCCESS, rig.io().SetControl(CONTROL_DIGITALOUT8_STATUS, 0x7));
  EXPECT_EQ(0x7u, rig.sim().ChannelControl(7));
  EXPECT_EQ(HAL_SUCCESS, rig.io().GetControl(CONTROL_DIGITALOUT8_STATUS, &v));
  EXPECT_EQ(0x7u, v);
  // 0x1F is cut to 0xF. Bit 4 must not get through, because on models with an SRC it belongs to
  // the mode field.
  EXPECT_EQ(HAL_SUCCESS, rig.io().SetDigitalOutStatus(7, 0x1F));  // only bits 0-3 are the status
  EXPECT_EQ(0xFu, rig.sim().ChannelControl(7));

  // Controls this block does not serve.
  for (USHORT c : {CONTROL_DIGITALIN5_SRC_ENABLE, CONTROL_DIGITALIN5_SRC_RATIO, CONTROL_DIGITALIN_SRC_MATCHPHASE,
                   CONTROL_DIGITALIN_STATUS}) {
    EXPECT_EQ(HAL_NOT_SUPPORTED, rig.io().GetControl(c, &v)) << c;
    EXPECT_EQ(HAL_NOT_SUPPORTED, rig.io().SetControl(c, 1)) << c;
  }
  // A rate is a measurement, so it can be read but not set.
  EXPECT_EQ(HAL_NOT_SUPPORTED, rig.io().SetControl(CONTROL_DIGITALIN1_RATE, 48000));
  EXPECT_EQ(HAL_NOT_SUPPORTED, rig.io().SetControl(CONTROL_DIO1_SRC_RATIO, 1));
}

TEST(PcieIO, Aes50Status) {
  IoRig aes50(Card(0x30));
  aes50.sim().SetAes50Status(0xA5);
  ULONG v = 0;
  EXPECT_EQ(HAL_SUCCESS, aes50.io().GetControl(CONTROL_AES50_STATUS, &v));
  EXPECT_EQ(0xA5u, v);
  EXPECT_EQ(HAL_NOT_SUPPORTED, aes50.io().SetControl(CONTROL_AES50_STATUS, 1));

  // The same read is refused on a model without AES50.
  IoRig plain(Card(0x28));
  EXPECT_EQ(HAL_NOT_SUPPORTED, plain.io().GetControl(CONTROL_AES50_STATUS, &v));
}

TEST(PcieIO, AdHighPassDisablesFollowTheBoard) {
  struct Case {
    USHORT pcb;
    ULONG control;
    HalStatus set;
    HalStatus get;
    // Zero marks a control that the board refuses; the loop then checks that nothing changed.
    ULONG bit;
  } cases[] = {
      {1, CONTROL_ADHPF0_DISABLE, HAL_SUCCESS, HAL_SUCCESS, HAL_MISC_ADHPF0_DISABLE},
      {2, CONTROL_ADHPF0_DISABLE, HAL_SUCCESS, HAL_SUCCESS, HAL_MISC_ADHPF0_DISABLE},
      {1, CONTROL_ADHPF1_DISABLE, HAL_NOT_SUPPORTED, HAL_NOT_SUPPORTED, 0},
      {2, CONTROL_ADHPF1_DISABLE, HAL_SUCCESS, HAL_SUCCESS, HAL_MISC_ADHPF1_DISABLE},
      {2, CONTROL_AIN12_HPF, HAL_NOT_SUPPORTED, HAL_NOT_SUPPORTED, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pcb);
    SCOPED_TRACE(c.control);
    // A new card for each case keeps bits set by one case out of the next.
    IoRig rig(Card(0x33, 0xFFFF, c.pcb));
    const ULONG before = rig.sim().MiscControl();
    EXPECT_EQ(c.set, rig.io().SetAdHpfDisable(c.control, 1));
    // A value no successful read here returns, so the check below can tell that a refused read
    // left the output alone.
    ULONG v = 0xAA;
    EXPECT_EQ(c.get, rig.io().GetAdHpfDisable(c.control, &v));
    if (c.bit != 0) {
      EXPECT_EQ(c.bit, rig.sim().MiscControl() & c.bit);
      EXPECT_EQ(1u, v);
      EXPECT_EQ(HAL_SUCCESS, rig.io().SetAdHpfDisable(c.control, 0));
      EXPECT_EQ(0u, rig.sim().MiscControl() & c.bit);
    } else {
      EXPECT_EQ(before, rig.sim().MiscControl());
      EXPECT_EQ(0xAAu, v);
    }
  }
}

TEST(PcieIO, GeneralPurposeOutputSharesTheMiscRegister) {
  IoRig rig(Card(0x33));
  ULONG misc = 0;
  // Bits 5 and 8 are set beforehand to show that the output changes bit 0 only: 3 & 1 gives 0x121,
  // and 2 & 1 gives 0x120 again.
  rig.adapter.SetMiscControl(0x120);
  EXPECT_EQ(HAL_SUCCESS, rig.io().SetGpOut(3));  // bit 0 of the value
  EXPECT_EQ(0x121u, rig.sim().MiscControl());
  ULONG v = 0;
  EXPECT_EQ(HAL_SUCCESS, rig.io().GetGpOut(&v));
  EXPECT_EQ(1u, v);
  EXPECT_EQ(HAL_SUCCESS, rig.io().SetGpOut(2));
  EXPECT_EQ(0x120u, rig.sim().MiscControl());
  // The adapter's own view must agree with the register after the block has changed it.
  rig.adapter.GetMiscControl(&misc);
  EXPECT_EQ(0x120u, misc);
}
