// A program's link: a socket pair the program's end makes once per process and hands to the host
// with every open (the host keeps one per program). Over it the host asks the program for what
// only the program can do, while the program waits on a request: make a view of driver memory
// (pages of the host's shared-memory file) in its address space, and remove it again. A thread
// of the program's end answers at once; the host asks one thing at a time and waits a bounded
// time for the answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

#include <platform/ntstatus.h>
#include <platform/wintypes.h>

namespace vorn::hostlink {

class ProgramLink {
 public:
  // Takes the socket.
  explicit ProgramLink(int socket, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
  ~ProgramLink();
  ProgramLink(const ProgramLink&) = delete;
  ProgramLink& operator=(const ProgramLink&) = delete;

  // A view of `length` bytes of shared-memory file `fd` from `offset` in the program, at an
  // address it picks. STATUS_DEVICE_REMOVED once the program has gone, STATUS_IO_TIMEOUT when it
  // did not answer in time, else the program's answer.
  NTSTATUS MapView(int fd, uint64_t offset, size_t length, uintptr_t* address);
  // Removes a view MapView made; a program that has gone has nothing to remove (success).
  NTSTATUS UnmapView(uintptr_t address, size_t length);
  // The shared object behind one of the program's handles, as a descriptor of its file in *fd
  // (the program's answer, e.g. STATUS_INVALID_HANDLE).
  NTSTATUS ObjectOfHandle(uint64_t handle, int* fd);

  // The program's end has closed (the program ended).
  bool Gone();

 private:
  NTSTATUS Ask(uint32_t type, uint64_t address, uint64_t offset, uint64_t length, int passFd, uint64_t* answer,
               int* receivedFd = nullptr);

  std::mutex mu_;
  int socket_;
  std::chrono::milliseconds timeout_;
  uint32_t sequence_ = 0;
  bool gone_ = false;
};

// The program's side: the views the host made in this process that are still there.
size_t ProgramViewCount();
// The program's side: how the host's question for the object behind a handle is answered (the
// Win32 layer sets it once it has handles to offer). Without it every handle is unknown.
void SetProgramHandleResolver(NTSTATUS (*resolver)(HANDLE handle, int* fd));

}  // namespace vorn::hostlink
