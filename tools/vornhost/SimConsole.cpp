/*
 * Carries out one-line text commands against simulated cards and serves them over a Unix stream
 * socket. A request is read up to its newline by the server's thread, split into words, matched to
 * a card and a command, and answered with a status and text. Changes to a card's simulated
 * behaviour go through one table of knobs, where each entry names its value kind and the function
 * that applies it. Start must succeed before clients can connect, and Stop wakes and joins the
 * thread before its descriptors are closed. The cards are held as plain pointers and must outlive
 * the server.
 */
#include "SimConsole.h"

#include "sim/SimMeters.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

#include "sim/SimAesIO.h"
#include "sim/SimClock.h"
#include "sim/SimDmaEngine.h"
#include "sim/SimExpansionPorts.h"
#include "sim/SimJtag.h"
#include "sim/SimLinkWindow.h"
#include "sim/SimMidiPort.h"
#include "sim/SimVlinkModule.h"
#include "sim/kest/KestLinkFace.h"

namespace vornhost {

namespace {

using vorn::sim::SimCard;

// A whole unsigned number in decimal or, with 0x, hexadecimal, up to max.
bool ParseUnsigned(const std::string& text, unsigned long long max, unsigned long long* value) {
  // strtoull itself would skip leading spaces and take a sign, turning "-1" into a huge value.
  // Asking for a digit first refuses both.
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return false;
  char* end = nullptr;
  // strtoull sets errno only on overflow and leaves it alone on success, so an older error has to
  // be cleared first.
  errno = 0;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  // A stop before the terminator means trailing characters, as in "12x". *value is untouched on
  // failure, and "0x34" with max 0xFF gives 52.
  if (errno != 0 || *end != 0 || v > max) return false;
  *value = v;
  return true;
}

// Bounding the parse at 0xFFFFFFFF means the cast to ULONG drops nothing.
bool ParseValue(const std::string& text, ULONG* value, std::string* error) {
  unsigned long long v;
  if (!ParseUnsigned(text, 0xFFFFFFFFull, &v)) {
    *error = "'" + text + "' is not a 32-bit value";
    return false;
  }
  *value = static_cast<ULONG>(v);
  return true;
}

// Matches exactly and in lower case: "On", "true" and "2" are refused, and *on stays as it was.
bool ParseFlag(const std::string& text, bool* on, std::string* error) {
  if (text == "1" || text == "on") {
    *on = true;
    return true;
  }
  if (text == "0" || text == "off") {
    *on = false;
    return true;
  }
  *error = "'" + text + "' is not 0 or 1";
  return false;
}

// The unnamed parameter is the knob's index, which setText functions receive and this one ignores.
// The text must equal one of the names below exactly. A new behaviour needs an entry in the table
// and a mention in the error text.
bool ConfigWriteKnob(SimCard& card, unsigned, const std::string& text, std::string* error) {
  using vorn::sim::ConfigWriteBehaviour;
  static const struct {
    const char* name;
    ConfigWriteBehaviour behaviour;
  } kWays[] = {{"normal", ConfigWriteBehaviour::Normal},
               {"error", ConfigWriteBehaviour::Error},
               {"never-busy", ConfigWriteBehaviour::NeverBusy},
               {"stuck-busy", ConfigWriteBehaviour::StuckBusy}};
  for (const auto& w : kWays) {
    if (text == w.name) {
      card.SetConfigWriteBehaviour(w.behaviour);
      return true;
    }
  }
  *error = "'" + text + "' is not normal, error, never-busy or stuck-busy";
  return false;
}

// Hex byte pairs ("f07e7f"); false with *error set.
bool ParseHexBytes(const std::string& text, std::vector<UCHAR>* bytes, std::string* error) {
  // An odd length would leave half a byte, so it is refused before anything is parsed.
  if (text.empty() || text.size() % 2 != 0) {
    *error = "'" + text + "' is not hex bytes";
    return false;
  }
  for (size_t i = 0; i < text.size(); i += 2) {
    unsigned long long b;
    // Each pair gets a 0x prefix so that ParseUnsigned reads it as hexadecimal: "f07e7f" is taken
    // as 0xf0, 0x7e and 0x7f. Pairs before a bad one are already in *bytes on failure, so callers
    // use the vector only after true.
    if (!std::isxdigit(static_cast<unsigned char>(text[i])) || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
        !ParseUnsigned("0x" + text.substr(i, 2), 0xFF, &b)) {
      *error = "'" + text + "' is not hex bytes";
      return false;
    }
    bytes->push_back(static_cast<UCHAR>(b));
  }
  return true;
}

// The port is looked up first, so a card without one reports that even when the hex is malformed.
// The whole text is parsed before any byte is delivered, so a bad pair near the end sends nothing.
bool MidiInKnob(SimCard& card, unsigned, const std::string& text, std::string* error) {
  if (card.MidiPort() == nullptr) {
    *error = "the card has no MIDI port";
    return false;
  }
  std::vector<UCHAR> bytes;
  if (!ParseHexBytes(text, &bytes, error)) return false;
  card.MidiPort()->SendToCard(bytes);
  return true;
}

// ---- Expansion-port modules: vl1 (port 0) and vl2 (port 1) ----

// The module on a port, or null with *error set.
vorn::sim::SimVlinkModule* VlinkModule(SimCard& card, ULONG port, bool adatOnly, std::string* error) {
  // With adatOnly set, a module of another type counts as missing and the error asks for a
  // VL-ADAT. Ports count from 0 here and from 1 in messages, so port 0 is reported as VL1.
  vorn::sim::SimVlinkModule* m = vorn::sim::VlinkModuleOn(card.ExpansionPorts(), port);
  if (m == nullptr || (adatOnly && m->Type() != vorn::sim::SimVlinkModule::kAdat)) {
    *error = std::string("no ") + (adatOnly ? "VL-ADAT" : "module") + " on VL" + std::to_string(port + 1);
    return nullptr;
  }
  return m;
}

// vlN=adat|aes|none plugs or pulls a module; vlN=restart restarts the one there.
template <ULONG Port>
bool VlinkKnob(SimCard& card, unsigned, const std::string& text, std::string* error) {
  // "restart" is handled before the module names because it needs a module already on the port,
  // while plugging does not. VlinkModule has filled *error when it returns null.
  if (text == "restart") {
    vorn::sim::SimVlinkModule* m = VlinkModule(card, Port, false, error);
    if (m != nullptr) m->Restart();
    return m != nullptr;
  }
  UCHAR type = 0;
  if (!vorn::sim::ParseVlinkModule(text, &type)) {
    *error = "'" + text + "' is not adat, aes, none or restart";
    return false;
  }
  // A false result is reported as a card without expansion ports, since the type has already been
  // accepted by ParseVlinkModule.
  if (!vorn::sim::PlugVlinkModule(card.ExpansionPorts(), Port, type)) {
    *error = "the card has no expansion ports";
    return false;
  }
  return true;
}

// A Text knob rather than a Number one, because only setText can report an error, here malformed
// hex or no VL-ADAT on the port. Both are checked before the first byte goes out, and the bytes
// are then sent in order, one call each.
template <ULONG Port>
bool VlinkMidiKnob(SimCard& card, unsigned, const std::string& text, std::string* error) {
  std::vector<UCHAR> bytes;
  if (!ParseHexBytes(text, &bytes, error)) return false;
  vorn::sim::SimVlinkModule* m = VlinkModule(card, Port, true, error);
  if (m == nullptr) return false;
  for (UCHAR b : bytes) m->SendMidi(b);
  return true;
}

// Takes a number but is listed as a Text knob, so that a missing VL-ADAT can be reported; the set
// function of Number knobs returns nothing. Only the low eight bits reach the module: 0x103
// arrives as 3.
template <ULONG Port>
bool VlinkUnlockedKnob(SimCard& card, unsigned, const std::string& text, std::string* error) {
  ULONG bits = 0;
  if (!ParseValue(text, &bits, error)) return false;
  vorn::sim::SimVlinkModule* m = VlinkModule(card, Port, true, error);
  if (m != nullptr) m->SetUnlocked(static_cast<UCHAR>(bits));
  return m != nullptr;
}

// Parsed here as a 32-bit number for the same reason as the unlocked bits: the knob has to be able
// to fail when the port holds no VL-ADAT.
template <ULONG Port>
bool VlinkPositionKnob(SimCard& card, unsigned, const std::string& text, std::string* error) {
  ULONG samples = 0;
  if (!ParseValue(text, &samples, error)) return false;
  vorn::sim::SimVlinkModule* m = VlinkModule(card, Port, true, error);
  if (m != nullptr) m->SetPosition(samples);
  return m != nullptr;
}

// Saves what each play stream of the card has played so far: DIR/play-SLOT.raw, the 32-bit words
// as the card read them from host memory (little-endian), one file per slot that played.
bool CaptureKnob(SimCard& card, unsigned, const std::string& dir, std::string* error) {
  if (dir.empty()) {
    *error = "capture: no folder given";
    return false;
  }
  for (ULONG slot = 0; slot < 32; ++slot) {
    const std::vector<ULONG> words = card.PlayedWords(slot);
    // A slot that has played nothing gets no file, and a file already in the folder for that slot
    // is left as it is.
    if (words.empty()) continue;
    const std::string path = dir + "/play-" + std::to_string(slot) + ".raw";
    FILE* f = std::fopen(path.c_str(), "wb");
    // The item size of 4 relies on ULONG being 32 bits wide. The words go out in the host's byte
    // order. "wb" replaces an earlier capture of the slot, and files written for lower slots stay
    // when a later one fails.
    if (f == nullptr || std::fwrite(words.data(), 4, words.size(), f) != words.size()) {
      if (f != nullptr) std::fclose(f);
      *error = "capture: cannot write " + path;
      return false;
    }
    std::fclose(f);
  }
  return true;
}

// One knob of the converter behind the card's link window: converter=NAME=VALUE.
bool ConverterKnob(SimCard& card, unsigned, const std::string& text, std::string* error) {
  // The cast gives null when the peer is of another kind or there is none, so a card without a
  // link window and one with a different peer get the same error.
  auto* face = card.LinkWindow() != nullptr ? dynamic_cast<vorn::sim::KestLinkFace*>(card.LinkWindow()->Peer()) : nullptr;
  if (face == nullptr) {
    *error = "the card has no converter behind its link window";
    return false;
  }
  // Set has already cut the text at its first '=', so converter=temp=40 arrives here as "temp=40"
  // and is split into "temp" and "40". ApplyKnob judges both parts and fills *error itself.
  const size_t eq = text.find('=');
  if (eq == std::string::npos) {
    *error = "give converter=NAME=VALUE (" + std::string(vorn::sim::kKestLinkKnobHelp) + ")";
    return false;
  }
  return face->ApplyKnob(text.substr(0, eq), text.substr(eq + 1), error);
}

// The steady signal at the card's meters: signal=DB or signal=off.
bool SignalKnob(SimCard& card, unsigned, const std::string& text, std::string* error) {
  // "off" is tested first because ParseSignal is used for decibel values. When it fails, the
  // meters keep their present signal.
  if (text == "off") {
    card.Meters().SetSignal(false);
    return true;
  }
  double db = 0.0;
  if (!vorn::sim::SimMeters::ParseSignal(text, &db, error)) return false;
  card.Meters().SetSignal(true, db);
  return true;
}

using K = SimKnob;

// Later knobs go into this table: a name, how many indexes, the kind of value, what it does.
const std::vector<SimKnob> kKnobs = {
    {"gone", 0, K::Flag, "1: the card is pulled from the bus (reads 0xFFFFFFFF, writes lost)",
     [](SimCard& c, unsigned, ULONG on) { c.SetGone(on != 0); }, nullptr},
    {"wrong-identity", 0, K::Flag, "1: registers 0 and 1 lose their magic",
     [](SimCard& c, unsigned, ULONG on) { c.SetWrongIdentity(on != 0); }, nullptr},
    {"counter", vorn::sim::SIM_COUNTERS, K::Number, "counter.K=HZ: the rate frequency counter K reports (0: no signal)",
     [](SimCard& c, unsigned k, ULONG hz) { c.Clock().SetCounterRate(k, hz); }, nullptr},
    {"recovery-status", 0, K::Number, "what register 70 reads on the clock-recovery models",
     [](SimCard& c, unsigned, ULONG v) { c.Clock().SetRecoveryStatus(v); }, nullptr},
    {"channel-status", 8, K::Number, "channel-status.N=V: PCIe I/O channel status register 520 + N",
     [](SimCard& c, unsigned n, ULONG v) { c.Clock().SetChannelStatus(n, v); }, nullptr},
    {"aes50-status", 0, K::Number, "what register 528 reads",
     [](SimCard& c, unsigned, ULONG v) { c.Clock().SetAes50Status(v); }, nullptr},
    {"ntsc", 0, K::Flag, "1: register 33 bit 4, house sync is NTSC",
     [](SimCard& c, unsigned, ULONG on) { c.Clock().SetSyncInNtsc(on != 0); }, nullptr},
    {"frame-period", 0, K::Number, "nanoseconds of the frame edge in register 75 bit 22 (0: low)",
     [](SimCard& c, unsigned, ULONG ns) { c.SetFramePeriod(ns); }, nullptr},
    {"loopback", 0, K::Flag, "1: each record stream of the DMA engine hears the play stream of its index",
     [](SimCard& c, unsigned, ULONG on) { c.SetLoopback(on != 0); }, nullptr},
    {"capture", 0, K::Text, "capture=DIR: saves what each play stream played so far as DIR/play-SLOT.raw",
     nullptr, CaptureKnob},
    {"overrun", 32, K::Flag, "overrun.SLOT=1: the stream of that slot loses data once",
     [](SimCard& c, unsigned slot, ULONG on) { if (on) c.SignalOverrun(slot); }, nullptr},
    {"engine-ready", 0, K::Flag, "0: the DMA engine's ready bit is off",
     [](SimCard& c, unsigned, ULONG on) { c.SetEngineReady(on != 0); }, nullptr},
    {"pcie-latency", 0, K::Number, "the PCIe latency in register 80",
     [](SimCard& c, unsigned, ULONG v) { c.SetPcieLatency(v); }, nullptr},
    {"config-write", 0, K::Text, "how the firmware takes a configuration word: normal, error, never-busy, stuck-busy",
     nullptr, ConfigWriteKnob},
    {"config-busy-reads", 0, K::Number, "reads of register 66 a configuration-word write stays busy",
     [](SimCard& c, unsigned, ULONG v) { c.SetConfigBusyReads(v); }, nullptr},
    {"config-read-before-write", 0, K::Flag, "register 66 bit 14",
     [](SimCard& c, unsigned, ULONG on) { c.SetConfigReadBeforeWrite(on != 0); }, nullptr},
    {"line-peak", 32, K::Number, "line-peak.H=PEAK: the peak of hardware output line H",
     [](SimCard& c, unsigned h, ULONG v) { c.SetLinePeak(h, v); }, nullptr},
    {"line-overload", 32, K::Flag, "line-overload.H=1: hardware output line H overloads",
     [](SimCard& c, unsigned h, ULONG on) {
       // Raising an overload is an event, not a state, so the value 0 is accepted and does
       // nothing. The overrun knob works the same way.
       if (on) c.RaiseLineOverload(h);
     },
     nullptr},
    {"record-peak", 32, K::Number, "record-peak.N=PEAK: the peak of record channel N",
     [](SimCard& c, unsigned n, ULONG v) { c.SetRecordPeak(n, v); }, nullptr},
    {"signal", 0, K::Text, "signal=DB: every input and output meter shows DB decibels with a slow wobble (0 overloads); "
     "signal=off", nullptr, SignalKnob},
    {"play-meter", 32, K::Number, "play-meter.N=V: play meter N",
     [](SimCard& c, unsigned n, ULONG v) { c.SetPlayMeter(n, v); }, nullptr},
    {"port-write-busy", 0, K::Flag, "1: register 75 bit 19, the expansion ports' write is busy",
     [](SimCard& c, unsigned, ULONG on) { c.ExpansionPorts().SetWriteBusy(on != 0); }, nullptr},
    {"midi-out-busy", 0, K::Flag, "1: register 79 bit 0, the bridge's MIDI output is busy",
     [](SimCard& c, unsigned, ULONG on) {
       // A set function cannot return an error, so on a card without this part the knob is
       // accepted and has no effect. The AES and JTAG knobs below follow the same rule.
       if (c.MidiPort() != nullptr) c.MidiPort()->SetOutputBusy(on != 0);
     },
     nullptr},
    {"midi-loop", 0, K::Flag, "1: the bridge's MIDI output comes back to its input",
     [](SimCard& c, unsigned, ULONG on) {
       if (c.MidiPort() != nullptr) c.MidiPort()->SetLoopback(on != 0);
     },
     nullptr},
    {"converter", 0, K::Text, "converter=NAME=VALUE: the converter behind the link window (level=N:V, frontpanel=W, "
     "fallback=0|1, digitalin=B, temp=C, counts=E:C:S, lag=READS, command6=0|1, linkreg=R:V)", nullptr, ConverterKnob},
    {"aes-loop", 0, K::Flag, "1: (Digra) each AES output feeds the input of its pair",
     [](SimCard& c, unsigned, ULONG on) {
       if (c.Aes() != nullptr) c.Aes()->SetLoop(on != 0);
     },
     nullptr},
    {"aes-lock", 8, K::Flag, "aes-lock.N=0|1: (Digra) AES receiver N unlocked or locked (professional)",
     [](SimCard& c, unsigned n, ULONG on) {
       if (c.Aes() == nullptr) return;
       // Starts from a default receiver and changes only the lock, so whatever else was set on
       // receiver N is replaced by the defaults.
       vorn::sim::SimAesReceiver rx;
       rx.locked = on != 0;
       c.Aes()->SetReceiver(n, rx);
     },
     nullptr},
    {"jtag-idcode-bad", 0, K::Flag, "1: (PCI cards) the JTAG chain answers another identification code",
     [](SimCard& c, unsigned, ULONG on) {
       if (c.Jtag() != nullptr) c.Jtag()->SetWrongIdcode(on != 0);
     },
     nullptr},
    {"midi-in", 0, K::Text, "midi-in=HEX: bytes arrive at the bridge's MIDI input", nullptr, MidiInKnob},
    {"vl1", 0, K::Text, "vl1=adat|aes|none: plugs a module into expansion port VL1 (or pulls it); vl1=restart", nullptr,
     VlinkKnob<0>},
    {"vl2", 0, K::Text, "vl2=adat|aes|none|restart: the same for VL2", nullptr, VlinkKnob<1>},
    {"vl1-link", 0, K::Flag, "0: the cable of VL1 is down (reads unlinked, takes no writes)",
     [](SimCard& c, unsigned, ULONG on) { c.ExpansionPorts().SetLinked(0, on != 0); }, nullptr},
    {"vl2-link", 0, K::Flag, "0: the cable of VL2 is down",
     [](SimCard& c, unsigned, ULONG on) { c.ExpansionPorts().SetLinked(1, on != 0); }, nullptr},
    {"vl1-unlocked", 0, K::Text, "vl1-unlocked=BITS: the VL-ADAT on VL1 reports its inputs unlocked (bit 0 in 1, bit 1 in 2)",
     nullptr, VlinkUnlockedKnob<0>},
    {"vl2-unlocked", 0, K::Text, "vl2-unlocked=BITS: the same on VL2", nullptr, VlinkUnlockedKnob<1>},
    {"vl1-midi", 0, K::Text, "vl1-midi=HEX: MIDI bytes from the VL-ADAT on VL1", nullptr, VlinkMidiKnob<0>},
    {"vl2-midi", 0, K::Text, "vl2-midi=HEX: the same on VL2", nullptr, VlinkMidiKnob<1>},
    {"vl1-position", 0, K::Text, "vl1-position=SAMPLES: the VL-ADAT on VL1 moves to that position (its samples)",
     nullptr, VlinkPositionKnob<0>},
    {"vl2-position", 0, K::Text, "vl2-position=SAMPLES: the same on VL2", nullptr, VlinkPositionKnob<1>},
};

// The value of a Number or Flag knob; false with *error set.
bool ParseKnobValue(const SimKnob& knob, const std::string& text, ULONG* value, std::string* error) {
  // Flags are widened to 0 or 1 so that both kinds share one set signature. Text knobs must not
  // come here: their value would be parsed as a number.
  if (knob.kind == K::Flag) {
    bool on;
    if (!ParseFlag(text, &on, error)) return false;
    *value = on ? 1 : 0;
    return true;
  }
  return ParseValue(text, value, error);
}

// Splits on any run of white space and knows no quoting, so an argument such as the capture folder
// cannot contain a space. An empty or blank line gives no words.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  std::string w;
  while (in >> w) words.push_back(w);
  return words;
}

// Status 1 marks failure to the client. The newline is added here, so messages are passed without
// one.
ConsoleAnswer Fail(const std::string& message) { return ConsoleAnswer{1, message + "\n"}; }

// Ten characters and the terminator fit the 16-byte buffer. The cast makes the argument match %X
// whatever type ULONG is.
std::string Hex(ULONG v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(v));
  return text;
}

