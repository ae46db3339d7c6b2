// The mixer program's build of the driver client: full control requests, typed queries, labels
// and the scene-control list.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "client_test_support.h"

using MixerApiControl = ClientTest;

TEST_F(MixerApiControl, GetAndSetSendTheExactRecords) {
  AddCard(1, 0x28);
  // The key is adapter, line, source, control, channel. The record carries the five fields in the
  // same order, which is how the byte vectors below can be read against it.
  device->SetControlValue({1, LINE_OUT_3, LINE_SRC_RECORD_0, CONTROL_VOLUME, 1}, 0xCAFEF00D);

  ULONG value = 0;
  ASSERT_EQ(api.GetControl(1, LINE_OUT_3, LINE_SRC_RECORD_0, CONTROL_VOLUME, 1, &value, 4), 0);
  EXPECT_EQ(value, 0xCAFEF00Du);
  ASSERT_EQ(api.SetControl(1, LINE_OUT_3, LINE_SRC_RECORD_0, CONTROL_VOLUME, 1, 0x12345678), 0);

  std::vector<FakeMixerDevice::Request> log = device->Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].code, IOCTL_MIXER_GET_CONTROL);
  EXPECT_EQ(log[0].outLength, 20u);
  // Channel 1 is at byte 8 and the size 4 at byte 12. The last four bytes are the room for the
  // answer and go out as zero.
  const std::vector<UCHAR> get = {1, 0, 2, 0, 52, 0, 6, 0, 1, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(log[0].input, get);
  EXPECT_EQ(log[1].code, IOCTL_MIXER_SET_CONTROL);
  EXPECT_EQ(log[1].outLength, 0u);
  // The header differs from the get only in its size field, which is 0 for a set. The value
  // follows at byte 16, low byte first.
  const std::vector<UCHAR> set = {1, 0, 2, 0, 52, 0, 6, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0x78, 0x56, 0x34, 0x12};
  EXPECT_EQ(log[1].input, set);
  EXPECT_EQ(device->ControlValue({1, LINE_OUT_3, LINE_SRC_RECORD_0, CONTROL_VOLUME, 1}), 0x12345678u);
}

TEST_F(MixerApiControl, SharedBlockComesBackWhole) {
  AddCard(0, 0x33);
  std::vector<UCHAR> block(1728);
  // The step of 7 is odd, so the byte values repeat only after 256 positions and a shifted or
  // partly copied block would not compare equal. The cast wraps the sum: byte 36 is 253 and byte
  // 37 is 260 - 256 = 4.
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<UCHAR>(i * 7 + 1);
  device->SetControlBytes(Own(0, LINE_ADAPTER, CONTROL_FAST_SHARED_CONTROLS), block);

  std::vector<UCHAR> out(1728, 0xEE);
  ASSERT_EQ(api.GetControl(0, LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_FAST_SHARED_CONTROLS, 0, out.data(), 1728), 0);
  EXPECT_EQ(out, block);
  FakeMixerDevice::Request request = device->Log().back();
  // 1744 is the 16-byte header plus the 1728 bytes asked for. The same length is used in both
  // directions because the answer comes back in the layout of the request.
  EXPECT_EQ(request.input.size(), 1744u);
  EXPECT_EQ(request.outLength, 1744u);
  // Header filled, everything after it zero: nothing of an earlier request goes to the driver.
  for (size_t i = 16; i < request.input.size(); ++i) ASSERT_EQ(request.input[i], 0) << i;
}

TEST_F(MixerApiControl, FailedReadClearsOnlyWhatTheCallerAsked) {
  AddCard(0, 0x33);  // no control values: every read fails
  struct Row {
    // The number of leading bytes a failed read sets to zero is the smaller of the size and 4. A
    // failed 1728-byte read therefore clears bytes 0 to 3 and leaves the rest, while a 2-byte read
    // must not touch byte 2, which may lie outside the caller's variable.
    ULONG size;
    size_t cleared;
  } rows[] = {{1728, 4}, {4, 4}, {2, 2}, {1, 1}, {0, 0}};
  for (const Row& row : rows) {
    std::vector<UCHAR> out(1728, 0xEE);
    EXPECT_EQ(api.GetControl(0, LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_FAST_SHARED_CONTROLS, 0, out.data(), row.size), 1);
    for (size_t i = 0; i < out.size(); ++i) {
      ASSERT_EQ(out[i], i < row.cleared ? 0 : 0xEE) << "size " << row.size << " byte " << i;
    }
  }
}

