// Modules: DLL names found in the machine's C: tree, their functions by name, counted loads, and
// the built-in kernel32 and ntdll.
#include <gtest/gtest.h>

#include <filesystem>

#include <platform/registry.h>
#include <platform/win32/modules.h>
#include <platform/win32/paths.h>

namespace {

namespace fs = std::filesystem;

// The prebuilt test module is copied under the wanted name, so a test can choose the spelling on
// disk. Overwriting allows repeated installs.
void Install(const std::string& folder, const std::string& name) {
  fs::create_directories(folder);
  fs::copy_file(VORN_TEST_MODULE, folder + "/" + name, fs::copy_options::overwrite_existing);
}

TEST(Modules, DllNamesFindSharedObjectsInTheCTreeInAnyCase) {
  vorn::registry::ScopedTestRoot root;
  Install(vorn::win32::SystemFolder(), "VornTest.DLL");
  // The three spellings cover another case, a name without its extension and a full Windows path,
  // while the file on disk is VornTest.DLL.
  for (const char* name : {"vorntest.dll", "VORNTEST", "C:\\Windows\\System32\\vorntest.dll"}) {
    SCOPED_TRACE(name);
    HMODULE m = LoadLibraryA(name);
    ASSERT_NE(m, nullptr);
    auto answer = reinterpret_cast<int (*)()>(GetProcAddress(m, "VornTestAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    // Clearing the last error first means a value left by an earlier call cannot satisfy the check
    // below.
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(m, "VornTestMissing"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    // Each pass must give back its load, or the counting below would not start from zero.
    EXPECT_TRUE(FreeLibrary(m));
  }
  // Loading again counts: the module stays until its last release.
  HMODULE a = LoadLibraryA("vorntest.dll");
  HMODULE b = LoadLibraryW(u"VornTest.dll");
  EXPECT_EQ(a, b);
  EXPECT_TRUE(FreeLibrary(a));
  EXPECT_FALSE(vorn::win32::ModulePath(b).empty());
  EXPECT_TRUE(FreeLibrary(b));
  // Two loads gave one handle with a count of 2. After the first release the path is still known;
  // after the second it is empty, and a third release is refused.
  EXPECT_TRUE(vorn::win32::ModulePath(b).empty());
  SetLastError(0);
  EXPECT_FALSE(FreeLibrary(b));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(Modules, MissingAndBrokenModulesAreNotFound) {
  vorn::registry::ScopedTestRoot root;
  std::string folder = vorn::win32::SystemFolder();
  fs::create_directories(folder);
  // This file is found by name but cannot be loaded, a different route to failure than the absent
  // one.
  FILE* f = std::fopen((folder + "/broken.dll").c_str(), "w");
  std::fputs("not a shared object", f);
  std::fclose(f);
  for (const char* name : {"absent.dll", "broken.dll", ""}) {
    SCOPED_TRACE(name);
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA(name), nullptr);
    EXPECT_NE(GetLastError(), 0u);
  }
  EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
}

TEST(Modules, Kernel32AndNtdllAreBuiltIn) {
  vorn::registry::ScopedTestRoot root;
  for (const char* name : {"kernel32", "KERNEL32.DLL", "ntdll", "NtDll.dll"}) {
    SCOPED_TRACE(name);
    HMODULE m = LoadLibraryA(name);
    ASSERT_NE(m, nullptr);
    // GetModuleHandleA does not add to the count, so one FreeLibrary balances the pass. The handle
    // can still be asked for after the loop.
    EXPECT_EQ(m, GetModuleHandleA(name));
    EXPECT_TRUE(FreeLibrary(m));
  }
  auto getVersion = reinterpret_cast<RtlGetVersionProc>(GetProcAddress(GetModuleHandleA("ntdll"), "RtlGetVersion"));
  ASSERT_NE(getVersion, nullptr);
  // The caller must fill in the structure's size before the call; the rest starts at zero.
  RTL_OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  EXPECT_EQ(getVersion(&info), 0);
  EXPECT_EQ(info.dwMajorVersion, 10u);
  EXPECT_GT(info.dwBuildNumber, 0u);
  EXPECT_EQ(GetProcAddress(GetModuleHandleA("ntdll"), "VornTestAnswer"), nullptr);
}

}  // namespace
