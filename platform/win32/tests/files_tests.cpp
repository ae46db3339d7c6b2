// Files and folders over the machine root's drive tree, the delayed renames the machine carries
// out at its next start, and the system queries.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <platform/registry.h>
#include <platform/win32.h>

namespace fs = std::filesystem;
namespace reg = vorn::registry;

namespace {

// Runs Win32 file calls against a scratch machine root and checks both sides of each: the result
// and last error that the program sees, and what then lies in the host's directory tree. Host
// turns "C/Data" into the host path behind C:\Data, Read fetches a host file's bytes, and Open is
// CreateFileA with the arguments that never vary filled in. Further tests cover delayed renames,
// file times, system folders and system queries. Injected faults, system settings and elevation
// live outside the fixture, so TearDown resets them.
class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    vorn::win32::SetElevated(true);
    fs::create_directories(Host("C/Data"));
  }
  void TearDown() override {
    vorn::win32::ResetFileFaults();
    vorn::win32::ResetSystemInfo();
    vorn::win32::SetElevated(true);
  }
  std::string Host(const std::string& rest) { return root_.Path() + "/" + rest; }
  // A missing file reads as an empty string, just like an empty one, so tests that care about
  // existence ask fs::exists.
  static std::string Read(const std::string& host) {
    std::ifstream in(host, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  static HANDLE Open(const char* path, DWORD access, DWORD share, DWORD disposition) {
    return CreateFileA(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  reg::ScopedTestRoot root_;
};

TEST_F(Files, CreateFileDispositionsAndTheirErrors) {
  std::ofstream(Host("C/Data/old.txt")) << "old";
  // The rows share their files and depend on their order: the fourth empties old.txt, which the
  // rows before it expect to hold "old", and new.txt must be missing in the fifth row before the
  // seventh creates it. The after text is compared only for rows that open.
  struct Row {
    const char* path;
    DWORD disposition;
    DWORD error;  // 0: opens
    const char* after;
  } rows[] = {
      {"C:\\Data\\old.txt", CREATE_NEW, ERROR_FILE_EXISTS, "old"},
      {"C:\\Data\\old.txt", OPEN_EXISTING, 0, "old"},
      {"c:\\DATA\\OLD.TXT", OPEN_ALWAYS, 0, "old"},
      {"C:\\Data\\old.txt", CREATE_ALWAYS, 0, ""},
      {"C:\\Data\\new.txt", OPEN_EXISTING, ERROR_FILE_NOT_FOUND, nullptr},
      {"C:\\Missing\\new.txt", CREATE_ALWAYS, ERROR_PATH_NOT_FOUND, nullptr},
      {"C:\\Data\\new.txt", CREATE_NEW, 0, ""},
      {"\\??\\C:\\Data\\nt.txt", CREATE_NEW, 0, ""},
      {"Data\\relative.txt", CREATE_ALWAYS, ERROR_PATH_NOT_FOUND, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    HANDLE h = Open(row.path, GENERIC_READ | GENERIC_WRITE, 0, row.disposition);
    if (row.error) {
      EXPECT_EQ(h, INVALID_HANDLE_VALUE);
      EXPECT_EQ(GetLastError(), row.error);
      continue;
    }
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The handle shares nothing, so it has to be closed before a later row opens the same file, or
    // that row would meet a sharing violation.
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(Read(vorn::win32::DiskPath(row.path)), row.after);
  }
}

TEST_F(Files, WritesAndReadsBack) {
  HANDLE h = Open("C:\\Data\\f.bin", GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  // The literal holds a NUL in the middle, 3 + 1 + 3 = 7 bytes, so the length is given explicitly;
  // anything that treated the data as a C string would stop after 3.
  EXPECT_TRUE(WriteFile(h, "abc\0def", 7, &n, nullptr));
  EXPECT_EQ(n, 7u);
  char buffer[16];
  EXPECT_FALSE(ReadFile(h, buffer, sizeof buffer, &n, nullptr));  // opened for writing only
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(h);
  h = Open("C:\\Data\\f.bin", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  EXPECT_EQ(GetFileSize(h, nullptr), 7u);
  EXPECT_TRUE(ReadFile(h, buffer, sizeof buffer, &n, nullptr));
  EXPECT_EQ(std::string(buffer, n), std::string("abc\0def", 7));
  // Reading at the end succeeds with a count of 0, so a read loop has to stop on the count and not
  // on the result.
  EXPECT_TRUE(ReadFile(h, buffer, sizeof buffer, &n, nullptr));
  EXPECT_EQ(n, 0u);  // the end
  CloseHandle(h);
}

TEST_F(Files, CreateNewNeverTakesAPlantedLink) {
  std::ofstream(Host("C/Data/target.txt")) << "precious";
  fs::create_symlink(Host("C/Data/target.txt"), Host("C/Data/planted.tmp"));
  // The link's own name counts as an existing file. If the open followed the link, the caller
  // would get a handle that writes into target.txt.
  EXPECT_EQ(Open("C:\\Data\\planted.tmp", GENERIC_WRITE, 0, CREATE_NEW), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  EXPECT_EQ(Read(Host("C/Data/target.txt")), "precious");
}

TEST_F(Files, SharingBetweenHandles) {
  // Sharing is checked in both directions: the new open's access must be allowed by the holder's
  // share mode, and the holder's access by the new open's. The holder reads and writes but shares
  // only reading. The reader below asks for reading and shares both, so it passes; the first
  // refused row asks for the same access but shares only reading, which conflicts with the
  // holder's write access.
  HANDLE held = Open("C:\\Data\\held.bin", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // Another reader is welcome only if it lets the holder keep writing.
  HANDLE reader = Open("C:\\Data\\held.bin", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE);
  // Closed at once, so that the refusals below are down to the first handle alone.
  CloseHandle(reader);
  struct Row {
    DWORD access, share, disposition;
  } refused[] = {
      {GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING},                     // would deny the holder's writes
      {GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING},  // the holder shares no writing
      {GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, CREATE_ALWAYS},  // nor emptying
  };
  for (const Row& row : refused) {
    EXPECT_EQ(Open("C:\\Data\\held.bin", row.access, row.share, row.disposition), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  }
  // Without FILE_SHARE_DELETE it can be neither deleted nor renamed away.
  EXPECT_FALSE(DeleteFileA("C:\\Data\\held.bin"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(MoveFileExA("C:\\Data\\held.bin", "C:\\Data\\moved.bin", 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  CloseHandle(held);
  // The same call succeeds once the last handle is closed.
  EXPECT_TRUE(DeleteFileA("C:\\Data\\held.bin"));
  EXPECT_FALSE(fs::exists(Host("C/Data/held.bin")));
}

TEST_F(Files, ARunningProgramsFileCannotBeDeleted) {
  std::error_code ec;
  // A hard link gives the running program's file a second name inside the root, so the deletion
  // meets a file in use without touching the real path. Hard links cannot cross file systems,
  // hence the skip.
  fs::create_hard_link(fs::read_symlink("/proc/self/exe"), Host("C/Data/Running.exe"), ec);
  if (ec) GTEST_SKIP() << "no hard link to the test program: " << ec.message();
  EXPECT_FALSE(DeleteFileA("C:\\Data\\Running.exe"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(fs::exists(Host("C/Data/Running.exe")));
}

TEST_F(Files, FoldersAreMadeAndRemovedOnlyWhenEmpty) {
  EXPECT_TRUE(CreateDirectoryA("C:\\Data\\Sub", nullptr));
  // The trailing backslash names the same folder, so this finds it already there.
  EXPECT_FALSE(CreateDirectoryA("C:\\Data\\Sub\\", nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  // Only the last part of the path is created; a missing parent is an error.
  EXPECT_FALSE(CreateDirectoryA("C:\\None\\Sub", nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  std::ofstream(Host("C/Data/Sub/f")) << "x";
  EXPECT_FALSE(RemoveDirectoryA("C:\\Data\\Sub\\"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
  EXPECT_TRUE(DeleteFileA("C:\\Data\\Sub\\f"));
  EXPECT_FALSE(DeleteFileA("C:\\Data\\Sub\\f"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(RemoveDirectoryA("C:\\Data\\Sub\\"));
}

TEST_F(Files, DelayedRenamesWaitForTheMachinesNextStart) {
  std::ofstream(Host("C/Data/gone.exe")) << "x";
  std::ofstream(Host("C/Data/from.txt")) << "moved";
  EXPECT_TRUE(MoveFileExA("C:\\Data\\gone.exe", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
  EXPECT_TRUE(MoveFileExA("C:\\Data\\from.txt", "C:\\Data\\to.txt", MOVEFILE_DELAY_UNTIL_REBOOT));
  EXPECT_TRUE(MoveFileExA("C:\\Data\\never.txt", "", MOVEFILE_DELAY_UNTIL_REBOOT));  // gone by then: passed over
  // Nothing happens before the start; the pairs are kept as Windows keeps them.
  EXPECT_TRUE(fs::exists(Host("C/Data/gone.exe")));
  HKEY key;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  char16_t value[512] = {};
  DWORD type = 0, size = sizeof value;
  ASSERT_EQ(RegQueryValueExW(key, u"PendingFileRenameOperations", nullptr, &type, reinterpret_cast<LPBYTE>(value), &size),
            ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(type, static_cast<DWORD>(REG_MULTI_SZ));
  // Entries come in pairs of source and target, each ended by a NUL, and a deletion has an empty
  // target. So gone.exe is followed by two NULs, and never.txt by three: its own, the one of its
  // empty target and the one that ends the list.
  std::u16string expected = u"\\??\\C:\\Data\\gone.exe" + std::u16string(1, u'\0') + u'\0' +
                            u"\\??\\C:\\Data\\from.txt" + u'\0' + u"\\??\\C:\\Data\\to.txt" + u'\0' +
                            u"\\??\\C:\\Data\\never.txt" + u'\0' + u'\0' + u'\0';
  // Built from the returned size, since empty targets put double NULs in the middle of the list,
  // where a scan for its end would stop too early.
  EXPECT_EQ(std::u16string(value, size / 2), expected);

  // The deletion and the move count, while the missing never.txt does not: 2 of the 3 pairs.
  EXPECT_EQ(vorn::win32::CarryOutPendingFileRenames(), 2);
  EXPECT_FALSE(fs::exists(Host("C/Data/gone.exe")));
  EXPECT_EQ(Read(Host("C/Data/to.txt")), "moved");
  EXPECT_EQ(vorn::win32::CarryOutPendingFileRenames(), 0);  // the list is cleared

  // Only an elevated run may leave work for the next start.
  vorn::win32::SetElevated(false);
  EXPECT_FALSE(MoveFileExA("C:\\Data\\to.txt", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST_F(Files, FileTimesIncludingCreation) {
  // The third field is the day of the week and the fourth the day of the month, so 0 and 14 here.
  SYSTEMTIME st{2021, 3, 0, 14, 15, 9, 26, 535};
  FILETIME ft;
  ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
  SYSTEMTIME back;
  ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
  EXPECT_EQ(back.wYear, 2021);
  EXPECT_EQ(back.wMilliseconds, 535);
  SYSTEMTIME epoch{1970, 1, 4, 1, 0, 0, 0, 0};
  FILETIME e;
  ASSERT_TRUE(SystemTimeToFileTime(&epoch, &e));
  // FILETIME counts steps of 100 ns from the start of 1601. The Unix epoch lies 11,644,473,600
  // seconds later, and ten million steps to the second give this number.
  EXPECT_EQ((static_cast<unsigned long long>(e.dwHighDateTime) << 32) | e.dwLowDateTime, 116444736000000000ULL);

  HANDLE h = Open("C:\\Data\\t.txt", GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_TRUE(SetFileTime(h, &ft, &ft, &ft));
  FILETIME c, a, w;
  ASSERT_TRUE(GetFileTime(h, &c, &a, &w));
  // Both halves must match exactly, so a store that kept whole seconds would fail here by losing
  // the 535 ms.
  for (const FILETIME* t : {&c, &a, &w}) {
    EXPECT_EQ(t->dwHighDateTime, ft.dwHighDateTime);
    EXPECT_EQ(t->dwLowDateTime, ft.dwLowDateTime);
  }
  CloseHandle(h);
}

TEST_F(Files, SystemFoldersFollowTheWindowsFolder) {
  char buffer[MAX_PATH];
  // Success returns the length without the terminator, 10 for C:\Windows; the failure below
  // returns the size with it, 11.
  EXPECT_EQ(GetWindowsDirectoryA(buffer, sizeof buffer), 10u);
  EXPECT_STREQ(buffer, "C:\\Windows");
  EXPECT_EQ(GetWindowsDirectoryA(buffer, 5), 11u);  // too small: the size it needs
  GetSystemDirectoryA(buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "C:\\Windows\\System32");
  GetTempPathA(sizeof buffer, buffer);
  // Only the start and the end of the path are checked, because the user name between them may
  // vary. rfind from position 0 matches only at the start.
  EXPECT_EQ(std::string(buffer).rfind("C:\\Users\\", 0), 0u) << buffer;
  const std::string temp = buffer, tail = "\\AppData\\Local\\Temp\\";
  EXPECT_EQ(temp.substr(temp.size() - tail.size()), tail);

  HKEY key;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0, nullptr, 0,
                            KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // The size of a REG_SZ includes its terminator: 8 characters and the NUL make 9.
  RegSetValueExA(key, "SystemRoot", 0, REG_SZ, reinterpret_cast<const BYTE*>("D:\\WINNT"), 9);
  RegCloseKey(key);
  GetSystemDirectoryA(buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "D:\\WINNT\\System32");
  GetTempPathA(sizeof buffer, buffer);
  // Only the drive of the temporary path follows SystemRoot; the Users folder does not move below
  // D:\WINNT.
  EXPECT_EQ(std::string(buffer).rfind("D:\\Users\\", 0), 0u) << buffer;
}

TEST_F(Files, InjectedFaultsHitTheirPathsOnly) {
  // The pattern has no folder and differs in case from the name opened, and still hits it. The
  // open of another name does not use the fault up.
  vorn::win32::InjectFileFault(vorn::win32::FileOp::Create, "x.IN$", ERROR_DISK_FULL);
  EXPECT_EQ(Open("C:\\Data\\other", GENERIC_WRITE, 0, CREATE_ALWAYS) != INVALID_HANDLE_VALUE, true);
  EXPECT_EQ(Open("C:\\Data\\X.in$", GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
  HANDLE h = Open("C:\\Data\\X.in$", GENERIC_WRITE, 0, CREATE_ALWAYS);  // once only
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  char text[128];
  EXPECT_GT(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_DISK_FULL, 0, text, sizeof text, nullptr), 0u);
  EXPECT_STREQ(text, "There is not enough space on the disk.\r\n");
}

TEST_F(Files, SystemQueries) {
  OSVERSIONINFOEXA v{};
  v.dwOSVersionInfoSize = sizeof v;
  ASSERT_TRUE(GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&v)));
  EXPECT_EQ(v.dwMajorVersion, 10u);
  EXPECT_EQ(v.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
  vorn::win32::SetVersionFailure(ERROR_INVALID_FUNCTION);
  EXPECT_FALSE(GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&v)));
  v.dwOSVersionInfoSize = 12;
  // The reset clears the forced failure, so the next call fails only because 12 is the size of
  // neither version structure.
  vorn::win32::ResetSystemInfo();
  EXPECT_FALSE(GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&v)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  auto native = reinterpret_cast<GetNativeSystemInfoProc>(GetProcAddress(GetModuleHandleA("kernel32"), "GetNativeSystemInfo"));
  ASSERT_NE(native, nullptr);
  SYSTEM_INFO si;
  vorn::win32::SetNativeArchitecture(PROCESSOR_ARCHITECTURE_INTEL);
  native(&si);
  EXPECT_EQ(si.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_INTEL);
  EXPECT_GE(si.dwNumberOfProcessors, 1u);
  // Hides the export from lookups, as on a system without the function; that is why callers get it
  // through GetProcAddress and have to handle null.
  vorn::win32::SetNativeSystemInfoExported(false);
  EXPECT_EQ(GetProcAddress(GetModuleHandleA("kernel32"), "GetNativeSystemInfo"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));

  MEMORYSTATUSEX m{};
  m.dwLength = sizeof m;
  ASSERT_TRUE(GlobalMemoryStatusEx(&m));
  EXPECT_GT(m.ullTotalPhys, m.ullAvailPhys);
  char name[64];
  DWORD size = 3;
  EXPECT_FALSE(GetComputerNameA(name, &size));
  // On failure the size comes back with room for the terminator, 8 for VORN-PC; on success it is
  // the length alone, 7.
  EXPECT_EQ(size, 8u);
  size = sizeof name;
  EXPECT_TRUE(GetComputerNameA(name, &size));
  EXPECT_STREQ(name, "VORN-PC");
  EXPECT_EQ(size, 7u);
}

}  // namespace
