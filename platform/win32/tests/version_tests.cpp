// Version blocks of PE files and of our own binaries, the library search order, and kernel32's
// redirection calls.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include <platform/registry.h>
#include <platform/win32.h>

namespace {

namespace fs = std::filesystem;
using vorn::win32::VersionInfo;

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Sample data with two languages. The low version half 0x4A610001 reads as 19041 and 1, matching
// the text "10.0.19041.1". Each translation pair repeats the language and code page of a string
// table, and programs join the two into the table's name: 0x0409 and 0x04B0 become "040904b0".
VersionInfo TwoTranslations() {
  VersionInfo info;
  info.fileVersionMS = 0x000A0000;
  info.fileVersionLS = 0x4A610001;
  info.tables = {{0x0409, 0x04B0, {{u"CompanyName", u"Vorn"}, {u"FileVersion", u"10.0.19041.1"}}},
                 {0x0407, 0x04E4, {{u"FileVersion", u"10.0 (deutsch)"}}}};
  info.translations = {{0x0409, 0x04B0}, {0x0407, 0x04E4}};
  return info;
}

// The block of a file, read the way a program reads it.
std::vector<uint8_t> ReadBlock(const char16_t* name) {
  // Starts at a value other than 0 so the check below proves that the call wrote to it.
  DWORD handle = 7;
  DWORD size = GetFileVersionInfoSizeW(name, &handle);
  EXPECT_EQ(handle, 0u);
  // A size of 0 means failure, so callers see an empty block and test for that.
  std::vector<uint8_t> block(size);
  if (size != 0) {
    EXPECT_TRUE(GetFileVersionInfoW(name, 0, size, block.data()));
  }
  return block;
}

std::u16string QueryString(const std::vector<uint8_t>& block, const char16_t* path) {
  LPVOID value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), path, &value, &length)) return u"<none>";
  return std::u16string(static_cast<const char16_t*>(value));
}

// Gives each test an empty system folder under its own root, so a file found by bare name there is
// one the test wrote.
class VersionFiles : public ::testing::Test {
 protected:
  std::string System32() { return root.Path() + "/C/Windows/System32"; }
  vorn::registry::ScopedTestRoot root;
};

TEST_F(VersionFiles, APeFileInTheSystemFolderIsFoundByItsBareNameInAnyCase) {
  WriteFile(System32() + "/kernel32.dll", vorn::win32::BuildPeWithVersion(vorn::win32::BuildVersionBlock(TwoTranslations())));
  std::vector<uint8_t> block = ReadBlock(u"KERNEL32.DLL");
  ASSERT_FALSE(block.empty());

  LPVOID value = nullptr;
  UINT length = 0;
  // The path "\" asks for the fixed part of the block, which is binary and has no language.
  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\", &value, &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  EXPECT_EQ(fixed->dwSignature, VS_FFI_SIGNATURE);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x4A610001u);

  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &value, &length));
  // Binary values are measured in bytes: two pairs of two 16-bit words make 8. Text values, as in
  // the FileVersion query below, are measured in characters.
  ASSERT_EQ(length, 8u);
  const auto* words = static_cast<const WORD*>(value);
  EXPECT_EQ(words[0], 0x0409);
  EXPECT_EQ(words[1], 0x04B0);
  EXPECT_EQ(words[2], 0x0407);
  EXPECT_EQ(words[3], 0x04E4);

  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\StringFileInfo\\040904b0\\FileVersion", &value, &length));
  // "10.0.19041.1" has 12 characters, and the terminator makes 13.
  EXPECT_EQ(length, 13u);  // characters with the terminator
  // Names in the path match in any case, including the hexadecimal digits of the table's name.
  EXPECT_EQ(QueryString(block, u"\\stringfileinfo\\040704E4\\fileversion"), u"10.0 (deutsch)");
  EXPECT_EQ(QueryString(block, u"\\StringFileInfo\\040904b0\\CompanyName"), u"Vorn");
  EXPECT_EQ(QueryString(block, u"\\StringFileInfo\\040904b0\\ProductName"), u"<none>");
  // No table exists for language 0411, and the query does not fall back to another language.
  EXPECT_EQ(QueryString(block, u"\\StringFileInfo\\041104b0\\FileVersion"), u"<none>");

  // A relative path with a folder is searched the same way.
  WriteFile(System32() + "/Drivers/VornV264.sys", vorn::win32::BuildPeWithVersion(vorn::win32::BuildVersionBlock(TwoTranslations())));
  EXPECT_FALSE(ReadBlock(u"Drivers\\VORNV264.SYS").empty());
  EXPECT_FALSE(ReadBlock(u"C:\\windows\\system32\\drivers\\VornV264.Sys").empty());
}

