/*
 * Moves the process into new user and network namespaces, maps the caller to id 0 there and
 * configures the loopback interface by ioctl. Enter keeps its outcome in two statics, so later
 * calls repeat the first result without touching the system.
 */
#include "TestNetwork.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vorn::testnet {
namespace {

bool WriteFile(const char* path, const std::string& text) {
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

bool SetAddress(int s, unsigned long request, const char* name, const char* text) {
  ifreq r{};
  std::snprintf(r.ifr_name, sizeof r.ifr_name, "%s", name);
  sockaddr_in* a = reinterpret_cast<sockaddr_in*>(&r.ifr_addr);
  a->sin_family = AF_INET;
  inet_pton(AF_INET, text, &a->sin_addr);
  return ioctl(s, request, &r) == 0;
}

}  // namespace

bool Enter(std::string* error) {
  static bool inside = false;
  static std::string failure;
  if (inside) return true;
  // A failed attempt may already have left the old namespaces, so it is not tried again.
  if (!failure.empty()) {
    *error = failure;
    return false;
  }
  // Read before unshare: afterwards both calls report the overflow ids until the maps are written.
  uid_t uid = getuid();
  gid_t gid = getgid();
  // The order of the writes matters: the kernel refuses an unprivileged group map until setgroups
  // is denied.
  if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
    failure = std::string("unshare: ") + std::strerror(errno);
  } else if (!WriteFile("/proc/self/setgroups", "deny") ||
             !WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
             !WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
    failure = "cannot map the user into the namespace";
  } else {
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq r{};
    std::snprintf(r.ifr_name, sizeof r.ifr_name, "lo");
    bool ok = s >= 0 && ioctl(s, SIOCGIFFLAGS, &r) == 0;
    r.ifr_flags = static_cast<short>(r.ifr_flags | IFF_UP);
    // The alias lo:1 leaves lo's own address alone. Its address is set first, because that creates
    // the alias the mask and broadcast calls need.
    ok = ok && ioctl(s, SIOCSIFFLAGS, &r) == 0 && SetAddress(s, SIOCSIFADDR, "lo:1", kSubnetAddress) &&
         SetAddress(s, SIOCSIFNETMASK, "lo:1", "255.255.255.0") &&
         SetAddress(s, SIOCSIFBRDADDR, "lo:1", kSubnetBroadcast);
    if (s >= 0) close(s);
    if (!ok) failure = std::string("cannot set up lo: ") + std::strerror(errno);
  }
  if (!failure.empty()) {
    *error = failure;
    return false;
  }
  inside = true;
  return true;
}

}  // namespace vorn::testnet
