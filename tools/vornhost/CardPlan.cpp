/*
 * Turns one card argument, a model followed by comma-separated knobs, into a filled CardPlan, and
 * holds the model table and help text that go with it. The model is settled first, because many
 * knobs are accepted or refused by its id. The knobs are then applied from left to right, with
 * numbers going through one strict parser and any key not handled here offered to the converter
 * unit's own parser. Rules that depend on several knobs together wait until the whole text has
 * been read. A failure stops the parse and leaves one message for the caller.
 */
#include "CardPlan.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include <vorn_models.h>

#include "sim/SimVlinkModule.h"

namespace vornhost {
namespace {

namespace models = vorn::models;

struct Model {
  unsigned id;
  const char* name;
};

// Searched by name when a plan is parsed and by id in ModelName. A new row also needs its name in
// the help text, which is written by hand.
constexpr Model kModels[] = {
    {models::kKcTb, "KC-TB"},
    {models::kKcTb3, "KC-TB3"},
    {models::kPentraA, "Pentra-A"},
    {models::kPentraB, "Pentra-B"},
    {models::kPentraC, "Pentra-C"},
    {models::kCorla, "Corla"},
    {models::kDigra, "Digra"},
    {models::kDigraSrc, "Digra-SRC"},
    {models::kDigrae, "Digrae"},
    {models::kDigraeSrc, "Digrae-SRC"},
    {models::kRovide50, "Rovide-50"},
    {models::kDezu4, "Dezu4"},
    {models::kDezu2, "Dezu2"},
};

// A whole unsigned number in decimal or, with 0x, hexadecimal.
bool ParseNumber(const std::string& text, unsigned long max, unsigned long* value) {
  // strtoul would skip leading blanks and accept a sign, turning "-1" into a huge value, so the
  // first character is checked before the call.
  if (text.empty() || text[0] == '-' || text[0] == '+' || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  char* end = nullptr;
  errno = 0;
  // Base 0 takes the base from the prefix: "0x26" gives 38, "26" gives 26, and a leading 0 means
  // octal, so "010" gives 8.
  unsigned long v = std::strtoul(text.c_str(), &end, 0);
  // errno catches a number too large for unsigned long, and *end catches trailing text as in
  // "12a". On any failure *value keeps what it held.
  if (errno != 0 || *end != 0 || v > max) return false;
  *value = v;
  return true;
}

}  // namespace

const char kCardPlanHelp[] =
    "  SPEC is MODEL[,KNOB=VALUE]...\n"
    "    MODEL          a model id (0x34) or name: KC-TB, KC-TB3, Pentra-A, Pentra-B, Pentra-C, Corla,\n"
    "                   Digra, Digra-SRC, Digrae, Digrae-SRC, Rovide-50, Dezu4, Dezu2\n"
    "    fw=R.S         firmware revision R, sub-revision S (default: the family's current)\n"
    "    pcb=N          PCB revision\n"
    "    config=0xW     the card's configuration word (adapter number, device count, modes)\n"
    "    converter=0xC  the converter behind the card's link (PCI/PCIe digital cards, bridges; its\n"
    "                   model byte); a converter model\n"
    "                   (0x26, 0x27, 0x31, 0x60) also answers on the bridge's MIDI port, with the\n"
    "                   unit's knobs: kestfw=R.S, flags=..., module=N and its fault switches\n"
    "    midi=loop      a bridge's MIDI output comes back to its MIDI input\n"
    "    aes=loop       (Digra, Digra-SRC) each AES output feeds the input of its pair\n"
    "    vl1=M, vl2=M   (PCI and PCIe digital cards, Pentra-A/B/C, Corla) a module on expansion port\n"
    "                   VL1 or VL2: adat (VL-ADAT), aes (VL-AES) or none\n"
    "    serial=0xS     the serial number (PCIe: register 8; PCI cards: the JTAG user code)\n"
    "    idcode=bad     (PCI cards) the JTAG chain answers another identification code: no serial\n"
    "    ltc=HH:MM:SS:FF@CODE[,df]  (Pentra-A/B/C) a time code at the LTC reader's input from that\n"
    "                   position, rate code 0 24 fps, 1 25, 2 30 drop frame, 3 30; df: drop frame\n"
    "    ltc=loop       (Pentra-A/B/C) the LTC generator's output feeds the reader\n"
    "    badram=W:B[:V] bit B of on-board memory word W stuck at V (default 0): the memory test fails\n"
    "    magic=bad      the identification registers lose their magic: the card is not recognised\n"
    "    slot=N         the PCI slot number the bus reports\n"
    "    signal=DB      every input and output meter shows a level of DB decibels (-96 to 12) with a\n"
    "                   slow wobble of up to 3 dB down; at 0 and above the output lines overload\n";

// An id without a row gives an empty string, not null; ParseCardPlan can yield such an id, since
// it takes numeric ones unchecked. The result points to static text and must not be freed.
const char* ModelName(unsigned model) {
  for (const Model& m : kModels) {
    if (m.id == model) return m.name;
  }
  return "";
}

// Resets *card first, so after a false return it may hold the knobs read before the bad one and
// should not be used. *error is written only on failure.
bool ParseCardPlan(const std::string& text, CardPlan* card, std::string* error) {
  *card = CardPlan{};
  std::string rest = text;
  // Without a comma, find gives npos and the whole text is the model. "Digrae,fw=1.2" gives
  // "Digrae", and rest starts again after the comma at "fw=1.2".
  std::string model = rest.substr(0, rest.find(','));
  rest = model.size() < rest.size() ? rest.substr(model.size() + 1) : std::string();

  unsigned long id = 0;
  bool found = false;
  for (const Model& m : kModels) {
    if (strcasecmp(m.name, model.c_str()) == 0) {
      id = m.id;
      found = true;
    }
  }
  // Names are tried before numbers and without regard to case. A number need not be in the table;
  // the 0xFFFF limit makes it fit the USHORT below.
  if (!found && !ParseNumber(model, 0xFFFF, &id)) {
    *error = "unknown model '" + model + "'";
    return false;
  }
  card->config.model = static_cast<USHORT>(id);

  // Set when a converter knob is accepted, and judged only after the loop, since converter= may
  // come later in the text than the knobs that need it.
  bool unitKnobs = false;
  while (!rest.empty()) {
    std::string knob = rest.substr(0, rest.find(','));
    rest = knob.size() < rest.size() ? rest.substr(knob.size() + 1) : std::string();
    size_t eq = knob.find('=');
    std::string key = knob.substr(0, eq);
    std::string value = eq == std::string::npos ? std::string() : knob.substr(eq + 1);
    unsigned long a = 0, b = 0, c = 0;
    // A bare word starts out as not ok, which carries it past the KEY=VALUE branches to the df
    // branch or the converter unit.
    bool ok = eq != std::string::npos;
    if (ok && key == "fw") {
      size_t dot = value.find('.');
      ok = dot != std::string::npos && ParseNumber(value.substr(0, dot), 0xFF, &a) &&
           ParseNumber(value.substr(dot + 1), 0x3F, &b);
      // The revision goes in the low byte and the sub-revision above it: fw=2.5 gives 2 | 5 << 8 =
      // 0x0502.
      if (ok) card->config.firmware = static_cast<USHORT>(a | (b << 8));
    } else if (ok && key == "pcb") {
      ok = ParseNumber(value, 0xFFFF, &a);
      if (ok) card->config.pcb = static_cast<USHORT>(a);
    } else if (ok && key == "config") {
      ok = ParseNumber(value, 0xFFFFFFFF, &a);
      if (ok) card->config.configWord = static_cast<ULONG>(a);
    } else if (ok && key == "converter") {
      ok = ParseNumber(value, 0xFF, &a);
      if (ok) card->config.converterId = static_cast<UCHAR>(a);
      std::string unused;
      // A refusal here is not an error: the converter id stands, and the card merely gets no
      // simulated unit.
      card->unit = ok && vorn::sim::ApplyKestKnob("model", value, &card->unitSetup, &unused);
    } else if (ok && key == "ltc") {
      // Model tests like this compare id ranges, so they depend on the numeric order of the model
      // constants.
      ok = id >= models::kPentraA && id <= models::kPentraC;
      if (ok && value == "loop") {
        card->ltcLoop = true;
      } else if (ok) {
        unsigned h, m, s2, f, code;
        char extra;
        // The extra %c must stay unfilled: exactly 5 conversions means nothing follows the rate
        // code. The last frame number depends on the rate: 23 for code 0, 24 for code 1, otherwise
        // 29.
        ok = std::sscanf(value.c_str(), "%2u:%2u:%2u:%2u@%u%c", &h, &m, &s2, &f, &code, &extra) == 5 && h < 24 &&
             m < 60 && s2 < 60 && code <= 3 && f <= (code == 0 ? 23u : code == 1 ? 24u : 29u);
        if (ok) {
          card->ltc = true;
          // One plain binary byte per field, hours on top: 01:02:03:04 becomes 0x01020304.
          card->ltcPosition = f | s2 << 8 | m << 16 | h << 24;
          card->ltcRate = code;
          card->ltcDropFrame = code == 2;
        }
      }
    } else if (eq == std::string::npos && key == "df" && card->ltc) {
      // The comma makes df a knob of its own, recognised only once an ltc= position has been read.
      // Only the two 30-frame codes, 2 and 3, allow it.
      ok = card->ltcRate >= 2;
      card->ltcDropFrame = ok;
      // A bare word has no value, so the error message below gets the word itself to show.
      if (!ok) value = "df";
    } else if (ok && key == "midi") {
      ok = value == "loop" && (id == models::kKcTb || id == models::kKcTb3);
      if (ok) card->midiLoop = true;
    } else if (ok && (key == "vl1" || key == "vl2")) {
      // The PCI analog, PCI digital and PCIe digital families have the ports.
      ok = ((id >= models::kPentraA && id <= models::kDigraSrc) || (id >= models::kDigrae && id <= models::kRovide50)) &&
           vorn::sim::ParseVlinkModule(value, &card->vlink[key == "vl2" ? 1 : 0]);
    } else if (ok && key == "aes") {
      ok = value == "loop" && (id == models::kDigra || id == models::kDigraSrc);
      if (ok) card->aesLoop = true;
    } else if (ok && key == "serial") {
      ok = ParseNumber(value, 0xFFFFFFFF, &a) && a != 0;
      if (ok) card->config.serial = static_cast<ULONG>(a);
    } else if (ok && key == "idcode") {
      ok = value == "bad" && id >= models::kPentraA && id <= models::kDigraSrc;
      if (ok) card->badIdcode = true;
    } else if (ok && key == "slot") {
      ok = ParseNumber(value, 0xFFFFFFFF, &a);
      if (ok) card->config.slot = static_cast<ULONG>(a);
    } else if (ok && key == "badram") {
      size_t colon = value.find(':');
      size_t second = colon == std::string::npos ? std::string::npos : value.find(':', colon + 1);
      // "0x100:5:1" gives word 256, bit 5, stuck at 1. Without a second colon the bit runs to the
      // end of the text and c keeps its 0.
      ok = colon != std::string::npos && ParseNumber(value.substr(0, colon), 0xFFFFFFFF, &a) &&
           ParseNumber(value.substr(colon + 1, second == std::string::npos ? std::string::npos : second - colon - 1),
                       31, &b) &&
           (second == std::string::npos || ParseNumber(value.substr(second + 1), 1, &c));
      if (ok) {
        card->badRam = true;
        card->badRamWord = static_cast<ULONG>(a);
        card->badRamBit = static_cast<ULONG>(b);
        card->badRamValue = c != 0;
      }
    } else if (ok && key == "signal") {
      std::string unused;
      ok = vorn::sim::SimMeters::ParseSignal(value, &card->signalDb, &unused);
      card->signal = ok;
    } else if (ok && key == "magic") {
      ok = value == "bad";
      card->wrongMagic = ok;
    } else {
      // The converter unit's own knobs.
      std::string unitError;
      if (!vorn::sim::ApplyKestKnob(key, value, &card->unitSetup, &unitError)) {
        // This matches the start of the converter parser's message, so the wording there and here
        // must agree for an unknown key to be reported as a plain unknown knob.
        if (unitError.rfind("unknown converter knob", 0) == 0) {
          *error = "unknown knob '" + key + "' in '" + text + "'";
        } else {
          *error = unitError + " in '" + text + "'";
        }
        return false;
      }
      unitKnobs = true;
      ok = true;  // the unit's fault switches may stand bare
    }
    if (!ok) {
      *error = "bad value '" + value + "' for " + key + " in '" + text + "'";
      return false;
    }
  }
  const bool bridge = id == models::kKcTb || id == models::kKcTb3;
  if (unitKnobs && !(card->unit && bridge)) {
    *error = "converter knobs need a converter model on KC-TB or KC-TB3 in '" + text + "'";
    return false;
  }
  // On other cards converter=0x26 still sets the converter id, but no unit is attached.
  card->unit = card->unit && bridge;
  // The unit reports the module it sits on (register 16) unless told otherwise.
  if (card->unit && id == models::kKcTb3 && card->unitSetup.config.module == vorn::sim::ConverterConfig().module) {
    card->unitSetup.config.module = 22;
  }
  return true;
}

}  // namespace vornhost
