// The driver's event-log ids and its message table (English). Every id the adapter logs is listed
// here; ids without a text of their own (kernel status codes logged as events) have none.
#pragma once

#include <platform/wintypes.h>

#include <string>

enum : ULONG {
  VORN_EVENT_STARTED = 0x402A0001,               // "The Vorn Adapter Started Successfully"
  VORN_EVENT_MIDI_DISABLED = 0x402A0007,         // "Virtual MIDI Driver Disabled"
  VORN_EVENT_TOPOLOGY_DISABLED = 0x802A0006,     // "Topology Driver Disabled"
  VORN_EVENT_NO_ASIO_FIRMWARE = 0x802A000B,      // argument: the adapter number
  VORN_EVENT_BAD_RAM = 0xC02A0002,
  VORN_EVENT_WRONG_FIRMWARE = 0xC02A0003,
  VORN_EVENT_CREATE_FAILED = 0xC02A0004,
  VORN_EVENT_OPEN_FAILED = 0xC02A0005,           // argument: the HalStatus
  VORN_EVENT_INVALID_ADDRESS = 0xC02A0008,
  VORN_EVENT_MAP_FAILED = 0xC02A0009,
  VORN_EVENT_DEVICE_FAILED = 0xC02A000A,         // insertion string: the device's name
  VORN_EVENT_ASIO_EXCEPTION = 0xC02A000C,
  // Logged with kernel status codes as ids (no text of their own).
  VORN_EVENT_NOT_FOUND = 0xC00000C0,             // STATUS_DEVICE_DOES_NOT_EXIST
  VORN_EVENT_HAL_EXCEPTION = 0xC00000E5,         // STATUS_INTERNAL_ERROR
  VORN_EVENT_NO_MEMORY = 0xC0000017,             // STATUS_NO_MEMORY
};

// The message text of an event id, with its trailing carriage return and line feed, or null for
// an id the message table does not hold. "%2" stands for the insertion string.
const char* VornEventMessageTemplate(ULONG eventId);

// The text an event viewer shows: the template with the insertion string in place of "%2".
// Ids without a text give an empty string.
std::u16string VornFormatEventMessage(ULONG eventId, const std::u16string& insertion);
