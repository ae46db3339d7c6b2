// The messages of a handle's socket and their sending and receiving, with descriptor passing.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace vorn::hostlink::detail {

constexpr uint32_t kProtocolVersion = 1;

enum MessageType : uint32_t {
  kMsgOpen = 1,     // program -> host: arg0 access, arg1 share
  kMsgOpened = 2,   // host -> program: status; with the channel's descriptor on success
  kMsgCancel = 3,   // program -> host: cancel the handle's pending requests
  kMsgCleanup = 4,  // program -> host: the handle was closed
  kMsgClosed = 5,   // host -> program: the file's close has run (the last message)
  // program -> host: opens a file relative to one of the program's open files of the same device
  // (a pin on its filter): arg0 access, arg1 that file's id (the arg0 of its kMsgOpened), reserved
  // the name's byte count; the next packet holds the name.
  kMsgOpenRelated = 6,
};
// The longest name a relative open carries.
constexpr uint32_t kMaxRelatedName = 4096;

struct Message {
  uint32_t type = 0;
  uint32_t version = kProtocolVersion;
  uint32_t arg0 = 0;
  uint32_t arg1 = 0;
  int32_t status = 0;
  uint32_t reserved = 0;
};
static_assert(sizeof(Message) == 24, "Message size");

// Sends one message, with `passFd` attached when it is not -1. False when the peer is gone.
bool SendMessage(int socket, const Message& message, int passFd = -1);

// Receives one message; an attached descriptor lands in *receivedFd (else -1; a descriptor the
// caller did not ask for is closed). 1: a message, 0: the peer closed, -1: an error or a malformed
// message.
int ReceiveMessage(int socket, Message* message, int* receivedFd = nullptr);

// Bounds how long a receive (and a send) on the socket may wait; 0: no bound.
void SetSocketTimeout(int socket, std::chrono::milliseconds timeout);

// A path too long for a socket address gives -1 with errno ENAMETOOLONG. With a timeout, a
// connect that waits longer (the host's queue of new connections is full) fails with EAGAIN.
int ConnectSocket(const std::string& path, std::chrono::milliseconds timeout = std::chrono::milliseconds(0));
int ListenSocket(const std::string& path);

}  // namespace vorn::hostlink::detail
