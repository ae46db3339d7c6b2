// The register engine: framing a received stream, storing replies, the change callback, silence,
// the blocking read and the forms it refuses.
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "RemoteClock.h"
#include "SimTransport.h"
#include "remote_test_support.h"

namespace {

// Feeds a register engine bytes from a scripted transport or a simulated unit and checks which
// values reach its register image. In the Engine tests, Chunk queues bytes and Service takes them
// in, frames them and stores the replies. In the Waiting tests, Make connects a simulated unit,
// and WaitForResponse sends requests until the wanted range arrives, the answers run out or time
// does. Timing rests on a clock that the tests advance. The callback, logger and allocation
// counters are globals shared between tests, so a test resets the ones it reads before it relies
// on them.
std::atomic<bool> countAllocations{false};
std::atomic<int> allocations{0};

}  // namespace

// Counts allocations while a test asks; the replacement pair is malloc and free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
  if (countAllocations) ++allocations;
  // malloc may return null for a size of zero, which would look like a failed allocation, while
  // operator new must return a distinct pointer. One byte is requested instead.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
// Both the plain and the sized form are replaced, since the compiler may call either one, and each
// must hand malloc's memory back to free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

class Engine : public VirtualTimeTest {
 protected:
  void SetUp() override {
    VirtualTimeTest::SetUp();
    engine.Bind(&script);
  }
  void Chunk(const Bytes& bytes) { script.chunks.push_back(bytes); }
  static Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  }
  // Declared before the engine, so it is destroyed after it: the engine holds a pointer to this
  // transport from SetUp on.
  ScriptTransport script;
  BareEngine engine;
};

int callbacks = 0;
void Count(uintptr_t, uintptr_t) { ++callbacks; }

TEST_F(Engine, AReplyInThreeChunksIsStoredOnThePassThatEndsIt) {
  Bytes reply = DataReply(1, Ramp(31), false);
  // 31 values are 248 bits. At 7 bits per data byte they need 36 bytes (252 bits), between a head
  // of 7 bytes and one end byte.
  ASSERT_EQ(reply.size(), 7u + 36u + 1u);
  Chunk(Bytes(reply.begin(), reply.begin() + 7));
  ASSERT_TRUE(engine.Service());
  Chunk(Bytes(reply.begin() + 7, reply.begin() + 25));
  ASSERT_TRUE(engine.Service());
  // Values are stored only once the end byte has arrived. After 25 of the 44 bytes, register 1
  // still holds its initial 0.
  EXPECT_EQ(engine.GetRegister(1), 0);
  Chunk(Bytes(reply.begin() + 25, reply.end()));
  ASSERT_TRUE(engine.Service());
  EXPECT_EQ(engine.GetRegister(1), Ramp(31)[0]);
  EXPECT_EQ(engine.GetRegister(31), Ramp(31)[30]);
  EXPECT_EQ(engine.parsedPasses, 1);
}

TEST_F(Engine, SeveralRepliesInOneChunkAreStoredInOrder) {
  // The first reply fills registers 10 to 12 with 1, 2, 3. The second then overwrites only
  // register 11, so the overlap shows the order of storing.
  Chunk(Cat({DataReply(10, {1, 2, 3}, false), DataReply(11, {9}, false), DataReply(600, {7, 8}, true)}));
  ASSERT_TRUE(engine.Service());
  EXPECT_EQ(engine.GetRegister(10), 1);
  EXPECT_EQ(engine.GetRegister(11), 9);  // the later reply wins
  EXPECT_EQ(engine.GetRegister(12), 3);
  EXPECT_EQ(engine.GetRegister(601), 8);
  EXPECT_EQ(engine.GetReplyCount(), 3u);
  EXPECT_EQ(engine.GetLastReplyStart(), 600);
}