TEST_F(VersionFiles, FailuresNameTheirCause) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;  // empty: no file
    DWORD error;
  };
  VersionInfo noTable;
  noTable.withTranslation = false;
  std::vector<uint8_t> truncated = vorn::win32::BuildPeWithVersion(vorn::win32::BuildVersionBlock(TwoTranslations()));
  // What remains still leads to the version resource, so the error concerns its data and not its
  // type.
  truncated.resize(0x260);  // the directories, not the block
  std::vector<uint8_t> noResource = vorn::win32::BuildPeWithVersion({});
  // The offset adds up from the PE layout: headers at 0x40, 24 bytes of signature and file header,
  // 112 bytes of optional header before the directories, then two entries of 8 bytes. That gives
  // 216, the low byte of the resource directory's address. This line and the next clear its low 16
  // bits.
  noResource[0x40 + 24 + 112 + 16] = 0;  // resource directory cleared
  noResource[0x40 + 24 + 112 + 17] = 0;
  // A block that claims more bytes than the resource holds.
  std::vector<uint8_t> overLong = vorn::win32::BuildVersionBlock(TwoTranslations());
  // A version block begins with its own length in 16 bits. Here it claims 64 bytes more than were
  // built, while the resource around it keeps the true size.
  const uint16_t claimed = static_cast<uint16_t>(overLong.size() + 64);
  std::memcpy(overLong.data(), &claimed, 2);
  const Case cases[] = {
      {"missing.dll", {}, ERROR_FILE_NOT_FOUND},
      {"overlong.dll", vorn::win32::BuildPeWithVersion(overLong), ERROR_RESOURCE_DATA_NOT_FOUND},
      {"text.dll", {'h', 'e', 'l', 'l', 'o'}, ERROR_BAD_EXE_FORMAT},
      {"mz.dll", {'M', 'Z', 0, 0}, ERROR_BAD_EXE_FORMAT},
      {"noresource.dll", noResource, ERROR_RESOURCE_TYPE_NOT_FOUND},
      {"truncated.dll", truncated, ERROR_RESOURCE_DATA_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.bytes.empty()) WriteFile(System32() + "/" + c.name, c.bytes);
    std::u16string name = vorn::registry::FromUtf8(c.name);
    DWORD handle = 0;
    EXPECT_EQ(GetFileVersionInfoSizeW(name.c_str(), &handle), 0u);
    // Must be read before the next version call, which may set the last error again.
    EXPECT_EQ(GetLastError(), c.error);
    UCHAR buffer[16];
    // The copy must fail as well, since a program could skip asking for the size.
    EXPECT_FALSE(GetFileVersionInfoW(name.c_str(), 0, sizeof buffer, buffer));
  }

  // A block without VarFileInfo has no translation list.
  WriteFile(System32() + "/notable.dll", vorn::win32::BuildPeWithVersion(vorn::win32::BuildVersionBlock(noTable)));
  std::vector<uint8_t> block = ReadBlock(u"notable.dll");
  ASSERT_FALSE(block.empty());
  LPVOID value = nullptr;
  UINT length = 0;
  EXPECT_FALSE(VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &value, &length));
  // The fixed part does not depend on the translation list and is still found.
  EXPECT_TRUE(VerQueryValueW(block.data(), u"\\", &value, &length));
}

