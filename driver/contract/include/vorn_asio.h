// Request codes and records of the ASIO control device (\\.\PxAsio), the shared block it maps into
// the caller, and the length rules of each request. The driver and the user-mode ASIO library
// compile against this one header; the records are a binary interface, little-endian, with the sizes
// and offsets asserted below.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vorn_ioctl.h"

constexpr ULONG IOCTL_ASIO_GET_CAPABILITIES = VornMixerRequestCode(VORN_ACCESS_READ, 0x401);
constexpr ULONG IOCTL_ASIO_GET_SAMPLE_RATE = VornMixerRequestCode(VORN_ACCESS_READ, 0x402);
constexpr ULONG IOCTL_ASIO_SET_SAMPLE_RATE = VornMixerRequestCode(VORN_ACCESS_WRITE, 0x403);
constexpr ULONG IOCTL_ASIO_CREATE_BUFFERS = VornMixerRequestCode(VORN_ACCESS_WRITE, 0x404);
constexpr ULONG IOCTL_ASIO_DISPOSE_BUFFERS = VornMixerRequestCode(VORN_ACCESS_WRITE, 0x405);
constexpr ULONG IOCTL_ASIO_START = VornMixerRequestCode(VORN_ACCESS_WRITE, 0x406);
constexpr ULONG IOCTL_ASIO_STOP = VornMixerRequestCode(VORN_ACCESS_WRITE, 0x407);
constexpr ULONG IOCTL_ASIO_OUTPUT_READY = VornMixerRequestCode(VORN_ACCESS_WRITE, 0x408);
constexpr ULONG IOCTL_ASIO_GET_CONTROL = VornMixerRequestCode(VORN_ACCESS_READ, 0x409);
constexpr ULONG IOCTL_ASIO_SET_CONTROL = VornMixerRequestCode(VORN_ACCESS_WRITE, 0x40A);
constexpr ULONG IOCTL_ASIO_SET_CLOCK_SOURCE = VornMixerRequestCode(VORN_ACCESS_WRITE, 0x40B);

// The device gathers at most eight cards and 256 wave devices (slots) across them.
constexpr ULONG ASIO_MAX_ADAPTERS = 8;
constexpr ULONG ASIO_MAX_SLOTS = 256;
// A 32-bit caller's array of buffer entries holds at most this many.
constexpr ULONG ASIO_MAX_BUFFER_INFOS_32 = 512;

struct AsioCapabilities {
  uint32_t InputChannels;
  uint32_t OutputChannels;
  uint32_t Reserved;
  uint32_t AdapterCount;
  uint32_t ModelId[ASIO_MAX_ADAPTERS];
  uint32_t AdapterInputs[ASIO_MAX_ADAPTERS];
  uint32_t AdapterOutputs[ASIO_MAX_ADAPTERS];
  uint8_t DmaEngineMode;
  uint8_t SecondLayoutMode;
  uint8_t Reserved2[2];
};
static_assert(sizeof(AsioCapabilities) == 116);
static_assert(offsetof(AsioCapabilities, ModelId) == 16);
static_assert(offsetof(AsioCapabilities, AdapterInputs) == 48);
static_assert(offsetof(AsioCapabilities, AdapterOutputs) == 80);
static_assert(offsetof(AsioCapabilities, DmaEngineMode) == 112);

struct AsioControlRequest {
  uint16_t Card;  // index among the gathered cards
  uint16_t Destination;
  uint16_t Source;
  uint16_t Control;
  uint16_t Channel;
  uint16_t Reserved;
  uint32_t Value;
};
static_assert(sizeof(AsioControlRequest) == 16);
static_assert(offsetof(AsioControlRequest, Value) == 12);

struct AsioClockRequest {
  int32_t SampleRate;   // out
  int32_t ClockSource;  // in: the wanted source; out: the source in force
  int32_t Reserved;
};
static_assert(sizeof(AsioClockRequest) == 12);

// Output mode of CREATE_BUFFERS: play halves queued by OUTPUT_READY, or re-queued by the driver.
constexpr uint8_t ASIO_OUTPUT_MODE_READY = 0;

struct AsioBufferRequest {
  int32_t Count;         // number of AsioBufferInfo entries
  uint32_t BufferSize;   // samples per channel and buffer half
  uint32_t SampleRate;   // Hz
  uint8_t Reserved[9];
  uint8_t OutputMode;
  uint8_t Claimed[ASIO_MAX_SLOTS];  // out: 1 where this request claimed the slot's device
  uint8_t Reserved2[2];
  uint64_t Infos;  // caller's address of its AsioBufferInfo array
};
static_assert(sizeof(AsioBufferRequest) == 288);
static_assert(offsetof(AsioBufferRequest, OutputMode) == 21);
static_assert(offsetof(AsioBufferRequest, Claimed) == 22);
static_assert(offsetof(AsioBufferRequest, Infos) == 280);