TEST_F(MixerApiControl, SizesBeyondTheRequestBufferAreRefused) {
  AddCard(0, 0x33);
  device->SetControlBytes(Own(0, LINE_ADAPTER, CONTROL_FAST_SHARED_CONTROLS), std::vector<UCHAR>(6976, 0x5A));
  std::vector<UCHAR> out(7000, 0xEE);
  // The largest read is 6976 bytes. One more is refused before a request is sent, yet it still
  // counts as a failed read, so the first four bytes are cleared and byte 4 keeps its mark.
  EXPECT_EQ(api.GetControl(0, LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_FAST_SHARED_CONTROLS, 0, out.data(), 6977), 1);
  EXPECT_EQ(device->RequestCount(), 0u);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[4], 0xEE);
  EXPECT_EQ(api.GetControl(0, LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_FAST_SHARED_CONTROLS, 0, out.data(), 6976), 0);
  EXPECT_EQ(out[6975], 0x5A);
  // The byte just behind a read of the largest size must keep its mark, which shows that the copy
  // stops at the size asked for.
  EXPECT_EQ(out[6976], 0xEE);
  EXPECT_EQ(api.GetControl(0, LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_FIRMWAREREV, 0, nullptr, 4), 1);
}

TEST_F(MixerApiControl, FailedSetReportsFailure) {
  AddCard(0, 0x28);
  FakeMixerDevice::Match match;
  match.code = IOCTL_MIXER_SET_CONTROL;
  // The last argument limits the failure to one request, so the same call succeeds the second
  // time.
  device->Fail(match, STATUS_INVALID_PARAMETER, 1);
  EXPECT_EQ(api.SetControl(0, LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_MIXER_LOCK, 0, 1), 1);
  EXPECT_EQ(api.SetControl(0, LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_MIXER_LOCK, 0, 1), 0);
  EXPECT_EQ(api.SetControl(8, LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_MIXER_LOCK, 0, 1), 1);
  // The two requests are the failed set and the successful one. The set for adapter 8 is refused
  // by the client and does not reach the driver.
  EXPECT_EQ(device->CountOf(IOCTL_MIXER_SET_CONTROL), 2u);
}

// ---- Typed queries ----------------------------------------------------------------------------

namespace {

// No value in the table below is negative, so -1 can mark a failing read in the same field that
// otherwise holds the control's value.
constexpr long kFails = -1;

// The state of one control before the query runs. Source and channel are not part of it, because
// the queries address no source and channel 0.
struct Value {
  USHORT line;
  USHORT control;
  long value;  // kFails: the read fails
};

// One row: a card model, what its controls hold, the answer and its cost. Yes-or-no queries are
// compared as 1 and 0, so one type serves for flags, ids and counts.
struct QueryCase {
  const char* query;
  USHORT model;
  std::vector<Value> values;
  long expected;
  // A count of 0 means that the model alone settles the answer. Requests for the adapter
  // information are checked apart from this.
  size_t reads;  // get-control requests sent
};

// Turns the name in a row into the call, so that queries with different result types fit in one
// table. A new query needs a line here as well as its rows.
long RunQuery(CMixerAPI& api, const std::string& query, USHORT a) {
  if (query == "IsDigrae50") return api.IsDigrae50(a);
  if (query == "IsVestraN") return api.IsVestraN(a);
  if (query == "IsVestra16") return api.IsVestra16(a);
  if (query == "IsVestra8") return api.IsVestra8(a);
  if (query == "GetVestraDeviceId") return api.GetVestraDeviceId(a);
  if (query == "IsBrennModel") return api.IsBrennModel(a);
  if (query == "IsSorelModel") return api.IsSorelModel(a);
  if (query == "HasAnalogTrim") return api.HasAnalogTrim(a);
  if (query == "IsNInfoBit0Set") return api.IsNInfoBit0Set(a);
  if (query == "IsNInfoBit10Set") return api.IsNInfoBit10Set(a);
  if (query == "GetVestraNChannels") return api.GetVestraNChannels(a);
  if (query == "HasVlAdat") return api.HasVlAdat(a);
  if (query == "HasVlAes") return api.HasVlAes(a);
  if (query == "ProbeVlinkPort2") return api.ProbeVlinkPort2(a);
  if (query == "GetNumberOfOutputs") return api.GetNumberOfOutputs(a);
  ADD_FAILURE() << "no query " << query;
  // ADD_FAILURE does not leave the function, so a value is needed; -100 is expected by no row.
  return -100;
}

}  // namespace

