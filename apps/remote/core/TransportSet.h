// TransportSet: at most one transport of each kind, their discovery in a fixed order, and one
// CMidiDevice per connection found. The set owns its transports; devices borrow them, so devices
// are destroyed before the set.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "MidiDevice.h"
#include "MidiInterface.h"

enum : uint8_t {
  kTransportMaskDriver = 1,
  kTransportMaskUsb = 2,
  kTransportMaskDante = 4,
  kTransportMaskTcpip = 8,
};

// Makes the transports of a scan. The program's factory builds what exists on the machine; tests
// put simulated units in any slot. A slot whose transport is not built gets none.
class CTransportFactory {
 public:
  virtual ~CTransportFactory() = default;
  virtual CMidiInterface* CreateDante();
  virtual CMidiInterface* CreateDriver(const std::vector<uint16_t>& acceptedModels);
  virtual CMidiInterface* CreateUsb();
  // The TCP/IP transport beacons `address` (empty: the subnet broadcast) from its first attempt.
  virtual CMidiInterface* CreateTcpip(const std::string& address);
};

class TransportSet {
 public:
  // The factory (borrowed, must outlive the set); null uses the program's own.
  explicit TransportSet(CTransportFactory* factory = nullptr);
  ~TransportSet();
  TransportSet(const TransportSet&) = delete;
  TransportSet& operator=(const TransportSet&) = delete;

  // Tries Dante, the driver, USB MIDI and TCP/IP, each when its mask bit is set and its slot is
  // empty; attaches one device per connection, appended to `devices`. Returns the connections of
  // the transports this call created.
  uint16_t Scan(uint8_t mask, std::vector<std::unique_ptr<CMidiDevice>>& devices,
                const std::vector<uint16_t>& acceptedDriverModels);

  // The configured peer address of the TCP/IP transport (the program's TCPIPAddress setting).
  void SetTcpipAddress(const std::string& address) { tcpipAddress = address; }

  CMidiInterface* Driver() const { return driver; }
  CMidiInterface* Usb() const { return usb; }
  CMidiInterface* Dante() const { return dante; }
  CMidiInterface* Tcpip() const { return tcpip; }
  uint16_t Total() const { return total; }

 private:
  CTransportFactory* factory;
  CMidiInterface* driver = nullptr;
  CMidiInterface* usb = nullptr;
  CMidiInterface* dante = nullptr;
  CMidiInterface* tcpip = nullptr;
  uint16_t total = 0;
  std::string tcpipAddress;
};
