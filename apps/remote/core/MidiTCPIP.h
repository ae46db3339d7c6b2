// CMidiTCPIP: one converter behind a redirector on the network. The program does not connect to
// the peer: it sends the 4-byte beacon "nrov" to UDP port 5645 of the configured address (or of
// the local subnet's broadcast address) while listening on TCP port 5646, and the peer connects
// back; the register messages then travel as a byte stream. At most one connection.
#pragma once

#include <cstdint>
#include <memory>

#include "MidiInterface.h"
#include "TcpipSockets.h"

class CMidiTCPIP : public CMidiInterface {
 public:
  static constexpr uint32_t kConnectWaitMs = 500;
  static constexpr uint32_t kBeaconSpacingMs = 64;

  // Keeps the peer address (empty: the subnet broadcast) and makes a first connect attempt.
  explicit CMidiTCPIP(const char* address = "");
  ~CMidiTCPIP() override;
  CMidiTCPIP(const CMidiTCPIP&) = delete;
  CMidiTCPIP& operator=(const CMidiTCPIP&) = delete;

  // The peer address (at most 254 characters): a dotted address or a host name; empty or
  // unresolvable means the subnet broadcast.
  void SetDeviceFilter(const char* text) override;
  uint16_t GetNumberOfConnections() override { return connectionCount; }
  bool GetConnectionName(uint16_t connection, char* text, uint32_t capacity) override;
  uint8_t GetType() override { return kTransportTcpip; }
  bool SetPortFlag(uint16_t, bool) override { return false; }
  bool IsOpen(uint16_t) override { return stream != nullptr; }
  bool Open(uint16_t connection) override;
  bool Close(uint16_t connection) override;
  // The send's result.
  bool Write(uint16_t connection, const uint8_t* bytes, uint32_t length) override;
  // False at once when the peer closed its end (the stream is closed then).
  bool Service(uint16_t connection, uint8_t* buffer, uint32_t capacity, uint32_t* received) override;

  // One attempt: beacons every 64 ms for up to 500 ms until the peer connects. Only the unicast
  // target, or in broadcast mode an address of the beaconed subnet, is taken; others are closed.
  bool Connect();

  uint32_t LastReceiveTime() const { return lastReceiveTime; }
  const CStreamSocket* Stream() const { return stream.get(); }
  // The process-wide broadcast mask choice: false "255.255.255.0", true "255.255.0.0"; flips
  // after every attempt that ran out of time.
  static bool WideBroadcastMask();
  static void SetWideBroadcastMask(bool wide);
  // What the last attempt of this transport beaconed: target (network order) and beacons sent.
  uint32_t LastBeaconTarget() const { return lastTarget; }
  uint32_t LastBeaconCount() const { return lastBeacons; }

 private:
  bool Acceptable(const CStreamSocket& peer, const CDatagramSocket& beacon) const;

  uint16_t connectionCount = 0;
  std::unique_ptr<CStreamSocket> stream;
  uint32_t lastReceiveTime = 0;
  char address[255] = {};
  uint32_t lastTarget = 0;
  uint32_t lastBeacons = 0;
};
