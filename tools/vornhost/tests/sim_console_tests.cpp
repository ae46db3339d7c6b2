// The simulation console: its commands on simulated cards, and the socket that serves them.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <platform/register_windows.h>

#include "SimConsole.h"
#include "sim/PhysicalMemory.h"
#include "sim/SimClock.h"
#include "sim/SimExpansionPorts.h"
#include "sim/SimVlinkModule.h"

using vornhost::ConsoleAnswer;
using vornhost::RunConsoleCommand;
using vorn::sim::CardConfig;
using vorn::sim::SimCard;

namespace {

// Checks the simulation console at two levels. Most tests pass request lines straight to
// RunConsoleCommand and compare the answer with what the same card shows through its register
// window, so console and bus views are held against each other. One test starts the real server
// and sends requests over its Unix socket. Answers and error messages are compared as exact text,
// so rewording one in the console breaks tests here.
CardConfig Model(USHORT model) {
  CardConfig c;
  c.model = model;
  return c;
}

// Two cards for the requests: number 0 has expansion ports but no MIDI port, number 1 is the
// bridge with a MIDI port and no expansion ports. Each test gets new cards, so write logs and read
// counts start empty.
class Console : public ::testing::Test {
 protected:
  ConsoleAnswer Run(const std::string& line) { return RunConsoleCommand(cards, line); }
  volatile ULONG* Regs(SimCard& card) { return static_cast<volatile ULONG*>(card.Window(0).host); }

  SimCard digrae{Model(0x28)};
  SimCard bridge{Model(0x14)};
  // Position in this list is the card number in a request. It points at the two members above, so
  // it must stay declared after them.
  std::vector<SimCard*> cards{&digrae, &bridge};
};

}  // namespace

TEST_F(Console, PeekPokeAndTheWriteLog) {
  EXPECT_EQ("", Run("0 writes 64").text);
  vorn::regwindow::Write(Regs(digrae), 64, 5);
  vorn::regwindow::Write(Regs(digrae), 68, 9);
  vorn::regwindow::Write(Regs(digrae), 64, 7);
  // Write-only: the bus reads 0, the console shows what is stored.
  EXPECT_EQ(0u, vorn::regwindow::Read(Regs(digrae), 64));
  // Registers may be given in hexadecimal but are answered in decimal: 0x40 comes back as 64. The
  // count of 2 adds register 65.
  ConsoleAnswer peek = Run("0 peek 0x40 2");
  EXPECT_EQ(0, peek.status);
  EXPECT_EQ("64 0x00000007\n65 0x00000000\n", peek.text);
  // Naming several registers gives one log in the order of the writes, not grouped by register, so
  // 68 appears between the two writes to 64.
  EXPECT_EQ("64 0x00000005\n68 0x00000009\n64 0x00000007\n", Run("0 writes 64 68").text);
  EXPECT_EQ("64 0x00000005\n64 0x00000007\n", Run("0 writes 64").text);
  // The single read is the bus read above; the peek in between did not count.
  EXPECT_EQ("1\n", Run("0 reads 64").text);

  // Poke stores without behaviour and without a log entry.
  EXPECT_EQ(0, Run("0 poke 67 0x30").status);
  EXPECT_EQ("", Run("0 writes 67").text);
  // Peek of a clear-on-read register clears nothing, and is no read.
  EXPECT_EQ("67 0x00000030\n", Run("0 peek 67").text);
  EXPECT_EQ("67 0x00000030\n", Run("0 peek 67").text);
  EXPECT_EQ("0\n", Run("0 reads 67").text);
  // The first bus read returns the poked value and clears it, so the second finds 0. This shows
  // the earlier peeks left the register's behaviour untouched.
  EXPECT_EQ(0x30u, vorn::regwindow::Read(Regs(digrae), 67));
  EXPECT_EQ(0u, vorn::regwindow::Read(Regs(digrae), 67));

  EXPECT_EQ(0, Run("0 clear").status);
  EXPECT_EQ("", Run("0 writes 64 68").text);
  EXPECT_EQ("0\n", Run("0 reads 64").text);
  // A count past the window's end stops at its last register.
  EXPECT_EQ("4095 0x00000000\n", Run("0 peek 4095 10").text);
  // The other card is its own.
  EXPECT_EQ("2 0x00000014\n", Run("1 peek 2").text);
}