// The same request from a 32-bit caller: told apart by an input length of exactly 284 bytes.
struct AsioBufferRequest32 {
  int32_t Count;
  uint32_t BufferSize;
  uint32_t SampleRate;
  uint8_t Reserved[9];
  uint8_t OutputMode;
  uint8_t Claimed[ASIO_MAX_SLOTS];
  uint8_t Reserved2[2];
  uint32_t Infos;
};
static_assert(sizeof(AsioBufferRequest32) == 284);
static_assert(offsetof(AsioBufferRequest32, Infos) == 280);

struct AsioBufferInfo {
  int32_t IsInput;
  int32_t Channel;
  uint64_t Buffer0;  // out: caller's address of buffer half 0
  uint64_t Buffer1;
};
static_assert(sizeof(AsioBufferInfo) == 24);
static_assert(offsetof(AsioBufferInfo, Buffer0) == 8 && offsetof(AsioBufferInfo, Buffer1) == 16);

struct AsioBufferInfo32 {
  int32_t IsInput;
  int32_t Channel;
  uint32_t Buffer0;
  uint32_t Buffer1;
};
static_assert(sizeof(AsioBufferInfo32) == 16);

// One half's switch record in the shared block; the driver rewrites +8..+23 at every switch of it.
struct AsioSwitchInfo {
  uint8_t TimeInfoWanted;  // written by the caller
  uint8_t Reserved[7];     // never written by the driver
  uint64_t SamplePosition; // locked timecode position, 0 without one
  uint32_t VlinkPosition[2];  // position reported by the module on port 0 and 1, 0 without one
};
static_assert(sizeof(AsioSwitchInfo) == 24);
static_assert(offsetof(AsioSwitchInfo, SamplePosition) == 8);
static_assert(offsetof(AsioSwitchInfo, VlinkPosition) == 16);

// Half 0 is signalled with the event "PxEA", half 1 with "PxEB".
struct AsioSharedBlock {
  AsioSwitchInfo Half[2];
};
static_assert(sizeof(AsioSharedBlock) == 48);

// The length rules of the request table: whether a request's buffers are long enough, how many
// bytes go back, and which form of a record the lengths select.
enum class AsioLengthResult {
  Ok,
  TooSmall,     // STATUS_BUFFER_TOO_SMALL
  UnknownCode,  // STATUS_INVALID_DEVICE_REQUEST
};

struct AsioLengthCheck {
  AsioLengthResult Result = AsioLengthResult::UnknownCode;
  ULONG Information = 0;  // bytes returned on success
  bool Layout32 = false;  // CREATE_BUFFERS from a 32-bit caller; START returning 32-bit addresses
  bool Apply = true;      // SET_CLOCK_SOURCE: false when it only reports
};

constexpr AsioLengthCheck VornAsioCheckLengths(ULONG code, ULONG in, ULONG out) {
  AsioLengthCheck check;
  auto fits = [&](bool ok, ULONG information) {
    check.Result = ok ? AsioLengthResult::Ok : AsioLengthResult::TooSmall;
    check.Information = ok ? information : 0;
  };
  switch (code) {
    case IOCTL_ASIO_GET_CAPABILITIES:
      fits(in >= sizeof(AsioCapabilities) && out >= sizeof(AsioCapabilities), sizeof(AsioCapabilities));
      break;
    case IOCTL_ASIO_GET_SAMPLE_RATE:
      fits(out >= 4, 4);
      break;
    case IOCTL_ASIO_SET_SAMPLE_RATE:
      fits(in >= 4 && out >= 4, 4);
      break;
    case IOCTL_ASIO_CREATE_BUFFERS:
      if (in == sizeof(AsioBufferRequest32)) {
        check.Layout32 = true;
        fits(out >= sizeof(AsioBufferRequest32), sizeof(AsioBufferRequest32));
      } else {
        fits(in >= sizeof(AsioBufferRequest) && out >= sizeof(AsioBufferRequest), sizeof(AsioBufferRequest));
      }
      break;
    case IOCTL_ASIO_DISPOSE_BUFFERS:
    case IOCTL_ASIO_STOP:
      fits(true, 0);
      break;
    case IOCTL_ASIO_START:
      check.Layout32 = out == 8;
      fits(out == 8 || out >= 16, out == 8 ? 8 : 16);
      break;
    case IOCTL_ASIO_OUTPUT_READY:
      fits(in >= 4, 0);
      break;
    case IOCTL_ASIO_GET_CONTROL:
      fits(out >= sizeof(AsioControlRequest), sizeof(AsioControlRequest));
      break;
    case IOCTL_ASIO_SET_CONTROL:
      fits(in >= sizeof(AsioControlRequest), 0);
      break;
    case IOCTL_ASIO_SET_CLOCK_SOURCE:
      check.Apply = in == sizeof(AsioClockRequest);
      fits(out >= sizeof(AsioClockRequest), sizeof(AsioClockRequest));
      break;
    default:
      break;
  }
  return check;
}
