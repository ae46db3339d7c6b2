// QMixerOptions: the card options dialog. An administrator picks a card and sets which optional
// subdevices the driver registers for it and how many wave devices it exposes; the driver reads
// the options from the card's device key when it next starts the card.
#pragma once

#include <cstdint>

#include <platform/win32/windef.h>

namespace qmixeroptions {

// The maker's PCI vendor id, as it appears in the cards' hardware ids ("PCI\VEN_5652&DEV_0028").
constexpr uint16_t kVendorId = 0x5652;

// The program: the dialog and its message loop. Returns the exit code.
int Run(HINSTANCE instance);

// The card's 16-bit device id from its hardware id: 0 when the id does not begin with the
// maker's prefix, or does not carry "&DEV_" and four hexadecimal digits after it.
uint16_t DeviceIdFromHardwareId(const char* hardwareId);

// The model's name, "Unknown!" for an id the table does not have.
const char* ModelName(uint16_t deviceId);

}  // namespace qmixeroptions