TEST(MixerApiQueries, ByModelAndControlValues) {
  // Id 38 answers IsVestra16 and 39 answers IsVestra8, but only for models that do not settle it
  // themselves. 0x28 and 0x29 cost one read, while 0x2614 and 0x2714 are decided without one, even
  // when the converter holds the other id.
  const Value conv38{LINE_VESTRA, CONTROL_DEVICEID, 38};
  const Value conv39{LINE_VESTRA, CONTROL_DEVICEID, 39};
  const Value convFails{LINE_VESTRA, CONTROL_DEVICEID, kFails};
  // Firmware 17 is still too old and 18 is enough. A failed firmware read counts as too old, so
  // both model queries then answer false.
  auto fw = [](long v) { return Value{LINE_VESTRA, CONTROL_FIRMWAREREV, v}; };
  // The line is a parameter because it depends on the model: LINE_ADAPTER for 0x2614 and 0x2714,
  // LINE_VESTRA for 0x28 and 0x30. With 0x40 on the wrong line, the read of the right one fails,
  // which counts as bit clear, and IsBrennModel stays true. IsSorelModel tests 0x80 instead, and
  // HasAnalogTrim is its opposite on 0x28.
  auto statusOn = [](USHORT line, long v) { return Value{line, CONTROL_CADENZO_STATUS, v}; };
  // Bits 8 and 9 give the channel count as 8 * (bits + 1): 0x200 holds 2 there and gives 24, and
  // 0x3FF holds 3 and gives 32, the lower bits being ignored. A failed read gives 8, and a model
  // other than 0x6014 gives 0 without a read.
  auto nInfo = [](long v) { return Value{LINE_VESTRA, CONTROL_N_INFO, v}; };
  // Id 1 means ADAT and 2 means AES. The probe looks only at whether the read succeeds, so an id
  // of 0 is still true.
  auto vl2 = [](long v) { return Value{LINE_VLINK, CONTROL_VL2_DEVICEID, v}; };
  // 2, 4, 8, 24 and 32 are passed through, and another value or a failed read gives 16. The whole
  // 32 bits are compared, so 0x10008 is not taken for 8, whereas GetVestraDeviceId keeps the low
  // 16 bits and turns 0x10027 into 39.
  auto outputs = [](long v) { return Value{LINE_ADAPTER, CONTROL_NUMBER_OF_OUTPUTS, v}; };

  const QueryCase cases[] = {
      {"IsDigrae50", 0x30, {}, true, 0},
      {"IsDigrae50", 0x28, {}, false, 0},
      {"IsVestraN", 0x6014, {}, true, 0},
      {"IsVestraN", 0x6016, {}, false, 0},
      {"IsVestra16", 0x2614, {}, true, 0},
      {"IsVestra16", 0x28, {conv38}, true, 1},
      {"IsVestra16", 0x28, {conv39}, false, 1},
      {"IsVestra16", 0x2714, {conv38}, false, 0},
      {"IsVestra8", 0x2714, {convFails}, true, 0},
      {"IsVestra8", 0x29, {conv39}, true, 1},
      {"IsVestra8", 0x28, {convFails}, false, 1},
      {"IsVestra8", 0x14, {conv39}, false, 0},
      {"GetVestraDeviceId", 0x28, {{LINE_VESTRA, CONTROL_DEVICEID, 0x10027}}, 39, 1},
      {"GetVestraDeviceId", 0x28, {convFails}, 0, 1},
      // Brenn: converter firmware above 17 and status bit 6 clear; status from the model's line.
      {"IsBrennModel", 0x6014, {fw(30)}, false, 0},
      {"IsBrennModel", 0x14, {fw(18)}, true, 1},
      {"IsBrennModel", 0x14, {fw(17)}, false, 1},
      {"IsBrennModel", 0x14, {fw(kFails)}, false, 1},
      {"IsBrennModel", 0x2614, {statusOn(LINE_ADAPTER, 0x40), fw(18)}, false, 2},
      {"IsBrennModel", 0x2614, {statusOn(LINE_ADAPTER, 0x80), fw(18)}, true, 2},
      {"IsBrennModel", 0x2614, {statusOn(LINE_VESTRA, 0x40), fw(18)}, true, 2},  // other line
      {"IsBrennModel", 0x28, {statusOn(LINE_VESTRA, 0x40), fw(18)}, false, 2},
      {"IsBrennModel", 0x28, {statusOn(LINE_VESTRA, kFails), fw(20)}, true, 2},
      {"IsBrennModel", 0x28, {statusOn(LINE_VESTRA, 0), fw(kFails)}, false, 2},
      {"IsSorelModel", 0x6014, {fw(30)}, false, 0},
      {"IsSorelModel", 0x2714, {statusOn(LINE_ADAPTER, 0x80), fw(18)}, false, 2},
      {"IsSorelModel", 0x2714, {statusOn(LINE_ADAPTER, 0x40), fw(18)}, true, 2},
      {"IsSorelModel", 0x30, {statusOn(LINE_VESTRA, 0x80), fw(18)}, false, 2},
      {"IsSorelModel", 0x33, {fw(18)}, true, 1},
      {"HasAnalogTrim", 0x6014, {}, false, 0},
      {"HasAnalogTrim", 0x28, {statusOn(LINE_VESTRA, 0), fw(18)}, false, 2},
      {"HasAnalogTrim", 0x28, {statusOn(LINE_VESTRA, 0x80), fw(18)}, true, 2},
      {"HasAnalogTrim", 0x28, {statusOn(LINE_VESTRA, 0), fw(10)}, true, 2},
      {"IsNInfoBit0Set", 0x6014, {nInfo(1)}, true, 1},
      {"IsNInfoBit0Set", 0x6014, {nInfo(0x400)}, false, 1},
      {"IsNInfoBit0Set", 0x28, {nInfo(1)}, false, 0},
      {"IsNInfoBit10Set", 0x6014, {nInfo(0x400)}, true, 1},
      {"IsNInfoBit10Set", 0x6014, {nInfo(kFails)}, false, 1},
      {"IsNInfoBit10Set", 0x6016, {nInfo(0x400)}, false, 0},
      {"GetVestraNChannels", 0x6014, {nInfo(0)}, 8, 1},
      {"GetVestraNChannels", 0x6014, {nInfo(0x100)}, 16, 1},
      {"GetVestraNChannels", 0x6014, {nInfo(0x200)}, 24, 1},
      {"GetVestraNChannels", 0x6014, {nInfo(0x3FF)}, 32, 1},
      {"GetVestraNChannels", 0x6014, {nInfo(kFails)}, 8, 1},
      {"GetVestraNChannels", 0x28, {nInfo(0x300)}, 0, 0},
      {"HasVlAdat", 0x28, {vl2(1)}, true, 1},
      {"HasVlAdat", 0x28, {vl2(2)}, false, 1},
      {"HasVlAdat", 0x28, {vl2(kFails)}, false, 1},
      {"HasVlAdat", 0x2614, {vl2(1)}, false, 0},
      {"HasVlAes", 0x29, {vl2(2)}, true, 1},
      {"HasVlAes", 0x30, {vl2(255)}, false, 1},
      {"ProbeVlinkPort2", 0x28, {vl2(0)}, true, 1},
      {"ProbeVlinkPort2", 0x14, {vl2(kFails)}, false, 1},
      {"GetNumberOfOutputs", 0x28, {outputs(2)}, 2, 1},
      {"GetNumberOfOutputs", 0x28, {outputs(4)}, 4, 1},
      {"GetNumberOfOutputs", 0x28, {outputs(8)}, 8, 1},
      {"GetNumberOfOutputs", 0x28, {outputs(24)}, 24, 1},
      {"GetNumberOfOutputs", 0x28, {outputs(32)}, 32, 1},
      {"GetNumberOfOutputs", 0x28, {outputs(12)}, 16, 1},
      {"GetNumberOfOutputs", 0x28, {outputs(0)}, 16, 1},
      {"GetNumberOfOutputs", 0x28, {outputs(0x10008)}, 16, 1},
      {"GetNumberOfOutputs", 0x28, {outputs(kFails)}, 16, 1},
  };
  for (const QueryCase& c : cases) {
    // A new device and client for each row keep the client's caches and the request counts of one
    // row out of the next.
    auto fake = std::make_shared<FakeMixerDevice>();
    fake->AddCard(5, {c.model, 0, 0, 0});
    for (const Value& v : c.values) {
      if (v.value == kFails) {
        FakeMixerDevice::Match match;
        match.control = Own(5, v.line, v.control);
        fake->Fail(match, STATUS_INVALID_PARAMETER);
      } else {
        fake->SetControlValue(Own(5, v.line, v.control), static_cast<ULONG>(v.value));
      }
    }
    // Open reaches the fake through this registration, so it has to exist first. Being declared
    // before the client, it also outlives it.
    vorn::win32::ScopedInProcessDevice registration("PxMixer0", fake);
    CMixerAPI client;
    ASSERT_EQ(client.Open(), 0);
    std::string where = std::string(c.query) + " model " + std::to_string(c.model);
    EXPECT_EQ(RunQuery(client, c.query, 5), c.expected) << where;
    EXPECT_EQ(fake->CountOf(IOCTL_MIXER_GET_CONTROL), c.reads) << where;
    // A query may test the model several times, but the first answer is kept, so at most one
    // request for it is seen.
    EXPECT_LE(fake->CountOf(IOCTL_MIXER_GET_ADAPTER_INFO), 1u) << where;
    for (const FakeMixerDevice::Request& r : fake->Log()) {
      if (r.code != IOCTL_MIXER_GET_CONTROL) continue;
      ControlRequest sent;
      std::memcpy(&sent, r.input.data(), sizeof sent);
      EXPECT_EQ(sent.source, LINE_NO_SOURCE) << where;
      EXPECT_EQ(sent.channel, 0) << where;
      EXPECT_EQ(sent.size, 4u) << where;
    }
  }
}

