// The topology filter of a card: volume and mute nodes on the first output lines of the three
// line kinds, size negotiation and basic support, jack pins, the component id, and the link to
// the adapter.
#include <cstring>
#include <vector>

#include <platform/ks_topology.h>
#include <vorn_ids.h>
#include <vorn_mixer_description.h>
#include <vorn_models.h>

#include "HalAdapter.h"
#include "HalCardMixer.h"
#include "VornMiniportTopology.h"
#include "VornMixerDescription.h"
#include "driver_fixture.h"

using namespace wdmtest;
namespace models = vorn::models;

namespace {

// One decibel in the 1/65536 dB units of the volume property, so -30 dB is -30 * 65536 = -1966080.
constexpr LONG kDb = 65536;

// Sends property requests to the topology port and compares the answers with what the HAL card
// mixer holds. The HAL helpers go through Adapter(0), so a test that uses several cards has to
// remove one before it starts the next.
class TopologyTest : public DriverTest {
 protected:
  PUNKNOWN Topology(Plugged& p) { return vp::FindSubdevice(p.Fdo(), u"Topology"); }

  // The size is the one the request reported back; the value vector keeps its allocated length, so
  // the two differ after a short or refused answer.
  struct Reply {
    NTSTATUS status;
    ULONG size;
    std::vector<UCHAR> value;
  };
  // The buffer gets one byte more than the request is told about, and all of it starts as 0xCC, so
  // an untouched or overrun byte can be recognised. A size of 0 passes a null value pointer, and
  // an empty instance passes a null instance pointer. When given, the input must hold at least the
  // full size in bytes.
  Reply Property(PUNKNOWN port, ULONG node, const GUID& set, ULONG id, ULONG verb, std::vector<UCHAR> instance,
                 ULONG size, const void* in = nullptr) {
    Reply r{0, size, std::vector<UCHAR>(size + 1, 0xCC)};
    if (in) memcpy(r.value.data(), in, size);
    r.status = vp::SendPropertyRequest(port, node, set, id, verb, instance.empty() ? nullptr : instance.data(),
                                       static_cast<ULONG>(instance.size()), size ? r.value.data() : nullptr, &r.size);
    return r;
  }
  // Packs a LONG into the four instance bytes that a node property takes its channel from; the
  // jack test packs its pin number the same way.
  static std::vector<UCHAR> Channel(LONG channel) {
    std::vector<UCHAR> v(4);
    memcpy(v.data(), &channel, 4);
    return v;
  }
  // The node number also picks the property: 0 is the volume node, anything else is sent as mute.
  // Both take a 4-byte value.
  NTSTATUS SetLine(PUNKNOWN port, ULONG node, LONG channel, LONG value) {
    return Property(port, node, KSPROPSETID_Audio, node ? KSPROPERTY_AUDIO_MUTE : KSPROPERTY_AUDIO_VOLUMELEVEL,
                    KSPROPERTY_TYPE_SET, Channel(channel), 4, &value)
        .status;
  }
  // Copies four bytes even when the request failed, so the value means something only with
  // STATUS_SUCCESS. The 0xCC fill comes through if nothing was written.
  NTSTATUS GetLine(PUNKNOWN port, ULONG node, LONG channel, LONG* value) {
    Reply r = Property(port, node, KSPROPSETID_Audio, node ? KSPROPERTY_AUDIO_MUTE : KSPROPERTY_AUDIO_VOLUMELEVEL,
                       KSPROPERTY_TYPE_GET, Channel(channel), 4);
    memcpy(value, r.value.data(), 4);
    return r.status;
  }
  // The result of GetControl is dropped; if it writes nothing, 0xDEADBEEF comes back and the
  // caller's comparison fails instead of matching a plausible 0.
  ULONG HalLine(USHORT line, USHORT control) {
    ULONG v = 0xDEADBEEF;
    Adapter(0)->GetHalAdapter()->GetMixer()->GetControl(line, LINE_NO_SOURCE, control, 0, &v, sizeof v);
    return v;
  }
  // A failed ASSERT returns from this helper only, so the calling test carries on after it. The
  // macro also requires the void return type.
  void SetHalLine(USHORT line, USHORT control, ULONG v) {
    ASSERT_EQ(Adapter(0)->GetHalAdapter()->GetMixer()->SetControl(line, LINE_NO_SOURCE, control, 0, v), HAL_SUCCESS);
  }
};

// Each row sets channel 0 through the node, checks the raw number in the output line, then reads
// it back through the node. The two conversions are thus checked separately, and values the line
// cannot represent show up as a different read-back.
TEST_F(TopologyTest, VolumeOnTheThreeLineKinds) {
  struct Row {
    const char* what;
    USHORT model;
    LONG set;        // 1/65536 dB
    // The unit depends on the model: tenths of a dB stored as an unsigned number, attenuation in
    // half-dB steps, or a linear factor up to 65535. So -30 dB is ULONG(-300) in the first and 60
    // in the second.
    ULONG line;      // what the output line holds after the set
    LONG readBack;   // what a get gives then
  };
  // Volumes move in half-dB steps: -19661 is about -0.3 dB, less than one step, and becomes 0
  // although -0.5 dB is nearer. The lowest LONG has no positive counterpart, so it has to be
  // limited to -96 dB before any negation; 96 dB is then 192 steps. On the linear lines -50 dB is
  // still 207 but -50.5 dB is 0, so every silent setting reads back as -50.5 dB.
  const Row rows[] = {
      {"tenth dB: -30 dB", models::kDigrae, -30 * kDb, ULONG(-300), -30 * kDb},
      {"tenth dB: -0.3 dB rounds to 0", models::kDigrae, -19661, 0, 0},
      {"tenth dB: -96 dB", models::kDigrae, -96 * kDb, ULONG(-960), -96 * kDb},
      {"tenth dB: below -96 dB is -96 dB", models::kDigrae, -200 * kDb, ULONG(-960), -96 * kDb},
      {"tenth dB: a gain is 0 dB, not silence", models::kDigrae, 6 * kDb, 0, 0},
      {"steps: -30 dB", models::kDigra, -30 * kDb, 60, -30 * kDb},
      {"steps: below -96 dB is -96 dB", models::kDigra, LONG(0x80000000), 192, -96 * kDb},
      {"steps: a gain is 0 dB", models::kDigra, 12 * kDb, 0, 0},
      {"linear: 0 dB", models::kPentraA, 0, 65535, 0},
      {"linear: -5 dB", models::kPentraA, -5 * kDb, 36854, -5 * kDb},
      {"linear: -50 dB", models::kPentraA, -50 * kDb, 207, -50 * kDb},
      {"linear: -50.5 dB is silence", models::kPentraA, -50 * kDb - kDb / 2, 0, -50 * kDb - kDb / 2},
      {"linear: -96 dB is silence", models::kPentraA, -96 * kDb, 0, -50 * kDb - kDb / 2},
      {"linear: a gain is 0 dB", models::kPentraA, 3 * kDb, 65535, 0},
  };
  // A new card for each row keeps the previous row's volume out of the result. It must become
  // adapter 0 again, which is why the row ends with Remove.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Plugged& p = PlugAndStart(Model(row.model));
    PUNKNOWN port = Topology(p);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(SetLine(port, 0, 0, row.set), STATUS_SUCCESS);
    EXPECT_EQ(HalLine(LINE_OUT_1, CONTROL_VOLUME), row.line);
    LONG got = 1;
    // Channel -1 must give the line that was just set through channel 0.
    EXPECT_EQ(GetLine(port, 0, -1, &got), STATUS_SUCCESS);
    EXPECT_EQ(got, row.readBack);
    Remove(p);
  }
}

