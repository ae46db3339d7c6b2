// The card's configuration word: packing, reading and the firmware's write handshake.
#include <gtest/gtest.h>

#include <platform/clock.h>

#include "test_support.h"

using haltest::Card;
using haltest::Fw;
using haltest::Rig;
using vorn::sim::ConfigWriteBehaviour;

// Checks the configuration word at three levels: the static pack, unpack and read helpers, the
// adapter's guarded register write, and the callers that build on it, Open and SetPayloadSize. Rig
// couples an adapter to a simulated card, so a test drives the adapter and then inspects the
// card's stored word and its log of register writes. Logs are cleared after Open because Open may
// itself write the word.
TEST(ConfigWord, PacksAndUnpacksItsFields) {
  // Position sits in the low byte, count from bit 8, mode from bit 16, fixed from bit 20 and
  // payload from bit 28: 0x40000000 + 0x100000 + 0x20000 + 0x1000 + 3.
  EXPECT_EQ(0x40121003u, CHalAdapter::PackConfigWord(3, 16, 2, 1, 4));
  UCHAR n, count, mode, fixed, payload;
  CHalAdapter::UnpackConfigWord(0x40121003u, &n, &count, &mode, &fixed, &payload);
  EXPECT_EQ(3, n);
  EXPECT_EQ(16, count);
  EXPECT_EQ(2, mode);
  EXPECT_EQ(1, fixed);
  EXPECT_EQ(4, payload);
  // Option fields are cut to their width; the device count keeps its whole byte; reserved bits stay 0.
  EXPECT_EQ(0x000FAB00u, CHalAdapter::PackConfigWord(0, 0xAB, 0x1F, 0, 0));
  // Fixed keeps four bits, so 0x1F becomes 0xF, and payload keeps three, so 0xF becomes 7. Bits 24
  // to 27 and bit 31 stay clear.
  EXPECT_EQ(0x70F00000u, CHalAdapter::PackConfigWord(0, 0, 0, 0x1F, 0xF));
  // With every bit set, mode and payload still come out as 0xF and 7, so unpacking masks off the
  // neighbouring bits.
  CHalAdapter::UnpackConfigWord(0xFFFFFFFFu, &n, &count, &mode, &fixed, &payload);
  EXPECT_EQ(0xF, mode);
  EXPECT_EQ(7, payload);
}