using MixerApiCaches = ClientTest;

TEST_F(MixerApiCaches, VlinkModuleIsCachedOnlyOnceKnown) {
  AddCard(6, 0x28);
  SetValue(6, LINE_VLINK, CONTROL_VL2_DEVICEID, 0);
  EXPECT_FALSE(api.HasVlAes(6));
  EXPECT_FALSE(api.HasVlAes(6));
  EXPECT_EQ(device->CountOf(IOCTL_MIXER_GET_CONTROL), 2u);  // 0 is no answer: asked again

  // The failure lasts for one request. A failed read must not be cached either, or the id 2 set
  // next would not be found.
  FailControl(6, LINE_VLINK, CONTROL_VL2_DEVICEID, 1);
  EXPECT_FALSE(api.HasVlAes(6));
  EXPECT_EQ(device->CountOf(IOCTL_MIXER_GET_CONTROL), 3u);

  SetValue(6, LINE_VLINK, CONTROL_VL2_DEVICEID, 2);
  EXPECT_TRUE(api.HasVlAes(6));
  SetValue(6, LINE_VLINK, CONTROL_VL2_DEVICEID, 1);  // a module swapped later is not seen
  EXPECT_TRUE(api.HasVlAes(6));
  // HasVlAdat answers from the id that HasVlAes cached, which is 2, although the device now holds
  // 1. The count therefore stays at 4.
  EXPECT_FALSE(api.HasVlAdat(6));
  EXPECT_EQ(device->CountOf(IOCTL_MIXER_GET_CONTROL), 4u);
  EXPECT_EQ(device->CountOf(IOCTL_MIXER_GET_ADAPTER_INFO), 1u);
  EXPECT_TRUE(api.ProbeVlinkPort2(6));  // the probe always asks
  EXPECT_EQ(device->CountOf(IOCTL_MIXER_GET_CONTROL), 5u);
}

