/*
 * Turns Windows paths into host paths and finds library files. A drive letter becomes a folder
 * under the machine root, and the parts after it are matched without regard to case, so "foo.DLL"
 * finds "Foo.dll". Nothing is cached: each call asks the file system again.
 */
#include <platform/win32/paths.h>

#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <system_error>
#include <vector>

#include <platform/registry.h>

namespace vorn::win32 {
namespace {

namespace fs = std::filesystem;

// Empty parts are dropped, so "\a//b\" gives "a" and "b".
std::vector<std::string> Components(std::string_view path) {
  std::vector<std::string> out;
  std::string part;
  for (char c : path) {
    if (c == '\\' || c == '/') {
      if (!part.empty()) out.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) out.push_back(part);
  return out;
}

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// Appends the components to base, each in the case it exists in (or as given).
std::string Join(std::string base, const std::vector<std::string>& parts) {
  for (const std::string& part : parts) {
    if (part == ".") continue;
    std::string name = part;
    std::error_code ec;
    // An exact name wins and spares the directory scan. If no case variant exists either, the part
    // stays as given, so paths of files yet to be created can be formed.
    if (!fs::exists(base + "/" + part, ec)) {
      // An empty base stands for the root. Because ec is passed, a directory that cannot be opened
      // gives no entries instead of an exception.
      for (const auto& entry : fs::directory_iterator(base.empty() ? "/" : base, ec)) {
        std::string candidate = entry.path().filename().string();
        if (SameIgnoringCase(candidate, part)) {
          name = candidate;
          break;
        }
      }
    }
    base += "/" + name;
  }
  return base;
}

bool IsDrivePath(const std::string& path) {
  return path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
}

}  // namespace

std::string HostPath(std::u16string_view windowsPath) {
  std::string path = registry::ToUtf8(windowsPath);
  if (!path.empty() && path[0] == '/') return path;
  if (!IsDrivePath(path)) return {};
  if (path.size() > 2 && path[2] != '\\' && path[2] != '/') return {};  // "C:x" is relative
  std::string drive(1, static_cast<char>(std::toupper(static_cast<unsigned char>(path[0]))));
  // "c:\Temp\x" becomes the machine root plus "/C/Temp/x"; "c:" alone gives the drive's folder.
  return Join(registry::MachineRootPath() + "/" + drive, Components(path.substr(2)));
}

std::string ProgramFolder() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // If the link cannot be read, the current directory stands in.
  return ec ? std::string(".") : exe.parent_path().string();
}

std::string SystemFolder() {
  return Join(registry::MachineRootPath(), {"C", "Windows", "System32"});
}

std::string FindLibraryFile(std::u16string_view name) {
  std::error_code ec;
  std::string path = registry::ToUtf8(name);
  if (path.empty()) return {};
  // A full path is tried only where it points, without falling back to the folders below.
  if (path[0] == '/' || IsDrivePath(path)) {
    std::string host = HostPath(name);
    return !host.empty() && fs::is_regular_file(host, ec) ? host : std::string();
  }
  // The program's folder comes first, so a library there hides one of the same name in the system
  // folder.
  for (const std::string& folder : {ProgramFolder(), SystemFolder()}) {
    std::string candidate = Join(folder, Components(path));
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return {};
}

}  // namespace vorn::win32