// A register of the card's register window, by number.
bool ParseRegister(SimCard& card, unsigned cardNumber, const std::string& text, ULONG* reg, std::string* error) {
  unsigned long long v;
  if (!ParseUnsigned(text, 0xFFFFFFFFull, &v)) {
    *error = "'" + text + "' is not a register number";
    return false;
  }
  // Keeps every register handed to Peek, Poke or ReadCount below RegisterCount(). The count
  // arithmetic in peek relies on this.
  if (v >= card.RegisterCount()) {
    *error = "card " + std::to_string(cardNumber) + " has no register " + text + " (registers 0-" +
             std::to_string(card.RegisterCount() - 1) + ")";
    return false;
  }
  *reg = static_cast<ULONG>(v);
  return true;
}

// Works in two passes: the first turns each assignment into a Change, the second applies them in
// the order given. For "overrun.5=1" the Change holds the overrun knob, index 5, text "1" and
// value 1. Naming a knob twice applies it twice, so the later value is the one left for a plain
// setting.
ConsoleAnswer Set(SimCard& card, const std::vector<std::string>& assignments) {
  if (assignments.empty()) return Fail("set: give KNOB=VALUE");
  // Every assignment is checked before any is applied, so a bad name or number changes nothing.
  struct Change {
    const SimKnob* knob;
    unsigned index;
    std::string text;
    ULONG value;
  };
  std::vector<Change> changes;
  for (const std::string& a : assignments) {
    // The first '=' ends the name, so a value may contain more of them, as the converter knob
    // needs.
    const size_t eq = a.find('=');
    if (eq == std::string::npos) return Fail("set: '" + a + "' is not KNOB=VALUE");
    std::string name = a.substr(0, eq);
    unsigned index = 0;
    bool indexed = false;
    // The dot is searched for in the name alone, so a dot in the value, as in capture=./out, is
    // not taken for an index.
    const size_t dot = name.find('.');
    if (dot != std::string::npos) {
      unsigned long long i;
      if (!ParseUnsigned(name.substr(dot + 1), 0xFFFFFFFFull, &i)) return Fail("set: no knob '" + name + "'");
      index = static_cast<unsigned>(i);
      indexed = true;
      name = name.substr(0, dot);
    }
    const SimKnob* found = nullptr;
    for (const SimKnob& k : kKnobs) {
      if (name == k.name) found = &k;
    }
    if (found == nullptr) return Fail("set: no knob '" + name + "' (vornctl sim CARD knobs lists them)");
    // An index is refused where the knob has none and required where it has some, instead of
    // falling back to 0. With 8 indexes, 0 to 7 pass.
    if (found->indexes == 0 && indexed) return Fail("set: knob '" + name + "' takes no index");
    if (found->indexes != 0 && (!indexed || index >= found->indexes)) {
      return Fail("set: knob '" + name + "' needs an index 0-" + std::to_string(found->indexes - 1) + " (" + name +
                  ".N=VALUE)");
    }
    Change change{found, index, a.substr(eq + 1), 0};
    std::string error;
    // Text values are not examined in this pass, since their functions check and apply in one step
    // and may depend on knobs set earlier on the same line, as vl1=adat followed by vl1-midi=HEX
    // does.
    if (found->kind != K::Text && !ParseKnobValue(*found, change.text, &change.value, &error)) {
      return Fail("set: " + name + ": " + error);
    }
    changes.push_back(change);
  }
  for (const Change& c : changes) {
    std::string error;
    if (c.knob->kind != K::Text) {
      // The kind decides which function pointer is called, and the other one is null in the table.
      // A new entry must therefore pair Text with setText, and Number or Flag with set.
      c.knob->set(card, c.index, c.value);
    } else if (!c.knob->setText(card, c.index, c.text, &error)) {
      // A text knob that fails here ends the command, with the assignments before it already
      // applied and those after it not.
      return Fail(std::string("set: ") + c.knob->name + ": " + error);
    }
  }
  return {};
}

}  // namespace

