// The driver's message table.
#include "VornEvents.h"

namespace {

// Holds the English texts of the driver's event-log ids and builds the finished message from them.
// A lookup walks one constant table by id, and the formatter puts the caller's string in place of
// the %2 mark.
struct EventText {
  ULONG id;
  const char* text;
};

const EventText kMessages[] = {
    {VORN_EVENT_STARTED, "The Vorn Adapter Started Successfully\r\n"},
    {VORN_EVENT_MIDI_DISABLED, "Virtual MIDI Driver Disabled\r\n"},
    {VORN_EVENT_TOPOLOGY_DISABLED, "Topology Driver Disabled\r\n"},
    {VORN_EVENT_NO_ASIO_FIRMWARE, "The Vorn Adapter Firmware does not support ASIO\r\n"},
    {VORN_EVENT_BAD_RAM, "Bad Adapter RAM\r\n"},
    {VORN_EVENT_WRONG_FIRMWARE, "The Vorn Adapter has the incorrect firmware\r\n"},
    {VORN_EVENT_CREATE_FAILED, "Unable to Create New Vorn Adapter\r\n"},
    {VORN_EVENT_OPEN_FAILED, "Unable to Open Vorn Adapter\r\n"},
    {VORN_EVENT_INVALID_ADDRESS, "The Vorn Adapter was assigned an Invalid Address\r\n"},
    {VORN_EVENT_MAP_FAILED, "Unable to map the address for the Vorn Adapter\r\n"},
    {VORN_EVENT_DEVICE_FAILED, "The Vorn Adapter was unable to create the device '%2'\r\n"},
    {VORN_EVENT_ASIO_EXCEPTION, "The ASIO Exception Handler Failed\r\n"},
};

}  // namespace

const char* VornEventMessageTemplate(ULONG eventId) {
  for (const EventText& m : kMessages) {
    if (m.id == eventId) return m.text;
  }
  // The kernel status codes logged as events, such as VORN_EVENT_NO_MEMORY, end up here, so
  // callers must expect null.
  return nullptr;
}

std::u16string VornFormatEventMessage(ULONG eventId, const std::u16string& insertion) {
  std::u16string out;
  const char* text = VornEventMessageTemplate(eventId);
  if (!text) return out;
  for (const char* p = text; *p; ++p) {
    // This two-character mark is the one thing replaced: '%2' with Wave2 as the insertion gives
    // 'Wave2'. The extra step skips the digit.
    if (p[0] == '%' && p[1] == '2') {
      out += insertion;
      ++p;
    } else {
      out += static_cast<char16_t>(static_cast<unsigned char>(*p));
    }
  }
  return out;
}
