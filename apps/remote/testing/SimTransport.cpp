/*
 * Runs MIDI traffic against converter units held in memory. A unit's index is its connection
 * number; Open must succeed before Write passes bytes to the unit's face and Service takes out
 * what the face has to send. The factory keeps offered transports until a scan asks for their
 * type, and turns to the base factory only when nothing matches and realTransports is set.
 */
#include "SimTransport.h"

#include <cstdio>

uint16_t CSimTransport::AddUnit(const vorn::sim::KestSetup& setup) {
  Unit unit;
  // Converter and face live on the heap, so their addresses hold when the vector grows. A Unit&
  // from GetUnit does not outlast a later AddUnit.
  unit.converter = std::make_unique<vorn::sim::SimConverter>(setup.config);
  unit.face = std::make_unique<vorn::sim::KestMidiFace>(*unit.converter, setup.faults);
  units.push_back(std::move(unit));
  return static_cast<uint16_t>(units.size() - 1);
}

bool CSimTransport::GetConnectionName(uint16_t connection, char* text, uint32_t capacity) {
  if (connection >= units.size() || text == nullptr || capacity == 0) return false;
  std::snprintf(text, capacity, "Sim %u", static_cast<unsigned>(connection + 1));
  return true;
}

bool CSimTransport::IsOpen(uint16_t connection) {
  return connection < units.size() && units[connection].open;
}

bool CSimTransport::Open(uint16_t connection) {
  if (connection >= units.size()) return false;
  Unit& unit = units[connection];
  // Counts attempts, refused ones included, whereas closes counts only calls that ended an open
  // connection.
  ++unit.opens;
  if (unit.refuseOpen) return false;
  unit.open = true;
  return true;
}

bool CSimTransport::Close(uint16_t connection) {
  if (connection >= units.size()) return false;
  Unit& unit = units[connection];
  if (unit.open) ++unit.closes;
  unit.open = false;
  return true;
}

bool CSimTransport::Write(uint16_t connection, const uint8_t* bytes, uint32_t length) {
  if (!IsOpen(connection)) return false;
  units[connection].face->Receive(bytes, length);
  return true;
}

bool CSimTransport::Service(uint16_t connection, uint8_t* buffer, uint32_t capacity, uint32_t* received) {
  *received = 0;
  // A forced failure leaves the connection open and the face's bytes untaken.
  if (!IsOpen(connection) || units[connection].failReceive) return false;
  *received = static_cast<uint32_t>(units[connection].face->Take(buffer, capacity));
  return true;
}

void CSimTransportFactory::Offer(CSimTransport* transport) { offered.emplace_back(transport); }

CMidiInterface* CSimTransportFactory::Hand(uint8_t type) {
  // The earliest offer of the type wins. The pointer is released before the erase, which would
  // otherwise delete the transport.
  for (auto it = offered.begin(); it != offered.end(); ++it) {
    if ((*it)->GetType() == type) {
      CSimTransport* t = it->release();
      offered.erase(it);
      return t;
    }
  }
  return nullptr;
}

CMidiInterface* CSimTransportFactory::CreateDriver(const std::vector<uint16_t>& accepted) {
  CMidiInterface* simulated = Hand(kTransportDriver);
  if (simulated != nullptr || !realTransports) return simulated;
  return CTransportFactory::CreateDriver(accepted);
}

CMidiInterface* CSimTransportFactory::CreateDante() {
  CMidiInterface* simulated = Hand(kTransportDante);
  if (simulated != nullptr || !realTransports) return simulated;
  return CTransportFactory::CreateDante();
}

CMidiInterface* CSimTransportFactory::CreateUsb() {
  CMidiInterface* simulated = Hand(kTransportUsbMidi);
  if (simulated != nullptr || !realTransports) return simulated;
  return CTransportFactory::CreateUsb();
}

CMidiInterface* CSimTransportFactory::CreateTcpip(const std::string& address) {
  CMidiInterface* simulated = Hand(kTransportTcpip);
  if (simulated != nullptr || !realTransports) return simulated;
  return CTransportFactory::CreateTcpip(address);
}
