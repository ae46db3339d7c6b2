/*
 * Creates the allowed transports through a factory, keeps those that report a connection and
 * attaches a new device to each connection. Scan makes two passes over one slot order: the first
 * creates, the second counts, then stores or deletes. A slot once filled stays filled, so a later
 * scan tries only the empty ones.
 */
#include "TransportSet.h"

#include "MidiDante.h"
#include "MidiHal.h"
#include "MidiPort.h"
#include "MidiTCPIP.h"

CMidiInterface* CTransportFactory::CreateDriver(const std::vector<uint16_t>& acceptedModels) {
  return new CMidiHal(acceptedModels);
}

CMidiInterface* CTransportFactory::CreateDante() { return new CMidiDante(); }

CMidiInterface* CTransportFactory::CreateUsb() { return new CMidiPort(); }

CMidiInterface* CTransportFactory::CreateTcpip(const std::string& address) { return new CMidiTCPIP(address.c_str()); }

namespace {
CTransportFactory programFactory;
}  // namespace

TransportSet::TransportSet(CTransportFactory* f) : factory(f != nullptr ? f : &programFactory) {}

TransportSet::~TransportSet() {
  delete driver;
  delete usb;
  delete dante;
  delete tcpip;
}

uint16_t TransportSet::Scan(uint8_t mask, std::vector<std::unique_ptr<CMidiDevice>>& devices,
                            const std::vector<uint16_t>& acceptedDriverModels) {
  total = 0;
  struct Slot {
    uint8_t bit;
    CMidiInterface** transport;
  };
  // This order fixes both the order of creation and the order in which devices are appended.
  const Slot order[] = {{kTransportMaskDante, &dante},
                        {kTransportMaskDriver, &driver},
                        {kTransportMaskUsb, &usb},
                        {kTransportMaskTcpip, &tcpip}};
  // Every allowed transport is created (and discovers) first; then their connections attach.
  CMidiInterface* created[4] = {};
  for (int k = 0; k < 4; ++k) {
    const Slot& slot = order[k];
    // With both slots empty, mask 6 creates Dante (4) and then USB (2).
    if ((mask & slot.bit) == 0 || *slot.transport != nullptr) continue;
    switch (slot.bit) {
      case kTransportMaskDante: created[k] = factory->CreateDante(); break;
      case kTransportMaskDriver: created[k] = factory->CreateDriver(acceptedDriverModels); break;
      case kTransportMaskUsb: created[k] = factory->CreateUsb(); break;
      default: created[k] = factory->CreateTcpip(tcpipAddress); break;
    }
    // USB MIDI takes the device-name filter; TCP/IP keeps the configured peer address, so its
    // later attempts beacon the same peer as the first.
    if (created[k] == nullptr) continue;
    if (slot.bit == kTransportMaskUsb) created[k]->SetDeviceFilter("Kest");
    if (slot.bit == kTransportMaskTcpip) created[k]->SetDeviceFilter(tcpipAddress.c_str());
  }
  for (int k = 0; k < 4; ++k) {
    if (created[k] == nullptr) continue;
    uint16_t n = created[k]->GetNumberOfConnections();
    // A transport without connections leaves its slot null, so a later scan can try that kind
    // again.
    if (n == 0) {
      delete created[k];
      continue;
    }
    *order[k].transport = created[k];
    for (uint16_t i = 0; i < n; ++i) {
      devices.push_back(std::make_unique<CMidiDevice>());
      devices.back()->Attach(created[k], i);
    }
    // Slots filled by an earlier scan add nothing: if only USB is new and has 2 connections, the
    // result is 2.
    total = static_cast<uint16_t>(total + n);
  }
  return total;
}
