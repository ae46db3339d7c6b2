// The messages of a handle's socket and their sending and receiving, with descriptor passing.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace vorn::hostlink::detail {

constexpr uint32_t kProtocolVersion = 1;

enum MessageType : uint32_t {
  // program -> host: arg0 access, arg1 share; with the host's end of the program's link
  // (program_link.h) attached.
  kMsgOpen = 1,
  kMsgOpened = 2,   // host -> program: status; with the channel's descriptor on success
  kMsgCancel = 3,   // program -> host: cancel the handle's pending requests
  kMsgCleanup = 4,  // program -> host: the handle was closed
  kMsgClosed = 5,   // host -> program: the file's close has run (the last message)
  // program -> host: opens a file relative to one of the program's open files of the same device
  // (a pin on its filter): arg0 access, arg1 that file's id (the arg0 of its kMsgOpened), reserved
  // the name's byte count; the next packet holds the name. The program's link is attached as to
  // kMsgOpen.
  kMsgOpenRelated = 6,
  // program -> host: cancel the request in slot arg0, posted as the slot's post arg1 (an
  // overlapped request), when it pends or once it does.
  kMsgCancelRequest = 7,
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

// The messages of a program's link: the host asks, the program answers with the same sequence
// number.
enum LinkType : uint32_t {
  kLinkMap = 1,    // host -> program, with a shared-memory file: map length bytes from offset
  kLinkUnmap = 2,  // host -> program: remove the view at address (length bytes)
  kLinkAnswer = 3, // program -> host: status, address; a descriptor when one was asked for
  kLinkHandle = 4, // host -> program: the shared object behind the program's handle (address)
};
struct LinkMessage {
  uint32_t type = 0;
  uint32_t sequence = 0;
  int32_t status = 0;
  uint32_t version = kProtocolVersion;
  uint64_t address = 0;
  uint64_t offset = 0;
  uint64_t length = 0;
};
static_assert(sizeof(LinkMessage) == 40, "LinkMessage size");

// One packet of exactly `size` bytes, with `passFd` attached when it is not -1. False when the
// peer is gone.
bool SendPacket(int socket, const void* data, size_t size, int passFd = -1, int flags = 0);
// Receives one packet of exactly `size` bytes (see ReceiveMessage for the result and *receivedFd).
int ReceivePacket(int socket, void* data, size_t size, int* receivedFd = nullptr, int flags = 0);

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