TEST_F(VersionFiles, AShortCopyClaimsOnlyWhatItHolds) {
  WriteFile(System32() + "/kernel32.dll", vorn::win32::BuildPeWithVersion(vorn::win32::BuildVersionBlock(TwoTranslations())));
  // The buffer is 20 bytes longer than the length passed below, and its filler shows any write
  // beyond 100.
  std::vector<uint8_t> block(120, 0xEE);
  ASSERT_TRUE(GetFileVersionInfoW(u"kernel32.dll", 0, 100, block.data()));
  EXPECT_EQ(block[100], 0xEE);  // nothing past the caller's length
  LPVOID value = nullptr;
  UINT length = 0;
  // The list lies beyond the part that was copied, so the query must fail and not follow lengths
  // past the end of the data.
  EXPECT_FALSE(VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &value, &length));
}

// Relies on the build: the running test program must carry a version block with exactly these
// strings, so a change of version or program name there has to be made here too.
TEST_F(VersionFiles, OurOwnBinaryCarriesTheBuildsBlock) {
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::u16string path = vorn::registry::FromUtf8(self);
  std::vector<uint8_t> block = ReadBlock(path.c_str());
  ASSERT_FALSE(block.empty());
  EXPECT_EQ(QueryString(block, u"\\StringFileInfo\\040904b0\\FileVersion"), u"2.1.7.9");
  EXPECT_EQ(QueryString(block, u"\\StringFileInfo\\040904b0\\OriginalFilename"), u"vorn_win32_tests");
  // By its bare name: the program's own folder comes first.
  std::u16string bare = vorn::registry::FromUtf8(fs::path(self).filename().string());
  EXPECT_EQ(ReadBlock(bare.c_str()), block);
}

TEST(Kernel32, OffersTheTwoRedirectionCallsWithoutEffect) {
  // The call counts outlast a single test, so they start from zero here; the exact totals at the
  // end depend on it.
  vorn::win32::ResetWow64Calls();
  EXPECT_EQ(GetModuleHandleW(u"nosuch.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  // The name works without its extension and in any case, and the narrow call below gives the same
  // handle.
  HMODULE kernel32 = GetModuleHandleW(u"KERNEL32");
  ASSERT_NE(kernel32, nullptr);
  EXPECT_EQ(GetModuleHandleA("kernel32.dll"), kernel32);
  EXPECT_EQ(GetProcAddress(kernel32, "CreateFileQ"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));

  auto disable = reinterpret_cast<Wow64DisableWow64FsRedirectionProc>(
      GetProcAddress(kernel32, "Wow64DisableWow64FsRedirection"));
  auto revert = reinterpret_cast<Wow64RevertWow64FsRedirectionProc>(
      GetProcAddress(kernel32, "Wow64RevertWow64FsRedirection"));
  ASSERT_NE(disable, nullptr);
  ASSERT_NE(revert, nullptr);
  PVOID old = nullptr;
  // The state stored in old is what revert needs back, so the two calls form a pair.
  EXPECT_TRUE(disable(&old));
  EXPECT_TRUE(revert(old));
  EXPECT_FALSE(revert(nullptr));  // only the saved state is accepted

  // Makes the next disable fail with the given error, as on a system that does not support it.
  vorn::win32::SetWow64DisableFailure(ERROR_INVALID_FUNCTION);
  EXPECT_FALSE(disable(&old));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
  // From here the lookup by name fails too, as on a system without these calls.
  vorn::win32::SetWow64CallsExported(false);
  EXPECT_EQ(GetProcAddress(kernel32, "Wow64DisableWow64FsRedirection"), nullptr);
  // Failed calls count as well: one disable succeeded and one was made to fail, one revert had the
  // saved state and one had null.
  EXPECT_EQ(vorn::win32::Wow64CallCounts().disables, 2);
  EXPECT_EQ(vorn::win32::Wow64CallCounts().reverts, 2);
  vorn::win32::ResetWow64Calls();
}

}  // namespace
