// The TCP/IP transport's two small socket classes over the system's sockets: a stream socket
// (the listener the peer connects back to, or the accepted connection) and a datagram socket that
// sends the 4-byte beacon to a unicast or subnet-broadcast target.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

constexpr uint16_t kBeaconPort = 5645;
constexpr uint16_t kStreamPort = 5646;

class CStreamSocket {
 public:
  CStreamSocket() = default;
  // An accepted connection: connected, 64 KB buffers both ways, no send delay.
  CStreamSocket(const std::string& host, uint32_t port, int handle, uint32_t peerAddress);
  ~CStreamSocket() { Close(); }
  CStreamSocket(const CStreamSocket&) = delete;
  CStreamSocket& operator=(const CStreamSocket&) = delete;

  // Listens on port 5646 of `address` (any address when empty), non-blocking; false on any
  // failure (the socket is closed then).
  bool CreateListener(const std::string& address);
  // A connection waiting on a listener, or null; never waits.
  CStreamSocket* Accept();
  // Waits up to `ms` milliseconds for a connection to wait on the listener.
  bool WaitForConnection(int ms);
  // -1 for a listener or an unconnected socket, else the system send's result.
  int Write(const uint8_t* bytes, int length);
  // Without waiting: the count received, 0 when nothing waits (or capacity <= 0), -1 for a
  // listener, an unconnected socket, an error or a peer that closed its end (the socket then
  // counts as unconnected).
  int Read(uint8_t* buffer, int capacity);
  bool IsLocal() const { return host == "127.0.0.1"; }
  void Close();

  const std::string& Host() const { return host; }
  // The peer's IPv4 address, network order (0 for a listener).
  uint32_t PeerAddress() const { return peer; }
  bool IsConnected() const { return connected; }
  bool IsListener() const { return listener; }

 private:
  std::string host;
  uint32_t port = 0;
  int handle = -1;
  bool connected = false;
  bool listener = false;
  uint32_t peer = 0;
};

class CDatagramSocket {
 public:
  CDatagramSocket();
  ~CDatagramSocket() { Close(); }
  CDatagramSocket(const CDatagramSocket&) = delete;
  CDatagramSocket& operator=(const CDatagramSocket&) = delete;

  // Target = the local address OR NOT mask ("255.255.255.0" or "255.255.0.0"), port 5645.
  bool SetBroadcastTarget(const char* mask);
  // Target = the address text (dotted or a host name), port 5645; false leaves the old target.
  bool SetUnicastTarget(const char* address);
  // Sends the 4 beacon bytes to the target; the send's result.
  int SendBeacon();
  void Close();

  bool IsOpen() const { return open; }
  const std::string& LocalAddress() const { return local; }
  // Where the beacon goes (network order), and the subnet mask of a broadcast target (0 for a
  // unicast one).
  uint32_t TargetAddress() const { return target.sin_addr.s_addr; }
  uint32_t TargetMask() const { return targetMask; }
  bool HasTarget() const { return hasTarget; }

  // The first IPv4 address of the machine's interfaces outside 127.0.0.0/8 (the last examined
  // when all are); "" when there is none.
  static std::string FindLocalAddress();

 private:
  bool Prepare();

  std::string local;
  uint32_t port = 0;
  int handle = -1;
  bool open = false;
  bool broadcast = true;
  bool hasTarget = false;
  sockaddr_in target{};
  uint32_t targetMask = 0;
};