TEST(ConfigWord, ReadsOnlyOnModelsThatHaveIt) {
  struct Case {
    USHORT model;
    USHORT firmware;
    bool has;
  } cases[] = {
      {0x28, Fw(12, 10), false}, {0x28, Fw(12, 11), true}, {0x29, Fw(13), true},   {0x30, Fw(11, 40), false},
      {0x2A, Fw(12, 11), true},  {0x14, Fw(1), true},      {0x16, Fw(1), true},    {0x33, Fw(1), true},
      {0x34, Fw(1), true},       {0x20, Fw(40), false},    {0x24, Fw(24), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    SCOPED_TRACE(c.firmware);
    vorn::sim::CardConfig config = Card(c.model, c.firmware);
    config.configWord = 0x00020805;
    vorn::sim::SimCard card(config);
    ULONG word = 0;
    ASSERT_EQ(HAL_SUCCESS, CHalAdapter::ReadConfigWord(static_cast<ULONG*>(card.Window(0).host), &word));
    // A card without the word still returns HAL_SUCCESS; only the all-ones value tells the caller
    // that it is absent.
    EXPECT_EQ(c.has ? 0x00020805u : 0xFFFFFFFFu, word);
  }
  ULONG word = 5;
  EXPECT_EQ(HAL_BAD_ADDRESS, CHalAdapter::ReadConfigWord(nullptr, &word));
}

namespace {

struct HandshakeCase {
  const char* name;
  ConfigWriteBehaviour behaviour;
  HalStatus status;
  bool stored;
};

}  // namespace

TEST(ConfigWord, WriteHandshake) {
  const HandshakeCase cases[] = {
      {"busy then idle", ConfigWriteBehaviour::Normal, HAL_SUCCESS, true},
      {"error bit", ConfigWriteBehaviour::Error, HAL_FIRMWARE_ERROR, false},
      {"never busy", ConfigWriteBehaviour::NeverBusy, HAL_TIMEOUT, false},
      {"stays busy", ConfigWriteBehaviour::StuckBusy, HAL_TIMEOUT, false},
  };
  for (const HandshakeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(Card(0x28, Fw(14)));
    ASSERT_EQ(HAL_SUCCESS, rig.adapter.Open(false));
    rig.adapter.EnableInterrupts();
    // Taken while interrupts are enabled, as the value that both the register and its shadow must
    // hold again after the write.
    const ULONG control = rig.adapter.GetControlRegister()->GetShadow();
    // A recognisable value to restore: it must return after success, whereas every failure leaves
    // 0x10 in the register.
    ASSERT_EQ(HAL_SUCCESS, rig.adapter.SetMiscControl(0x5));
    rig.card.SetConfigWriteBehaviour(c.behaviour);
    // Drops the writes made by the setup, since the counts below must cover WriteConfigWord alone.
    rig.card.ClearLog();

    const ULONGLONG start = vorn::clock::NowMicroseconds();
    EXPECT_EQ(c.status, rig.adapter.WriteConfigWord(0x00000803));
    const ULONGLONG elapsed = vorn::clock::NowMicroseconds() - start;

    EXPECT_EQ(std::vector<ULONG>{0x00000803}, rig.card.WritesTo(HAL_REG_CONFIG_WORD));
    // A failed write leaves 0x00001000, the word in force after Open: position 0 with 16 devices.
    EXPECT_EQ(c.stored ? 0x00000803u : 0x00001000u, rig.card.ConfigWord());
    const auto control64 = rig.card.WritesTo(HAL_REG_CONTROL);
    ASSERT_EQ(2u, control64.size());
    EXPECT_EQ(0xA0u, control64[0]);
    // The interrupt enables come back whatever the outcome.
    EXPECT_EQ(control, control64[1]);
    EXPECT_EQ(control, rig.adapter.GetControlRegister()->GetShadow());
    const auto misc = rig.card.WritesTo(HAL_REG_MISC_CONTROL);
    ASSERT_EQ(2u, misc.size());
    EXPECT_EQ(0x40u, misc[0]);
    EXPECT_EQ(c.status == HAL_SUCCESS ? 0x5u : 0x10u, misc[1]);
    if (c.status == HAL_TIMEOUT) {
      // Both timeouts, never busy and stuck busy, must wait the full 2 s and may overrun it by
      // less than 100 ms.
      EXPECT_GE(elapsed, 2000000u);
      EXPECT_LT(elapsed, 2100000u);
    }
    EXPECT_EQ(HAL_SUCCESS, rig.adapter.Close(false));
  }
}

TEST(ConfigWord, TimeLimitCoversTheWholeWrite) {
  // A firmware that keeps changing its busy state does not hold the write beyond 2 s.
  Rig rig(Card(0x33));
  ASSERT_EQ(HAL_SUCCESS, rig.adapter.Open(false));
  ULONG toggle = 0;
  // Successive reads alternate between 0x100 and 0x200. A limit that restarted on each change of
  // state would never expire here.
  rig.card.SetReadHandler(HAL_REG_MISC_STATUS, [&toggle] { return ((toggle++ & 1) + 1) << 8; });
  const ULONGLONG start = vorn::clock::NowMicroseconds();
  EXPECT_EQ(HAL_TIMEOUT, rig.adapter.WriteConfigWord(0x00000400));
  EXPECT_LT(vorn::clock::NowMicroseconds() - start, 2100000u);
}

TEST(ConfigWord, ReadBeforeWriteSelectsMiscControl0x60) {
  Rig rig(Card(0x14, Fw(6, 4)));
  ASSERT_EQ(HAL_SUCCESS, rig.adapter.Open(false));
  rig.card.SetConfigReadBeforeWrite(true);
  rig.card.ClearLog();
  EXPECT_EQ(HAL_SUCCESS, rig.adapter.WriteConfigWord(0x00000201));
  const auto misc = rig.card.WritesTo(HAL_REG_MISC_CONTROL);
  ASSERT_FALSE(misc.empty());
  // The handshake test sees 0x40 as the first value; read-before-write adds bit 0x20 to it.
  EXPECT_EQ(0x60u, misc[0]);
  EXPECT_EQ(0x00000201u, rig.card.ConfigWord());
}

TEST(ConfigWord, EqualWordOrMissingWordWritesNothing) {
  Rig rig(Card(0x34));
  ASSERT_EQ(HAL_SUCCESS, rig.adapter.Open(false));
  const ULONG current = rig.card.ConfigWord();
  rig.card.ClearLog();
  EXPECT_EQ(HAL_SUCCESS, rig.adapter.WriteConfigWord(current));
  // The log covers all registers, so an equal word must skip the interrupt masking and misc
  // control steps too.
  EXPECT_TRUE(rig.card.WriteLog().empty());

  // Firmware 12.10 is just below 12.11, the first version in the read test where model 0x28 has
  // the word.
  Rig old(Card(0x28, Fw(12, 10)));
  ASSERT_EQ(HAL_SUCCESS, old.adapter.Open(false));
  old.card.ClearLog();
  EXPECT_EQ(HAL_NO_FEATURE, old.adapter.WriteConfigWord(0x1234));
  EXPECT_EQ(HAL_NO_FEATURE, old.adapter.SetPayloadSize(8));
  EXPECT_TRUE(old.card.WriteLog().empty());
}

TEST(ConfigWord, OpenWritesTheValuesInForce) {
  vorn::sim::CardConfig config = Card(0x29, Fw(13));
  // Packs to 0x20031805; after Open only the low byte differs, giving 0x20031802.
  config.configWord = CHalAdapter::PackConfigWord(5, 24, 3, 0, 2);
  Rig rig(config, 2);
  ASSERT_EQ(HAL_SUCCESS, rig.adapter.Open(false));
  // The card asked for position 5; the adapter is number 2 and writes that back.
  EXPECT_EQ(CHalAdapter::PackConfigWord(2, 24, 3, 0, 2), rig.card.ConfigWord());
  EXPECT_EQ(24u, rig.adapter.GetNumWaveDevices());
}

TEST(ConfigWord, PayloadSize) {
  struct Case {
    ULONG code;
    ULONG size;
  } reads[] = {{0, 0}, {1, 2}, {2, 4}, {3, 8}, {4, 16}, {5, 32}, {6, 0}, {7, 0}};
  for (const Case& c : reads) {
    vorn::sim::CardConfig config = Card(0x33);
    // Code 5, for example, gives 0x50001000 and must read as 32 bytes. Codes 1 to 5 mean 2 to the
    // power of the code; 0, 6 and 7 read as 0.
    config.configWord = 0x00001000 | (c.code << 28);
    Rig rig(config, 0, 1);  // test mode: open leaves the word alone
    ASSERT_EQ(HAL_SUCCESS, rig.adapter.Open(false));
    EXPECT_EQ(c.size, rig.adapter.GetPayloadSize()) << c.code;
  }

  Rig rig(Card(0x33));
  ASSERT_EQ(HAL_SUCCESS, rig.adapter.Open(false));
  const ULONG before = rig.card.ConfigWord();
  EXPECT_EQ(HAL_SUCCESS, rig.adapter.SetPayloadSize(8));
  // Size 8 is code 3, placed at bit 28. Every bit outside the three payload bits must survive.
  EXPECT_EQ((before & ~0x70000000u) | 0x30000000u, rig.card.ConfigWord());
  EXPECT_EQ(3, rig.adapter.GetResources().PayloadCode);
  EXPECT_EQ(8u, rig.adapter.GetPayloadSize());
  // An unlisted size is not refused: the call succeeds and stores code 0, so the status alone does
  // not show that the size was dropped.
  EXPECT_EQ(HAL_SUCCESS, rig.adapter.SetPayloadSize(12));  // not a payload size: none
  EXPECT_EQ(0u, rig.adapter.GetPayloadSize());
  EXPECT_EQ(0, rig.adapter.GetResources().PayloadCode);
}