// Calls for the two adapters are interleaved, so a single shared cache entry would either answer
// with the other card's model or be fetched again. Two information requests, one per adapter, rule
// out both.
TEST_F(MixerApiCaches, ModelCacheOfOneAdapterDoesNotAnswerForAnother) {
  AddCard(0, 0x2614);
  AddCard(1, 0x28);
  SetValue(1, LINE_VESTRA, CONTROL_DEVICEID, 39);
  SetValue(1, LINE_VLINK, CONTROL_VL2_DEVICEID, 1);
  EXPECT_TRUE(api.IsVestra16(0));
  EXPECT_FALSE(api.IsVestra16(1));
  EXPECT_TRUE(api.IsVestra8(1));
  EXPECT_TRUE(api.HasVlAdat(1));
  EXPECT_FALSE(api.HasVlAdat(0));
  EXPECT_EQ(device->CountOf(IOCTL_MIXER_GET_ADAPTER_INFO), 2u);
}

using MixerApiLabel = ClientTest;

TEST_F(MixerApiLabel, NumberFromOneAndModelName) {
  AddCard(0, 0x28);
  AddCard(7, 0x34);
  AddCard(3, 0x6014);
  struct Row {
    USHORT adapter;
    ULONG size;
    const char* label;
  } rows[] = {
      {0, 64, "1: Vorn Digrae"},
      {7, 64, "8: Vorn Dezu2"},
      {3, 64, "4: Vestra(n)-TB"},
      {0, 5, "1: V"},  // bounded by the buffer size, still terminated
      {0, 1, ""},
  };
  for (const Row& row : rows) {
    char buffer[64];
    // The fill leaves no zero byte in the buffer, so a label written without its terminator would
    // fail the comparison. With size 5 there is room for four characters and the terminator.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(api.GetAdapterLabel(row.adapter, buffer, row.size), 0);
    EXPECT_STREQ(buffer, row.label);
  }
  char untouched[8] = "keep";
  // Size 0 succeeds without writing even a terminator. The failing calls below leave the buffer as
  // it was too, unlike a failed GetControl, which clears.
  EXPECT_EQ(api.GetAdapterLabel(0, untouched, 0), 0);
  EXPECT_STREQ(untouched, "keep");
  EXPECT_EQ(api.GetAdapterLabel(5, untouched, sizeof untouched), 1);  // no card
  EXPECT_EQ(api.GetAdapterLabel(8, untouched, sizeof untouched), 1);
  EXPECT_STREQ(untouched, "keep");
  EXPECT_EQ(device->CountOf(IOCTL_MIXER_GET_ADAPTER_INFO), 7u);  // never from the cache
}

