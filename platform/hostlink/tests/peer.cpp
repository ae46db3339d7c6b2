// The other process of the transport's tests.
//   peer host DIR [FILES]  serves the echo device "Echo" in DIR, prints "ready", runs until stdin
//                          closes; with FILES it may hold at most that many descriptors, and
//                          answers each line "refused" with its count of refused connections
//   peer client DIR        opens "Echo" in DIR, prints "open", then sends a request that stays pending
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <platform/hostlink/client.h>
#include <platform/hostlink/server.h>

#include "echo_device.h"

using namespace vorn::hostlink;

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::string mode = argv[1];
  std::string dir = argv[2];
  if (mode == "host") {
    test::EchoProvider provider;
    ServerOptions options;
    options.slotCapacity = 4096;
    Server server(dir, provider, options);
    std::string error;
    if (!server.Start(&error) || !server.Publish("Echo")) {
      std::fprintf(stderr, "peer: %s\n", error.c_str());
      return 1;
    }
    if (argc > 3) {
      // One open, request and close first: a sanitizer's first check of a call through a
      // virtual function needs descriptors of its own (it tests memory with a pipe), which the
      // limit would deny it, and it would then report the object as invalid.
      std::shared_ptr<ClientFile> self;
      ULONG_PTR information;
      if (ClientFile::Open(dir, "Echo", 0, 0, &self) != STATUS_SUCCESS ||
          self->DeviceControl(test::kEcho, nullptr, 0, nullptr, 0, &information) != STATUS_SUCCESS) {
        return 1;
      }
      self->Cleanup();
      self->Close();
      rlimit limit{};
      limit.rlim_cur = limit.rlim_max = std::strtoul(argv[3], nullptr, 10);
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    char buffer[64];
    while (std::fgets(buffer, sizeof buffer, stdin) != nullptr) {
      if (std::strncmp(buffer, "refused", 7) == 0) {
        std::printf("%zu\n", server.RefusedCount());
        std::fflush(stdout);
      }
    }
    server.Stop();
    return 0;
  }
  if (mode == "client") {
    std::shared_ptr<ClientFile> file;
    if (ClientFile::Open(dir, "Echo", 0, 0, &file) != STATUS_SUCCESS) return 1;
    std::printf("open\n");
    std::fflush(stdout);
    ULONG_PTR information;
    file->DeviceControl(test::kPend, nullptr, 0, nullptr, 0, &information);
    return 0;
  }
  return 2;
}