TEST_F(TopologyTest, LineVolumesSetElsewhereReadAsAttenuation) {
  Plugged& p = PlugAndStart(Model(models::kDigrae));
  SetHalLine(LINE_OUT_1, CONTROL_VOLUME, ULONG(-300));
  LONG got = 0;
  EXPECT_EQ(GetLine(Topology(p), 0, 0, &got), STATUS_SUCCESS);
  // -300 tenths is -30 dB, or 60 half-dB steps of 32768 each.
  EXPECT_EQ(got, -60 * 32768);
  Remove(p);
  Plugged& linear = PlugAndStart(Model(models::kPentraA));
  SetHalLine(LINE_OUT_1, CONTROL_VOLUME, 36000);  // between the entries of -5 and -5.5 dB
  EXPECT_EQ(GetLine(Topology(linear), 0, 0, &got), STATUS_SUCCESS);
  // 36000 lies below the -5 dB entry of 36854, so the read gives the quieter neighbour: 11 half-dB
  // steps, -5.5 dB.
  EXPECT_EQ(got, -11 * 32768);
}

TEST_F(TopologyTest, MuteFollowsTheLineAndNotifies) {
  Plugged& p = PlugAndStart(Model(models::kDigrae));
  PUNKNOWN port = Topology(p);
  LONG got = -1;
  EXPECT_EQ(SetLine(port, 1, 1, 1), STATUS_SUCCESS);
  // Channels count from 0 and lines from 1, so channel 1 is LINE_OUT_2. The read of channel 0
  // below shows that the other line was left alone.
  EXPECT_EQ(HalLine(LINE_OUT_2, CONTROL_MUTE), 1u);
  EXPECT_EQ(GetLine(port, 1, 1, &got), STATUS_SUCCESS);
  EXPECT_EQ(got, 1);
  EXPECT_EQ(GetLine(port, 1, 0, &got), STATUS_SUCCESS);
  EXPECT_EQ(got, 0);
  SetHalLine(LINE_OUT_1, CONTROL_MUTE, 1);
  // Both lines are muted by now, the second through the node and the first through the HAL.
  EXPECT_EQ(GetLine(port, 1, -1, &got), STATUS_SUCCESS);
  EXPECT_EQ(got, 1);
  // A set through the node leaves the mixer changed, as a program's set does.
  CHalCardMixer* mixer = Adapter(0)->GetHalAdapter()->GetMixer();
  // Earlier sets in this test may have marked the mixer already; without clearing it the check
  // below could pass on their account. The set that follows is a real change, as the line holds 1
  // and gets 0.
  mixer->ClearDirty();
  EXPECT_EQ(SetLine(port, 1, 0, 0), STATUS_SUCCESS);
  EXPECT_TRUE(mixer->IsDirty());
}