// The table is built during static initialization of this file, so a static initializer elsewhere
// cannot rely on it being filled.
const std::vector<SimKnob>& SimKnobs() { return kKnobs; }

// Needs at least a card number and a command, the rest being arguments. Each command checks its
// own arguments before touching the card. It uses no state of its own, so it can be called without
// the socket server.
ConsoleAnswer RunConsoleCommand(const std::vector<SimCard*>& cards, const std::string& line) {
  std::vector<std::string> words = Words(line);
  if (words.size() < 2) return Fail("give CARD COMMAND");
  unsigned long long number;
  // The number is compared with the size before it is used as an index. A null entry keeps its
  // number but is answered as no card, although it is still counted in the message.
  if (!ParseUnsigned(words[0], 0xFFFFFFFFull, &number) || number >= cards.size() || cards[number] == nullptr) {
    return Fail("no card " + words[0] + " (the machine has " + std::to_string(cards.size()) + ")");
  }
  SimCard& card = *cards[number];
  const unsigned n = static_cast<unsigned>(number);
  const std::string command = words[1];
  const std::vector<std::string> args(words.begin() + 2, words.end());
  std::string error;
  ConsoleAnswer answer;

  if (command == "peek") {
    ULONG reg;
    unsigned long long count = 1;
    if (args.empty() || args.size() > 2) return Fail("peek: give REG [COUNT]");
    if (!ParseRegister(card, n, args[0], &reg, &error)) return Fail("peek: " + error);
    if (args.size() == 2 && (!ParseUnsigned(args[1], 0xFFFFFFFFull, &count) || count == 0)) {
      return Fail("peek: '" + args[1] + "' is not a count");
    }
    // ParseRegister has ensured reg is below the count, so the subtraction cannot wrap. A request
    // past the end is shortened, not refused: with 100 registers, "peek 98 5" prints 98 and 99.
    // The limit also keeps reg + count in range for the loop.
    if (count > card.RegisterCount() - reg) count = card.RegisterCount() - reg;
    for (ULONG r = reg; r < reg + count; ++r) answer.text += std::to_string(r) + " " + Hex(card.Peek(r)) + "\n";
    return answer;
  }
  if (command == "writes") {
    if (args.empty()) return Fail("writes: give REG...");
    std::vector<ULONG> regs;
    for (const std::string& a : args) {
      ULONG reg;
      if (!ParseRegister(card, n, a, &reg, &error)) return Fail("writes: " + error);
      regs.push_back(reg);
    }
    // The log is the outer loop, so writes to different registers come out in the order they are
    // logged, not grouped by register.
    for (const vorn::sim::RegisterWrite& w : card.WriteLog()) {
      for (ULONG reg : regs) {
        if (w.reg == reg) {
          answer.text += std::to_string(w.reg) + " " + Hex(w.value) + "\n";
          // One line per logged write, even when the same register was named twice in the request.
          break;
        }
      }
    }
    return answer;
  }
  if (command == "reads") {
    ULONG reg;
    if (args.size() != 1) return Fail("reads: give REG");
    if (!ParseRegister(card, n, args[0], &reg, &error)) return Fail("reads: " + error);
    answer.text = std::to_string(card.ReadCount(reg)) + "\n";
    return answer;
  }
  if (command == "clear") {
    if (!args.empty()) return Fail("clear: takes no arguments");
    card.ClearLog();
    return answer;
  }
  if (command == "poke") {
    ULONG reg, value;
    if (args.size() != 2) return Fail("poke: give REG VALUE");
    if (!ParseRegister(card, n, args[0], &reg, &error)) return Fail("poke: " + error);
    if (!ParseValue(args[1], &value, &error)) return Fail("poke: " + error);
    card.Poke(reg, value);
    return answer;
  }
  if (command == "set") return Set(card, args);
  // With extra arguments this test fails and the request ends at the unknown-command answer;
  // blocks behaves the same way.
  if (command == "knobs" && args.empty()) {
    for (const SimKnob& k : kKnobs) {
      answer.text += std::string(k.name) + (k.indexes ? ".N" : "") + "  " + k.help + "\n";
    }
    return answer;
  }
  if (command == "blocks" && args.empty()) {
    for (const vorn::sim::RegisterClaim& c : card.Claims()) {
      // Turns a first register and a count into an inclusive range: first 64 with count 4 prints
      // 64-67.
      answer.text += std::to_string(c.first) + "-" + std::to_string(c.first + c.count - 1) + " " + c.block + "\n";
    }
    return answer;
  }
  return Fail("no command '" + command + "' (peek, writes, reads, clear, poke, set, knobs, blocks)");
}

