// The machine's service registrations: one text file per instance under $VORN_ROOT/run/dnssd.
// Compiled into the DNS-SD library and into whatever registers units, so it stands alone.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <platform/dnssd.h>

namespace vorn::dnssd {
namespace {

// Keeps service registrations as small text files of "key value" lines and reads them back.
// Register writes a file and renames it into place, and Registrations parses the folder afresh on
// each call, so nothing is cached in memory. All paths start from the root chosen here: VORN_ROOT,
// then XDG_DATA_HOME, then HOME, with an empty value of the first two counting as unset. A
// registering process and a reading one see each other only if they arrive at the same root.
std::string Root() {
  if (const char* root = std::getenv("VORN_ROOT"); root != nullptr && *root != 0) return root;
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data != 0) return std::string(data) + "/vorn";
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/.local/share/vorn";
}

// The instance name doubles as the file name: refusing '/' and a leading '.' keeps it inside the
// folder and also skips "." and ".." when listing.
bool UsableName(const std::string& name) {
  return !name.empty() && name.size() <= 63 && name[0] != '.' && name.find('/') == std::string::npos &&
         name.find('\n') == std::string::npos;
}

// Sets defaults first, then lets lines override them. Repeated address and txt lines add up in
// file order; unknown keys and lines without a space are ignored.
bool Parse(const std::string& name, std::istream& in, Registration* r) {
  r->name = name;
  r->host = name + ".local.";
  std::string line;
  while (std::getline(in, line)) {
    // Splits at the first space only, so "txt room=Main Hall" keeps "room=Main Hall" whole.
    size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    std::string key = line.substr(0, space), value = line.substr(space + 1);
    if (key == "type") {
      r->type = value;
    } else if (key == "host") {
      r->host = value;
    } else if (key == "port") {
      long port = std::strtol(value.c_str(), nullptr, 10);
      // Text that is not a number converts to 0 and is refused here too, which drops the whole
      // registration.
      if (port <= 0 || port > 65535) return false;
      r->port = static_cast<uint16_t>(port);
    } else if (key == "address") {
      r->addresses.push_back(value);
    } else if (key == "txt") {
      r->txt.push_back(value);
    }
  }
  return true;
}

}  // namespace

std::string RegistrationFolder() { return Root() + "/run/dnssd"; }

bool Register(const Registration& r, std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  if (!UsableName(r.name)) {
    *error = "'" + r.name + "' cannot name a service";
    return false;
  }
  std::string root = Root();
  // Creates one level at a time. Results are ignored because the folders usually exist already; a
  // real failure shows up when the file cannot be written.
  mkdir(root.c_str(), 0700);
  mkdir((root + "/run").c_str(), 0700);
  std::string folder = RegistrationFolder();
  mkdir(folder.c_str(), 0700);
  std::string path = folder + "/" + r.name;
  // Readers skip names ending in ".new", so they do not pick up a half-written registration.
  std::string temporary = path + ".new";
  {
    std::ofstream out(temporary);
    out << "type " << r.type << "\n";
    // Without a host line, Parse falls back to "<name>.local.".
    if (!r.host.empty()) out << "host " << r.host << "\n";
    out << "port " << r.port << "\n";
    for (const std::string& a : r.addresses) out << "address " << a << "\n";
    for (const std::string& t : r.txt) out << "txt " << t << "\n";
    if (!out) {
      *error = "cannot write " + temporary;
      return false;
    }
  }
  // The rename replaces an earlier registration in one step, so a reader finds either the old file
  // or the new one.
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

void Unregister(const std::string& name) {
  if (UsableName(name)) unlink((RegistrationFolder() + "/" + name).c_str());
}

std::vector<Registration> Registrations() {
  std::vector<Registration> out;
  std::string folder = RegistrationFolder();
  DIR* dir = opendir(folder.c_str());
  // A missing folder just means that nothing is registered.
  if (dir == nullptr) return out;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (!UsableName(name) || name.size() > 4 && name.compare(name.size() - 4, 4, ".new") == 0) continue;
    std::ifstream in(folder + "/" + name);
    Registration r;
    if (in && Parse(name, in, &r)) out.push_back(r);
  }
  closedir(dir);
  // readdir gives no fixed order; sorting makes browse results and the choice between equal hosts
  // repeatable.
  std::sort(out.begin(), out.end(), [](const Registration& a, const Registration& b) { return a.name < b.name; });
  return out;
}

std::vector<uint8_t> MakeTxtRecord(const std::vector<std::string>& entries) {
  std::vector<uint8_t> bytes;
  for (const std::string& e : entries) {
    // The length must fit in one byte, so a 300-byte entry is cut to its first 255 bytes.
    size_t n = std::min<size_t>(e.size(), 255);
    bytes.push_back(static_cast<uint8_t>(n));
    bytes.insert(bytes.end(), e.begin(), e.begin() + static_cast<long>(n));
  }
  return bytes;
}

}  // namespace vorn::dnssd