TEST_F(TopologyTest, ChannelLimits) {
  Plugged& p = PlugAndStart(Model(models::kDigrae));
  PUNKNOWN port = Topology(p);
  LONG v = 0;
  // Two channels: volume and mute on 0 and 1 only.
  EXPECT_EQ(GetLine(port, 0, 2, &v), STATUS_INVALID_DEVICE_REQUEST);
  // -1 is accepted as a channel by the other tests, but that does not extend to other negative
  // numbers.
  EXPECT_EQ(GetLine(port, 0, -2, &v), STATUS_INVALID_DEVICE_REQUEST);
  // Changes the channel count on the running card; the same port pointer must honour the new
  // limit. Channel 7 is then the last one for volume and 8 the first refused.
  ASSERT_EQ(Adapter(0)->SetDev1Channels(8), STATUS_SUCCESS);
  // Eight: volume on the third line works, mute stays with two.
  EXPECT_EQ(SetLine(port, 0, 2, -10 * kDb), STATUS_SUCCESS);
  EXPECT_EQ(HalLine(LINE_OUT_3, CONTROL_VOLUME), ULONG(-100));
  EXPECT_EQ(GetLine(port, 0, 7, &v), STATUS_SUCCESS);
  EXPECT_EQ(GetLine(port, 0, 8, &v), STATUS_INVALID_DEVICE_REQUEST);
  EXPECT_EQ(SetLine(port, 1, 2, 1), STATUS_INVALID_DEVICE_REQUEST);
  // The channel comes from the instance; a short one is refused.
  Reply r = Property(port, 0, KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_GET, {0, 0}, 4);
  // Two instance bytes cannot hold a LONG channel. This is a different status from the one for a
  // complete but out-of-range channel.
  EXPECT_EQ(r.status, STATUS_INVALID_PARAMETER);
}