// ---- The socket ----

struct SimConsoleServer::Impl {
  // Not owned. An entry may be null, which RunConsoleCommand answers as a missing card.
  std::vector<SimCard*> cards;
  int listener = -1;
  // A pipe that ends the thread's endless poll: Stop writes to wake[1] and Serve watches wake[0].
  // Descriptors here are -1 while not open.
  int wake[2] = {-1, -1};
  std::thread thread;
  std::string path;

  // Runs on the server's thread and handles one client at a time, so console commands never
  // overlap each other. They do run apart from the thread that called Start.
  void Serve() {
    for (;;) {
      pollfd fds[2] = {{listener, POLLIN, 0}, {wake[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        // A signal can interrupt poll without anything being wrong. Any other error ends the
        // thread, and Stop can still join it.
        if (errno == EINTR) continue;
        return;
      }
      // Tested before the listener, so a waiting client cannot delay the stop. Any event on the
      // pipe counts, and the byte is never read.
      if (fds[1].revents != 0) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      Answer(client);
      close(client);
    }
  }

  // One request line (at most 64 KB, within a second), one answer.
  void Answer(int client) {
    // Each recv or send gives up after a second without progress. Clients are served in turn, so a
    // silent one would otherwise hold up the next client and also Stop, which waits for this
    // thread.
    timeval limit{1, 0};
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    std::string line;
    char buffer[512];
    // A stream may deliver the line in pieces, so reading goes on until a newline is seen. The
    // size is tested before each read, so the text can pass 65536 by less than one buffer.
    while (line.find('\n') == std::string::npos && line.size() < 65536) {
      const ssize_t got = recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      line.append(buffer, static_cast<size_t>(got));
    }
    ConsoleAnswer answer;
    const size_t end = line.find('\n');
    // Reached when the client closed early, fell silent or sent too much without a newline.
    // Nothing is run from a partial line, and text after the first newline is ignored.
    if (end == std::string::npos) {
      answer = ConsoleAnswer{1, "the request is not one line\n"};
    } else {
      answer = RunConsoleCommand(cards, line.substr(0, end));
    }
    // The status has the first line to itself and the text follows. "0 clear x" is answered with a
    // line "1" and then "clear: takes no arguments". No length is sent: the close in Serve marks
    // the end.
    const std::string reply = std::to_string(answer.status) + "\n" + answer.text;
    size_t sent = 0;
    while (sent < reply.size()) {
      // send may take only part of a long reply, so the rest is offered again. MSG_NOSIGNAL turns
      // a client that has hung up into an error return; without it SIGPIPE would by default end
      // the whole process.
      const ssize_t n = send(client, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
  }
};

SimConsoleServer::SimConsoleServer(std::vector<SimCard*> cards) : impl_(new Impl) { impl_->cards = std::move(cards); }

// The thread works on *impl_, so it has to be joined before the object is deleted.
SimConsoleServer::~SimConsoleServer() {
  Stop();
  delete impl_;
}

// Prepares the folder, binds the socket, and starts the thread last. A running server must be
// stopped before another Start, because assigning to a std::thread that is still joinable
// terminates the program.
bool SimConsoleServer::Start(const std::string& root, std::string* error) {
  const std::string dir = SimConsoleDirectory(root);
  impl_->path = SimConsolePath(root);
  // A folder that already exists is fine at this point; what it is and who owns it is checked
  // next.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = "cannot make " + dir + ": " + std::strerror(errno);
    return false;
  }
  // Only this user reaches the console, whatever the folder was left with.
  struct stat st;
  // lstat does not follow a symbolic link, so a link in the folder's place is refused even when it
  // points to a folder. The chmod is needed because mkdir leaves the mode of an existing folder
  // alone.
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || chmod(dir.c_str(), 0700) != 0) {
    *error = dir + " is not a folder of this user";
    return false;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // An equal size is refused too, because sun_path must also hold the terminator that the copy
  // below includes.
  if (impl_->path.size() >= sizeof address.sun_path) {
    *error = "the console path is too long: " + impl_->path;
    return false;
  }
  std::memcpy(address.sun_path, impl_->path.c_str(), impl_->path.size() + 1);
  // bind fails when the path already exists, even if no process listens on it any more.
  unlink(impl_->path.c_str());  // left by a host that died; the host lock says none runs
  impl_->listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The steps run in this order and stop at the first failure, so errno belongs to that step.
  if (impl_->listener < 0 || bind(impl_->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(impl_->listener, 16) != 0 || pipe2(impl_->wake, O_CLOEXEC) != 0) {
    *error = "cannot serve " + impl_->path + ": " + std::strerror(errno);
    // Called after the message is built, since its own close and unlink calls may change errno. It
    // closes whichever descriptors were opened.
    Stop();
    return false;
  }
  // Started only once the listener and the pipe exist, because Serve reads both without a lock.
  impl_->thread = std::thread([this] { impl_->Serve(); });
  return true;
}

// Can be called again, or without a successful Start: the thread is then not joinable and the
// descriptors are -1. It returns only after a request in progress has been answered.
void SimConsoleServer::Stop() {
  if (impl_->thread.joinable()) {
    const char byte = 0;
    // One byte is enough, as it stays in the pipe and keeps wake[0] readable until Serve looks.
    if (write(impl_->wake[1], &byte, 1) < 0) {
    }
    impl_->thread.join();
  }
  // Done after the join, so the thread never polls a descriptor that is closed or reused. Setting
  // -1 keeps a later Stop from closing a number that now belongs to something else.
  for (int* fd : {&impl_->listener, &impl_->wake[0], &impl_->wake[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  if (!impl_->path.empty()) unlink(impl_->path.c_str());
}

}  // namespace vornhost
