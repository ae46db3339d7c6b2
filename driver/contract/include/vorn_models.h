// Model ids of the cards and of the converters behind the Thunderbolt bridges.
//
// A card reports its model id in register 2 and as its PCI device id. On the bridges the
// adapter's device id carries the converter behind the bridge in its high byte, and that
// combined id is what the adapter-info request returns and what the model names are keyed by.
#pragma once

#include <cstdint>

namespace vorn::models {

// Cards, by the id in register 2.
constexpr std::uint16_t kKcTb = 0x14;        // Thunderbolt bridge
constexpr std::uint16_t kKcTb3 = 0x16;       // Thunderbolt 3 bridge
constexpr std::uint16_t kPentraA = 0x20;     // PCI analog
constexpr std::uint16_t kPentraB = 0x21;     // PCI analog
constexpr std::uint16_t kPentraC = 0x22;     // PCI analog
constexpr std::uint16_t kCorla = 0x23;       // PCI analog, no LTC
constexpr std::uint16_t kDigra = 0x24;       // PCI digital
constexpr std::uint16_t kDigraSrc = 0x25;    // PCI digital with sample-rate converters
constexpr std::uint16_t kDigrae = 0x28;      // PCIe digital
constexpr std::uint16_t kDigraeSrc = 0x29;   // PCIe digital with sample-rate converters
constexpr std::uint16_t kRovide50Alt = 0x2A; // what some Rovide-50 firmware reports; the same card
constexpr std::uint16_t kRovide50 = 0x30;    // PCIe digital with an AES50 port
constexpr std::uint16_t kDezu4 = 0x33;       // PCIe analog
constexpr std::uint16_t kDezu2 = 0x34;       // PCIe analog
// A PCIe analog id the configuration word and the converter channel count know; no family
// opens it.
constexpr std::uint16_t kPcieAnalog35 = 0x35;

// Converters behind a bridge: bits 8-15 of the bridge's register 896.
constexpr std::uint16_t kConverterNone = 0x00;
constexpr std::uint16_t kConverterVestra16 = 0x26;
constexpr std::uint16_t kConverterVestra8 = 0x27;
constexpr std::uint16_t kConverterKest = 0x31;
constexpr std::uint16_t kConverterVestraN = 0x60;  // multichannel; reports its channel count

// The device id of a bridge with a converter behind it, and its two halves.
constexpr std::uint16_t BridgeWith(std::uint16_t bridge, std::uint16_t converter) {
  return static_cast<std::uint16_t>(bridge | (converter << 8));
}
constexpr std::uint16_t CardOf(std::uint16_t deviceId) { return deviceId & 0xFF; }
constexpr std::uint16_t ConverterOf(std::uint16_t deviceId) { return deviceId >> 8; }

constexpr std::uint16_t kVestra16Tb = BridgeWith(kKcTb, kConverterVestra16);   // 0x2614
constexpr std::uint16_t kVestra8Tb = BridgeWith(kKcTb, kConverterVestra8);     // 0x2714
constexpr std::uint16_t kKestTb = BridgeWith(kKcTb, kConverterKest);           // 0x3114
constexpr std::uint16_t kKestTb3 = BridgeWith(kKcTb3, kConverterKest);         // 0x3116
constexpr std::uint16_t kVestraNTb = BridgeWith(kKcTb, kConverterVestraN);     // 0x6014
constexpr std::uint16_t kVestraNTb3 = BridgeWith(kKcTb3, kConverterVestraN);   // 0x6016

}  // namespace vorn::models