TEST_F(Console, KnobsChangeTheRunningCard) {
  // One set takes several knobs; the index after the dot picks the counter.
  EXPECT_EQ(0, Run("0 set counter.3=48000 recovery-status=0x11 gone=0").status);
  EXPECT_EQ(48000u, digrae.Clock().CounterRate(3));
  EXPECT_EQ(0x11u, vorn::regwindow::Read(Regs(digrae), 70));
  EXPECT_EQ(0, Run("0 set gone=1").status);
  // A card that is gone reads as all ones, as a PCI read that no device answers. Register 2
  // otherwise holds the model number, which is back once the knob is off.
  EXPECT_EQ(0xFFFFFFFFu, vorn::regwindow::Read(Regs(digrae), 2));
  EXPECT_EQ(0, Run("0 set gone=off").status);
  EXPECT_EQ(0x28u, vorn::regwindow::Read(Regs(digrae), 2));

  // The bridge's MIDI input: bytes wait for register 77.
  EXPECT_EQ(0, Run("1 set midi-in=90407F").status);
  // The bytes are packed with the first lowest: 0x90, then 0x40 shifted by 8, then 0x7F shifted by
  // 16.
  EXPECT_EQ(0x007F4090u, vorn::regwindow::Read(Regs(bridge), 77));

  ConsoleAnswer knobs = Run("0 knobs");
  EXPECT_EQ(0, knobs.status);
  EXPECT_NE(std::string::npos, knobs.text.find("counter.N  "));
  ConsoleAnswer blocks = Run("0 blocks");
  EXPECT_NE(std::string::npos, blocks.text.find("64-64 interrupts\n")) << blocks.text;
}

TEST_F(Console, ExpansionModulesArePluggedAndDrivenAtRunTime) {
  volatile ULONG* r = Regs(digrae);
  EXPECT_EQ(0, Run("0 set vl2=adat").status);
  // Ports count from 0 here and from 1 in the knob names, so vl2 is port 1.
  vorn::sim::SimVlinkModule* m = vorn::sim::VlinkModuleOn(digrae.ExpansionPorts(), 1);
  ASSERT_NE(nullptr, m);
  EXPECT_EQ(0x8001u, vorn::regwindow::Read(r, 74));  // it announced itself
  while ((vorn::regwindow::Read(r, 75) & 0x10000u) == 0) vorn::regwindow::Read(r, 74);
  // The loop above emptied register 74 first, so the next reads see only what these knobs cause.
  // They act from left to right, and each read takes one word: the unlocked value, the two MIDI
  // bytes, then the restart.
  EXPECT_EQ(0, Run("0 set vl2-unlocked=2 vl2-midi=F8FA vl2=restart").status);
  EXPECT_EQ(0x8402u, vorn::regwindow::Read(r, 74));
  EXPECT_EQ(0x89F8u, vorn::regwindow::Read(r, 74));
  EXPECT_EQ(0x89FAu, vorn::regwindow::Read(r, 74));
  EXPECT_EQ(0x8081u, vorn::regwindow::Read(r, 74));
  EXPECT_EQ(0, Run("0 set vl2-link=0").status);
  EXPECT_EQ(0u, vorn::regwindow::Read(r, 75) & 0x00200000u);
  EXPECT_EQ(0, Run("0 set vl2-link=1 vl2=aes").status);
  // Fetched again because the port now holds another type of module, and the old pointer may no
  // longer be the one plugged in.
  m = vorn::sim::VlinkModuleOn(digrae.ExpansionPorts(), 1);
  ASSERT_NE(nullptr, m);
  EXPECT_EQ(vorn::sim::SimVlinkModule::kAes, m->Type());
  EXPECT_EQ(0, Run("0 set vl2=none").status);
  EXPECT_EQ(nullptr, digrae.ExpansionPorts().Module(1));

  // VL1 has stayed empty throughout this test. The vl1-position case still complains about the
  // text, so a malformed value is reported ahead of the missing module.
  struct Case {
    const char* line;
    const char* message;
  } bad[] = {
      {"0 set vl1=madi", "set: vl1: 'madi' is not adat, aes, none or restart\n"},
      {"0 set vl1=restart", "set: vl1: no module on VL1\n"},
      {"0 set vl1-midi=F8", "set: vl1-midi: no VL-ADAT on VL1\n"},
      {"0 set vl1-position=x", "set: vl1-position: 'x' is not a 32-bit value\n"},
      {"1 set vl1=adat", "set: vl1: the card has no expansion ports\n"},
  };
  for (const Case& c : bad) {
    ConsoleAnswer a = Run(c.line);
    EXPECT_EQ(1, a.status) << c.line;
    EXPECT_EQ(c.message, a.text) << c.line;
  }
}