TEST(SceneControls, TheOneListOfControlsScenesLeaveOut) {
  // The ids lie at the edges of excluded ranges and well beyond the last one. An id that is not
  // listed as excluded belongs to a scene, up to 0xFFFF.
  struct Row {
    USHORT id;
    bool inScene;
  } rows[] = {{0, true},    {3, true},    {4, false},   {5, false},   {6, true},    {7, true},
              {22, false},  {23, true},   {41, false},  {42, true},   {154, false}, {157, true},
              {205, true},  {206, false}, {237, false}, {248, true},  {249, false}, {250, true},
              {259, false}, {260, true},  {261, true},  {1000, true}, {0xFFFF, true}};
  for (const Row& row : rows) EXPECT_EQ(IsSceneControl(row.id), row.inScene) << row.id;
}

TEST(SceneControls, AgreesWithTheRangeListOfTheProgramsInterface) {
  // The same set written as id ranges, as the programs' documentation of the library gives it.
  const std::pair<int, int> ranges[] = {
      {4, 5},     {11, 14},   {16, 17},   {22, 22},   {25, 41},   {44, 45},   {47, 47},
      {58, 60},   {62, 64},   {66, 68},   {70, 72},   {74, 76},   {78, 78},   {80, 82},
      {84, 84},   {86, 88},   {90, 90},   {92, 94},   {96, 96},   {98, 98},   {107, 111},
      {117, 119}, {123, 126}, {132, 134}, {138, 140}, {144, 146}, {150, 152}, {154, 156},
      {160, 163}, {169, 171}, {175, 177}, {181, 183}, {187, 189}, {194, 194}, {206, 209},
      {218, 221}, {237, 247}, {249, 249}, {254, 259}};
  int excluded = 0;
  // Running to 300 goes past the last excluded id, 259, so an id wrongly excluded shortly after it
  // is noticed.
  for (int id = 0; id <= 300; ++id) {
    bool inRanges = false;
    for (auto [low, high] : ranges) inRanges = inRanges || (id >= low && id <= high);
    EXPECT_EQ(IsSceneControl(static_cast<USHORT>(id)), !inRanges) << id;
    excluded += inRanges;
  }
  // The fixed total guards the table itself: a change made both here and in the library would pass
  // the comparison above but not this count.
  EXPECT_EQ(excluded, 128);
}
