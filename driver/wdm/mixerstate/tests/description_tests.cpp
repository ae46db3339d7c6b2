// The mixer description per model: header, counts, line and control records, item lists and
// their offsets, the blob as the request returns it.
#include <cstring>

#include "mixerstate_fixture.h"

using namespace mixerstate_test;

namespace {

struct ModelCase {
  const char* name;
  vorn::sim::CardConfig config;
  USHORT modelNumber;
  ULONG levelType;
  LONG levelMaximum;
  ULONG clockItems;  // items of CONTROL_CLOCKSOURCE on LINE_ADAPTER
  // Counts of the description built from the simulated card (outputs + record lines + adapter
  // destinations; each output line's mix inputs or pairs, and the play devices on LINE_OUT_1).
  ULONG destinations, lines, controls, values;
};

std::vector<ModelCase> Models() {
  return {
      {"Pentra-A", Config(0x20), 2, VORN_MIXERCONTROL_VOLUME, 65535, 7, 26, 98, 585, 2823},
      {"Digra", Config(0x24, 24), 6, VORN_MIXERCONTROL_FADER_DB, 255, 8, 26, 386, 1342, 11865},
      {"Digrae", Config(0x28, 14, 16), 8, VORN_MIXERCONTROL_FADER_DB, 0, 12, 27, 355, 1140, 3717},
      {"Rovide-50", Config(0x30, 0xFFFF, 32), 10, VORN_MIXERCONTROL_FADER_DB, 0, 13, 51, 1155, 2862, 5823},
      {"Dezu4", Config(0x33), 15, VORN_MIXERCONTROL_FADER_DB, 0, 12, 25, 289, 732, 586},
  };
}

class DescriptionTest : public MixerStateTest {};

TEST_F(DescriptionTest, GoldenBlobPerModel) {
  for (const ModelCase& m : Models()) {
    SCOPED_TRACE(m.name);
    Plug(m.config);
    const CVornMixerDescription& d = Desc();
    std::vector<UCHAR> blob(d.GetTotalSize() + 16, 0xCC);
    auto f = Open();
    ULONG_PTR got = 0;
    ASSERT_EQ(f->DeviceControl(IOCTL_MIXER_GET_DESCRIPTION, nullptr, 0, blob.data(), static_cast<ULONG>(blob.size()), &got),
              STATUS_SUCCESS);
    ASSERT_EQ(got, d.GetTotalSize());

    // Header.
    MixerDescriptionHeader h;
    memcpy(&h, blob.data(), sizeof h);
    EXPECT_EQ(h.totalSize, 36 + 40 * h.lineCount + 44 * h.controlCount + 16 * d.GetValueCount());
    EXPECT_EQ(h.manufacturerId, VORN_DESC_MANUFACTURER_ID);
    EXPECT_EQ(h.modelNumber, m.modelNumber);
    EXPECT_EQ(h.modelNumber32, m.modelNumber);
    EXPECT_EQ(h.interfaceVersion, 536u);
    EXPECT_EQ(h.startedCards, 1);
    EXPECT_EQ(h.adapterNumber, 0);
    EXPECT_EQ(h.reserved, 0u);
    EXPECT_EQ(h.destinationCount, m.destinations);
    EXPECT_EQ(h.lineCount, m.lines);
    EXPECT_EQ(h.controlCount, m.controls);
    EXPECT_EQ(d.GetValueCount(), m.values);

    // Records as the blob carries them.
    const auto* lines = reinterpret_cast<const MixerLineRecord*>(blob.data() + 36);
    const auto* controls = reinterpret_cast<const MixerControlRecord*>(blob.data() + 36 + 40 * h.lineCount);
    const ULONG valuesAt = 36 + 40 * h.lineCount + 44 * h.controlCount;
    const auto* values = reinterpret_cast<const MixerValueEntry*>(blob.data() + valuesAt);

    // Destinations first in line-id order, then the sources of each destination in order.
    ULONG sources = 0;
    for (ULONG i = 0; i < h.lineCount; i++) {
      const MixerLineRecord& l = lines[i];
      if (i < h.destinationCount) {
        EXPECT_LE(l.lineId, LINE_VESTRA);
        EXPECT_EQ(l.destination, i);
        EXPECT_EQ(l.source, 0);
        EXPECT_EQ(l.address, static_cast<ULONG>(l.lineId) << 16 | LINE_NO_SOURCE);
        if (i) {
          EXPECT_LT(lines[i - 1].lineId, l.lineId);
        }
        sources += l.connections;
      } else {
        ASSERT_LT(l.destination, h.destinationCount);
        EXPECT_EQ(l.address, static_cast<ULONG>(lines[l.destination].lineId) << 16 | l.lineId);
        EXPECT_GT(l.lineId, LINE_NO_SOURCE);
        EXPECT_EQ(l.connections, 0);
      }
      // The line's controls are consecutive and point back to it.
      if (l.controls == 0) {
        EXPECT_EQ(l.firstControl, 0xFFFFFFFFu);
      } else {
        for (ULONG k = 0; k < l.controls; k++) EXPECT_EQ(controls[l.firstControl + k].line, i);
      }
    }
    EXPECT_EQ(h.destinationCount + sources, h.lineCount);

    // Each control's first value entry is the first entry naming it; item counts match.
    std::vector<ULONG> items(h.controlCount, 0), first(h.controlCount, 0);
    for (ULONG v = 0; v < d.GetValueCount(); v++) {
      ASSERT_LT(values[v].control, h.controlCount);
      if (items[values[v].control]++ == 0) first[values[v].control] = valuesAt + 16 * v;
      EXPECT_EQ(values[v].line, controls[values[v].control].line);
    }
    for (ULONG c = 0; c < h.controlCount; c++) {
      EXPECT_EQ(controls[c].items, items[c]) << "control " << c;
      EXPECT_EQ(controls[c].firstValue, first[c]) << "control " << c;
      EXPECT_EQ(controls[c].shortName, 1499u + controls[c].controlId);
    }

    // LINE_OUT_1 with its master volume, LINE_ADAPTER with the clock list.
    const MixerLineRecord& out1 = lines[0];
    EXPECT_EQ(out1.lineId, LINE_OUT_1);
    EXPECT_EQ(out1.componentType, 4u);
    EXPECT_EQ(out1.shortName, 1000u);
    EXPECT_EQ(out1.longName, (m.config.model >= 0x24) ? 1396u : 1200u);
    LONG volume = ControlIndex(LINE_OUT_1, LINE_NO_SOURCE, CONTROL_VOLUME);
    ASSERT_GE(volume, 0);
    EXPECT_EQ(controls[volume].type, m.levelType);
    EXPECT_EQ(controls[volume].maximum, m.levelMaximum);
    LONG clock = ControlIndex(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_CLOCKSOURCE);
    ASSERT_GE(clock, 0);
    EXPECT_EQ(controls[clock].type, VORN_MIXERCONTROL_MUX);
    EXPECT_EQ(controls[clock].flags, 3u);
    EXPECT_EQ(controls[clock].items, m.clockItems);
    LONG lock = ControlIndex(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_MIXER_LOCK);
    ASSERT_GE(lock, 0);
    EXPECT_EQ(controls[lock].type, VORN_MIXERCONTROL_BOOLEAN);
    EXPECT_EQ(controls[lock].flags, VORN_MIXERCONTROL_UNIFORM);
    LONG block = ControlIndex(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_SLOW_SHARED_CONTROLS);
    ASSERT_GE(block, 0);
    EXPECT_EQ(controls[block].type, VORN_MIXERCONTROL_UNSIGNED);

    // A record line is a wave-in destination with its target.
    LONG rec1 = LineIndex(LINE_RECORD_1);
    ASSERT_GE(rec1, 0);
    EXPECT_EQ(lines[rec1].componentType, 7u);
    EXPECT_EQ(lines[rec1].targetType, 2);
    EXPECT_EQ(lines[rec1].targetProduct, (m.modelNumber & 0xFF) | 1 << 8);
    // Bit 0, adapter 0, one started card, direction 1, index 1, the record-device count in four bits.
    EXPECT_EQ(lines[rec1].targetDevice, 1u | 1u << 4 | 1u << 7 | 1u << 10 | (card->adapter.GetNumRecordDevices() & 0xF) << 14);
    EXPECT_EQ(lines[rec1].channels, 2);
    f->Close();
  }
}

TEST_F(DescriptionTest, ShortOutputGetsTheHeadAndOverflow) {
  Plug(Config(0x28, 14, 16));
  auto f = Open();
  std::vector<UCHAR> out(36);
  ULONG_PTR got = 0;
  EXPECT_EQ(f->DeviceControl(IOCTL_MIXER_GET_DESCRIPTION, nullptr, 0, out.data(), 36, &got), STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(got, 36u);
  MixerDescriptionHeader h;
  memcpy(&h, out.data(), sizeof h);
  EXPECT_EQ(h.totalSize, Desc().GetTotalSize());
  EXPECT_EQ(h.lineCount, Desc().GetLineCount());

  // A cut inside the records: exactly the first bytes of the whole blob.
  std::vector<UCHAR> whole(Desc().GetTotalSize()), part(1000);
  ASSERT_EQ(f->DeviceControl(IOCTL_MIXER_GET_DESCRIPTION, nullptr, 0, whole.data(), static_cast<ULONG>(whole.size()), &got),
            STATUS_SUCCESS);
  ASSERT_EQ(f->DeviceControl(IOCTL_MIXER_GET_DESCRIPTION, nullptr, 0, part.data(), 1000, &got), STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(0, memcmp(whole.data(), part.data(), 1000));
}

TEST_F(DescriptionTest, ModelNumbersAndTargetWords) {
  const std::pair<USHORT, USHORT> models[] = {{0x14, 11}, {0x16, 19}, {0x20, 2},  {0x30, 10},  {0x35, 17},
                                              {0x2614, 12}, {0x3116, 14}, {0x6014, 18}, {0x26, 0}, {0x1234, 0}};
  for (auto [id, number] : models) EXPECT_EQ(VornMixerModelNumber(id), number) << id;
  EXPECT_EQ(PackMixerLineTarget(0, 0, 0, 0, 0), 1u);
  EXPECT_EQ(PackMixerLineTarget(7, 7, 7, 15, 15), 0x3FFFFu);
  EXPECT_EQ(PackMixerLineTarget(9, 9, 9, 17, 17), 1u | 1 << 1 | 1 << 4 | 1 << 7 | 1 << 10 | 1 << 14);
}

}  // namespace
