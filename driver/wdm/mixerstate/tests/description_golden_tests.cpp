// The mixer description every program reads, one golden description per model family, compared
// byte for byte with what IOCTL_MIXER_GET_DESCRIPTION returns.
//
// A golden file is a listing of the blob, one record per line (the legend is at the top of each
// file); this test writes the bytes from the listing itself, field by field at its offset, so
// nothing of the driver's packing is used to build what it is compared with. The listings were
// reviewed against the mixer-description rules once; the second test below keeps that review:
// it checks the listings (not the driver) for the text ids, the long-name exceptions, the
// counter texts, the item lists and the target words.
//
// After a deliberate change of the description, write new listings with
//   VORN_WRITE_GOLDEN=1 build/driver/wdm/mixerstate/tests/wdm_mixerstate_tests --gtest_filter='DescriptionGolden*'
// and review the difference before committing it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mixerstate_fixture.h"

using namespace mixerstate_test;

namespace {

// Pairs the base name of a golden file with the simulated card whose description it lists.
struct Family {
  const char* file;
  vorn::sim::CardConfig config;
};

// The names match the table in ListingsFollowTheDescriptionRules. A family added here needs an
// entry there as well, or its listing is compared with the driver but not checked against the
// rules.
std::vector<Family> Families() {
  return {
      {"pci_analog_pentra_b", Config(0x21)},
      {"pci_digital_digra", Config(0x24, 24)},
      {"pcie_digital_rovide50", Config(0x30, 0xFFFF, 32)},
      {"thunderbolt_kctb_vestra16", Config(0x14, 0xFFFF, 16, 0x26)},
      {"thunderbolt3_kctb3", Config(0x16)},
      {"pcie_analog_dezu4", Config(0x33)},
  };
}

std::string GoldenPath(const char* file) { return std::string(VORN_GOLDEN_DIR) + "/" + file + ".txt"; }

// ---- Bytes <-> listing ----------------------------------------------------------------------

ULONG Get(const std::vector<UCHAR>& b, size_t at, int size) {
  // Little-endian, built from the highest byte down: 18 02 00 00 gives 0x218, which is 536. The
  // bounds are not checked, so the caller keeps at + size within the vector.
  ULONG v = 0;
  for (int i = size - 1; i >= 0; --i) v = v << 8 | b[at + i];
  return v;
}

// Grows the vector with zeros as needed, so rows may come in any order within a section. The low
// 'size' bytes of v are kept: -1 with size 4 is stored as FF FF FF FF.
void Put(std::vector<UCHAR>& b, size_t at, int size, unsigned long long v) {
  if (b.size() < at + size) b.resize(at + size, 0);
  for (int i = 0; i < size; ++i) b[at + i] = static_cast<UCHAR>(v >> (8 * i));
}

// Record sizes in bytes. Each is the end of the last field in its table, for example 32 + 4 = 36
// for the header; a value entry is four 32-bit words.
constexpr size_t kHeader = 36, kLine = 40, kControl = 44, kValue = 16;

// Fields of each record: offset and size, in the order the listing gives them.
struct Field {
  size_t at;
  int size;
  // Chooses the notation when a listing is written; reading accepts both, whatever is set here.
  bool hex;
};
// In this table and the next two, each field starts where the one before it ends. Padding is
// listed too, so a stray non-zero byte in it shows up as a difference.
const Field kHeaderFields[] = {{0, 4, false},  {4, 2, true},   {6, 2, false},  {8, 4, false},
                               {12, 2, false}, {14, 2, false}, {16, 4, false}, {20, 4, false},
                               {24, 4, false}, {28, 4, false}, {32, 4, false}};
const Field kLineFields[] = {{0, 1, false},  {1, 1, false},  {2, 1, false},  {3, 1, false},
                             {4, 1, false},  {5, 3, false},  {8, 4, true},   {12, 4, false},
                             {16, 4, false}, {20, 4, true},  {24, 2, false}, {26, 2, false},
                             {28, 4, true},  {32, 2, false}, {34, 2, true},  {36, 4, true}};
const Field kControlFields[] = {{0, 4, true},   {4, 2, false},  {6, 1, false},  {7, 1, false},
                                {8, 4, false},  {12, 4, false}, {16, 1, false}, {17, 3, false},
                                {20, 4, false}, {24, 4, false}, {28, 4, false}, {32, 4, false},
                                {36, 4, false}, {40, 4, false}};

// The column names follow the order of the field tables above and must change with them. BytesOf
// skips these rows because they start with '#'.
const char* const kLegend =
    "# H total maker model version started adapter model32 zero destinations lines controls\n"
    "# L index: dest src channels connections controls zero3 address short long component lineid zero2 "
    "firstcontrol targettype targetproduct targetdevice\n"
    "# C index: type controlid channels zero1 flags line items zero3 short long min max steps firstvalue\n"
    "# V first-last: line parameter firsttext control (one entry per index, texts counting up by one)\n";

std::string Number(ULONG v, bool hex, int size) {
  char s[32];
  if (hex) {
    // Two digits per byte, so the width shows the field size: 0x21 in a 4-byte field is written
    // 0x00000021.
    std::snprintf(s, sizeof s, "0x%0*lX", size * 2, static_cast<unsigned long>(v));
  } else if (size == 4) {
    std::snprintf(s, sizeof s, "%ld", static_cast<long>(static_cast<LONG>(v)));  // min and max are signed
  } else {
    std::snprintf(s, sizeof s, "%lu", static_cast<unsigned long>(v));
  }
  return s;
}

template <size_t N>
std::string Fields(const std::vector<UCHAR>& b, size_t base, const Field (&fields)[N]) {
  std::string s;
  for (const Field& f : fields) s += " " + Number(Get(b, base + f.at, f.size), f.hex, f.size);
  return s;
}

// Finds the sections from the line and control counts in the blob's own header, so it serves the
// driver's blob and the expected bytes alike.
std::string ListingOf(const std::vector<UCHAR>& b) {
  std::string out = kLegend;
  out += "H" + Fields(b, 0, kHeaderFields) + "\n";
  const ULONG lines = Get(b, 28, 4), controls = Get(b, 32, 4);
  // The sections follow each other without gaps: with 2 lines and 3 controls, the controls start
  // at 36 + 80 = 116 and the values at 116 + 132 = 248.
  const size_t controlsAt = kHeader + kLine * lines, valuesAt = controlsAt + kControl * controls;
  for (ULONG i = 0; i < lines; ++i) out += "L " + std::to_string(i) + ":" + Fields(b, kHeader + kLine * i, kLineFields) + "\n";
  for (ULONG i = 0; i < controls; ++i) {
    out += "C " + std::to_string(i) + ":" + Fields(b, controlsAt + kControl * i, kControlFields) + "\n";
  }
  // The header holds no count of value entries; whatever follows the controls is divided by the
  // entry size.
  const size_t values = (b.size() - valuesAt) / kValue;
  for (size_t v = 0; v < values;) {
    const size_t at = valuesAt + kValue * v;
    size_t n = 1;
    // An entry joins the run while line, parameter and control equal those of the run's first
    // entry and its text is the first text plus n. A list of 32 items from text 2227 thus becomes
    // one row.
    while (v + n < values && Get(b, at + kValue * n, 4) == Get(b, at, 4) &&
           Get(b, at + kValue * n + 4, 4) == Get(b, at + 4, 4) &&
           Get(b, at + kValue * n + 8, 4) == Get(b, at + 8, 4) + n &&
           Get(b, at + kValue * n + 12, 4) == Get(b, at + 12, 4)) {
      ++n;
    }
    // A run of one entry is written with the same number twice, such as 5-5, so the reader needs
    // just one form.
    out += "V " + std::to_string(v) + "-" + std::to_string(v + n - 1) + ": " + std::to_string(Get(b, at, 4)) + " " +
           Number(Get(b, at + 4, 4), true, 4) + " " + std::to_string(Get(b, at + 8, 4)) + " " +
           std::to_string(Get(b, at + 12, 4)) + "\n";
    v += n;
  }
  return out;
}

template <size_t N>
bool ReadFields(std::istringstream& in, std::vector<UCHAR>& b, size_t base, const Field (&fields)[N]) {
  for (const Field& f : fields) {
    std::string word;
    if (!(in >> word)) return false;
    // Base 0 takes decimal, 0x and negative words, so what Number writes reads back to the same
    // bytes.
    Put(b, base + f.at, f.size, std::strtoll(word.c_str(), nullptr, 0));
  }
  return true;
}

// The bytes a listing stands for; false with the line that could not be read.
bool BytesOf(const std::string& listing, std::vector<UCHAR>* bytes, std::string* bad) {
  // The reverse of ListingOf. The H row must come before the C and V rows, whose offsets depend on
  // the counts it gives.
  std::vector<UCHAR>& b = *bytes;
  b.clear();
  ULONG lines = 0, controls = 0;
  std::istringstream text(listing);
  std::string row;
  while (std::getline(text, row)) {
    if (row.empty() || row[0] == '#') continue;
    std::istringstream in(row);
    std::string kind, index;
    in >> kind;
    bool ok = true;
    if (kind == "H") {
      ok = ReadFields(in, b, 0, kHeaderFields);
      lines = Get(b, 28, 4);
      controls = Get(b, 32, 4);
    } else if (kind == "L" && in >> index) {
      // The index word still has its colon, as in "12:"; stoul stops there.
      ok = ReadFields(in, b, kHeader + kLine * std::stoul(index), kLineFields);
    } else if (kind == "C" && in >> index) {
      ok = ReadFields(in, b, kHeader + kLine * lines + kControl * std::stoul(index), kControlFields);
    } else if (kind == "V" && in >> index) {
      // The index word looks like "10-41:", with both ends of the run included.
      const size_t dash = index.find('-');
      unsigned long line = 0, parameter = 0, firstText = 0, control = 0;
      std::string p;
      ok = dash != std::string::npos && (in >> line >> p >> firstText >> control);
      if (ok) {
        // Taken as a word first, because the stream's decimal extraction would stop at the x of a
        // 0x number.
        parameter = std::strtoul(p.c_str(), nullptr, 0);
        const size_t first = std::stoul(index.substr(0, dash)), last = std::stoul(index.substr(dash + 1));
        const size_t valuesAt = kHeader + kLine * lines + kControl * controls;
        // Unfolds the run again: the text counts up by one per entry while line, parameter and
        // control repeat.
        for (size_t v = first; v <= last; ++v) {
          Put(b, valuesAt + kValue * v, 4, line);
          Put(b, valuesAt + kValue * v + 4, 4, parameter);
          Put(b, valuesAt + kValue * v + 8, 4, firstText + (v - first));
          Put(b, valuesAt + kValue * v + 12, 4, control);
        }
      }
    } else {
      ok = false;
    }
    if (!ok) {
      *bad = row;
      return false;
    }
  }
  return true;
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// ---- The listing as records, for the review ------------------------------------------------

struct Listing {
  // The bytes of one golden file with the section positions that Load works out. The accessors
  // take a record index and a byte offset within that record, the same offsets as in the field
  // tables.
  std::vector<UCHAR> bytes;
  ULONG lines = 0, controls = 0, values = 0;
  size_t controlsAt = 0, valuesAt = 0;
  ULONG Model() const { return Get(bytes, 6, 2); }
  ULONG Line(ULONG i, size_t at, int size) const { return Get(bytes, kHeader + kLine * i + at, size); }
  ULONG Control(ULONG i, size_t at, int size) const { return Get(bytes, controlsAt + kControl * i + at, size); }
  ULONG Value(ULONG i, size_t at) const { return Get(bytes, valuesAt + kValue * i + at, 4); }
};

// Fills the listing from the golden file alone; no card is plugged and the driver is not asked.
bool Load(const char* file, Listing* l) {
  std::string bad;
  if (!BytesOf(ReadFile(GoldenPath(file)), &l->bytes, &bad)) return false;
  l->lines = Get(l->bytes, 28, 4);
  l->controls = Get(l->bytes, 32, 4);
  l->controlsAt = kHeader + kLine * l->lines;
  l->valuesAt = l->controlsAt + kControl * l->controls;
  l->values = static_cast<ULONG>((l->bytes.size() - l->valuesAt) / kValue);
  return true;
}

// Adds nothing to the fixture; it gives both tests the name that the filter in the command above
// selects.
class DescriptionGolden : public MixerStateTest {};

}  // namespace

// For each family, plugs the simulated card, reads the description through the IOCTL and compares
// it with the bytes built from the golden file.
TEST_F(DescriptionGolden, EveryFamilyMatchesItsListingByteForByte) {
  // The variable being present is enough; its value is not looked at, so even 0 switches to
  // writing.
  const bool write = std::getenv("VORN_WRITE_GOLDEN") != nullptr;
  for (const Family& family : Families()) {
    SCOPED_TRACE(family.file);
    Plug(family.config);
    auto f = Open();
    // Sized to the driver's own total, so the call has to succeed and fill it exactly.
    std::vector<UCHAR> blob(Desc().GetTotalSize());
    ULONG_PTR got = 0;
    ASSERT_EQ(f->DeviceControl(IOCTL_MIXER_GET_DESCRIPTION, nullptr, 0, blob.data(), static_cast<ULONG>(blob.size()),
                               &got),
              STATUS_SUCCESS);
    ASSERT_EQ(got, blob.size());
    if (write) {
      // In write mode the family is not compared at all. The temporary stream is closed at the end
      // of this statement, which flushes the file.
      std::ofstream(GoldenPath(family.file)) << ListingOf(blob);
      continue;
    }

    std::vector<UCHAR> expected;
    std::string bad;
    ASSERT_TRUE(BytesOf(ReadFile(GoldenPath(family.file)), &expected, &bad)) << "unreadable: " << bad;
    // Has to stop the test on a mismatch, because the loop below indexes both vectors up to the
    // size of one.
    ASSERT_EQ(expected.size(), blob.size());
    size_t first = 0;
    while (first < blob.size() && blob[first] == expected[first]) ++first;
    // Where the bytes part, the two listings say which record and field.
    EXPECT_EQ(first, blob.size()) << "first difference at byte " << first;
    if (first != blob.size()) {
      std::istringstream a(ListingOf(blob)), e(ListingOf(expected));
      std::string la, le;
      int shown = 0;
      // Stops after five differing rows, since one inserted line shifts the records after it and
      // would flood the output.
      while (std::getline(a, la) && std::getline(e, le) && shown < 5) {
        if (la != le) {
          ADD_FAILURE() << "driver: " << la << "\ngolden: " << le;
          ++shown;
        }
      }
    }
    f->Close();
  }
}

// The review of the listings against the description rules, kept as checks of the listings.
TEST_F(DescriptionGolden, ListingsFollowTheDescriptionRules) {
  // What the rules need to know of each family. The record and play counts go into the target
  // words, and digitalOrPcie chooses between two sets of texts.
  struct Expect {
    const char* file;
    USHORT deviceId;
    ULONG model;
    bool digitalOrPcie;
    ULONG clockItems;
    ULONG records, plays;
  };
  const Expect families[] = {
      {"pci_analog_pentra_b", 0x21, 3, false, 7, 8, 8},   {"pci_digital_digra", 0x24, 6, true, 8, 8, 8},
      {"pcie_digital_rovide50", 0x30, 10, true, 13, 16, 16}, {"thunderbolt_kctb_vestra16", 0x2614, 12, true, 12, 8, 8},
      {"thunderbolt3_kctb3", 0x16, 19, true, 8, 8, 8},    {"pcie_analog_dezu4", 0x33, 15, true, 12, 8, 8},
  };
  for (const Expect& x : families) {
    SCOPED_TRACE(x.file);
    Listing l;
    ASSERT_TRUE(Load(x.file, &l));
    // The first header word is the size of the whole blob.
    EXPECT_EQ(Get(l.bytes, 0, 4), l.bytes.size());
    EXPECT_EQ(l.Model(), x.model);
    // The model number is stored twice, as 16 bits at offset 6 and as 32 bits here; both must
    // agree.
    EXPECT_EQ(Get(l.bytes, 16, 4), x.model);
    EXPECT_EQ(Get(l.bytes, 8, 4), 536u);

    // Lines: texts, long-name exceptions, component types, targets.
    for (ULONG i = 0; i < l.lines; ++i) {
      const ULONG id = l.Line(i, 24, 2);
      SCOPED_TRACE("line id " + std::to_string(id));
      // The defaults, which the branches below override by id range. Ids from 100 up keep all
      // three: id 100 has texts 1100 and 1300 and component 0x1001.
      ULONG shortText = 1000 + id, longText = 1200 + id, component = 0x1001;
      if (id <= 31) {
        component = 4;
        // Tested first, so the exceptions by device id concern the other cards. For device 0x21,
        // ids 2 and 3 get 1390 and 1391, and ids 4 and 5 get 1394 and 1395.
        if (x.digitalOrPcie) {
          longText = 1396 + id;
        } else if ((id == 2 || id == 3) && (x.deviceId == 0x20 || x.deviceId == 0x21)) {
          longText = 1388 + id;
        } else if ((id == 4 || id == 5) && x.deviceId == 0x21) {
          longText = 1390 + id;
        } else if (id >= 2 && id <= 5 && x.deviceId == 0x23) {
          longText = 1384 + id;
        } else if ((id == 4 || id == 5) && x.deviceId == 0x20) {
          longText = 1388 + id;
        }
      } else if (id <= 47) {
        component = 7;
      } else if (id == 48) {
        component = 0;
      } else if (id == 49) {
        component = 1;
      } else if (id == 50) {
        component = 2;
        // The long text equals the short one here, 1000 + 50.
        longText = 1050;
      } else if (id <= 83) {
        component = 0x1002;
      } else if (id <= 99) {
        component = 0x1008;
      }
      EXPECT_EQ(l.Line(i, 12, 4), shortText);
      EXPECT_EQ(l.Line(i, 16, 4), longText);
      EXPECT_EQ(l.Line(i, 20, 4), component);
      // Wave lines: type, product (model, index, adapter 0), device word (bit 0, adapter 0, one
      // started card, direction, index, device count).
      ULONG type = 0, index = 0, direction = 0, count = 0;
      // The commas keep all the assignments under the one condition. The four id ranges do not
      // overlap, and a line outside them keeps type 0 and must have an empty target.
      if (id >= 32 && id <= 47) type = 2, index = id - 32, direction = 1, count = x.records;
      if (id >= 52 && id <= 67) type = 2, index = id - 52, direction = 1, count = x.plays;
      if (id >= 68 && id <= 83) type = 1, index = id - 68, direction = 2, count = x.plays;
      if (id >= 84 && id <= 99) type = 6, index = id - 84, direction = 2, count = x.plays;
      EXPECT_EQ(l.Line(i, 32, 2), type);
      if (type != 0) {
        // Model in the low byte, index in the four bits above: model 10 with index 3 gives 0x030A.
        EXPECT_EQ(l.Line(i, 34, 2), (x.model & 0xFF) | (index & 0xF) << 8);
        // The first record line of a card with 8 record devices gives 1 + 0x10 + 0x80 + (8 << 14)
        // = 0x20091. The count has four bits, so 16 devices appear as 0.
        EXPECT_EQ(l.Line(i, 36, 4), 1u | 1u << 4 | direction << 7 | (index & 0xF) << 10 | (count & 0xF) << 14);
      } else {
        EXPECT_EQ(l.Line(i, 34, 2), 0u);
        EXPECT_EQ(l.Line(i, 36, 4), 0u);
      }
    }

    // Controls: texts (frequency counters on digital and PCIe-generation cards), item lists.
    std::vector<std::vector<std::pair<ULONG, ULONG>>> items(l.controls);  // (text, parameter)
    for (ULONG v = 0; v < l.values; ++v) {
      const ULONG c = l.Value(v, 12);
      // Stops the test before the number is used as an index into 'items'.
      ASSERT_LT(c, l.controls);
      // An entry names its line as well as its control, and that line must be the one the control
      // belongs to.
      EXPECT_EQ(l.Value(v, 0), l.Control(c, 12, 4));
      items[c].emplace_back(l.Value(v, 8), l.Value(v, 4));
    }
    for (ULONG c = 0; c < l.controls; ++c) {
      const ULONG id = l.Control(c, 4, 2);
      const ULONG line = l.Control(c, 12, 4);
      const ULONG lineId = l.Line(line, 24, 2), component = l.Line(line, 20, 4);
      SCOPED_TRACE("control " + std::to_string(id) + " on line " + std::to_string(lineId));
      EXPECT_EQ(l.Control(c, 20, 4), 1499 + id);
      const bool counter = id >= CONTROL_FREQUENCY_COUNTER_1 && id <= CONTROL_FREQUENCY_COUNTER_16;
      EXPECT_EQ(l.Control(c, 24, 4), (counter && x.digitalOrPcie) ? 2188 + id : 1799 + id);
      // The control's own item count must equal the number of entries that name it; a control
      // without a list has 0 of both.
      EXPECT_EQ(l.Control(c, 16, 1), items[c].size());

      // The first text and the item count of the lists that every family shows.
      auto list = [&](ULONG count, ULONG firstText, bool param) {
        // A wrong count leaves the lambda, not the test, so the remaining controls are still
        // checked.
        ASSERT_EQ(items[c].size(), count);
        for (ULONG k = 0; k < count; ++k) {
          EXPECT_EQ(items[c][k].first, firstText + k) << "item " << k;
          // With 'param' set, each item carries the component type of the control's line;
          // otherwise it is zero.
          EXPECT_EQ(items[c][k].second, param ? component : 0u) << "item " << k;
        }
      };
      if ((id == CONTROL_CLOCKSOURCE || id == CONTROL_CLOCKSOURCE_PREFERRED) && lineId != LINE_VESTRA) {
        ASSERT_EQ(items[c].size(), x.clockItems);
        for (ULONG k = 0; k < x.clockItems; ++k) {
          // The non-digital card has 2140 to 2146 for its 7 items. The others count on from 2147
          // without a gap: 8 items end at 2154, 12 at 2158 and 13 at 2159.
          const ULONG text = !x.digitalOrPcie ? 2140 + k : k < 8 ? 2147 + k : k < 12 ? 2155 + (k - 8) : 2159;
          EXPECT_EQ(items[c][k].first, text) << "clock item " << k;
        }
      } else if (id == CONTROL_CLOCKSOURCE) {
        // Reached for the clock source on LINE_VESTRA alone, since the branch above takes that
        // control on other lines. It has its own six texts, 2160 to 2165.
        list(6, 2160, true);
      } else if (id == CONTROL_DITHER_DEPTH) {
        list(5, 2133, false);
      } else if (id == CONTROL_DITHER_TYPE) {
        list(2, 2130, false);
      } else if (id == CONTROL_SOURCE && lineId >= 100 && lineId <= 121) {
        list(32, 2227, true);
      } else if (id == CONTROL_SOURCE_LEFT || id == CONTROL_SOURCE_RIGHT) {
        if (x.digitalOrPcie) {
          // Device 0x30 lists 80 sources, texts 2378 to 2457; the other families in this branch
          // stop after 32, at 2409.
          const ULONG count = x.deviceId == 0x30 ? 80 : 32;
          ASSERT_EQ(items[c].size(), count);
          for (ULONG k = 0; k < count; ++k) EXPECT_EQ(items[c][k].first, k < 32 ? 2378 + k : 2410 + (k - 32));
        } else {
          // The first eight texts depend on the device and the other 32 are shared: device 0x21
          // has 2351 to 2358, then 2318 to 2349.
          const ULONG base = x.deviceId == 0x20 ? 2310 : x.deviceId == 0x21 ? 2351 : x.deviceId == 0x22 ? 2360 : 2369;
          ASSERT_EQ(items[c].size(), 40u);
          for (ULONG k = 0; k < 40; ++k) EXPECT_EQ(items[c][k].first, k < 8 ? base + k : 2310 + k);
        }
      }
    }
  }
}
