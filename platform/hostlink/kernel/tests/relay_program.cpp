// A program of the kernel devices' tests: opens "RelayDev" of the host serving DIR and runs the
// commands of its standard input, one answer line each:
//   map CODE         sends the request; prints the address it returns (hex) or "error STATUS"
//   peek ADDR        prints the byte at ADDR (hex)
//   poke ADDR VALUE  stores a byte at ADDR; prints "ok"
//   unmap CODE ADDR  sends the request with the address; prints its status (hex)
//   mapped ADDR      "yes" when the page of ADDR is mapped here, else "no"
//   views            the views the host made here that are still there
//   call CODE VALUE  sends the request with an 8-byte input; prints its status and 8-byte output
//   event [NAME]     creates a manual-reset event (unnamed without NAME); prints its handle
//   openevent NAME   opens the named event; prints its handle or "error E"
//   wait H MS        waits for the event; prints the result (hex)
//   set H, reset H   sets or resets the event; prints "ok"
//   ovopen           opens a second handle with FILE_FLAG_OVERLAPPED; prints "ok"
//   ovstart K CODE   starts the request on it with OVERLAPPED K (its own event) and an 8-byte
//                    output; prints "pending" or "done RESULT ERROR"
//   ovresult K WAIT  GetOverlappedResult: "1 BYTES OUTPUT" or "0 ERROR" (decimal)
//   ovwait K MS      waits for OVERLAPPED K's event; prints the result (hex)
//   ovcancel K       CancelIoEx with OVERLAPPED K: "1" or "0 ERROR"
#include <sys/mman.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <platform/hostlink/client.h>
#include <platform/hostlink/program_link.h>
#include <platform/win32.h>

using namespace vorn::hostlink;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::shared_ptr<ClientFile> file;
  if (ClientFile::Open(argv[1], "RelayDev", 0, 0, &file) != STATUS_SUCCESS) return 1;
  std::printf("open\n");
  std::fflush(stdout);
  HANDLE overlappedFile = INVALID_HANDLE_VALUE;
  OVERLAPPED overlapped[4] = {};
  uint64_t outputs[4] = {};
  char line[256];
  while (std::fgets(line, sizeof line, stdin) != nullptr) {
    char command[32] = {}, word[128] = {};
    unsigned long long a = 0, b = 0;
    int n = std::sscanf(line, "%31s %llx %llx", command, &a, &b);
    std::sscanf(line, "%31s %127s", command, word);
    std::string c = n > 0 ? command : "";
    HANDLE h = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(a));
    if (c == "call") {
      uint64_t in = b, out = 0;
      ULONG_PTR information = 0;
      NTSTATUS s = file->DeviceControl(static_cast<ULONG>(a), &in, sizeof in, &out, sizeof out, &information);
      std::printf("%08x %" PRIx64 "\n", static_cast<unsigned>(s), out);
    } else if (c == "event") {
      HANDLE e = CreateEventA(nullptr, TRUE, FALSE, word[0] != 0 ? word : nullptr);
      std::printf("%llx\n", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(e)));
    } else if (c == "openevent") {
      HANDLE e = OpenEventA(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, word);
      if (e == nullptr) {
        std::printf("error %lu\n", static_cast<unsigned long>(GetLastError()));
      } else {
        std::printf("%llx\n", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(e)));
      }
    } else if (c == "wait") {
      std::printf("%lx\n", static_cast<unsigned long>(WaitForSingleObject(h, static_cast<DWORD>(b))));
    } else if (c == "set" || c == "reset") {
      std::printf("%s\n", (c == "set" ? SetEvent(h) : ResetEvent(h)) ? "ok" : "failed");
    } else if (c == "ovopen") {
      overlappedFile = CreateFileA("\\\\.\\RelayDev", GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
      std::printf("%s\n", overlappedFile != INVALID_HANDLE_VALUE ? "ok" : "failed");
    } else if (c == "ovstart" && a < 4) {
      OVERLAPPED& o = overlapped[a];
      if (o.hEvent == nullptr) o.hEvent = CreateEventA(nullptr, TRUE, TRUE, nullptr);
      DWORD bytes = 0;
      BOOL ok = DeviceIoControl(overlappedFile, static_cast<DWORD>(b), nullptr, 0, &outputs[a], 8, &bytes, &o);
      if (!ok && GetLastError() == ERROR_IO_PENDING) {
        std::printf("pending\n");
      } else {
        std::printf("done %d %lu\n", ok, static_cast<unsigned long>(ok ? 0 : GetLastError()));
      }
    } else if (c == "ovresult" && a < 4) {
      DWORD bytes = 0;
      if (GetOverlappedResult(overlappedFile, &overlapped[a], &bytes, b != 0)) {
        std::printf("1 %lu %" PRIx64 "\n", static_cast<unsigned long>(bytes), outputs[a]);
      } else {
        std::printf("0 %lu\n", static_cast<unsigned long>(GetLastError()));
      }
    } else if (c == "ovwait" && a < 4) {
      std::printf("%lx\n", static_cast<unsigned long>(WaitForSingleObject(overlapped[a].hEvent, static_cast<DWORD>(b))));
    } else if (c == "ovcancel" && a < 4) {
      if (CancelIoEx(overlappedFile, &overlapped[a])) {
        std::printf("1\n");
      } else {
        std::printf("0 %lu\n", static_cast<unsigned long>(GetLastError()));
      }
    } else if (c == "map") {
      uint64_t address = 0;
      ULONG_PTR information = 0;
      NTSTATUS s = file->DeviceControl(static_cast<ULONG>(a), nullptr, 0, &address, sizeof address, &information);
      if (NT_SUCCESS(s)) {
        std::printf("%" PRIx64 "\n", address);
      } else {
        std::printf("error %08x\n", static_cast<unsigned>(s));
      }
    } else if (c == "peek") {
      std::printf("%02x\n", *reinterpret_cast<volatile uint8_t*>(a));
    } else if (c == "poke") {
      *reinterpret_cast<volatile uint8_t*>(a) = static_cast<uint8_t>(b);
      std::printf("ok\n");
    } else if (c == "unmap") {
      uint64_t address = b;
      ULONG_PTR information = 0;
      NTSTATUS s = file->DeviceControl(static_cast<ULONG>(a), &address, sizeof address, nullptr, 0, &information);
      std::printf("%08x\n", static_cast<unsigned>(s));
    } else if (c == "mapped") {
      void* page = reinterpret_cast<void*>(a & ~uint64_t{4095});
      std::printf("%s\n", msync(page, 4096, MS_ASYNC) == 0 ? "yes" : "no");
    } else if (c == "views") {
      std::printf("%zu\n", ProgramViewCount());
    } else {
      std::printf("?\n");
    }
    std::fflush(stdout);
  }
  file->Cleanup();
  file->Close();
  return 0;
}
