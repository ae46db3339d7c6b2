/*
 * Puts questions to another process over a socket and waits for each answer: map a view, unmap it,
 * or hand over the descriptor behind a handle. The three public requests go through Ask, which
 * holds the mutex from send to answer, so one question is in flight at a time. The object owns its
 * socket, and once the link is found ended, later questions fail without being sent.
 */
#include <platform/hostlink/program_link.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "socket.h"

namespace vorn::hostlink {

using detail::LinkMessage;

ProgramLink::ProgramLink(int socket, std::chrono::milliseconds timeout) : socket_(socket), timeout_(timeout) {
  detail::SetSocketTimeout(socket_, timeout);
}

ProgramLink::~ProgramLink() { close(socket_); }

bool ProgramLink::Gone() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!gone_) {
    pollfd p{socket_, POLLRDHUP, 0};
    // A zero timeout makes this a look that never blocks and leaves queued packets unread.
    gone_ = poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
  }
  return gone_;
}

NTSTATUS ProgramLink::Ask(uint32_t type, uint64_t address, uint64_t offset, uint64_t length, int passFd,
                          uint64_t* answer, int* receivedFd) {
  std::lock_guard<std::mutex> lock(mu_);
  if (gone_) return STATUS_DEVICE_REMOVED;
  LinkMessage ask;
  ask.type = type;
  // Numbers tell answers apart: if question 7 times out, its late answer 7 is skipped while 8
  // waits.
  ask.sequence = ++sequence_;
  ask.address = address;
  ask.offset = offset;
  ask.length = length;
  if (!detail::SendPacket(socket_, &ask, sizeof ask, passFd)) {
    gone_ = true;
    return STATUS_DEVICE_REMOVED;
  }
  // Answers that do not fit are dropped, but not for longer than one wait for the answer.
  const auto deadline = std::chrono::steady_clock::now() + timeout_;
  for (;;) {
    if (std::chrono::steady_clock::now() > deadline) return STATUS_IO_TIMEOUT;
    LinkMessage reply;
    int fd = -1;
    int r = detail::ReceivePacket(socket_, &reply, sizeof reply, &fd);
    // A descriptor is kept only with the answer that asks for one.
    const bool wanted = r == 1 && reply.type == detail::kLinkAnswer && reply.sequence == ask.sequence &&
                        receivedFd != nullptr && NT_SUCCESS(reply.status);
    if (fd >= 0 && !wanted) {
      close(fd);
      fd = -1;
    }
    if (r == 0) {
      gone_ = true;
      return STATUS_DEVICE_REMOVED;
    }
    if (r < 0) {
      // A timeout leaves gone_ unset, so the next question is still sent.
      if (errno == EAGAIN || errno == EWOULDBLOCK) return STATUS_IO_TIMEOUT;
      continue;  // a malformed packet is dropped
    }
    // An answer to an earlier question that timed out is dropped.
    if (reply.type != detail::kLinkAnswer || reply.sequence != ask.sequence) continue;
    if (answer != nullptr) *answer = reply.address;
    if (receivedFd != nullptr) *receivedFd = fd;
    return reply.status;
  }
}

NTSTATUS ProgramLink::MapView(int fd, uint64_t offset, size_t length, uintptr_t* address) {
  uint64_t answer = 0;
  NTSTATUS status = Ask(detail::kLinkMap, 0, offset, length, fd, &answer);
  // Success with address 0 becomes a failure, so *address is written only with a usable view.
  if (NT_SUCCESS(status) && answer == 0) status = STATUS_UNSUCCESSFUL;
  if (NT_SUCCESS(status)) *address = static_cast<uintptr_t>(answer);
  return status;
}

NTSTATUS ProgramLink::ObjectOfHandle(uint64_t handle, int* fd) {
  *fd = -1;
  // On success the caller owns *fd and must close it; on failure it stays -1.
  NTSTATUS status = Ask(detail::kLinkHandle, handle, 0, 0, -1, nullptr, fd);
  if (NT_SUCCESS(status) && *fd < 0) status = STATUS_INVALID_HANDLE;
  return status;
}

NTSTATUS ProgramLink::UnmapView(uintptr_t address, size_t length) {
  NTSTATUS status = Ask(detail::kLinkUnmap, address, 0, length, -1, nullptr);
  // With the link ended there is nobody left to ask, so the unmap counts as done.
  return status == STATUS_DEVICE_REMOVED ? STATUS_SUCCESS : status;
}

}  // namespace vorn::hostlink
