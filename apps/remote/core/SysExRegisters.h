// CSysExRegisters: the register image of one converter and the register protocol over one
// connection of one transport. It builds and sends every outgoing message, drains the transport
// into its receive ring, cuts the stream into System Exclusive frames, stores data replies in the
// image, reports changes of two watched registers, detects a silent converter and offers a
// blocking read. Message thread only; nothing is allocated after construction.
#pragma once

#include <cstdint>

#include "MidiInterface.h"
#include "RxRingBuffer.h"

class CSysExRegisters {
 public:
  static constexpr uint32_t kRegisterCount = 8192;
  static constexpr uint32_t kRingSize = 8192;
  static constexpr uint32_t kFrameBufferSize = 4096;
  static constexpr uint32_t kChunkCapacity = 4095;
  static constexpr uint32_t kSilenceMs = 3000;
  static constexpr uint32_t kAttemptMs = 500;
  static constexpr int kAttempts = 6;

  using ChangeCallback = void (*)(uintptr_t context1, uintptr_t context2);

  CSysExRegisters();
  virtual ~CSysExRegisters();
  CSysExRegisters(const CSysExRegisters&) = delete;
  CSysExRegisters& operator=(const CSysExRegisters&) = delete;

  // Stores the value in the image and sends it. False, with nothing stored or sent, for an
  // address above 8191 or one the current message form cannot name (512 and above while the long
  // form is off); false also when the send fails (the image keeps the value).
  bool WriteRegister(uint16_t address, uint8_t value);
  // The image byte; 0xFF above 8191.
  uint8_t GetRegister(uint16_t address) const;
  // Sends a write without touching the image; false for what the form cannot name.
  bool SendRegister(uint16_t address, uint8_t value);
  bool SendShortMessage(uint8_t command, uint8_t lowAddress, uint8_t value, bool page);
  // Sends a read request of first..last without waiting; false for what the form cannot name.
  bool RequestRegisters(uint16_t first, uint16_t last);
  // Sends a read request and services the connection until the reply starting at `first` came.
  bool WaitForResponse(uint16_t first, uint16_t last);
  bool SendCommand(uint8_t command);
  // Checks and decodes one frame; stores data replies into the image.
  bool ParseMessage(const uint8_t* bytes, uint32_t length);
  // One service pass; false means the converter is to be dropped.
  bool Service();
  // Keep-alive hook: whether this pass parsed a frame; false drops the converter.
  virtual bool Poll(bool parsed) = 0;

  // Whether the message forms can name the register (the short form names 0..511).
  bool CanName(uint32_t address) const;

  void SetWatchedRegisters(uint16_t first, uint16_t second) {
    watched[0] = first;
    watched[1] = second;
  }
  void SetChangeCallback(ChangeCallback callback, uintptr_t context1, uintptr_t context2) {
    changeCallback = callback;
    changeContext[0] = context1;
    changeContext[1] = context2;
  }

  CMidiInterface* GetTransport() const { return transport; }
  uint16_t GetConnection() const { return connection; }
  bool IsLongForm() const { return longForm; }
  uint32_t GetReplyCount() const { return replyCount; }
  uint16_t GetLastReplyStart() const { return lastReplyStart; }
  uint32_t GetLastReceiveTime() const { return lastReceiveTime; }
  uint32_t GetLastRequestTime() const { return lastRequestTime; }
  bool IsBusy() const { return busy; }
  // Register 27, the remote-mode shadow.
  uint8_t& RemoteModeShadow() { return registers[27]; }

  // Writes one line to the program's log; the program sets it, tests may read it.
  static void SetLogger(void (*logger)(const char* line));

 protected:
  CMidiInterface* transport = nullptr;
  uint16_t connection = 0;
  bool longForm = false;
  uint32_t lastReceiveTime = 0;
  uint8_t manufacturerWord[2];
  uint8_t manufacturerByte;
  uint8_t registers[kRegisterCount];
  bool changed = false;
  RxRingBuffer ring;
  bool inFrame = false;
  uint8_t frameBuffer[kFrameBufferSize];
  uint32_t replyCount = 0;
  uint16_t lastReplyStart = 0;
  uint32_t lastRequestTime = 0;
  bool busy = false;
  uint16_t watched[2] = {0, 0};
  ChangeCallback changeCallback = nullptr;
  uintptr_t changeContext[2] = {0, 0};

 private:
  bool SendMessage(const uint8_t* bytes, uint32_t length);
  bool SendReadRequest(uint16_t first, uint16_t last);
  // Drops real-time bytes from a received chunk in place; returns the bytes left.
  static uint32_t DropRealTime(uint8_t* bytes, uint32_t n);
  // Cuts and parses every complete frame waiting in the ring; true when one was parsed.
  bool FrameReceived();

  uint8_t scratch[kFrameBufferSize];
  bool receivedThisPass = false;
};
