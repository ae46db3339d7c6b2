// The simulation console: commands that reach the running machine's simulated cards, and the
// control socket vornhost serves them on (SimConsoleSocket.h). Commands:
//   peek REG [COUNT]      stored values, without the registers' behaviour
//   writes REG...         the values written to those registers since start or clear, in order
//   reads REG             how often the register was read
//   clear                 forgets the writes and read counts
//   poke REG VALUE        stores a value, without behaviour
//   set KNOB=VALUE...     knobs that can change while the card runs (SimKnobs())
//   knobs                 the knobs, one a line
//   blocks                the card's blocks and the registers they claim
#pragma once

#include <string>
#include <vector>

#include "SimConsoleSocket.h"
#include "sim/SimCard.h"

namespace vornhost {

struct ConsoleAnswer {
  int status = 0;    // 0 success, 1 failure (a message in text)
  std::string text;  // output lines, or the message
};

// A knob of a running card: NAME or NAME.INDEX (indexed knobs) = VALUE.
struct SimKnob {
  enum Kind {
    Number,  // a 32-bit value, decimal or 0x hexadecimal
    Flag,    // 0 or 1 (off or on)
    Text,    // the knob reads the text itself
  };
  const char* name;
  unsigned indexes;  // 0: not indexed; else the indexes 0..indexes-1
  Kind kind;
  const char* help;
  // Number and Flag knobs (1 for on).
  void (*set)(vorn::sim::SimCard& card, unsigned index, ULONG value);
  // Text knobs: false with *error set when the card or the text cannot take it.
  bool (*setText)(vorn::sim::SimCard& card, unsigned index, const std::string& text, std::string* error);
};

const std::vector<SimKnob>& SimKnobs();

// Runs one request against the cards (index = the card's number as vornhost lists it).
ConsoleAnswer RunConsoleCommand(const std::vector<vorn::sim::SimCard*>& cards, const std::string& line);

// Serves the console on a socket until Stop. The cards must outlive the server.
class SimConsoleServer {
 public:
  explicit SimConsoleServer(std::vector<vorn::sim::SimCard*> cards);
  ~SimConsoleServer();
  SimConsoleServer(const SimConsoleServer&) = delete;
  SimConsoleServer& operator=(const SimConsoleServer&) = delete;

  // Creates run/sim (mode 0700) under the root and listens on run/sim/console.
  bool Start(const std::string& root, std::string* error);
  void Stop();

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace vornhost
