// The mixer description: the card's mixer as numbered destination lines, the source lines of each,
// and the controls of every line with their Windows mixer control types, ranges and item lists.
// The maker's mixer-API library reads it whole (IOCTL_MIXER_GET_DESCRIPTION) and then gets and
// sets controls by their index in it. It is built once, when the mixer device is created, by
// probing the card mixer for every line and control, and does not change afterwards.
#pragma once

#include <cstddef>

#include <platform/ntkernel.h>

#include <vorn_mixer_description.h>

#include "VornCardGate.h"

class CVornMixerChanges;

// Model number of the description for a HAL device id.
USHORT VornMixerModelNumber(USHORT deviceId);
// Target device word of a wave line.
ULONG PackMixerLineTarget(ULONG adapter, ULONG startedCards, ULONG direction, ULONG index, ULONG deviceCount);

// What the description depends on besides the card mixer's answers.
struct VornDescriptionCard {
  USHORT deviceId = 0;
  UCHAR adapterNumber = 0;
  UCHAR startedCards = 1;
  bool pciDigital = false;
  bool pcieGeneration = false;
  bool outputLine16 = false;
  bool outputLine11 = false;
  bool aes50 = false;
  ULONG recordDevices = 0;
  ULONG playDevices = 0;

  static VornDescriptionCard From(const CHalAdapter& hal, ULONG adapterNumber, ULONG startedCards);
};

class CVornMixerDescription {
 public:
  CVornMixerDescription() = default;
  CVornMixerDescription(const CVornMixerDescription&) = delete;
  CVornMixerDescription& operator=(const CVornMixerDescription&) = delete;

  // Builds the description: destinations for line ids 0 to 50, then for each destination the
  // sources 52 to 185. Each line and control gets its change node in 'changes' (may be null).
  void Build(const VornCardGate& gate, const VornDescriptionCard& card, CVornMixerChanges* changes);

  // Adds one line with its controls; false when the line does not exist on the card or the table
  // is full. 'source' is 255 for a destination.
  bool AddLine(USHORT lineId, ULONG destination, ULONG source);
  void AddControl(ULONG control, ULONG line, USHORT controlId);
  void AddValueEntry(ULONG line, ULONG parameter, ULONG text, ULONG control);

  // IOCTL_MIXER_GET_DESCRIPTION: copies min(blob, outLength) bytes; STATUS_BUFFER_OVERFLOW when
  // the output is shorter than the blob.
  NTSTATUS GetDescription(PVOID out, ULONG outLength, ULONG startedCards, ULONG_PTR* information) const;
  // The control's values by description index: items of 32-bit values, byteCount bytes of them.
  NTSTATUS GetControlDetails(const VornCardGate& gate, ULONG control, ULONG byteCount, PVOID out) const;
  // Sets the control from byteCount bytes of values. *reached tells whether the set got as far as
  // the card mixer (the caller then signals the change, whatever the card mixer answered).
  NTSTATUS SetControlDetails(const VornCardGate& gate, ULONG control, ULONG byteCount, const void* values,
                             bool* reached) const;
  // IOCTL_MIXER_GET_LINE_STATUS.
  NTSTATUS LineStatus(const VornCardGate& gate, ULONG line, ULONG outLength, PULONG flags) const;

  // The first control with that driver id on the line with that card-mixer address; -1 for none.
  LONG FindControl(USHORT destination, USHORT source, USHORT controlId) const;

  ULONG GetTotalSize() const;
  ULONG GetLineCount() const { return m_LineCount; }
  ULONG GetControlCount() const { return m_ControlCount; }
  ULONG GetValueCount() const { return m_ValueCount; }
  const MixerLineRecord& GetLine(ULONG i) const { return m_Lines[i]; }
  const MixerControlRecord& GetControl(ULONG i) const { return m_Controls[i]; }
  const VornDescriptionCard& GetCard() const { return m_Card; }
  // Destination and source line id of a line's card-mixer address.
  static USHORT AddressDestination(const MixerLineRecord& line) { return static_cast<USHORT>(line.address >> 16); }
  static USHORT AddressSource(const MixerLineRecord& line) { return static_cast<USHORT>(line.address & 0xFFFF); }

 private:
  void AddItems(ULONG control, ULONG line, ULONG count, ULONG firstText, ULONG parameter);
  void AddClockList(ULONG control, ULONG line);
  void AddControlAdditions(ULONG control, ULONG line, USHORT controlId);
  void FixValueOffsets();

  const VornCardGate* m_Gate = nullptr;  // during Build only
  CVornMixerChanges* m_Changes = nullptr;
  VornDescriptionCard m_Card;
  USHORT m_ModelNumber = 0;
  ULONG m_DestinationCount = 0;
  ULONG m_LineCount = 0;
  ULONG m_ControlCount = 0;
  ULONG m_ValueCount = 0;
  MixerLineRecord m_Lines[VORN_DESC_MAX_LINES] = {};
  MixerControlRecord m_Controls[VORN_DESC_MAX_CONTROLS] = {};
  MixerValueEntry m_Values[VORN_DESC_MAX_VALUES] = {};
};
