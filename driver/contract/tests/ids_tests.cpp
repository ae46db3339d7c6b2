/*
 * Checks the two number spaces of vorn_ids, lines and controls, and the lookups that turn an id
 * into a name and a name back into an id. The first test pins chosen ids to literal numbers, so an
 * entry inserted or removed ahead of one shows up as a shift. The second walks both tables from 0
 * to their counts, and the third asks for ids and names outside them. The tests share no state and
 * need no card or driver.
 */
#include <vorn_ids.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using namespace vorn::ids;

// Landmarks of both number spaces; the origins differ on purpose (outputs count from 1,
// record and play lines from 0, mix inputs from 1).
TEST(Ids, LandmarksHaveTheirFixedNumbersAndNames) {
  struct Case { unsigned id; const char* name; bool line; };
  const Case cases[] = {
    {LINE_OUT_1, "LINE_OUT_1", true},           {LINE_OUT_32, "LINE_OUT_32", true},
    {LINE_RECORD_0, "LINE_RECORD_0", true},     {LINE_RECORD_15, "LINE_RECORD_15", true},
    {LINE_ADAPTER, "LINE_ADAPTER", true},       {LINE_VLINK, "LINE_VLINK", true},
    {LINE_VESTRA, "LINE_VESTRA", true},         {LINE_NO_SOURCE, "LINE_NO_SOURCE", true},
    {LINE_SRC_RECORD_0, "LINE_SRC_RECORD_0", true}, {LINE_SRC_PLAY_0, "LINE_SRC_PLAY_0", true},
    {LINE_PLAY_0, "LINE_PLAY_0", true},         {LINE_PLAYMIX_1, "LINE_PLAYMIX_1", true},
    {LINE_PLAYMIX_22, "LINE_PLAYMIX_22", true}, {LINE_ANALOGIN_1, "LINE_ANALOGIN_1", true},
    {LINE_DIGITALIN_1, "LINE_DIGITALIN_1", true}, {LINE_ANALOGOUT_1, "LINE_ANALOGOUT_1", true},
    {LINE_DIGITALOUT_16, "LINE_DIGITALOUT_16", true},
    {CONTROL_NUMCHANNELS, "CONTROL_NUMCHANNELS", false},
    {CONTROL_DRV_PCIE_PAYLOADSIZE_AUTO, "CONTROL_DRV_PCIE_PAYLOADSIZE_AUTO", false},
    {CONTROL_FREQUENCY_COUNTER_16, "CONTROL_FREQUENCY_COUNTER_16", false},
    {CONTROL_DIGITALIN5_SRC_ENABLE, "CONTROL_DIGITALIN5_SRC_ENABLE", false},
    {CONTROL_VL1_DEVICEID, "CONTROL_VL1_DEVICEID", false},
    {CONTROL_VL2_DO4_STATUS, "CONTROL_VL2_DO4_STATUS", false},
    {CONTROL_FWPGM_MISTAT, "CONTROL_FWPGM_MISTAT", false},
    {CONTROL_FAST_SHARED_CONTROLS, "CONTROL_FAST_SHARED_CONTROLS", false},
    {CONTROL_MIXER_LOCK, "CONTROL_MIXER_LOCK", false},
  };
  // Literal numbers in the order of cases, 17 lines and then 9 controls; both spaces start at 0.
  // LINE_PLAYMIX_1 is 100, so LINE_PLAYMIX_22 is 100 + 21 = 121.
  const unsigned expected[] = {0, 31, 32, 47, 48, 49, 50, 51, 52, 68, 84, 100, 121, 122, 138,
                 154, 185, 0, 9, 40, 77, 117, 190, 218, 256, 260};
  // Both arrays are walked with one index, so a length mismatch must stop the test before the
  // loop.
  ASSERT_EQ(std::size(cases), std::size(expected));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(cases[i].id, expected[i]);
    EXPECT_STREQ(cases[i].line ? LineName(cases[i].id) : ControlName(cases[i].id), cases[i].name);
  }
}

TEST(Ids, TablesAreCompleteUniqueAndRoundTrip) {
  std::set<std::string> seen;
  for (unsigned id = 0; id < kLineCount; ++id) {
    // ASSERT rather than EXPECT, because building a std::string from a null name below is
    // undefined.
    ASSERT_NE(LineName(id), nullptr);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(std::string(LineName(id)).rfind("LINE_", 0), 0u) << id;
    EXPECT_TRUE(seen.insert(LineName(id)).second) << LineName(id);
    EXPECT_EQ(FindLine(LineName(id)), static_cast<int>(id));
  }
  for (unsigned id = 0; id < kControlCount; ++id) {
    ASSERT_NE(ControlName(id), nullptr);
    EXPECT_EQ(std::string(ControlName(id)).rfind("CONTROL_", 0), 0u) << id;
    EXPECT_TRUE(seen.insert(ControlName(id)).second) << ControlName(id);
    EXPECT_EQ(FindControl(ControlName(id)), static_cast<int>(id));
  }
}

TEST(Ids, UnknownIdsAndNamesAreAnsweredAsAbsent) {
  // The highest line is LINE_DIGITALOUT_16 at 185, so 186 is the first id past the table.
  EXPECT_EQ(LineName(186), nullptr);
  EXPECT_EQ(ControlName(261), nullptr);
  EXPECT_EQ(ControlName(0xFFFFFFFFu), nullptr);
  EXPECT_EQ(FindLine(nullptr), -1);
  EXPECT_EQ(FindLine("LINE_OUT_33"), -1);
  EXPECT_EQ(FindLine("line_out_1"), -1);  // names are case-sensitive
  EXPECT_EQ(FindLine("CONTROL_VOLUME"), -1);  // the two spaces do not mix
  EXPECT_EQ(FindControl("CONTROL_VOLUME"), 6);
  EXPECT_EQ(FindControl(""), -1);
}

}  // namespace
