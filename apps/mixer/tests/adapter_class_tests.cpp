// (model, firmware, flags) -> class, and the classification over the driver client.
#include <gtest/gtest.h>

#include <client/MixerAPI.h>
#include <vorn_ids.h>

#include "AdapterClass.h"
#include "client_test_support.h"

using namespace vorn::mixer;

// The firmware decides only for some models: 0x28 becomes usable at 9, while 0x25 stays an older
// card even at 20. An empty firmware stands for a value that was not read.
TEST(AdapterClasses, ByModelFirmwareAndRequests) {
  // Each set lifts one field. The first makes 0x3114 usable but leaves 0x16 a converter, the
  // second makes 0x6016 usable but leaves 0x3116 one, and the third makes both 0x16 and 0x3116
  // usable.
  const ClassifyFlags none{}, kest{true, false, false}, vestraN{false, true, false}, modifier{false, false, true};
  struct Row {
    USHORT model;
    std::optional<ULONG> firmware;
    ClassifyFlags flags;
    AdapterClass expected;
  } rows[] = {
      {0x14, std::nullopt, none, AdapterClass::Usable},
      {0x33, std::nullopt, none, AdapterClass::Usable},
      {0x34, std::nullopt, none, AdapterClass::Usable},
      {0x2614, std::nullopt, none, AdapterClass::Usable},
      {0x2714, std::nullopt, none, AdapterClass::Usable},
      {0x6014, std::nullopt, none, AdapterClass::Usable},
      {0x28, 9, none, AdapterClass::Usable},
      {0x29, 0x1209, none, AdapterClass::Usable},  // only the low byte counts
      {0x30, 8, none, AdapterClass::OlderCard},
      {0x28, 0x0108, none, AdapterClass::OlderCard},
      {0x28, std::nullopt, none, AdapterClass::OlderCard},  // a failed read is too old
      {0x20, std::nullopt, none, AdapterClass::OlderCard},
      {0x25, 20, none, AdapterClass::OlderCard},
      {0x16, std::nullopt, none, AdapterClass::Tb3Converter},
      {0x6016, std::nullopt, none, AdapterClass::Tb3Converter},
      {0x6016, std::nullopt, vestraN, AdapterClass::Usable},
      {0x16, std::nullopt, modifier, AdapterClass::Usable},
      {0x16, std::nullopt, kest, AdapterClass::Tb3Converter},
      {0x3114, std::nullopt, none, AdapterClass::KestConverter},
      {0x3116, std::nullopt, vestraN, AdapterClass::KestConverter},
      {0x3114, std::nullopt, kest, AdapterClass::Usable},
      {0x3116, std::nullopt, modifier, AdapterClass::Usable},
      {0, std::nullopt, none, AdapterClass::None},
      {0x31, std::nullopt, kest, AdapterClass::None},
      {0x26, std::nullopt, none, AdapterClass::None},
  };
  for (const Row& row : rows) {
    // A failure prints both numbers in hex, because std::hex stays in force on the stream; an
    // absent firmware shows as dead.
    EXPECT_EQ(ClassifyModel(row.model, row.firmware, row.flags), row.expected)
        << std::hex << "model 0x" << row.model << " firmware " << row.firmware.value_or(0xDEAD);
  }
}

using AdapterClassOverClient = ClientTest;

// Runs the same rules with the firmware fetched through the client. Card 0 reports 0x0309, whose
// low byte 9 is new enough; card 1 has no value to read and so counts as older.
TEST_F(AdapterClassOverClient, ReadsFirmwareOnlyForDigraeCards) {
  AddCard(0, 0x28);
  SetValue(0, LINE_ADAPTER, CONTROL_FIRMWAREREV, 0x0309);
  AddCard(1, 0x29);  // no firmware value: the read fails
  AddCard(2, 0x34);
  EXPECT_EQ(ClassifyAdapter(api, 0, {}), AdapterClass::Usable);
  EXPECT_EQ(ClassifyAdapter(api, 1, {}), AdapterClass::OlderCard);
  // Clearing the log drops the reads made for cards 0 and 1, so the count of zero below speaks for
  // model 0x34 alone.
  device->ClearLog();
  EXPECT_EQ(ClassifyAdapter(api, 2, {}), AdapterClass::Usable);
  EXPECT_EQ(device->CountOf(IOCTL_MIXER_GET_CONTROL), 0u);
  // No card was added at 5, which gives None rather than an error.
  EXPECT_EQ(ClassifyAdapter(api, 5, {}), AdapterClass::None);
}
