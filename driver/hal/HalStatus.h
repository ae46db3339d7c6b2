// Result codes of every operation of the hardware abstraction layer. 0 is success; every other
// value is one fixed reason. The HAL produces no other codes.
#pragma once

#include <platform/wintypes.h>

typedef USHORT HalStatus;

enum : HalStatus {
  HAL_SUCCESS = 0,
  HAL_PCI_CONFIG_FAILED = 1,      // reading the card's PCI identity failed
  HAL_MAP_FAILED = 2,             // mapping the card's resources failed
  HAL_NOT_OPEN = 4,               // the adapter is not open
  HAL_WRONG_MODULE = 5,           // expansion-port module of the wrong kind
  HAL_MEMORY_TEST_FAILED = 6,     // on-board memory test failed
  HAL_NO_FEATURE = 7,             // identification magic missing, or firmware/model lacks the feature
  HAL_FIRMWARE_ERROR = 8,         // the card's firmware reported an error
  HAL_ADAPTER_GONE = 9,           // a register read returned 0xFFFFFFFF
  HAL_BAD_ARGUMENT = 10,          // also: interrupt ring full, buffer list empty
  HAL_NOT_AVAILABLE = 11,         // not this card's interrupt, nothing pending, not running, absent
  HAL_FORMAT_NOT_SUPPORTED = 12,  // wave format not supported
  HAL_BAD_ADDRESS = 13,           // register window missing or of a wrong length; address missing
  HAL_NO_RATE_TABLE = 14,         // the reference clock has no rate table
  HAL_RATE_NOT_POSSIBLE = 15,     // sample rate not possible now
  HAL_BAD_LINE = 16,              // destination or source line not addressable
  HAL_NOT_SUPPORTED = 17,         // control not supported on this line or by this model
  HAL_OUT_OF_RANGE = 18,          // control value out of range
  HAL_OUT_OF_MEMORY = 19,         // AllocateContiguous found no memory
  HAL_LIST_FULL = 20,             // buffer list full
  HAL_BUSY = 21,                  // device already claimed, or wave devices running
  HAL_TIMEOUT = 22,               // time-out
  HAL_LOCKED = 23,                // mixer locked, or rate locked
  HAL_HANDLED = 24,               // handled here, nothing queued; mixer: fall through
  HAL_VLINK_POSITION = 25,        // expansion-port service: position report received (internal)
  HAL_VLINK_MIDI = 26,            // expansion-port service: module MIDI byte received (internal)
};
