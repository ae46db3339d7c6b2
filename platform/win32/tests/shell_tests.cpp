// Starting programs and looking at paths through the shell calls, in a fresh machine root.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <platform/registry.h>
#include <platform/win32.h>

namespace fs = std::filesystem;

namespace {

// Returns a string by value, so a c_str() taken from the temporary lasts only to the end of the
// full expression that uses it.
std::u16string W(const std::string& s) { return vorn::registry::FromUtf8(s); }

// Gives ShellExecuteW's result as a number: above 32 means started, anything lower is an error
// code. The wide string is a named local so that its pointer outlives the call.
intptr_t Start(const std::string& file) {
  std::u16string wide = W(file);
  return reinterpret_cast<intptr_t>(
      ShellExecuteW(nullptr, nullptr, wide.c_str(), u"", nullptr, SW_SHOWDEFAULT));
}

// The unnamed stream closes at the end of its statement, so the text is on disk before the
// permissions change. Setting them last also lets a file end up read-only.
void WriteFile(const std::string& path, const std::string& text, fs::perms perms) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << text;
  fs::permissions(path, perms);
}

// Each test gets a fixture of its own, and so a root of its own. Drive gives the host path behind
// a C: path: "Vorn/data.txt" is what the program calls C:\Vorn\data.txt.
class Shell : public ::testing::Test {
 protected:
  std::string Drive(const std::string& rest) { return root_.Path() + "/C/" + rest; }
  vorn::registry::ScopedTestRoot root_;
};

}  // namespace

TEST_F(Shell, ProgramsThatCannotStartGiveTheWindowsError) {
  WriteFile(Drive("Vorn/data.txt"), "not a program", fs::perms::owner_read | fs::perms::owner_write);
  // A folder with a program's name: it exists, so the expected error is access denied and not file
  // not found.
  fs::create_directories(Drive("Vorn/folder.exe"));
  // A bare name is not looked for, even where one would be found on PATH or in the current folder.
  WriteFile(root_.Path() + "/Bare.exe", "#!/bin/sh\n", fs::perms::owner_all);
  // The current folder belongs to the whole process, so it is saved here and put back after the
  // rows.
  std::string cwd = fs::current_path();
  fs::current_path(root_.Path());
  struct Row {
    std::string file;
    // One column serves both checks, because the call returns the same number it leaves as the
    // last error, for example 2 for a missing file and 3 for a missing folder.
    intptr_t result;
  } rows[] = {
      {"Bare.exe", ERROR_FILE_NOT_FOUND},
      {"sh", ERROR_FILE_NOT_FOUND},
      {"Vorn\\Bare.exe", ERROR_FILE_NOT_FOUND},
      {"C:\\Vorn\\Missing.exe", ERROR_FILE_NOT_FOUND},
      {"C:\\NoFolder\\Missing.exe", ERROR_PATH_NOT_FOUND},
      {"C:\\Vorn\\data.txt", ERROR_ACCESS_DENIED},
      {"C:\\Vorn\\folder.exe", ERROR_ACCESS_DENIED},
      {"", ERROR_FILE_NOT_FOUND},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Start(row.file), row.result) << row.file;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(row.result)) << row.file;
  }
  fs::current_path(cwd);
}

TEST_F(Shell, AProgramStartsDetached) {
  std::string fifo = root_.Path() + "/started";
  // The pipe must exist before the program starts; otherwise the script's redirection would create
  // a plain file and the read below would not wait for it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  WriteFile(Drive("Program Files/Vorn Audio Works/Orbiq.exe"),
            "#!/bin/sh\necho $$ > '" + fifo + "'\n", fs::perms::owner_all);

  // The path holds spaces and is passed without quotes, as one file name.
  EXPECT_GT(Start("C:\\Program Files\\Vorn Audio Works\\Orbiq.exe"), 32);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  // Blocks until the program has written its process id.
  std::ifstream in(fifo);
  pid_t pid = 0;
  in >> pid;
  // If nothing could be read, pid stays 0, and waitpid would take 0 to mean any child in the
  // process group.
  ASSERT_GT(pid, 0);
  // Not this process's child: nothing here waits for it or reaps it.
  errno = 0;
  // For a child, WNOHANG would give 0 while it runs or its id once it has ended. Only a process
  // that is not a child gives -1 with ECHILD.
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(Shell, FileAttributes) {
  WriteFile(Drive("Scenes/a.vms"), "<Scene/>", fs::perms::owner_read | fs::perms::owner_write);
  WriteFile(Drive("Scenes/ro.vms"), "<Scene/>", fs::perms::owner_read);
  EXPECT_EQ(GetFileAttributesW(W("C:\\Scenes\\a.vms").c_str()), FILE_ATTRIBUTE_NORMAL);
  // This one passes the host path from Drive, not a C: path; both forms are accepted.
  EXPECT_EQ(GetFileAttributesW(W(Drive("Scenes")).c_str()), FILE_ATTRIBUTE_DIRECTORY);
  if (geteuid() != 0) {  // root writes anything
    EXPECT_EQ(GetFileAttributesW(W("C:\\Scenes\\ro.vms").c_str()),
              FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_READONLY);
  }
  EXPECT_EQ(GetFileAttributesW(W("C:\\Scenes\\none.vms").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(GetFileAttributesW(W("C:\\Nothing\\none.vms").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}
