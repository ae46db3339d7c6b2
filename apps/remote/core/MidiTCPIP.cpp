/*
 * Carries converter messages over one TCP stream that the remote side opens after being called by
 * UDP beacon. Connect does the whole handshake and blocks while it waits; the constructor, Open
 * and Service call it when there is no stream. Whether `stream` is set is the open state: Close
 * and a read that finds the peer gone reset it, and the next Service call then tries to connect
 * again.
 */
#include "MidiTCPIP.h"

#include <arpa/inet.h>

#include <atomic>
#include <cstring>

#include "RemoteClock.h"
#include "RemoteLog.h"

namespace {
// Shared by all transports in the process, hence atomic; a timeout in one changes the mask the
// next broadcast attempt uses.
std::atomic<bool> wideMask{false};
}  // namespace

bool CMidiTCPIP::WideBroadcastMask() { return wideMask; }
void CMidiTCPIP::SetWideBroadcastMask(bool wide) { wideMask = wide; }

CMidiTCPIP::CMidiTCPIP(const char* text) {
  SetDeviceFilter(text);
  // The result is not needed: after a failure the stream stays null, and a later Open or Service
  // tries again.
  Connect();
}

CMidiTCPIP::~CMidiTCPIP() { stream.reset(); }

// An existing stream is left alone; the new address counts from the next Connect.
void CMidiTCPIP::SetDeviceFilter(const char* text) {
  std::strncpy(address, text != nullptr ? text : "", sizeof address - 1);
  address[sizeof address - 1] = 0;
}

bool CMidiTCPIP::GetConnectionName(uint16_t, char* text, uint32_t capacity) {
  if (!stream || text == nullptr || capacity == 0) return false;
  std::strncpy(text, "TCP/IP", capacity - 1);
  text[capacity - 1] = 0;
  return true;
}

bool CMidiTCPIP::Open(uint16_t) { return stream != nullptr || Connect(); }

bool CMidiTCPIP::Close(uint16_t) {
  stream.reset();
  return true;
}

bool CMidiTCPIP::Write(uint16_t, const uint8_t* bytes, uint32_t length) {
  if (!stream) return false;
  // A send may take part of the bytes: if 6 of 10 go out, the loop sends the other 4. A false
  // result can therefore follow a message that was partly sent.
  while (length > 0) {
    if (stream->IsListener() || !stream->IsConnected()) return false;
    int n = stream->Write(bytes, static_cast<int>(length));
    if (n <= 0) return false;
    bytes += n;
    length -= static_cast<uint32_t>(n);
  }
  return true;
}

bool CMidiTCPIP::Service(uint16_t, uint8_t* buffer, uint32_t capacity, uint32_t* received) {
  *received = 0;
  // Without a stream this call can block for the whole connect wait of about 500 ms.
  if (!stream && !Connect()) return false;
  std::memset(buffer, 0, capacity);
  if (!stream->IsConnected() || stream->IsListener()) return true;
  int n = stream->Read(buffer, static_cast<int>(capacity));
  if (n < 0) {
    RemoteLog("CMidiTCPIP::Service: %s closed the connection", stream->Host().c_str());
    stream.reset();
    return false;
  }
  // A read of a single byte is delivered to the caller but does not renew the receive time.
  if (n > 1) lastReceiveTime = RemoteNow();
  *received = static_cast<uint32_t>(n);
  return true;
}

bool CMidiTCPIP::Acceptable(const CStreamSocket& peer, const CDatagramSocket& beacon) const {
  uint32_t mask = beacon.TargetMask();
  if (mask == 0) return peer.PeerAddress() == beacon.TargetAddress();
  return (peer.PeerAddress() & mask) == (beacon.TargetAddress() & mask);
}

bool CMidiTCPIP::Connect() {
  CDatagramSocket beacon;
  if (address[0] == 0 || !beacon.SetUnicastTarget(address))
    beacon.SetBroadcastTarget(wideMask ? "255.255.0.0" : "255.255.255.0");
  lastTarget = beacon.TargetAddress();
  lastBeacons = 0;
  CStreamSocket listener;
  // Listening starts before the first beacon, since the peer answers by connecting and could
  // otherwise find no listener.
  if (!listener.CreateListener("")) {
    RemoteLog("CMidiTCPIP::Connect: cannot listen on port %u", kStreamPort);
    return false;
  }
  uint32_t start = RemoteNow();
  uint32_t lastBeacon = 0;
  bool first = true;
  while (RemoteNow() - start <= kConnectWaitMs) {
    uint32_t now = RemoteNow();
    // The first beacon goes out at once. Later ones need more than 64 ms between them, so at most
    // 8 fit into the 500 ms wait.
    if (first || now - lastBeacon > kBeaconSpacingMs) {
      first = false;
      lastBeacon = now;
      ++lastBeacons;
      if (beacon.SendBeacon() == 0) return false;
    }
    while (CStreamSocket* peer = listener.Accept()) {
      // Ownership is taken at once, so a refused peer is closed when the loop continues.
      std::unique_ptr<CStreamSocket> owned(peer);
      if (!Acceptable(*owned, beacon)) {
        RemoteLog("CMidiTCPIP::Connect: connection from %s refused: not the beaconed peer", owned->Host().c_str());
        continue;
      }
      stream = std::move(owned);
      ++connectionCount;
      lastReceiveTime = RemoteNow();
      return true;
    }
    if (!listener.WaitForConnection(1)) RemoteClock().WaitedSlice();
  }
  // Reached only when time runs out, with a unicast target too; the returns above leave the mask
  // as it was.
  wideMask = !wideMask;
  return false;
}