TEST_F(Console, BadRequestsSayWhatIsWrongAndChangeNothing) {
  // Includes the values just past each range: register 4096, index 16 of 0-15, and 0x100000000 for
  // 32 bits. A count of 0 is refused too, and midi-in wants two hex digits a byte, so a lone 9
  // fails.
  struct Case {
    const char* line;
    const char* message;
  } cases[] = {
      {"2 peek 0", "no card 2 (the machine has 2)\n"},
      {"x peek 0", "no card x (the machine has 2)\n"},
      {"0", "give CARD COMMAND\n"},
      {"0 peek 4096", "peek: card 0 has no register 4096 (registers 0-4095)\n"},
      {"0 peek r1", "peek: 'r1' is not a register number\n"},
      {"0 peek 1 0", "peek: '0' is not a count\n"},
      {"0 writes", "writes: give REG...\n"},
      {"0 writes 1 99999", "writes: card 0 has no register 99999 (registers 0-4095)\n"},
      {"0 poke 9 -1", "poke: '-1' is not a 32-bit value\n"},
      {"0 poke 9 0x100000000", "poke: '0x100000000' is not a 32-bit value\n"},
      {"0 set bogus=1", "set: no knob 'bogus' (vornctl sim CARD knobs lists them)\n"},
      {"0 set gone", "set: 'gone' is not KNOB=VALUE\n"},
      {"0 set gone.1=1", "set: knob 'gone' takes no index\n"},
      {"0 set counter=5", "set: knob 'counter' needs an index 0-15 (counter.N=VALUE)\n"},
      {"0 set counter.16=5", "set: knob 'counter' needs an index 0-15 (counter.N=VALUE)\n"},
      {"0 set counter.1=5 gone=maybe", "set: gone: 'maybe' is not 0 or 1\n"},
      {"0 set midi-in=90", "set: midi-in: the card has no MIDI port\n"},
      {"1 set midi-in=9", "set: midi-in: '9' is not hex bytes\n"},
      {"0 frob", "no command 'frob' (peek, writes, reads, clear, poke, set, knobs, blocks)\n"},
  };
  for (const Case& c : cases) {
    ConsoleAnswer a = Run(c.line);
    EXPECT_EQ(1, a.status) << c.line;
    EXPECT_EQ(c.message, a.text) << c.line;
  }
  // The refused set left the counter alone.
  EXPECT_EQ(0u, digrae.Clock().CounterRate(1));
}