// The filter and its nodes exist on this model, so the requests reach the handlers and fail there
// with STATUS_UNSUCCESSFUL, not with the status of a bad channel.
TEST_F(TopologyTest, ABridgeWithoutLinesReportsFailure) {
  Plugged& p = PlugAndStart(Model(models::kKcTb3));
  PUNKNOWN port = Topology(p);
  ASSERT_NE(port, nullptr);
  LONG v = 12345;
  EXPECT_EQ(GetLine(port, 0, 0, &v), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(SetLine(port, 0, 0, -6 * kDb), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(SetLine(port, 1, 0, 1), STATUS_UNSUCCESSFUL);
}

TEST_F(TopologyTest, SizesAndBasicSupport) {
  Plugged& p = PlugAndStart(Model(models::kDigrae));
  PUNKNOWN port = Topology(p);
  // Gets: 0 asks for the size, too small is refused.
  Reply r = Property(port, ULONG(-1), KSPROPSETID_General, KSPROPERTY_GENERAL_COMPONENTID, KSPROPERTY_TYPE_GET, {}, 0);
  EXPECT_EQ(r.status, STATUS_BUFFER_OVERFLOW);
  // KSCOMPONENTID is four 16-byte GUIDs and two ULONGs: 64 + 8 = 72.
  EXPECT_EQ(r.size, 72u);
  r = Property(port, ULONG(-1), KSPROPSETID_General, KSPROPERTY_GENERAL_COMPONENTID, KSPROPERTY_TYPE_GET, {}, 10);
  EXPECT_EQ(r.status, STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(r.size, 0u);
  r = Property(port, 0, KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_GET, Channel(0), 0);
  EXPECT_EQ(r.status, STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(r.size, 4u);

  // Basic support by buffer size: flags alone, the description, the description with ranges.
  struct Row {
    const char* what;
    ULONG node;
    const GUID* set;
    ULONG id;
    ULONG size;
    NTSTATUS status;
    ULONG answered;
    // The access flags combine get (1), set (2) and basic support (0x200): 0x201 is a read-only
    // property, 0x203 one that can also be set.
    ULONG access;
  };
  // A 40-byte KSPROPERTY_DESCRIPTION, a 16-byte members header and one 16-byte stepping range for
  // each of the two channels: 88 bytes.
  const ULONG fullVolume = 56 + 16 * 2;
  // The sizes sit on both sides of each threshold. Under 4 bytes is refused, 4 to 39 gets the
  // flags, 40 to 87 the description alone, and 88 everything; a buffer of 87 is answered with 40
  // bytes, not with a partial range.
  const Row rows[] = {
      {"component id, 0", ULONG(-1), &KSPROPSETID_General, 0, 0, STATUS_BUFFER_TOO_SMALL, 0, 0},
      {"component id, 4", ULONG(-1), &KSPROPSETID_General, 0, 4, STATUS_SUCCESS, 4, 0x201},
      {"component id, 39", ULONG(-1), &KSPROPSETID_General, 0, 39, STATUS_SUCCESS, 4, 0x201},
      {"component id, 40", ULONG(-1), &KSPROPSETID_General, 0, 40, STATUS_SUCCESS, 40, 0x201},
      {"volume, 3", 0, &KSPROPSETID_Audio, 4, 3, STATUS_BUFFER_TOO_SMALL, 0, 0},
      {"volume, 4", 0, &KSPROPSETID_Audio, 4, 4, STATUS_SUCCESS, 4, 0x203},
      {"volume, 40", 0, &KSPROPSETID_Audio, 4, 40, STATUS_SUCCESS, 40, 0x203},
      {"volume, one short of full", 0, &KSPROPSETID_Audio, 4, fullVolume - 1, STATUS_SUCCESS, 40, 0x203},
      {"volume, full", 0, &KSPROPSETID_Audio, 4, fullVolume, STATUS_SUCCESS, fullVolume, 0x203},
      {"mute, full", 1, &KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUTE, fullVolume, STATUS_SUCCESS, fullVolume, 0x203},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Node -1 addresses the filter itself, which has no channel to name.
    std::vector<UCHAR> instance = row.node == ULONG(-1) ? std::vector<UCHAR>{} : Channel(0);
    r = Property(port, row.node, *row.set, row.id, KSPROPERTY_TYPE_BASICSUPPORT, instance, row.size);
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.size, row.answered);
    if (r.size >= 4) EXPECT_EQ(*reinterpret_cast<ULONG*>(r.value.data()), row.access);
    // Indexed by the size offered, not by r.size, which the request has replaced with the size
    // answered. This is the extra byte that Property allocates.
    EXPECT_EQ(r.value[row.size], 0xCC) << "wrote past the buffer";
    if (r.size < 40) continue;
    KSPROPERTY_DESCRIPTION d;
    memcpy(&d, r.value.data(), sizeof d);
    if (row.node == ULONG(-1)) {
      EXPECT_EQ(d.DescriptionSize, 40u);
      EXPECT_EQ(d.MembersListCount, 0u);
      continue;
    }
    // The description states the full 88 bytes even when only 40 were returned, so a caller can
    // learn from it how much to allocate.
    EXPECT_EQ(d.DescriptionSize, fullVolume);
    // The variant types of the values: 3 is VT_I4 for the volume, 11 is VT_BOOL for the mute.
    EXPECT_EQ(d.PropTypeSet.Id, row.id == 4 ? 3u : 11u);
    if (r.size < fullVolume) continue;
    KSPROPERTY_MEMBERSHEADER h;
    KSPROPERTY_STEPPING_LONG s[2];
    memcpy(&h, r.value.data() + 40, sizeof h);
    memcpy(s, r.value.data() + 56, sizeof s);
    EXPECT_EQ(h.MembersFlags, 2u);
    EXPECT_EQ(h.MembersCount, 2u);
    EXPECT_EQ(h.Flags, 2u);
    // Both channels report the same range. For volume 0xFFA00000 is -96 * 65536 and the step
    // 0x8000 is half a dB; mute goes from 0 to 1 in steps of 1.
    for (auto& range : s) {
      EXPECT_EQ(range.SteppingDelta, row.id == 4 ? 0x8000u : 1u);
      EXPECT_EQ(range.Bounds.SignedMinimum, row.id == 4 ? LONG(0xFFA00000) : 0);
      EXPECT_EQ(range.Bounds.SignedMaximum, row.id == 4 ? 0 : 1);
    }
  }
  // Eight channels give eight ranges.
  ASSERT_EQ(Adapter(0)->SetDev1Channels(8), STATUS_SUCCESS);
  r = Property(port, 0, KSPROPSETID_Audio, 4, KSPROPERTY_TYPE_BASICSUPPORT, Channel(0), 56 + 16 * 8);
  EXPECT_EQ(r.size, 56u + 16 * 8);
}

// Pins 1 and 2 describe a jack and pins 0 and 3 refuse both jack properties. The component id is
// then checked field by field for adapter 0.
TEST_F(TopologyTest, JackPinsAndComponentId) {
  Plugged& p = PlugAndStart(Model(models::kDigrae));
  PUNKNOWN port = Topology(p);
  for (ULONG pin = 0; pin < 4; ++pin) {
    SCOPED_TRACE(pin);
    std::vector<UCHAR> instance = Channel(LONG(pin));
    Reply one = Property(port, ULONG(-1), KSPROPSETID_Jack, KSPROPERTY_JACK_DESCRIPTION, KSPROPERTY_TYPE_GET,
                         instance, 36);
    Reply two = Property(port, ULONG(-1), KSPROPSETID_Jack, KSPROPERTY_JACK_DESCRIPTION2, KSPROPERTY_TYPE_GET,
                         instance, 16);
    if (pin == 0 || pin == 3) {
      EXPECT_EQ(one.status, STATUS_INVALID_DEVICE_REQUEST);
      EXPECT_EQ(two.status, STATUS_INVALID_DEVICE_REQUEST);
      continue;
    }
    ASSERT_EQ(one.status, STATUS_SUCCESS);
    ULONG words[9];
    memcpy(words, one.value.data(), sizeof words);
    // The first two words are the KSMULTIPLE_ITEM header, total size 36 and one item; the other
    // seven are the KSJACK_DESCRIPTION, ending with the connected flag.
    const ULONG expected[9] = {36, 1, 0, 0x00FF00, 6, 7, 0, 0, 1};
    EXPECT_EQ(std::vector<ULONG>(words, words + 9), std::vector<ULONG>(expected, expected + 9));
    ASSERT_EQ(two.status, STATUS_SUCCESS);
    ULONG words2[4];
    memcpy(words2, two.value.data(), sizeof words2);
    EXPECT_EQ(words2[0], 16u);
    EXPECT_EQ(words2[1], 1u);
    EXPECT_EQ(two.size, 16u);
  }
  // One byte is too short for a pin number. The jack property answers it with the status of an
  // unsupported pin, unlike the volume node, which calls a short channel an invalid parameter.
  EXPECT_EQ(Property(port, ULONG(-1), KSPROPSETID_Jack, KSPROPERTY_JACK_DESCRIPTION, KSPROPERTY_TYPE_GET, {1}, 36)
                .status,
            STATUS_INVALID_DEVICE_REQUEST);

  Reply r = Property(port, ULONG(-1), KSPROPSETID_General, KSPROPERTY_GENERAL_COMPONENTID, KSPROPERTY_TYPE_GET, {}, 72);
  ASSERT_EQ(r.status, STATUS_SUCCESS);
  KSCOMPONENTID id;
  memcpy(&id, r.value.data(), sizeof id);
  const USHORT model = VornMixerModelNumber(models::kDigrae);
  EXPECT_EQ(id.Manufacturer.Data1, 0xD5A47FA7u + VORN_DESC_MANUFACTURER_ID);
  // The low byte of the model number is added to the first field of a base GUID, so different
  // models can give different product ids.
  EXPECT_EQ(id.Product.Data1, 0xE36DC2ACu + (model & 0xFF));  // adapter number 0
  EXPECT_EQ(id.Component, GUID_NULL);
  EXPECT_EQ(id.Name.Data1, 0x4BBE0C62u);
  EXPECT_EQ(id.Name.Data2, 0x2801);
  EXPECT_EQ(id.Version, 2u);
  EXPECT_EQ(id.Revision, 24u);
}

TEST_F(TopologyTest, TheMiniportLinksItselfToTheAdapter) {
  Plugged& p = PlugAndStart(Model(models::kDigrae));
  PUNKNOWN miniport = Adapter(0)->GetTopologyMiniport();
  ASSERT_NE(miniport, nullptr);
  static const GUID extra = {0x245AE964, 0x49C8, 0x11D2, {0x95, 0xD7, 0x00, 0xC0, 0x4F, 0xB9, 0x25, 0xD3}};
  // Each of these interfaces must resolve to the same pointer. A successful query adds a
  // reference, which is released straight away so that the miniport's count stays as it was.
  for (const GUID* iid : {&IID_IMiniportTopology, &IID_IMiniport, &extra}) {
    PVOID object = nullptr;
    EXPECT_EQ(miniport->QueryInterface(*iid, &object), STATUS_SUCCESS);
    EXPECT_EQ(object, PVOID(miniport));
    if (object) static_cast<PUNKNOWN>(object)->Release();
  }
  // Starts non-null so that the check below proves the failed query cleared the pointer.
  PVOID object = PVOID(1);
  EXPECT_EQ(miniport->QueryInterface(IID_IMiniportWaveRT, &object), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(object, nullptr);
  const PCFILTER_DESCRIPTOR* d = nullptr;
  for (auto& s : vp::Subdevices(p.Fdo())) {
    if (s.name == u"Topology") d = s.description;
  }
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->PinCount, 4u);
  EXPECT_EQ(d->NodeCount, 2u);
  EXPECT_EQ(d->CategoryCount, 0u);
  // SetLine and GetLine depend on this order: node 1 is the mute, leaving node 0 for the volume.
  EXPECT_EQ(*d->Nodes[1].Type, KSNODETYPE_MUTE);
  // The table index is the attenuation in half-dB steps: entry 10 is -5 dB, entry 100 is -50 dB,
  // and entry 101 is already 0. The linear rows of the volume test rest on these values.
  EXPECT_EQ(kVornAttenuationTable[0], 65535);
  EXPECT_EQ(kVornAttenuationTable[10], 36854);
  EXPECT_EQ(kVornAttenuationTable[100], 207);
  EXPECT_EQ(kVornAttenuationTable[101], 0);
}

}  // namespace