TEST_F(Engine, TheChangeCallbackFollowsWatchedRegistersWithinAPass) {
  engine.SetWatchedRegisters(128, 640);
  engine.SetChangeCallback(Count, 1, 0);
  callbacks = 0;
  Chunk(Cat({DataReply(128, Ramp(128), false), DataReply(0, Ramp(32), false)}));
  ASSERT_TRUE(engine.Service());
  // The reply at 128 sets the flag and calls back. The reply at 0 is not watched, but it comes
  // later in the same pass and calls back too. On its own in a new pass, below, it does not.
  EXPECT_EQ(callbacks, 2);  // the flag stays set for the rest of the pass

  callbacks = 0;
  Chunk(DataReply(0, Ramp(32), false));
  ASSERT_TRUE(engine.Service());
  EXPECT_EQ(callbacks, 0);

  Chunk(DataReply(640, Ramp(120), true));
  ASSERT_TRUE(engine.Service());
  EXPECT_EQ(callbacks, 1);
}

TEST_F(Engine, StoringStopsAtTheImagesEnd) {
  engine.SetWatchedRegisters(8190, 0);
  engine.SetChangeCallback(Count, 0, 0);
  callbacks = 0;
  Chunk(DataReply(8190, {0x11, 0x22, 0x33, 0x44}, true));
  ASSERT_TRUE(engine.Service());
  EXPECT_EQ(engine.GetRegister(8190), 0x11);
  EXPECT_EQ(engine.GetRegister(8191), 0x22);
  EXPECT_EQ(engine.GetRegister(8192), 0xFF);
  // The reply would cover 8190 to 8193, but the image ends at 8191. A reply cut short like this
  // does not call back, even though its start is watched; 8192 reads as 0xFF because it lies
  // outside the image.
  EXPECT_EQ(callbacks, 0);
}

TEST_F(Engine, RemoteModeStartupMarkerIsStoredAsZero) {
  Bytes values = Ramp(31);
  values[26] = 0xA5;  // register 27
  Chunk(DataReply(1, values, false));
  ASSERT_TRUE(engine.Service());
  EXPECT_EQ(engine.GetRegister(27), 0);
  EXPECT_EQ(engine.GetRegister(28), values[27]);
}