TEST(ConsoleServer, ServesRequestsFromAPrivateFolder) {
  // A writable array, because mkdtemp puts the real name over the X characters.
  char pattern[] = "/tmp/vorn-console-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(pattern));
  const std::string root = pattern;
  std::filesystem::create_directories(root + "/run");
  // Declared before the server so that it is destroyed after it; the server keeps a pointer to the
  // card.
  SimCard card(Model(0x33));
  vornhost::SimConsoleServer server({&card});
  std::string error;
  ASSERT_TRUE(server.Start(root, &error)) << error;
  struct stat st;
  ASSERT_EQ(0, stat(vornhost::SimConsoleDirectory(root).c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 0777);

  // Makes one connection per request and reads until the host closes it, which is what marks the
  // end of an answer. An answer may arrive in several pieces, hence the loop.
  auto ask = [&](const std::string& request) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = vornhost::SimConsolePath(root);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    EXPECT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
    // MSG_NOSIGNAL turns a connection closed early into a failed expectation instead of a SIGPIPE
    // that ends the test program.
    EXPECT_EQ(static_cast<ssize_t>(request.size()), send(fd, request.data(), request.size(), MSG_NOSIGNAL));
    std::string answer;
    char buffer[256];
    for (ssize_t got; (got = recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<size_t>(got));
    close(fd);
    return answer;
  };
  EXPECT_EQ("0\n2 0x00000033\n", ask("0 peek 2\n"));
  EXPECT_EQ("1\nno card 1 (the machine has 1)\n", ask("1 peek 2\n"));
  // A request that is not one line is refused; the server carries on.
  EXPECT_EQ("1\nthe request is not one line\n", ask(std::string(70000, 'x')));
  EXPECT_EQ("0\n2 0x00000033\n", ask("0 peek 2\n"));

  server.Stop();
  // Looked at before remove_all, which would delete the socket file anyway and hide whether Stop
  // did.
  EXPECT_FALSE(std::filesystem::exists(vornhost::SimConsolePath(root)));
  std::filesystem::remove_all(root);
}

TEST_F(Console, LoopbackAndCaptureOfThePlayStreams) {
  // A play stream (slot 16) and a record stream (slot 0) of the engine, 64-word rings.
  std::vector<ULONG> play(64), record(64);
  // Every word differs, so a word copied from the wrong place shows up.
  for (ULONG i = 0; i < 64; ++i) play[i] = 0x5000 + i;
  auto& memory = vorn::sim::PhysicalMemory::Machine();
  // 256 is the ring's size in bytes, 64 words of 4.
  const ULONGLONG playAt = memory.Map(play.data(), 256, ~0ull, 64);
  const ULONGLONG recordAt = memory.Map(record.data(), 256, ~0ull, 64);
  volatile ULONG* r = Regs(digrae);
  for (auto [slot, at] : {std::pair<ULONG, ULONGLONG>{16, playAt}, std::pair<ULONG, ULONGLONG>{0, recordAt}}) {
    // Slot 16 has its registers at 384 and slot 0 at 256. The ring address goes in before the
    // stream is enabled and started.
    const ULONG block = 256 + 8 * slot;
    vorn::regwindow::Write(r, block + 2, static_cast<ULONG>(at));
    vorn::regwindow::Write(r, block + 3, static_cast<ULONG>(at >> 32));
    vorn::regwindow::Write(r, block, 0xD);       // enabled, per-device mode, 64 words
    vorn::regwindow::Write(r, 128 + slot, 0x2D);  // 32-bit stereo, started
  }
  ASSERT_EQ(0, Run("0 set loopback=1").status);
  digrae.RunStreams(5);  // ten words each, play first
  // Five stereo frames are ten words, so index 9 is the last one moved and holds play[9], 0x5009.
  // The play stream has to run first for the record stream to pick it up in the same call.
  EXPECT_EQ(0x5009u, record[9]);

  // The process id keeps test runs going on at the same time out of each other's folder.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("capture-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  ASSERT_EQ(0, Run("0 set capture=" + dir.string()).status);
  const std::filesystem::path file = dir / "play-16.raw";
  ASSERT_TRUE(std::filesystem::exists(file));
  // Nothing ran since the knob was set, so the file holds what was played before: ten words of 4
  // bytes.
  EXPECT_EQ(40u, std::filesystem::file_size(file));
  EXPECT_FALSE(std::filesystem::exists(dir / "play-0.raw"));
  // The capture folder must already exist; the knob refuses a missing one.
  EXPECT_NE(0, Run("0 set capture=" + (dir / "missing").string()).status);
  std::filesystem::remove_all(dir);
  // The physical memory is shared by the whole process and would otherwise keep mappings to
  // vectors that end with this test.
  memory.Unmap(playAt);
  memory.Unmap(recordAt);
}
