// Frequency counters, converter-chip writes, recalibration, trims, dither type, MIDI time code
// source, multi-rate mode and the NTSC flag.
#include <gtest/gtest.h>

#include <string>
#include <vector>
#include <vorn_ids.h>

#include "sim/SimClock.h"
#include "test_support.h"

using haltest::Card;
using haltest::Fw;
using vorn::sim::CodecTransfer;

namespace {

// An opened adapter on a simulated card, with short access to the card's clock side, where the
// counters, converter chips and trims are simulated.
struct AnalogRig : haltest::OpenRig {
  using OpenRig::OpenRig;
  vorn::sim::SimClock& sim() { return card.Clock(); }
  ULONG Counter(ULONG k) {
    // A marker value, so that a call which reports success without storing a result does not pass
    // for a reading of 0.
    ULONG hz = 0xDEADBEEF;
    EXPECT_EQ(HAL_SUCCESS, adapter.GetFrequencyCounter(k, &hz)) << k;
    return hz;
  }
};

// Keeps the order of the transfers and any repeats, so comparing the result checks the sequence as
// well as the set.
std::vector<ULONG> Addresses(const std::vector<CodecTransfer>& log) {
  std::vector<ULONG> a;
  for (const CodecTransfer& t : log) a.push_back(t.address);
  return a;
}

}  // namespace