// Bytes between messages, real-time bytes inside them and torn messages leave the converter
// working.
TEST_F(Engine, StrayBytesNeitherFillTheRingNorHideReplies) {
  struct Case {
    const char* name;
    std::vector<Bytes> chunks;
  };
  Bytes reply = DataReply(1, Ramp(31), false);
  Bytes withClock = reply;
  // Each step skips the inserted byte and three reply bytes, so the clock bytes land at positions
  // 3, 7, 11 and so on, in the head as well as in the data.
  for (size_t i = 3; i < withClock.size(); i += 4) withClock.insert(withClock.begin() + i, 0xF8);
  Bytes torn = DataReply(1, {0x99, 0x98, 0x97, 0x96, 0x95, 0x94, 0x93, 0x92}, false);
  // The whole message would be 18 bytes long. Cut to 12, it has a valid start and no end, and it
  // aims at registers 1 to 8, which the good reply also writes.
  torn.resize(12);
  std::vector<Bytes> sensing(6, Bytes(4000, 0xFE));
  sensing.push_back(reply);
  std::vector<Bytes> junk(6, Bytes(4000, 0x40));
  junk.push_back(Cat({{0x90, 0x40, 0x7F}, reply}));
  // This frame starts properly but runs to 5000 bytes over two chunks. Its end byte comes in a
  // chunk of its own, after the engine must have given the frame up.
  Bytes runaway = {0xF0, 0x00};
  runaway.resize(5000, 0x11);
  const Case cases[] = {
      {"active sensing between replies", sensing},
      {"bytes with no start", junk},
      {"clock bytes inside the reply", {withClock}},
      {"a torn message before it", {Cat({torn, reply})}},
      {"a torn message across chunks", {torn, reply}},
      {"a note message inside a frame", {Cat({Bytes(torn.begin(), torn.begin() + 9), {0x90, 0x40}, reply})}},
      {"a frame longer than a frame can be", {Bytes(runaway.begin(), runaway.begin() + 4000),
                                               Bytes(runaway.begin() + 4000, runaway.end()),
                                               {0xF7}, reply}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new transport and engine for each case keep a reply stored by one case from satisfying the
    // checks of the next.
    ScriptTransport transport;
    BareEngine e;
    e.Bind(&transport);
    for (const Bytes& chunk : c.chunks) {
      transport.chunks.push_back(chunk);
      ASSERT_TRUE(e.Service());
    }
    EXPECT_EQ(e.GetRegister(1), Ramp(31)[0]);
    EXPECT_EQ(e.GetRegister(8), Ramp(31)[7]);
    EXPECT_EQ(e.GetLastReplyStart(), 1);
  }
}

TEST_F(Engine, ThreeSecondsOfSilenceDropTheConverterOnce) {
  AdvanceMs(3000);
  EXPECT_TRUE(engine.Service());
  // The limit is exclusive: 3000 ms of silence still passes, and 3001 ms drops the converter.
  AdvanceMs(1);
  EXPECT_FALSE(engine.Service());
  EXPECT_TRUE(engine.Service());  // the silence timer restarted
  AdvanceMs(2999);
  Chunk({0xFE});
  EXPECT_TRUE(engine.Service());  // any byte counts as life
  // This is 5999 ms after the timer restarted, but only 3000 ms after the 0xFE byte, so the
  // converter stays.
  AdvanceMs(3000);
  EXPECT_TRUE(engine.Service());
}

TEST_F(Engine, AFailedReceiveLosesThePartialFrameAndDropsTheConverter) {
  Bytes reply = DataReply(1, Ramp(31), false);
  Chunk(Bytes(reply.begin(), reply.begin() + 20));
  ASSERT_TRUE(engine.Service());
  script.failReceive = true;
  EXPECT_FALSE(engine.Service());
  script.failReceive = false;
  // The first 20 bytes were discarded with the failure. This tail has no start byte of its own, so
  // it stores nothing and register 1 stays 0.
  Chunk(Bytes(reply.begin() + 20, reply.end()));
  ASSERT_TRUE(engine.Service());
  EXPECT_EQ(engine.GetRegister(1), 0);
  script.open = false;
  script.openable = false;
  EXPECT_FALSE(engine.Service());
}

TEST_F(Engine, FormsTheShortMessageCannotNameAreRefused) {
  EXPECT_FALSE(engine.WriteRegister(512, 1));
  EXPECT_FALSE(engine.WriteRegister(1056, 1));
  EXPECT_FALSE(engine.SendRegister(600, 1));
  EXPECT_FALSE(engine.RequestRegisters(1024, 2047));
  EXPECT_FALSE(engine.RequestRegisters(0, 300));  // the count has 8 bits
  EXPECT_FALSE(engine.WaitForResponse(512, 559));
  EXPECT_FALSE(engine.WriteRegister(9000, 1));
  EXPECT_EQ(engine.GetRegister(9000), 0xFF);
  EXPECT_TRUE(script.writes.empty());
  EXPECT_EQ(engine.GetRegister(256), 0);
  EXPECT_EQ(engine.GetRegister(512 - 256), 0);
  // Keeping only the low 9 bits of 1056 gives 32. A refused write must not end up in that
  // register.
  EXPECT_EQ(engine.GetRegister(1056 & 0x1FF), 0);

  ASSERT_TRUE(engine.WriteRegister(300, 0x42));  // the page bit names 256..511
  ASSERT_EQ(script.writes.size(), 1u);
  // 300 is 256 + 44, so the page bit must be set.
  EXPECT_EQ(script.writes[0][6] & 1, 1);

  engine.SetLongForm(true);
  EXPECT_TRUE(engine.WriteRegister(1056, 0x18));
  EXPECT_EQ(script.writes.back().size(), 10u);
  // The long form reaches registers beyond 511, but the image still ends at 8191.
  EXPECT_FALSE(engine.WriteRegister(8192, 1));
}

TEST_F(Engine, SendsNeedAnOpenConnectionButTheImageKeepsTheValue) {
  script.open = false;
  EXPECT_FALSE(engine.WriteRegister(40, 9));
  // The value goes into the image even when the send fails, so a false result does not mean that
  // the image is unchanged.
  EXPECT_EQ(engine.GetRegister(40), 9);
  EXPECT_FALSE(engine.SendCommand(1));
  engine.Bind(nullptr);
  EXPECT_FALSE(engine.Service());
}

// WaitForResponse against a simulated unit.
class Waiting : public VirtualTimeTest {
 protected:
  // Must run before a test uses the engine, which has no transport until the Bind at the end. It
  // returns void because ASSERT_TRUE leaves the enclosing function with a plain return.
  void Make(const std::string& knobs) {
    vorn::sim::KestSetup setup;
    std::string error;
    ASSERT_TRUE(vorn::sim::ParseKestKnobs(knobs, &setup, &error)) << error;
    sim.AddUnit(setup);
    sim.Open(0);
    engine.Bind(&sim);
  }
  size_t Requests() {
    size_t n = 0;
    for (const std::string& line : sim.Face(0).WireLog()) n += line[0] == '>';
    return n;
  }
  CSimTransport sim;
  BareEngine engine;
};

std::string lastLog;
void Log(const char* line) { lastLog = line; }

TEST_F(Waiting, RepliesOfAnotherRangeMakeItAskAgain) {
  Make("otherfirst=2");
  EXPECT_TRUE(engine.WaitForResponse(32, 127));
  // The first two requests are answered with another range, and the third gets registers 32 to
  // 127.
  EXPECT_EQ(Requests(), 3u);
  EXPECT_EQ(engine.GetLastReplyStart(), 32);
}

TEST_F(Waiting, SixAnswersElsewhereGiveUp) {
  Make("otherfirst=-1");
  EXPECT_FALSE(engine.WaitForResponse(32, 127));
  EXPECT_EQ(Requests(), 6u);
  EXPECT_FALSE(engine.IsBusy());
}

TEST_F(Waiting, ASilentUnitTimesOutAfterHalfASecond) {
  Make("silent");
  CSysExRegisters::SetLogger(Log);
  lastLog.clear();
  uint32_t start = RemoteNow();
  EXPECT_FALSE(engine.WaitForResponse(1, 31));
  // Unsigned subtraction gives the right span even if the millisecond count wraps between the two
  // readings.
  uint32_t waited = RemoteNow() - start;
  EXPECT_GT(waited, 500u);
  EXPECT_LT(waited, 510u);  // it paused about a millisecond a pass, no more
  EXPECT_EQ(lastLog, "CSysExRegisters::WaitForResponse TIMEOUT");
  // Silence is not answered with another request. Only replies of the wrong range make the engine
  // ask again.
  EXPECT_EQ(Requests(), 1u);
  CSysExRegisters::SetLogger(nullptr);
}

TEST_F(Waiting, ADroppedReplyEndsTheWaitAtItsTimeOut) {
  Make("dropevery=2");
  EXPECT_TRUE(engine.WaitForResponse(1, 31));
  uint32_t start = RemoteNow();
  // The second reply is the one dropped. The wait after it succeeds, so a timeout leaves the
  // engine ready for new requests.
  EXPECT_FALSE(engine.WaitForResponse(1, 31));
  EXPECT_GT(RemoteNow() - start, 500u);
  EXPECT_TRUE(engine.WaitForResponse(1, 31));
}

TEST_F(Waiting, AUnitReportingTheStartupMarkerReadsAsOutOfRemoteMode) {
  Make("a5");
  ASSERT_TRUE(engine.WriteRegister(27, 1));
  EXPECT_EQ(sim.Converter(0).RemoteMode(), 1);
  ASSERT_TRUE(engine.WaitForResponse(1, 31));
  // The unit is in mode 1 and the write had put 1 in the image, but the unit's reply carries the
  // marker, which replaces it with 0.
  EXPECT_EQ(engine.GetRegister(27), 0);
}

BareEngine* reentered = nullptr;
// Starts as true so that the test also fails if the callback is not run at all.
bool reenteredResult = true;
void WaitAgain(uintptr_t, uintptr_t) { reenteredResult = reentered->WaitForResponse(1, 31); }

TEST_F(Waiting, ACallbackCannotStartASecondWait) {
  Make("");
  reentered = &engine;
  engine.SetWatchedRegisters(1, 0);
  engine.SetChangeCallback(WaitAgain, 0, 0);
  EXPECT_TRUE(engine.WaitForResponse(1, 31));
  EXPECT_FALSE(reenteredResult);
}

TEST_F(Waiting, FaultyUnitsStillFrameCleanly) {
  const char* knobs[] = {"chunk=3", "realtime", "chunk=1,realtime"};
  for (const char* k : knobs) {
    SCOPED_TRACE(k);
    vorn::clock::Reset();
    CSimTransport transport;
    vorn::sim::KestSetup setup;
    std::string error;
    ASSERT_TRUE(vorn::sim::ParseKestKnobs(k, &setup, &error));
    transport.AddUnit(setup);
    transport.Open(0);
    BareEngine e;
    e.Bind(&transport);
    ASSERT_TRUE(e.WaitForResponse(1, 31));
    EXPECT_EQ(e.GetRegister(1), 0x31);
    ASSERT_TRUE(e.WriteRegister(27, 1));
    // The loop requests nothing itself. 20 passes of 16 ms make 320 ms, within which replies must
    // put a nonzero value in register 128 or 129.
    for (int i = 0; i < 20; ++i) {
      AdvanceMs(16);
      ASSERT_TRUE(e.Service());
    }
    EXPECT_NE(e.GetRegister(128) | e.GetRegister(129), 0);
  }
  for (const char* k : {"badend", "badid"}) {
    SCOPED_TRACE(k);
    CSimTransport transport;
    vorn::sim::KestSetup setup;
    std::string error;
    ASSERT_TRUE(vorn::sim::ParseKestKnobs(k, &setup, &error));
    transport.AddUnit(setup);
    transport.Open(0);
    BareEngine e;
    e.Bind(&transport);
    EXPECT_FALSE(e.WaitForResponse(1, 31));
    EXPECT_EQ(e.GetRegister(1), 0);
  }
}

TEST_F(Engine, ServicePassesAllocateNothing) {
  engine.SetWatchedRegisters(128, 640);
  engine.SetChangeCallback(Count, 0, 0);
  // All chunks are built and queued before counting starts, because Cat, DataReply and push_back
  // allocate.
  for (int i = 0; i < 50; ++i) {
    Chunk(Cat({{0xFE}, DataReply(128, Ramp(128, static_cast<uint8_t>(i)), false),
               DataReply(640, Ramp(120), true)}));
  }
  Bytes reply = DataReply(1, Ramp(31), false);
  script.chunks.push_back(Bytes(reply.begin(), reply.begin() + 11));
  script.chunks.push_back(Bytes(reply.begin() + 11, reply.end()));
  allocations = 0;
  countAllocations = true;
  // 60 passes are more than the 52 queued chunks, and the check of register 1 shows that the last
  // reply, split in two, was reached.
  for (int i = 0; i < 60; ++i) engine.Service();
  // Counting stops before the checks, so allocations made by the test framework are not included.
  countAllocations = false;
  EXPECT_EQ(allocations, 0);
  EXPECT_EQ(engine.GetRegister(1), Ramp(31)[0]);
}

}  // namespace
