// DrvRemover: takes the driver package off the machine. It closes the package's running programs,
// runs the application INF's uninstall section, removes every device node of the maker's cards
// with its driver key, deletes the driver files and the package files, schedules its own deletion
// for the next restart and offers to restart. It carries the package's INF and catalog files
// compressed inside itself and writes each step to "DrvSetup.log" beside itself.
#pragma once

#include <cstdint>
#include <string>

#include <platform/win32/windef.h>

namespace drvremover {

// The maker's PCI vendor id, as it appears in the cards' hardware ids ("PCI\VEN_5652&DEV_0028").
constexpr uint16_t kVendorId = 0x5652;
// The package's version string.
constexpr const char* kPackageVersion = "2.1.0.0";

// The program: start-up checks, the dialog and its message loop. Returns the exit code (0).
int Run(HINSTANCE instance);

// The card's 16-bit device id from its hardware id: false when the id does not begin with the
// maker's prefix ("PCI\VEN_" and the vendor id, without regard to case), or does not carry
// "&DEV_" and four hexadecimal digits after it.
bool DeviceIdFromHardwareId(const char* hardwareId, uint16_t* deviceId);

// The model's name, "Unknown!" for an id the table does not have.
const char* ModelName(uint16_t deviceId);

// Closes the top-level windows whose titles begin with `prefix` (case-sensitive): each is sent
// WM_CLOSE and given a bounded time to handle it; a window that does not answer is logged and
// left.
void CloseWindowsByTitle(const char* prefix);

// For tests: the program's own path (a drive path; default: the running program's), which places
// the log; and how long a window may take to handle WM_CLOSE.
void SetProgramPath(const std::string& windowsPath);
void SetCloseTimeout(unsigned milliseconds);
// For tests: the dialog resource the program creates (a missing one stands for a failure).
void SetDialogResource(int id);

}  // namespace drvremover