// Probes counters 0 to 16, past the highest one on the models listed. Model 0x23, for example,
// must accept 0 to 7 except 4 and refuse 8 to 16. The filler 99 lies outside the probed range, so
// it excludes nothing.
TEST(FrequencyCounters, AvailabilityPerModel) {
  struct Case {
    USHORT model;
    ULONG lastAvailable;
    ULONG missing;  // a counter below lastAvailable that the model lacks, or 99
  } cases[] = {
      {0x20, 7, 99}, {0x23, 7, 4}, {0x24, 12, 99}, {0x28, 12, 99}, {0x30, 13, 99},
      {0x14, 0, 99}, {0x16, 0, 99}, {0x33, 6, 99}, {0x34, 6, 99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    AnalogRig rig(Card(c.model));
    for (ULONG k = 0; k < 17; ++k) {
      ULONG hz = 0;
      const HalStatus expected = (k <= c.lastAvailable && k != c.missing) ? HAL_SUCCESS : HAL_NOT_SUPPORTED;
      EXPECT_EQ(expected, rig.adapter.GetFrequencyCounter(k, &hz)) << k;
    }
  }
}

// Checks what the HAL makes of raw counter rates: values outside what an input can carry read as 0
// rather than as a wrong rate.
TEST(FrequencyCounters, FamilyCorrections) {
  {
    SCOPED_TRACE("PCI analog: house sync on counter 4, prescaled word clock on counter 1");
    AnalogRig rig(Card(0x20));
    // Counter 4 passes only the rates near its two accepted values: 15625 and 15734 come through,
    // while 15650, 15700 and 48000 read 0. Counter 1 gives 0 both for a rate too low, 7000, and
    // for one too high, 120000.
    struct { ULONG k, set, expected; } cases[] = {
        {4, 15625, 15625}, {4, 15734, 15734}, {4, 15700, 0}, {4, 15650, 0}, {4, 48000, 0},
        {1, 7000, 0},      {1, 120000, 0},    {2, 0, 0},
    };
    for (const auto& c : cases) {
      rig.sim().SetCounterRate(c.k, c.set);
      EXPECT_EQ(c.expected, rig.Counter(c.k)) << c.k << " " << c.set;
    }
    rig.sim().SetCounterRate(1, 48000);
    // The prescaled counter loses some resolution, so 2 Hz either way is allowed here; the inputs
    // checked exactly further down return the set rate itself.
    EXPECT_NEAR(48000.0, rig.Counter(1), 2.0);
  }
  {
    SCOPED_TRACE("PCI digital: prescaled inputs");
    AnalogRig rig(Card(0x24));
    rig.sim().SetCounterRate(5, 48000);
    EXPECT_EQ(48000u, rig.Counter(5));
    rig.sim().SetCounterRate(12, 7000);
    EXPECT_EQ(0u, rig.Counter(12));
  }
  for (USHORT model : {0x28, 0x33}) {
    SCOPED_TRACE(model);
    AnalogRig rig(Card(model));
    // Just under 8000 Hz an input counter reads 0, while an ordinary rate such as 44100 comes back
    // unchanged.
    rig.sim().SetCounterRate(5, 7999);
    EXPECT_EQ(0u, rig.Counter(5));
    rig.sim().SetCounterRate(5, 44100);
    EXPECT_EQ(44100u, rig.Counter(5));
    rig.sim().SetCounterRate(1, 5000);  // not an input counter: no floor
    EXPECT_NE(0u, rig.Counter(1));
  }
}

// One rate change has to reach each converter chip the model carries, once and in a fixed order:
// the addresses from 144 up first, then those below. The models differ in how many of the lower
// addresses they have, from one on 0x22 to three on 0x21.
TEST(ConverterChips, CodecRateWritesEachChipOfTheModel) {
  struct Case {
    USHORT model;
    std::vector<ULONG> addresses;
  } cases[] = {
      {0x21, {144, 145, 149, 129, 133, 137}},
      {0x20, {144, 145, 149, 129, 133}},
      {0x22, {144, 145, 149, 129}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    AnalogRig rig(Card(c.model));
    struct { LONG rate; ULONG speed; ULONG da; } rates[] = {{96000, 0x04, 0x3A}, {192000, 0x08, 0x32}, {44100, 0, 0x1A}};
    for (const auto& r : rates) {
      // Cleared for each rate, so the log compared below holds the writes of one SetCodecRate
      // call.
      rig.sim().ClearCodecLog();
      rig.adapter.SetCodecRate(r.rate);
      const auto log = rig.sim().CodecLog();
      EXPECT_EQ(c.addresses, Addresses(log));
      for (const CodecTransfer& t : log) {
        // The two address groups keep the rate in different bits. For 96000 the upper group must
        // show 0x04 under mask 0x0C and the lower group 0x3A under mask 0x3E.
        if (t.address >= 144) EXPECT_EQ(r.speed, t.value & 0x0C) << r.rate;
        else EXPECT_EQ(r.da, t.value & 0x3E) << r.rate;
      }
    }
  }
}

TEST(ConverterChips, DeemphasisFollowsTheRate) {
  AnalogRig rig(Card(0x22));
  // At 44100 the code is 0x0A with de-emphasis and 0x1A without. At 96000 it is 0x3A, the same as
  // the plain rate code in the test above, yet the setting still reads back as on.
  struct { LONG rate; ULONG code; } cases[] = {{32000, 0x02}, {44100, 0x0A}, {48000, 0x12}, {96000, 0x3A}};
  for (const auto& c : cases) {
    rig.adapter.GetSampleClock()->SetRate(c.rate, true);
    EXPECT_EQ(HAL_SUCCESS, rig.adapter.SetDeemphasis(true));
    EXPECT_EQ(c.code, rig.sim().Codec(129) & 0x3E) << c.rate;
    EXPECT_TRUE(rig.adapter.GetDeemphasis());
  }
  rig.adapter.GetSampleClock()->SetRate(44100, true);
  rig.adapter.SetDeemphasis(false);
  // Switching it off has to bring back the plain 44100 code, not just change the stored flag.
  EXPECT_EQ(0x1Au, rig.sim().Codec(129) & 0x3E);
}

TEST(ConverterChips, RecalibrationSequences) {
  AnalogRig rig(Card(0x21));
  // One expected chip write: only the bits under the mask are compared, as the others depend on
  // the chip's current settings.
  struct Step {
    ULONG address;
    ULONG mask;
    ULONG bits;
  };
  // Not simply the two partial sequences one after the other: the clearing of bit 0 at 144, 145
  // and 149 falls between the two writes to 147, and setting it again comes last. The eleven steps
  // are still the six of the A/D list and the five of the D/A list.
  const std::vector<Step> all = {{147, 0x0D, 0},    {144, 1, 0}, {145, 1, 0}, {149, 1, 0}, {147, 0x0D, 0x0D},
                                 {129, 0x80, 0},    {133, 0x80, 0}, {137, 0x80, 0}, {144, 1, 1}, {145, 1, 1},
                                 {149, 1, 1}};
  const std::vector<Step> ad = {{144, 1, 0}, {145, 1, 0}, {149, 1, 0}, {144, 1, 1}, {145, 1, 1}, {149, 1, 1}};
  const std::vector<Step> da = {{147, 0x0D, 0}, {147, 0x0D, 0x0D}, {129, 0x80, 0}, {133, 0x80, 0}, {137, 0x80, 0}};
  struct Case {
    const char* what;
    HalStatus (CHalAdapter::*run)();
    const std::vector<Step>* steps;
  } cases[] = {{"all", &CHalAdapter::RecalibrateAll, &all},
               {"A/D", &CHalAdapter::RecalibrateAd, &ad},
               {"D/A", &CHalAdapter::RecalibrateDa, &da}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rig.sim().ClearCodecLog();
    // The inner parentheses are needed, because a call binds tighter than the member-pointer
    // operator.
    EXPECT_EQ(HAL_SUCCESS, (rig.adapter.*c.run)());
    const auto log = rig.sim().CodecLog();
    // Stops the case when the count differs, since the loop indexes both lists by the same i.
    ASSERT_EQ(c.steps->size(), log.size());
    for (size_t i = 0; i < log.size(); ++i) {
      EXPECT_EQ((*c.steps)[i].address, log[i].address) << i;
      EXPECT_EQ((*c.steps)[i].bits, log[i].value & (*c.steps)[i].mask) << i;
    }
  }

  // On this model recalibration still reports success, but it must not write register 70.
  AnalogRig digital(Card(0x28));
  digital.card.ClearLog();
  EXPECT_EQ(HAL_SUCCESS, digital.adapter.RecalibrateAll());
  EXPECT_EQ(HAL_SUCCESS, digital.adapter.RecalibrateAd());
  EXPECT_EQ(HAL_SUCCESS, digital.adapter.RecalibrateDa());
  EXPECT_TRUE(digital.card.WritesTo(70).empty());
}

TEST(ConverterChips, HighPassFiltersAndRefusedWrites) {
  AnalogRig rig(Card(0x22));
  EXPECT_EQ(HAL_SUCCESS, rig.adapter.SetHighPassFilter(CONTROL_AIN34_HPF, false));
  // Off sets 0x02 and clears 0x10 in the chip register; on does the reverse, as the next channel
  // pair shows at address 149.
  EXPECT_EQ(0x02u, rig.sim().Codec(145) & 0x12);
  EXPECT_EQ(0u, rig.adapter.GetHighPassFilter(CONTROL_AIN34_HPF));
  EXPECT_EQ(HAL_SUCCESS, rig.adapter.SetHighPassFilter(CONTROL_AIN56_HPF, true));
  EXPECT_EQ(0x10u, rig.sim().Codec(149) & 0x12);
  EXPECT_EQ(1u, rig.adapter.GetHighPassFilter(CONTROL_AIN56_HPF));
  rig.sim().ClearCodecLog();
  EXPECT_EQ(HAL_SUCCESS, rig.adapter.SetHighPassFilter(CONTROL_ADHPF0_DISABLE, true));
  // This control is accepted without any chip write and still reads 0 afterwards, even though true
  // was passed.
  EXPECT_TRUE(rig.sim().CodecLog().empty());
  EXPECT_EQ(0u, rig.adapter.GetHighPassFilter(CONTROL_ADHPF0_DISABLE));

  // Refused by address on a model with converter chips; on model 0x33 even 144, valid elsewhere,
  // is refused.
  EXPECT_EQ(HAL_BAD_ARGUMENT, rig.adapter.WriteCodecRegister(150, 1, 0xFF));
  AnalogRig digital(Card(0x33));
  EXPECT_EQ(HAL_BAD_ARGUMENT, digital.adapter.WriteCodecRegister(144, 1, 0xFF));
}

// A chip write that arrives while another is on its way is not lost: it is sent as soon as the
// port is free, and the shadow holds both.
TEST(ConverterChips, CollidingWriteIsSentAfterTheOneInFlight) {
  AnalogRig rig(Card(0x20));
  rig.sim().ClearCodecLog();
  bool fired = false;
  // Starts as a value that is not success, so the check below also fails if the hook never ran.
  HalStatus inner = 0xFF;
  rig.sim().SetCodecTransferHook([&](ULONG address, ULONG) {
    // The second transfer calls the hook as well; the flag and the address test keep it from
    // writing again.
    if (fired || address != 146) return;
    fired = true;
    // Runs inside the transfer to 146, so the port is busy when this write is made.
    inner = rig.adapter.WriteCodecRegister(147, 0x33, 0xFF);
  });
  EXPECT_EQ(HAL_SUCCESS, rig.adapter.WriteCodecRegister(146, 0x05, 0x0F));
  // The hook holds references to locals of this test, so it is taken out once the collision is
  // done.
  rig.sim().SetCodecTransferHook(nullptr);
  EXPECT_EQ(HAL_SUCCESS, inner);
  const auto log = rig.sim().CodecLog();
  ASSERT_EQ(2u, log.size());
  EXPECT_EQ(146u, log[0].address);
  EXPECT_EQ(0x05u, log[0].value);
  EXPECT_EQ(147u, log[1].address);
  EXPECT_EQ(0x33u, log[1].value);
  // Both the HAL's shadow and the simulated chip must hold the delayed value; if they differed,
  // later masked writes would start from the wrong bits.
  EXPECT_EQ(0x33, rig.adapter.GetCodecShadow(147));
  EXPECT_EQ(0x33, rig.sim().Codec(147));

  // The port is free again afterwards.
  EXPECT_EQ(HAL_SUCCESS, rig.adapter.WriteCodecRegister(148, 0x01, 0xFF));
  EXPECT_EQ(3u, rig.sim().CodecLog().size());
}

// Trims: set and get per model and control (- : refused with 17).
TEST(Trims, Matrix) {
  struct Case {
    USHORT model;
    const char* setBits;  // controls 52-57: the bit switched, or '-'
    const char* readable; // controls 52-57: 'y' when readable
  } cases[] = {
      {0x20, "01-23-", "yy-yy-"}, {0x21, "0--231", "y--yyy"}, {0x22, "0123--", "yyyy--"},
      {0x23, "0--2--", "y--y--"}, {0x33, "01-23-", "yy-yy-"}, {0x34, "01-23-", "y--y--"},
      {0x24, "------", "------"}, {0x28, "------", "------"}, {0x16, "------", "------"},
  };
  for (const Case& c : cases) {
    AnalogRig rig(Card(c.model));
    const bool pcie = c.model == 0x33 || c.model == 0x34;
    // PCIe models keep the trim switches in a register of their own, the others in chip register
    // 146; either way the low four bits are the switches.
    auto switches = [&] { return (pcie ? rig.sim().Trims() : rig.sim().Codec(146)) & 0xF; };
    for (ULONG i = 0; i < 6; ++i) {
      // Relies on the six trim controls having consecutive ids, so that i indexes both strings of
      // the case.
      const ULONG control = CONTROL_AIN12_TRIM + i;
      SCOPED_TRACE(std::to_string(c.model) + " control " + std::to_string(control));
      rig.card.ClearLog();
      rig.sim().ClearCodecLog();
      const bool settable = c.setBits[i] != '-';
      const bool readable = c.readable[i] == 'y';
      // A value that no step here sets, so a trim that reports success without storing anything is
      // caught by the comparison with 5.
      ULONG v = 0xAA;
      EXPECT_EQ(settable ? HAL_SUCCESS : HAL_NOT_SUPPORTED, rig.adapter.SetTrim(control, 5));
      EXPECT_EQ(readable ? HAL_SUCCESS : HAL_NOT_SUPPORTED, rig.adapter.GetTrim(control, &v));
      if (settable) {
        // Exactly one switch may be on. On model 0x21, control 55 has the digit 2, so the expected
        // value is 4. Model 0x34 has trims, such as control 53, that can be set but not read.
        EXPECT_EQ(1u << (c.setBits[i] - '0'), switches());
        if (readable) {
          EXPECT_EQ(5u, v);  // the value passed is what reads back
        }
        // Besides testing release, this returns the switches to 0, which the single-bit check for
        // the next control depends on.
        EXPECT_EQ(HAL_SUCCESS, rig.adapter.SetTrim(control, 0));
        EXPECT_EQ(0u, switches());
      } else {
        // A refused trim must leave no trace, neither a chip write nor a write to register 76.
        EXPECT_TRUE(rig.sim().CodecLog().empty());
        EXPECT_TRUE(rig.card.WritesTo(76).empty());
      }
    }
  }
  AnalogRig rig(Card(0x20));
  EXPECT_EQ(HAL_SUCCESS, rig.adapter.SetTrim(CONTROL_TRIM, 1));  // not a trim of the card: ignored
}

TEST(Trims, RelaysSettle30msBetweenChanges) {
  AnalogRig rig(Card(0x33));
  EXPECT_EQ(HAL_SUCCESS, rig.adapter.SetTrim(CONTROL_AIN12_TRIM, 1));
  EXPECT_EQ(HAL_SUCCESS, rig.adapter.SetTrim(CONTROL_AOUT12_TRIM, 1));
  EXPECT_EQ(HAL_SUCCESS, rig.adapter.SetTrim(CONTROL_AIN12_TRIM, 0));
  const auto writes = rig.sim().TrimWrites();
  // Also keeps writes[i - 1] in range, since the loop starts three entries before the end and
  // looks one further back.
  ASSERT_GE(writes.size(), 4u);  // open's release, then the three changes
  for (size_t i = writes.size() - 3; i < writes.size(); ++i) {
    // 30 ms in nanoseconds. The first pass measures the gap from the release at open, so the
    // settling time covers that write too.
    EXPECT_GE(writes[i].timeNs - writes[i - 1].timeNs, 30000000u) << i;
  }
  // The switches go through 1, 5 and 4: the input trim is bit 0 and the output trim bit 2, so only
  // the latter stays on.
  EXPECT_EQ(0x4u, writes.back().value & 0xF);
}

TEST(AdapterOptions, MtcSource) {
  AnalogRig corla(Card(0x23));
  // Model 0x23 does not take source 0, and the refusal leaves the source at its initial 2, as the
  // next read shows.
  EXPECT_EQ(HAL_OUT_OF_RANGE, corla.adapter.SetMtcSource(0));
  ULONG v = 0;
  EXPECT_EQ(HAL_SUCCESS, corla.adapter.GetMtcSource(&v));
  EXPECT_EQ(2u, v);
  EXPECT_EQ(HAL_SUCCESS, corla.adapter.SetMtcSource(1));
  EXPECT_EQ(HAL_OUT_OF_RANGE, corla.adapter.SetMtcSource(0));
  corla.adapter.GetMtcSource(&v);
  EXPECT_EQ(1u, v);

  AnalogRig pentra(Card(0x20));
  EXPECT_EQ(HAL_SUCCESS, pentra.adapter.SetMtcSource(2));
  EXPECT_EQ(HAL_SUCCESS, pentra.adapter.SetMtcSource(0));
  // The valid sources on this model are 0 to 2; the refused 3 must not replace the 0 set just
  // before.
  EXPECT_EQ(HAL_OUT_OF_RANGE, pentra.adapter.SetMtcSource(3));
  pentra.adapter.GetMtcSource(&v);
  EXPECT_EQ(0u, v);

  AnalogRig digital(Card(0x24));
  EXPECT_EQ(HAL_NOT_SUPPORTED, digital.adapter.SetMtcSource(1));
  EXPECT_EQ(HAL_NOT_SUPPORTED, digital.adapter.GetMtcSource(&v));
  // The call reports not supported but still stores 2; v held 0 before, so the value comes from
  // this call.
  EXPECT_EQ(2u, v);
}

TEST(AdapterOptions, MultiRateModeOnlyWhereTheCardHasIt) {
  // The same model with Fw(32) appears below without the mode, so the pair marks where support
  // begins.
  AnalogRig mrm(Card(0x20, Fw(33)));
  ULONG v = 0;
  EXPECT_EQ(HAL_SUCCESS, mrm.adapter.GetMrm(&v));
  EXPECT_EQ(1u, v);  // switched on at open
  EXPECT_EQ(HAL_SUCCESS, mrm.adapter.SetMrm(2));  // bit 0 of the value
  // An even value such as 2 switches the mode off, which clears 0x200 in register 64.
  EXPECT_EQ(0u, mrm.card.Peek(64) & 0x200);
  mrm.adapter.GetMrm(&v);
  EXPECT_EQ(0u, v);

  for (const auto& card : {Card(0x20, Fw(32)), Card(0x28)}) {
    AnalogRig none(card);
    const ULONG before = none.card.Peek(64);
    EXPECT_EQ(HAL_NOT_SUPPORTED, none.adapter.SetMrm(1));
    // A refused change must leave register 64 exactly as open set it.
    EXPECT_EQ(before, none.card.Peek(64));
    EXPECT_EQ(HAL_NOT_SUPPORTED, none.adapter.GetMrm(&v));
  }
}

TEST(AdapterOptions, DitherTypeBitsPerLineKind) {
  struct Case {
    USHORT model;
    ULONG reg;
    ULONG type0, type1, mask;
  } cases[] = {{0x33, 1600, 0x1000, 0x3000, 0x3000}, {0x20, 256, 0x40, 0xC0, 0xC0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    AnalogRig rig(Card(c.model));
    CHalRegister reg;
    // Starts the register at 0x5, bits outside the dither field, to show that SetDitherType keeps
    // them: type 1 on model 0x33 must give 0x3005.
    reg.Init(&rig.adapter, rig.adapter.GetRegisters() + c.reg, HAL_REG_WRITE_ONLY, 0x5);
    EXPECT_EQ(HAL_SUCCESS, rig.adapter.SetDitherType(&reg, 1));
    EXPECT_EQ(c.type1 | 0x5, rig.card.Peek(c.reg));
    EXPECT_EQ(1u, rig.adapter.GetDitherType());
    EXPECT_EQ(HAL_SUCCESS, rig.adapter.SetDitherType(&reg, 0));
    EXPECT_EQ(c.type0 | 0x5, rig.card.Peek(c.reg));
    EXPECT_EQ(HAL_BAD_ARGUMENT, rig.adapter.SetDitherType(&reg, 2));
    // An unknown type is refused before anything changes, so the register and the stored type both
    // stay at 0's values.
    EXPECT_EQ(c.type0 | 0x5, rig.card.Peek(c.reg));
    EXPECT_EQ(0u, rig.adapter.GetDitherType());
  }
}

TEST(AdapterOptions, SyncInNtscAndAutoRecalibrate) {
  AnalogRig rig(Card(0x20));
  EXPECT_EQ(0u, rig.adapter.GetSyncInNtsc());
  // Changed on the card after open, so the getter has to read the live state rather than a value
  // kept from opening.
  rig.sim().SetSyncInNtsc(true);
  EXPECT_EQ(1u, rig.adapter.GetSyncInNtsc());
  // Automatic recalibration is on by default after open.
  EXPECT_TRUE(rig.adapter.GetAutoRecalibrate());
  rig.adapter.SetAutoRecalibrate(false);
  EXPECT_FALSE(rig.adapter.GetAutoRecalibrate());
}
