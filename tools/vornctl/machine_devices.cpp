// The tools' lookups in the running machine's devices file (see machine_devices.h).
#include "machine_devices.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <platform/registry.h>

namespace vornctl {

void TakeRootOption(std::vector<std::string>* args) {
  // Both words must be present: a lone "--root" stays in the arguments for the caller to deal
  // with.
  if (args->size() >= 2 && (*args)[0] == "--root") {
    setenv("VORN_ROOT", (*args)[1].c_str(), 1);
    args->erase(args->begin(), args->begin() + 2);
  }
}

bool ReadDevicesFile(const char* tool, std::string* text) {
  std::string run = vorn::registry::MachineRootPath() + "/run";
  int lock = open((run + "/host.lock").c_str(), O_RDONLY | O_CLOEXEC);
  // A shared lock fails only against an exclusive holder, so two tools probing at once don't
  // mistake each other for a host; a lock file that can't be opened counts as no host.
  bool running = lock >= 0 && flock(lock, LOCK_SH | LOCK_NB) != 0;
  if (lock >= 0) close(lock);
  std::ifstream in(run + "/devices");
  // The lock decides as well as the file, so a devices file left behind by a stopped host is not
  // used.
  if (!running || !in) {
    std::fprintf(stderr, "%s: no host is running at %s\n", tool, vorn::registry::MachineRootPath().c_str());
    return false;
  }
  std::stringstream all;
  all << in.rdbuf();
  *text = all.str();
  return true;
}

bool FindFilter(const char* tool, const std::string& filter, std::string* device) {
  // A device path is passed through unchecked, even when no host runs.
  if (filter.find('#') != std::string::npos) {
    *device = filter;
    return true;
  }
  std::string text;
  if (!ReadDevicesFile(tool, &text)) return false;
  std::string card, name = filter;
  // "1:Wave1" splits into card "1" and name "Wave1"; without a colon the card stays empty and
  // matches any.
  if (size_t colon = filter.find(':'); colon != std::string::npos) {
    card = filter.substr(0, colon);
    name = filter.substr(colon + 1);
  }
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string kind, number, sub, path;
    if (!(words >> kind >> number >> sub >> path) || kind != "filter") continue;
    // Card numbers compare as text, so "01" does not find card 1.
    if ((card.empty() || card == number) && strcasecmp(sub.c_str(), name.c_str()) == 0) {
      *device = path;
      return true;
    }
  }
  std::fprintf(stderr, "%s: no filter '%s' (vornctl devices lists them)\n", tool, filter.c_str());
  return false;
}

}  // namespace vornctl
