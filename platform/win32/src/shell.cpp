/*
 * Starts programs and reports file attributes for Windows callers on a POSIX host. Paths go
 * through HostPath first, and host failures come back as Windows error codes. A launch forks twice
 * so that the program is detached, and a pipe carries an exec or directory failure back to the
 * waiting caller.
 */
#include <platform/win32/shell.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include <platform/registry.h>
#include <platform/win32/paths.h>

namespace {

// One number serves as return value and error code. Values above 32 mean success, so 42 clears the
// last error, while 2 is returned as it is and also becomes the last error.
HINSTANCE ShellResult(DWORD value) {
  SetLastError(value > 32 ? ERROR_SUCCESS : value);
  return reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(value));
}

std::string Narrow(LPCWSTR text) {
  return text == nullptr ? std::string() : vorn::registry::ToUtf8(text);
}

// Why a file could not be looked at, as a Windows error.
DWORD MissingError(const std::string& path) {
  // The parent folder tells the two errors apart: for "/games/run" it is "/games". For a file
  // directly under the root the folder is empty and needs no check.
  std::string folder = path.substr(0, path.find_last_of('/'));
  struct stat st;
  if (!folder.empty() && stat(folder.c_str(), &st) != 0) return ERROR_PATH_NOT_FOUND;
  return ERROR_FILE_NOT_FOUND;
}

}  // namespace

HINSTANCE ShellExecuteW(HWND, LPCWSTR lpOperation, LPCWSTR lpFile, LPCWSTR lpParameters,
                        LPCWSTR lpDirectory, INT) {
  std::string verb = Narrow(lpOperation);
  if (!verb.empty() && verb != "open") return ShellResult(ERROR_NOT_SUPPORTED);
  std::string path = lpFile == nullptr ? std::string() : vorn::win32::HostPath(lpFile);
  if (path.empty()) return ShellResult(ERROR_FILE_NOT_FOUND);

  struct stat st;
  if (stat(path.c_str(), &st) != 0) return ShellResult(MissingError(path));
  if (S_ISDIR(st.st_mode) || access(path.c_str(), X_OK) != 0) return ShellResult(ERROR_ACCESS_DENIED);

  // Everything the child needs is prepared here: between fork and exec only async-signal-safe
  // calls run (the caller has other threads).
  std::vector<std::string> words{path};
  std::string parameters = Narrow(lpParameters);
  for (size_t at = 0; at < parameters.size();) {
    size_t end = parameters.find(' ', at);
    if (end == std::string::npos) end = parameters.size();
    // Runs of spaces add no empty words: "-a  b" gives "-a" and "b".
    if (end > at) words.push_back(parameters.substr(at, end - at));
    at = end + 1;
  }
  std::vector<char*> argv;
  // These pointers borrow the strings' own buffers, so words must not change from here until the
  // fork.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::string directory = lpDirectory == nullptr ? std::string() : vorn::win32::HostPath(lpDirectory);

  int report[2];
  // Close-on-exec makes a successful exec close the grandchild's write end, which the parent sees
  // as end of file.
  if (pipe2(report, O_CLOEXEC) != 0) return ShellResult(ERROR_NOT_ENOUGH_MEMORY);
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);

  // Started detached, as from the desktop: a new session, not the caller's child, no share in the
  // caller's standard streams. The grandchild tells through the pipe only when exec fails.
  pid_t child = fork();
  if (child == 0) {
    setsid();
    if (fork() == 0) {
      if (null >= 0) {
        // The copies made by dup2 do not inherit close-on-exec, so the new program keeps them as
        // its standard streams.
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
      }
      if (!directory.empty() && chdir(directory.c_str()) != 0) {
        int error = errno;
        (void)!write(report[1], &error, sizeof error);
        _exit(127);
      }
      execv(argv[0], argv.data());
      int error = errno;
      (void)!write(report[1], &error, sizeof error);
      _exit(127);
    }
    // Leaving at once hands the grandchild to another parent, and the wait below returns without
    // waiting for the program.
    _exit(0);
  }
  // Must come before the read: while this process held a write end, the read would never reach end
  // of file.
  close(report[1]);
  if (null >= 0) close(null);
  if (child < 0) {
    close(report[0]);
    return ShellResult(ERROR_NOT_ENOUGH_MEMORY);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t got;
  while ((got = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  // A whole int is the errno sent by the grandchild. End of file gives 0 bytes and means nothing
  // was reported.
  if (got == static_cast<ssize_t>(sizeof error)) {
    return ShellResult(error == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
  }
  return ShellResult(42);
}

DWORD GetFileAttributesW(LPCWSTR lpFileName) {
  std::string path = lpFileName == nullptr ? std::string() : vorn::win32::HostPath(lpFileName);
  struct stat st;
  // An empty path is tested first, so stat and MissingError are not given one.
  if (path.empty() || stat(path.c_str(), &st) != 0) {
    SetLastError(path.empty() ? ERROR_FILE_NOT_FOUND : MissingError(path));
    return INVALID_FILE_ATTRIBUTES;
  }
  DWORD attributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
  if (access(path.c_str(), W_OK) != 0) attributes |= FILE_ATTRIBUTE_READONLY;
  SetLastError(ERROR_SUCCESS);
  return attributes;
}
