// CMidiDante: converters on a Dante network. Discovery uses the Dante API to browse for the
// maker's devices and resolve each name to its IPv4 address; the Dante API needs a DNS-SD library,
// which the program loads at run time ("dante_dnssd.dll", else "dnssd.dll") and binds by name.
// After discovery the Dante API is released: register messages travel as UDP datagrams, one
// message per datagram, to a converter's port 5645 and from the converters to port 5646.
#pragma once

#include <sys/select.h>

#include <cstdint>
#include <memory>

#include "MidiInterface.h"
#include "RxRingBuffer.h"

struct db_browse;
struct db_node;
struct dr_device;
struct dapi_env;
struct dr_devices;

class CMidiDante : public CMidiInterface {
 public:
  static constexpr int kMaxNames = 16;
  static constexpr uint32_t kRingSize = 16384;
  static constexpr uint16_t kUnitPort = 5645;
  static constexpr uint16_t kAlternativePort = 5647;
  static constexpr uint16_t kListenPort = 5646;

  CMidiDante();
  ~CMidiDante() override;
  CMidiDante(const CMidiDante&) = delete;
  CMidiDante& operator=(const CMidiDante&) = delete;

  void SetDeviceFilter(const char*) override {}
  // The devices found; discovery while none is known. A name that resolved to no address is left
  // out: a datagram to 0.0.0.0 would reach this host.
  uint16_t GetNumberOfConnections() override;
  // "Dante (a.b.c.d)".
  bool GetConnectionName(uint16_t connection, char* text, uint32_t capacity) override;
  uint8_t GetType() override { return kTransportDante; }
  // Sends to port 5647 instead of 5645 when set.
  bool SetPortFlag(uint16_t connection, bool flag) override;
  bool IsOpen(uint16_t connection) override;
  bool Open(uint16_t connection) override;
  bool Close(uint16_t connection) override;
  bool Write(uint16_t connection, const uint8_t* bytes, uint32_t length) override;
  // Receives at most one datagram (waiting up to 1 ms) into the ring of each open connection at
  // its sender's address, then hands over what the connection's ring holds.
  bool Service(uint16_t connection, uint8_t* buffer, uint32_t capacity, uint32_t* received) override;

  // Address of a connection (network order).
  uint32_t GetAddress(uint16_t connection) const;

  // How the program shows a message box (text, caption); the default is the system's MessageBoxA
  // with one OK button. A missing DNS-SD function is shown once a process, then only logged.
  static void SetMessageBox(int (*box)(const char* text, const char* caption));
  // Tests: the next missing function is shown again.
  static void ResetShownBox();

  // The Dante API's callbacks (they find this transport through the objects' contexts).
  static void NodeChanged(db_browse* browse, const db_node* node, int change);
  static void SocketsChanged(const db_browse* browse);
  static void DeviceChanged(dr_device* device, uint32_t changes);

 private:
  bool LoadDnsSd();
  uint16_t Discover();
  void Pump();
  void CloseSockets();

  void* dnssdLibrary = nullptr;
  dapi_env* environment = nullptr;
  dr_devices* devices = nullptr;
  const db_browse* browse = nullptr;
  int highestSocket = 0;
  fd_set readSet, writeSet, errorSet;
  uint16_t current = 0;
  uint16_t nameCount = 0;
  char names[kMaxNames][255] = {};
  uint32_t addresses[kMaxNames] = {};
  bool resolved[kMaxNames] = {};
  bool portFlags[kMaxNames] = {};
  uint8_t datagram[4096] = {};
  std::unique_ptr<RxRingBuffer> rings[kMaxNames];
  int listenSocket = -1;
  int sendSocket = -1;
};
