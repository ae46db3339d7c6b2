// SZDD compression and the LZ32 calls, cross-checked with the system's msexpand and mscompress,
// and data resources carried compressed in a program.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <platform/registry.h>
#include <platform/win32.h>

namespace fs = std::filesystem;
namespace reg = vorn::registry;

namespace {

using Bytes = std::vector<uint8_t>;

// Opening in binary mode keeps bytes such as CR and 0x1A as they are on disk. A path that cannot
// be opened gives an empty vector, not an error, so a missing output differs from every sample but
// the empty one.
Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
// The stream is a temporary, so it is flushed and closed at the end of the statement. Tools and LZ
// calls that open the path next see the whole file. An existing file is replaced.
void WriteBytes(const std::string& path, const Bytes& b) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}
bool Have(const char* tool) { return system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

// Inputs that exercise literals, long and overlapping matches, matches across the ring's wrap,
// and data that begins with what the ring starts with (spaces).
std::vector<std::pair<std::string, Bytes>> Samples() {
  std::vector<std::pair<std::string, Bytes>> out;
  out.push_back({"empty", {}});
  out.push_back({"one byte", {'x'}});
  std::string text;
  // Lines repeat with a period of 17 and are 41 or 42 bytes long, so the text is 12420 bytes,
  // about three turns of the format's 4096-byte ring.
  for (int i = 0; i < 300; ++i) text += "[Strings] VWK=\"Vorn Audio Works\" line " + std::to_string(i % 17) + "\r\n";
  out.push_back({"INF-like text", Bytes(text.begin(), text.end())});
  out.push_back({"spaces", Bytes(5000, ' ')});
  // The length does not fit in 16 bits, so the upper half of the header's length field is used as
  // well. Within the run a match may read bytes that the same match has just written.
  out.push_back({"one run", Bytes(70000, 0xAB)});
  // The seed is fixed and the standard defines this generator's sequence, so a failure can be
  // repeated. "mixed" goes on drawing from the same generator after "noise"; changing the noise
  // size changes both samples.
  std::mt19937 rng(7);
  Bytes noise(100000);
  for (auto& b : noise) b = static_cast<uint8_t>(rng());
  out.push_back({"noise", noise});
  Bytes mixed;
  // About one byte in four is random. The others follow their position modulo 251, so i = 250
  // gives 250 and i = 251 gives 0 again, which leaves short matches broken up by literals.
  for (int i = 0; i < 40000; ++i) mixed.push_back(static_cast<uint8_t>((rng() % 4 == 0) ? rng() : (i % 251)));
  out.push_back({"mixed", mixed});
  return out;
}

TEST(Szdd, OurCompressionExpandsWithOurExpanderAndWithMsexpand) {
  const bool tool = Have("msexpand");
  reg::ScopedTestRoot root;
  for (auto& [name, data] : Samples()) {
    SCOPED_TRACE(name);
    Bytes packed = vorn::win32::CompressSzdd(data, 'F');
    // The SZDD header alone takes 14 bytes: 8 of signature, the method, one character of the file
    // name and a 4-byte length. The empty sample must have it too.
    ASSERT_GE(packed.size(), 14u);
    EXPECT_EQ(packed[9], 'F');
    Bytes back;
    ASSERT_EQ(vorn::win32::ExpandSzdd(packed.data(), packed.size(), &back), 0);
    EXPECT_EQ(back, data);
    // Eight longest matches of 18 bytes share one flag byte and take 2 bytes each, so 144 bytes
    // shrink to 17. The 70000-byte run thus has ample room below the limit of 14000, as 5000
    // spaces have below 1000.
    if (name == "one run" || name == "spaces") EXPECT_LT(packed.size(), data.size() / 5);
    if (!tool) continue;
    WriteBytes(root.Path() + "/in.sz_", packed);
    ASSERT_EQ(system(("msexpand < " + root.Path() + "/in.sz_ > " + root.Path() + "/out.bin").c_str()), 0);
    EXPECT_EQ(ReadBytes(root.Path() + "/out.bin"), data);
  }
  // Skipping comes last so that the round trip through our own code is checked even without the
  // tool. A failure recorded in the loop still makes the test fail.
  if (!tool) GTEST_SKIP() << "msexpand is not installed (scripts/setup installs it)";
}

TEST(Szdd, MscompressOutputExpandsThroughLzCopy) {
  if (!Have("mscompress")) GTEST_SKIP() << "mscompress is not installed (scripts/setup installs it)";
  reg::ScopedTestRoot root;
  fs::create_directories(root.Path() + "/C/Pkg");
  for (auto& [name, data] : Samples()) {
    SCOPED_TRACE(name);
    // mscompress 0.4 mangles files of a few bytes (it writes what it has not read); ours are
    // checked against msexpand above.
    if (data.size() < 16) continue;
    // The samples share one file name. Removing the previous output means a run that writes
    // nothing cannot pass on an older file; on the first pass there is nothing to remove, which is
    // no error.
    fs::remove(root.Path() + "/C/Pkg/sample.bin_");
    WriteBytes(root.Path() + "/C/Pkg/sample.bin", data);
    ASSERT_EQ(system(("cd " + root.Path() + "/C/Pkg && mscompress sample.bin").c_str()), 0);
    OFSTRUCT of;
    char source[] = "C:\\Pkg\\sample.bin_";  // mscompress adds "_"
    char target[] = "C:\\Pkg\\expanded.bin";
    INT in = LZOpenFileA(source, &of, OF_READ | OF_SHARE_DENY_WRITE);
    INT out = LZOpenFileA(target, &of, OF_CREATE | OF_READWRITE | OF_SHARE_EXCLUSIVE);
    // The LZ errors are negative numbers returned in place of a handle, so zero and above means
    // the open succeeded.
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    // LZCopy returns the number of bytes written after expansion, not the size of the compressed
    // source.
    EXPECT_EQ(LZCopy(in, out), static_cast<LONG>(data.size()));
    LZClose(in);
    LZClose(out);
    EXPECT_EQ(ReadBytes(root.Path() + "/C/Pkg/expanded.bin"), data);
  }
  // The count is taken after the loop, so a handle left open for any of the samples shows here.
  EXPECT_EQ(vorn::win32::OpenLzHandles(), 0);
}

TEST(Szdd, DamagedOrForeignDataGivesTheLzErrors) {
  std::string text = "VornApps.Inf VornApps.Inf VornApps.Inf";
  Bytes good = vorn::win32::CompressSzdd(Bytes(text.begin(), text.end()));
  // The header is left whole and still announces 38 bytes, while the last 3 bytes of packed data
  // are gone.
  Bytes truncated(good.begin(), good.end() - 3);
  Bytes method = good;
  // Byte 8 is the method, normally 'A'. The signature before it stays valid, so the data is taken
  // as SZDD and refused, not copied as a plain file.
  method[8] = 'B';
  // Eleven bytes hold the signature, the method, the name character and just one of the four
  // length bytes.
  Bytes shortHeader(good.begin(), good.begin() + 11);
  Bytes longer = good;
  // The length is little-endian from byte 10. Both 38 and the new 42 fit in its lowest byte, so
  // the other three stay zero.
  longer[10] = static_cast<uint8_t>(text.size() + 4);  // the header promises more than the data holds
  struct Row {
    const char* name;
    Bytes data;
    int error;
  } rows[] = {
      {"truncated", truncated, LZERROR_READ},
      {"method B", method, LZERROR_UNKNOWNALG},
      {"header cut short", shortHeader, LZERROR_READ},
      {"less data than announced", longer, LZERROR_READ},
  };
  reg::ScopedTestRoot root;
  fs::create_directories(root.Path() + "/C/T");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bytes out;
    // Each row goes through the in-memory expander and then through a file and LZCopy, and both
    // must report the same error.
    EXPECT_EQ(vorn::win32::ExpandSzdd(row.data.data(), row.data.size(), &out), row.error);
    WriteBytes(root.Path() + "/C/T/damaged", row.data);
    char source[] = "C:\\T\\damaged";
    char target[] = "C:\\T\\out";
    OFSTRUCT of;
    INT in = LZOpenFileA(source, &of, OF_READ);
    INT dest = LZOpenFileA(target, &of, OF_CREATE);
    EXPECT_EQ(LZCopy(in, dest), row.error);
    LZClose(in);
    LZClose(dest);
  }
  // Data past the announced length (as mscompress leaves after an empty file) is not expanded.
  Bytes extra = vorn::win32::CompressSzdd({});
  // In a flag byte a set bit announces a literal, so these two bytes would expand to a single zero
  // byte if the announced length of 0 did not stop the expander first.
  extra.push_back(0x01);
  extra.push_back(0x00);
  Bytes none;
  EXPECT_EQ(vorn::win32::ExpandSzdd(extra.data(), extra.size(), &none), 0);
  EXPECT_TRUE(none.empty());

  // A file without the signature is copied as it is.
  WriteBytes(root.Path() + "/C/T/plain", Bytes(text.begin(), text.end()));
  OFSTRUCT of;
  char plain[] = "C:\\T\\plain";
  char copy[] = "C:\\T\\copy";
  INT p = LZOpenFileA(plain, &of, OF_READ);
  INT c = LZOpenFileA(copy, &of, OF_CREATE);
  EXPECT_EQ(LZCopy(p, c), static_cast<LONG>(text.size()));
  LZClose(p);
  LZClose(c);
  EXPECT_EQ(ReadBytes(root.Path() + "/C/T/copy"), Bytes(text.begin(), text.end()));

  char missing[] = "C:\\T\\missing";
  // A failed open returns an LZ code in place of a handle. The Win32 reason is found both in the
  // OFSTRUCT and in the last error.
  EXPECT_EQ(LZOpenFileA(missing, &of, OF_READ), LZERROR_BADINHANDLE);
  EXPECT_EQ(of.nErrCode, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  char source[] = "C:\\T\\damaged";
  INT in = LZOpenFileA(source, &of, OF_READ);
  // The number 12345 was not given out by an open. Pairing it with a valid handle, first as target
  // and then as source, shows that the error names the side that is wrong.
  EXPECT_EQ(LZCopy(in, 12345), LZERROR_BADOUTHANDLE);
  EXPECT_EQ(LZCopy(12345, in), LZERROR_BADINHANDLE);
  LZClose(in);
  // Failed copies leave both handles to the caller, so the count returns to 0 just because each
  // one was closed above.
  EXPECT_EQ(vorn::win32::OpenLzHandles(), 0);
}

// The test program carries "SAMPLE.TXT" compressed and "PLAIN.BIN" as it is (CMake).
struct Names {
  std::vector<std::string> names;
  // A negative value means no limit. Otherwise the enumeration ends once this many names are
  // collected; 0 and 1 both end it at the first.
  int stopAfter = -1;
};
// The name is stored before the limit is checked, so the name that stops the enumeration is kept:
// with stopAfter 1, the size is 1 after the first call, 1 < 1 is false and FALSE ends it. Names
// must be strings, since a numeric id would be read as a pointer.
BOOL CALLBACK_Collect(HMODULE, LPCSTR, LPSTR name, LONG_PTR param) {
  auto* n = reinterpret_cast<Names*>(param);
  n->names.push_back(name);
  return n->stopAfter < 0 || static_cast<int>(n->names.size()) < n->stopAfter;
}

TEST(Resources, CarriedFilesAreEnumeratedFoundAndExpanded) {
  Names all;
  ASSERT_TRUE(EnumResourceNamesA(nullptr, RT_RCDATA, CALLBACK_Collect, reinterpret_cast<LONG_PTR>(&all)));
  EXPECT_EQ(all.names, (std::vector<std::string>{"PLAIN.BIN", "SAMPLE.TXT"}));
  Names first;
  first.stopAfter = 1;
  // A callback that stops early makes the whole call return FALSE, and the last error tells this
  // apart from a real failure. A null module and the program's own handle mean the same module.
  EXPECT_FALSE(EnumResourceNamesA(GetModuleHandleA(nullptr), RT_RCDATA, CALLBACK_Collect, reinterpret_cast<LONG_PTR>(&first)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_ENUM_USER_STOP));
  EXPECT_FALSE(EnumResourceNamesA(nullptr, MAKEINTRESOURCEA(3), CALLBACK_Collect, reinterpret_cast<LONG_PTR>(&all)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));

  HRSRC found = FindResourceA(nullptr, "sample.txt", RT_RCDATA);
  ASSERT_NE(found, nullptr);
  auto* bytes = static_cast<const uint8_t*>(LockResource(LoadResource(nullptr, found)));
  Bytes expanded;
  // SizeofResource gives the packed size; the expanded size comes from the SZDD header inside the
  // data.
  ASSERT_EQ(vorn::win32::ExpandSzdd(bytes, SizeofResource(nullptr, found), &expanded), 0);
  EXPECT_EQ(std::string(expanded.begin(), expanded.end()), "A carried sample, compressed at build time.\n");
  EXPECT_EQ(FindResourceA(nullptr, "NONE.TXT", RT_RCDATA), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));

  // Injected failures, each once.
  vorn::win32::InjectResourceFault(vorn::win32::ResourceStep::Load, "SAMPLE.TXT", ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(LoadResource(nullptr, found), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  // The fault was used up by the load before, so the same resource handle loads again.
  EXPECT_NE(LoadResource(nullptr, found), nullptr);
  vorn::win32::InjectResourceFault(vorn::win32::ResourceStep::Enumerate, "", ERROR_RESOURCE_DATA_NOT_FOUND);
  EXPECT_FALSE(EnumResourceNamesA(nullptr, RT_RCDATA, CALLBACK_Collect, reinterpret_cast<LONG_PTR>(&all)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_DATA_NOT_FOUND));
  // Clears faults that were set but not met, so that they cannot reach a later test.
  vorn::win32::ResetResourceFaults();
}

}  // namespace
