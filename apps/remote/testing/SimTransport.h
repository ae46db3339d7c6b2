// A transport over simulated converter units in this process: each unit is one connection. For
// tests and tools that show the core working without a driver or a MIDI port, on the machine
// clock (virtual time in tests). Claims can be refused and receives made to fail per connection.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <sim/kest/KestMidiFace.h>

#include "MidiInterface.h"
#include "TransportSet.h"

class CSimTransport : public CMidiInterface {
 public:
  struct Unit {
    std::unique_ptr<vorn::sim::SimConverter> converter;
    std::unique_ptr<vorn::sim::KestMidiFace> face;
    bool open = false;
    bool refuseOpen = false;
    bool failReceive = false;
    uint32_t opens = 0;
    uint32_t closes = 0;
  };

  explicit CSimTransport(uint8_t type = kTransportUsbMidi) : type(type) {}

  // Adds a unit; returns its connection number.
  uint16_t AddUnit(const vorn::sim::KestSetup& setup = vorn::sim::KestSetup());
  Unit& GetUnit(uint16_t connection) { return units[connection]; }
  vorn::sim::KestMidiFace& Face(uint16_t connection) { return *units[connection].face; }
  vorn::sim::SimConverter& Converter(uint16_t connection) { return *units[connection].converter; }

  void SetDeviceFilter(const char* text) override { filter = text != nullptr ? text : ""; }
  uint16_t GetNumberOfConnections() override { return static_cast<uint16_t>(units.size()); }
  bool GetConnectionName(uint16_t connection, char* text, uint32_t capacity) override;
  uint8_t GetType() override { return type; }
  bool SetPortFlag(uint16_t, bool) override { return false; }
  bool IsOpen(uint16_t connection) override;
  bool Open(uint16_t connection) override;
  bool Close(uint16_t connection) override;
  bool Write(uint16_t connection, const uint8_t* bytes, uint32_t length) override;
  bool Service(uint16_t connection, uint8_t* buffer, uint32_t capacity, uint32_t* received) override;

  std::string filter;

 private:
  uint8_t type;
  std::vector<Unit> units;
};

// A factory that hands a prepared simulated transport to a scan, in the slot of its type. The
// transport is handed over once (the scan's set owns it from then on).
class CSimTransportFactory : public CTransportFactory {
 public:
  // Takes ownership until a scan takes it.
  void Offer(CSimTransport* transport);
  CMidiInterface* CreateDante() override;
  CMidiInterface* CreateDriver(const std::vector<uint16_t>& accepted) override;
  CMidiInterface* CreateUsb() override;
  CMidiInterface* CreateTcpip(const std::string& address) override;

  // Whether a slot makes the program's real transport when no simulated one is offered.
  bool realTransports = false;

 private:
  CMidiInterface* Hand(uint8_t type);
  std::vector<std::unique_ptr<CSimTransport>> offered;
};
