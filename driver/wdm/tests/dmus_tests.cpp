// The DirectMusic miniport of "MIDI1" on a started Pentra-A: stream limits, the output pass
// against a scripted output device, the input pass, the synthesizer properties, and what running
// streams keep across a power return.
#include <platform/dmusicks.h>

#include <cstring>
#include <deque>
#include <functional>
#include <vector>

#include "VornMiniportDMus.h"
#include "driver_fixture.h"

namespace wdmtest {
namespace {

// These tests drive the miniport of a started card from both sides. Events built from a fixed pool
// go into a render stream's PutMessage, reach ScriptedWrite through the write hook and end in the
// allocator's returned list. Bytes put into the HAL's input device come out of a capture stream as
// events in a TestSink. The fixture installs the hook before a stream exists and releases the
// streams before the miniport, clock and allocator they use. Time is virtual, so retries run only
// when a test calls Tick.
constexpr USHORT kPentraA = 0x20;

// Events from a fixed pool; what comes back is recorded. `limit` events at most are handed out.
class TestAllocator : public IAllocatorMXF, public CUnknown {
 public:
  // The vector gets its full size here and is not resized later, so the pointers in m_Free stay
  // valid. PutMessage does not refill m_Free, which makes the limit a count for the allocator's
  // whole life: with 2, the third GetMessage fails whatever came back before.
  explicit TestAllocator(size_t limit = 64) : CUnknown(nullptr), m_Events(limit) {
    for (auto& e : m_Events) m_Free.push_back(&e);
  }
  DECLARE_STD_UNKNOWN()
  STDMETHODIMP_(NTSTATUS) SetState(KSSTATE) override { return STATUS_SUCCESS; }
  // Takes a chain of any length, null included. The links are left as they arrive, so a test can
  // see from pNextEvt whether the stream unlinked an event before giving it back.
  STDMETHODIMP_(NTSTATUS) PutMessage(PDMUS_KERNEL_EVENT e) override {
    while (e) {
      PDMUS_KERNEL_EVENT next = e->pNextEvt;
      returned.push_back(e);
      e = next;
    }
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) ConnectOutput(PMXF) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) DisconnectOutput(PMXF) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) GetMessage(PDMUS_KERNEL_EVENT* e) override {
    *e = nullptr;
    if (m_Free.empty()) return STATUS_INSUFFICIENT_RESOURCES;
    *e = m_Free.front();
    m_Free.pop_front();
    // Event, Package and Chain depend on this: the fields they do not set, such as pNextEvt and
    // usFlags, are zero, so a new event is a chain of one.
    std::memset(*e, 0, sizeof **e);
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(USHORT) GetBufferSize() override { return 0; }
  STDMETHODIMP_(NTSTATUS) GetBuffer(PBYTE* b) override {
    *b = nullptr;
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  STDMETHODIMP_(NTSTATUS) PutBuffer(PBYTE) override { return STATUS_SUCCESS; }

  // An event of these bytes (inline up to 8, else behind a pointer the test keeps).
  PDMUS_KERNEL_EVENT Event(const std::vector<UCHAR>& bytes) {
    // Needs a free event in the pool, since the pointer is used without a look at the status.
    PDMUS_KERNEL_EVENT e = nullptr;
    GetMessage(&e);
    e->cbEvent = static_cast<USHORT>(bytes.size());
    // The bytes and the pointer share one union, and cbEvent alone tells the reader which of them
    // is valid. With 8-byte pointers a 3-byte note message lies inline, while the 300-byte case
    // goes through pbData.
    if (bytes.size() <= sizeof(PBYTE)) {
      if (!bytes.empty()) std::memcpy(e->uData.abData, bytes.data(), bytes.size());
    } else {
      // A deque leaves its elements in place when it grows at the end, so pointers handed out for
      // earlier events stay good until the allocator is destroyed.
      m_Long.push_back(bytes);
      e->uData.pbData = m_Long.back().data();
    }
    return e;
  }
  // The event carries a chain of sub-events in place of bytes. The caller gives cbEvent; the one
  // use here passes 4 for two sub-events of two bytes each.
  PDMUS_KERNEL_EVENT Package(std::vector<PDMUS_KERNEL_EVENT> sub, USHORT cbEvent) {
    PDMUS_KERNEL_EVENT e = nullptr;
    GetMessage(&e);
    e->usFlags = DMUS_KEF_PACKAGE_EVENT;
    e->cbEvent = cbEvent;
    e->uData.peSubEvt = Chain(sub);
    return e;
  }
  // Links the events in the order given. The last keeps the null link from GetMessage, and an
  // empty list gives null, which PutMessage accepts.
  static PDMUS_KERNEL_EVENT Chain(std::vector<PDMUS_KERNEL_EVENT> events) {
    for (size_t i = 0; i + 1 < events.size(); ++i) events[i]->pNextEvt = events[i + 1];
    return events.empty() ? nullptr : events[0];
  }

  std::vector<PDMUS_KERNEL_EVENT> returned;

 private:
  std::vector<DMUS_KERNEL_EVENT> m_Events;
  std::deque<PDMUS_KERNEL_EVENT> m_Free;
  std::deque<std::vector<UCHAR>> m_Long;
};
// Answers for the three interfaces with the same pointer and a reference for the caller. Any other
// interface is refused with a null result, which FailedInitOnlyClearsTheCallersGroup uses to pass
// this object as something that is not an adapter.
NTSTATUS TestAllocator::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
  if (iid == IID_IUnknown || iid == IID_IMXF || iid == IID_IAllocatorMXF) {
    *object = static_cast<IAllocatorMXF*>(this);
    AddRef();
    return STATUS_SUCCESS;
  }
  *object = nullptr;
  return STATUS_INVALID_PARAMETER;
}

// This time is separate from the virtual time that Tick moves. It changes only when a test assigns
// now, so time stamps can be compared for equality.
class TestClock : public IMasterClock, public CUnknown {
 public:
  TestClock() : CUnknown(nullptr) {}
  DECLARE_STD_UNKNOWN()
  STDMETHODIMP_(NTSTATUS) GetTime(REFERENCE_TIME* t) override {
    *t = now;
    return STATUS_SUCCESS;
  }
  REFERENCE_TIME now = 1234567;
};
NTSTATUS TestClock::NonDelegatingQueryInterface(REFIID, PVOID* object) {
  *object = nullptr;
  return STATUS_INVALID_PARAMETER;
}

// Where the captured events go.
class TestSink : public IMXF, public CUnknown {
 public:
  explicit TestSink(TestAllocator* allocator) : CUnknown(nullptr), m_Allocator(allocator) {}
  DECLARE_STD_UNKNOWN()
  STDMETHODIMP_(NTSTATUS) SetState(KSSTATE) override { return STATUS_SUCCESS; }
  // Copies each event by value, so its fields can be checked whatever later happens to the
  // original. The events are not passed on to the allocator, so its returned list shows only what
  // the stream itself gave back.
  STDMETHODIMP_(NTSTATUS) PutMessage(PDMUS_KERNEL_EVENT e) override {
    for (; e; e = e->pNextEvt) events.push_back(*e);
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(NTSTATUS) ConnectOutput(PMXF) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) DisconnectOutput(PMXF) override { return STATUS_SUCCESS; }
  std::vector<DMUS_KERNEL_EVENT> events;

 private:
  TestAllocator* m_Allocator;
};
NTSTATUS TestSink::NonDelegatingQueryInterface(REFIID, PVOID* object) {
  *object = nullptr;
  return STATUS_INVALID_PARAMETER;
}

// The scripted output device: each write takes the next count of the script (all when it runs
// out), or fails with `failWith` when set.
struct Script {
  // One entry is used up per successful write. A zero entry is a write that takes nothing but is
  // still recorded, as an empty vector.
  std::deque<ULONG> takes;
  HalStatus failWith = HAL_SUCCESS;
  std::vector<std::vector<UCHAR>> writes;  // what each write took
};
// The hook is a plain function with no context argument, so it finds the current test's script
// here. SetUp must set it before the hook goes in, and TearDown clears it only after the hook is
// out.
Script* gScript = nullptr;

// Takes the smaller of the scripted count and what is offered. With takes of 100 and 120, a
// 300-byte event goes out as 100, then 120 of the remaining 200, then the last 80 because the
// script has run out.
HalStatus ScriptedWrite(CHalMidiDevice*, const UCHAR* data, ULONG count, ULONG* taken) {
  // A failing write leaves no record and uses up no script entry.
  if (gScript->failWith != HAL_SUCCESS) {
    *taken = 0;
    return gScript->failWith;
  }
  ULONG n = count;
  if (!gScript->takes.empty()) {
    n = gScript->takes.front() < count ? gScript->takes.front() : count;
    gScript->takes.pop_front();
  }
  *taken = n;
  gScript->writes.emplace_back(data, data + n);
  return HAL_SUCCESS;
}

class DMusTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    card = &PlugAndStart(Model(kPentraA));
    port = vp::FindSubdevice(card->Fdo(), u"MIDI1");
    ASSERT_NE(port, nullptr);
    // The port's ISubdevice is needed only to reach the miniport. The reference from the second
    // query is the fixture's own and lasts until TearDown, so sub can be released at once.
    vp::ISubdevice* sub = nullptr;
    ASSERT_EQ(port->QueryInterface(IID_ISubdevice, reinterpret_cast<PVOID*>(&sub)), STATUS_SUCCESS);
    ASSERT_EQ(sub->GetMiniport()->QueryInterface(IID_IMiniportDMus, reinterpret_cast<PVOID*>(&miniport)),
              STATUS_SUCCESS);
    sub->Release();
    hal = Adapter(0)->GetHalAdapter();
    allocator = new (NonPagedPoolNx, 'tset') TestAllocator();
    // CUnknown starts with a count of zero, so this is the first reference. It keeps the allocator
    // alive when a stream releases its own.
    allocator->AddRef();
    clock = new (NonPagedPoolNx, 'tset') TestClock();
    clock->AddRef();
    gScript = &script;
    VornDMusSetWriteHook(ScriptedWrite);
  }
  void TearDown() override {
    VornDMusSetWriteHook(nullptr);
    gScript = nullptr;
    // Streams that a test left open go first: a closing stream gives pending events back to the
    // allocator, so the allocator has to outlive it.
    for (auto* s : streams) s->Release();
    streams.clear();
    miniport->Release();
    clock->Release();
    allocator->Release();
    DriverTest::TearDown();
  }

  // Opens a stream and checks what holds for every kind. A successful stream is entered in
  // streams, which owns its reference, so a test ends it early with Close and not with a plain
  // Release. A refused open leaves null in out, if given, and the list unchanged.
  NTSTATUS Open(DMUS_STREAM_TYPE type, PMXF* out = nullptr, PALLOCATORMXF alloc = nullptr) {
    PMXF mxf = nullptr;
    PSERVICEGROUP group = nullptr;
    // A value the miniport must overwrite. The check for zero comes before the status is looked
    // at, so a refused open has to clear it too.
    ULONGLONG prefetch = 99;
    NTSTATUS s = miniport->NewStream(&mxf, nullptr, NonPagedPoolNx, 0, type, nullptr, &group,
                                     alloc ? alloc : allocator, clock, &prefetch);
    EXPECT_EQ(prefetch, 0u);
    if (NT_SUCCESS(s)) {
      // Only a capture stream hands out a service group. The tests have no use for it, so its
      // reference is dropped below.
      EXPECT_EQ(group != nullptr, type == DMUS_STREAM_MIDI_CAPTURE);
      streams.push_back(mxf);
    }
    if (group) group->Release();
    if (out) *out = mxf;
    return s;
  }
  void Close(PMXF mxf) {
    for (auto it = streams.begin(); it != streams.end(); ++it) {
      if (*it == mxf) {
        // The entry has to leave the list before the release, or TearDown would release the same
        // stream again.
        streams.erase(it);
        break;
      }
    }
    mxf->Release();
  }
  // Virtual time moves on by `ms` milliseconds, running the timers and DPCs that fall due.
  void Tick(int ms) {
    // Going in steps of one millisecond, not one jump, lets a timer armed during one step fall due
    // in a later one.
    for (int i = 0; i < ms; ++i) vorn::clock::Advance(1000000);
  }
  // Counting bytes that wrap at 256: Bytes(300, 1) runs from 1 to 255, then 0, and ends with 44.
  // Neighbours always differ, so a retry that continued at the wrong offset would show in the
  // data.
  static std::vector<UCHAR> Bytes(size_t n, UCHAR first = 0) {
    std::vector<UCHAR> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<UCHAR>(first + i);
    return v;
  }

  Plugged* card = nullptr;
  PUNKNOWN port = nullptr;
  PMINIPORTDMUS miniport = nullptr;
  CHalAdapter* hal = nullptr;
  TestAllocator* allocator = nullptr;
  TestClock* clock = nullptr;
  Script script;
  std::vector<PMXF> streams;
};

// Two render streams and one capture stream fit at once. One more of either, or a wave sink, is
// refused, and closing a stream frees its place for another of its kind.
TEST_F(DMusTest, StreamLimitsAndRefusedKinds) {
  PMXF first = nullptr;
  PMXF capture = nullptr;
  ASSERT_EQ(Open(DMUS_STREAM_MIDI_RENDER, &first), STATUS_SUCCESS);
  ASSERT_EQ(Open(DMUS_STREAM_MIDI_RENDER), STATUS_SUCCESS);
  EXPECT_EQ(Open(DMUS_STREAM_MIDI_RENDER), STATUS_INVALID_DEVICE_REQUEST);
  ASSERT_EQ(Open(DMUS_STREAM_MIDI_CAPTURE, &capture), STATUS_SUCCESS);
  EXPECT_EQ(Open(DMUS_STREAM_MIDI_CAPTURE), STATUS_INVALID_DEVICE_REQUEST);
  EXPECT_EQ(Open(DMUS_STREAM_WAVE_SINK), STATUS_INVALID_DEVICE_REQUEST);

  Close(first);
  Close(capture);
  EXPECT_EQ(Open(DMUS_STREAM_MIDI_RENDER), STATUS_SUCCESS);
  EXPECT_EQ(Open(DMUS_STREAM_MIDI_CAPTURE), STATUS_SUCCESS);

  // Without an allocator the stream is refused and its place given back.
  PMXF none = nullptr;
  PSERVICEGROUP group = nullptr;
  // The front entry is the second render stream. Closing it frees a place, so the next call fails
  // for its missing allocator and not for the limit. Had that failure kept the place, the last
  // Open would be a third render stream and be refused.
  Close(streams.front());
  EXPECT_EQ(miniport->NewStream(&none, nullptr, NonPagedPoolNx, 0, DMUS_STREAM_MIDI_RENDER, nullptr, &group, nullptr,
                                clock, nullptr),
            STATUS_INVALID_PARAMETER);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(Open(DMUS_STREAM_MIDI_RENDER), STATUS_SUCCESS);
}

// The output pass writes events in chain order; what the device does not take waits for the
// 1 ms retry and continues at the stored offset.
TEST_F(DMusTest, OutputPassAgainstAScriptedDevice) {
  struct Case {
    const char* name;
    std::deque<ULONG> takes;
    // Builds the chain; returns the events in the order their bytes must reach the device.
    std::function<PDMUS_KERNEL_EVENT(TestAllocator&)> chain;
    std::vector<std::vector<UCHAR>> writes;  // per retry tick, joined
    // The millisecond retries needed after the PutMessage call itself. Two partial takes of the
    // 300-byte event leave two retries.
    int ticks;
    size_t returned;
  };
  const auto sysex = Bytes(300, 1);
  const std::vector<Case> cases = {
      {"inline taken at once", {}, [](TestAllocator& a) { return a.Event({0x90, 0x40, 0x7F}); },
       {{0x90, 0x40, 0x7F}}, 0, 1},
      {"inline, one byte then the rest", {1}, [](TestAllocator& a) { return a.Event({0x90, 0x40, 0x7F}); },
       {{0x90}, {0x40, 0x7F}}, 1, 1},
      {"300-byte SysEx across retries", {100, 120},
       [&](TestAllocator& a) { return a.Event(sysex); },
       {std::vector<UCHAR>(sysex.begin(), sysex.begin() + 100),
        std::vector<UCHAR>(sysex.begin() + 100, sysex.begin() + 220),
        std::vector<UCHAR>(sysex.begin() + 220, sysex.end())},
       2, 1},
      {"package behind pending events", {},
       [](TestAllocator& a) {
         // The package is second in the chain, yet its bytes C0 05 C1 06 are expected after those
         // of the B0 event, because its contents queue behind what is already pending. Five events
         // come back: two plain ones, the package and its two sub-events.
         auto sub = a.Package({a.Event({0xC0, 0x05}), a.Event({0xC1, 0x06})}, 4);
         return TestAllocator::Chain({a.Event({0x80, 0x40, 0x00}), sub, a.Event({0xB0, 0x07, 0x10})});
       },
       {{0x80, 0x40, 0x00, 0xB0, 0x07, 0x10, 0xC0, 0x05, 0xC1, 0x06}}, 0, 5},
      {"zero-byte event", {}, [](TestAllocator& a) { return TestAllocator::Chain({a.Event({}), a.Event({0xF8})}); },
       {{0xF8}}, 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script = Script();
    script.takes = c.takes;
    allocator->returned.clear();
    PMXF render = nullptr;
    ASSERT_EQ(Open(DMUS_STREAM_MIDI_RENDER, &render), STATUS_SUCCESS);
    ASSERT_EQ(render->PutMessage(c.chain(*allocator)), STATUS_SUCCESS);
    std::vector<std::vector<UCHAR>> seen;
    // Joins all writes since the last call, because only the bytes of each tick matter and not how
    // the pass divides them among writes. Idle ticks add no entry.
    auto collect = [&] {
      std::vector<UCHAR> joined;
      for (auto& w : script.writes) joined.insert(joined.end(), w.begin(), w.end());
      script.writes.clear();
      if (!joined.empty()) seen.push_back(joined);
    };
    // Picks up what was written inside PutMessage, before any time has passed.
    collect();
    // Runs two ticks more than the case needs, so a repeated or late write would add an entry and
    // fail the comparison.
    for (int t = 0; t < c.ticks + 2; ++t) {
      Tick(1);
      collect();
    }
    EXPECT_EQ(seen, c.writes);
    EXPECT_EQ(allocator->returned.size(), c.returned);
    // Each event must come back on its own, not still linked to the next.
    for (auto* e : allocator->returned) EXPECT_EQ(e->pNextEvt, nullptr);
    Close(render);
  }
}

// A device that fails (a removed card) does not keep the pass retrying: the chain goes back.
TEST_F(DMusTest, FailedWriteGivesThePendingChainBack) {
  PMXF render = nullptr;
  ASSERT_EQ(Open(DMUS_STREAM_MIDI_RENDER, &render), STATUS_SUCCESS);
  script.failWith = HAL_NOT_OPEN;
  ASSERT_EQ(render->PutMessage(TestAllocator::Chain({allocator->Event({0x90, 1, 2}), allocator->Event({0x80, 1, 0})})),
            STATUS_SUCCESS);
  EXPECT_EQ(allocator->returned.size(), 2u);
  // The device works again before time moves on, so a retry left armed would succeed and leave a
  // record. Otherwise the empty list below would prove nothing.
  script.failWith = HAL_SUCCESS;
  Tick(5);
  EXPECT_TRUE(script.writes.empty());
  // The stream goes on with what comes next.
  ASSERT_EQ(render->PutMessage(allocator->Event({0xF8})), STATUS_SUCCESS);
  EXPECT_EQ(script.writes, (std::vector<std::vector<UCHAR>>{{0xF8}}));
}

// A stream released with a retry armed: no retry runs afterwards, and its events come back.
TEST_F(DMusTest, CloseWithARetryArmed) {
  PMXF render = nullptr;
  ASSERT_EQ(Open(DMUS_STREAM_MIDI_RENDER, &render), STATUS_SUCCESS);
  // One of the three bytes goes out at once, which leaves a retry pending. The zeros are for a
  // stray retry after the close: it would take nothing but would still add a record and raise the
  // count.
  script.takes = {1, 0, 0};
  ASSERT_EQ(render->PutMessage(allocator->Event({0x90, 0x40, 0x7F})), STATUS_SUCCESS);
  ASSERT_EQ(script.writes.size(), 1u);
  Close(render);
  EXPECT_EQ(allocator->returned.size(), 1u);
  Tick(5);
  EXPECT_EQ(script.writes.size(), 1u);
}

// Input is cut by size, not by MIDI message: 20 bytes become events of 8, 8 and 4 whose first
// bytes are 0x10, 0x18 and 0x20. Every event is marked incomplete and carries the clock's time at
// delivery.
TEST_F(DMusTest, InputBecomesEventsOfEightBytes) {
  PMXF capture = nullptr;
  ASSERT_EQ(Open(DMUS_STREAM_MIDI_CAPTURE, &capture), STATUS_SUCCESS);
  auto* sink = new (NonPagedPoolNx, 'tset') TestSink(allocator);
  sink->AddRef();
  EXPECT_EQ(capture->ConnectOutput(nullptr), STATUS_UNSUCCESSFUL);
  ASSERT_EQ(capture->ConnectOutput(sink), STATUS_SUCCESS);
  EXPECT_EQ(capture->ConnectOutput(sink), STATUS_UNSUCCESSFUL);  // one sink at a time
  capture->SetState(KSSTATE_RUN);  // the input device reports data only while it runs

  CHalMidiDevice* in = hal->GetMidiInDevice(0);
  // Queues the bytes first and then reports them with one Service call, so a whole batch reaches
  // the stream in one pass. The HAL is held throughout, as both calls work on its device.
  auto deliver = [&](size_t n) {
    KIRQL irql;
    ASSERT_EQ(Adapter(0)->AcquireHal(&irql), STATUS_SUCCESS);
    for (UCHAR b : Bytes(n, 0x10)) in->PutByte(b);
    in->Service(2);  // an expansion-port MIDI byte: the data event
    Adapter(0)->ReleaseHal(irql);
  };
  clock->now = 5000000;
  deliver(20);
  ASSERT_EQ(sink->events.size(), 3u);
  const USHORT sizes[] = {8, 8, 4};
  for (size_t i = 0; i < 3; ++i) {
    const auto& e = sink->events[i];
    EXPECT_EQ(e.cbEvent, sizes[i]);
    EXPECT_EQ(e.ullPresTime100ns, 5000000);
    EXPECT_EQ(e.usChannelGroup, 1);
    EXPECT_EQ(e.usFlags, DMUS_KEF_EVENT_INCOMPLETE);
    EXPECT_EQ(e.uData.abData[0], 0x10 + 8 * i);
  }
  // The next input gets the clock's new time.
  clock->now = 6000000;
  deliver(1);
  ASSERT_EQ(sink->events.size(), 4u);
  EXPECT_EQ(sink->events[3].ullPresTime100ns, 6000000);

  // Render streams take no input; a render stream has no sink.
  PMXF render = nullptr;
  ASSERT_EQ(Open(DMUS_STREAM_MIDI_RENDER, &render), STATUS_SUCCESS);
  EXPECT_EQ(render->ConnectOutput(sink), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(render->DisconnectOutput(nullptr), STATUS_UNSUCCESSFUL);

  EXPECT_EQ(capture->DisconnectOutput(allocator), STATUS_UNSUCCESSFUL);  // not the connected sink
  EXPECT_EQ(capture->DisconnectOutput(sink), STATUS_SUCCESS);
  // Back to the allocator: input is recycled.
  deliver(3);
  EXPECT_EQ(sink->events.size(), 4u);
  // The sink never returns events, so this one is the 3-byte event that arrived after the
  // disconnect.
  EXPECT_EQ(allocator->returned.size(), 1u);
  sink->Release();
}

// When the allocator runs dry the events already filled still reach the sink.
TEST_F(DMusTest, InputWhenTheAllocatorRunsDry) {
  // Two events of eight bytes hold 16 of the 20 bytes delivered, so four stay in the device.
  auto* small = new (NonPagedPoolNx, 'tset') TestAllocator(2);
  small->AddRef();
  PMXF capture = nullptr;
  ASSERT_EQ(Open(DMUS_STREAM_MIDI_CAPTURE, &capture, small), STATUS_SUCCESS);
  auto* sink = new (NonPagedPoolNx, 'tset') TestSink(small);
  sink->AddRef();
  ASSERT_EQ(capture->ConnectOutput(sink), STATUS_SUCCESS);
  capture->SetState(KSSTATE_RUN);
  CHalMidiDevice* in = hal->GetMidiInDevice(0);
  KIRQL irql;
  ASSERT_EQ(Adapter(0)->AcquireHal(&irql), STATUS_SUCCESS);
  for (UCHAR b : Bytes(20)) in->PutByte(b);
  in->Service(2);
  Adapter(0)->ReleaseHal(irql);
  ASSERT_EQ(sink->events.size(), 2u);
  EXPECT_EQ(sink->events[1].cbEvent, 8);
  EXPECT_TRUE(in->HasInput());  // the rest waits for the next pass
  // The stream still has the sink connected and uses the small allocator, so it closes before the
  // test drops its references to them.
  Close(capture);
  sink->Release();
  small->Release();
}

// The output device runs while any render stream runs: one stream's STOP or close leaves it to
// the other.
TEST_F(DMusTest, OutputDeviceRunsWhileAnyRenderStreamRuns) {
  CHalMidiDevice* out = hal->GetMidiOutDevice(0);
  PMXF a = nullptr, b = nullptr;
  ASSERT_EQ(Open(DMUS_STREAM_MIDI_RENDER, &a), STATUS_SUCCESS);
  ASSERT_EQ(Open(DMUS_STREAM_MIDI_RENDER, &b), STATUS_SUCCESS);
  a->SetState(KSSTATE_RUN);
  b->SetState(KSSTATE_RUN);
  EXPECT_TRUE(out->IsRunning());
  a->SetState(KSSTATE_STOP);
  EXPECT_TRUE(out->IsRunning());
  // If the count dropped once per STOP call and not once per running stream, this call would use
  // up b's share and stop the device under it.
  a->SetState(KSSTATE_STOP);  // a second STOP changes nothing
  EXPECT_TRUE(out->IsRunning());
  // PAUSE after RUN keeps the stream's hold on the device. Closing it from that state has to give
  // the hold up, with no STOP in between.
  b->SetState(KSSTATE_PAUSE);
  EXPECT_TRUE(out->IsRunning());
  Close(b);
  EXPECT_FALSE(out->IsRunning());
  a->SetState(KSSTATE_RUN);
  EXPECT_TRUE(out->IsRunning());
  Close(a);
  EXPECT_FALSE(out->IsRunning());
}

// A power return re-opens the HAL, which re-initialises its MIDI devices: running streams start
// them again and the capture stream gets its input callback back.
TEST_F(DMusTest, RunningStreamsSurviveAPowerReturn) {
  PMXF capture = nullptr, render = nullptr;
  ASSERT_EQ(Open(DMUS_STREAM_MIDI_CAPTURE, &capture), STATUS_SUCCESS);
  ASSERT_EQ(Open(DMUS_STREAM_MIDI_RENDER, &render), STATUS_SUCCESS);
  auto* sink = new (NonPagedPoolNx, 'tset') TestSink(allocator);
  sink->AddRef();
  ASSERT_EQ(capture->ConnectOutput(sink), STATUS_SUCCESS);
  capture->SetState(KSSTATE_RUN);
  render->SetState(KSSTATE_RUN);
  ASSERT_EQ(vk::SetDevicePowerState(card->pdo, PowerDeviceD3), STATUS_SUCCESS);
  ASSERT_EQ(vk::SetDevicePowerState(card->pdo, PowerDeviceD0), STATUS_SUCCESS);
  EXPECT_TRUE(hal->GetMidiInDevice(0)->IsRunning());
  EXPECT_TRUE(hal->GetMidiOutDevice(0)->IsRunning());
  KIRQL irql;
  ASSERT_EQ(Adapter(0)->AcquireHal(&irql), STATUS_SUCCESS);
  // The running flags alone do not show that the callback is back. A byte that travels from the
  // device to the sink does.
  hal->GetMidiInDevice(0)->PutByte(0xF8);
  hal->GetMidiInDevice(0)->Service(2);
  Adapter(0)->ReleaseHal(irql);
  EXPECT_EQ(sink->events.size(), 1u);
  Close(capture);
  Close(render);
  EXPECT_FALSE(hal->GetMidiInDevice(0)->IsRunning());
  EXPECT_FALSE(hal->GetMidiOutDevice(0)->IsRunning());
  sink->Release();
}

// The synthesizer properties, through the handler as the port calls it.
TEST_F(DMusTest, SynthesizerProperties) {
  PMXF stream = nullptr;
  ASSERT_EQ(Open(DMUS_STREAM_MIDI_RENDER, &stream), STATUS_SUCCESS);
  const PCFILTER_DESCRIPTOR* filter = nullptr;
  ASSERT_EQ(miniport->GetDescription(const_cast<PPCFILTER_DESCRIPTOR*>(&filter)), STATUS_SUCCESS);
  const PCAUTOMATION_TABLE* table = filter->Nodes[0].AutomationTable;
  // Both nodes use one table, so the lookup below serves either, and the handler tells output from
  // input by the request's node.
  ASSERT_EQ(table, filter->Nodes[1].AutomationTable);
  auto item = [&](ULONG id) -> const PCPROPERTY_ITEM* {
    for (ULONG i = 0; i < table->PropertyCount; ++i) {
      if (table->Properties[i].Id == id) return &table->Properties[i];
    }
    return nullptr;
  };
  // An item made by hand, so that the handler sees an id that it does not serve. It succeeds and
  // leaves both the value and its size alone.
  const PCPROPERTY_ITEM other = {&KSPROPSETID_Synth, 9, KSPROPERTY_TYPE_GET, CMiniportDMus::PropertyHandlerSynth};
  // Asks for 32 voices and 4 channel groups. The reply marks only the channel groups as valid and
  // cuts them to 1, while the voices come back as asked.
  SYNTH_PORTPARAMS asked = {SYNTH_PORTPARAMS_VOICES | SYNTH_PORTPARAMS_CHANNELGROUPS, 32, 4, 2, 44100, 0, 0};
  struct Case {
    const char* name;
    ULONG id, verb, node;
    bool stream;
    ULONG size;  // the value's size given
    bool instance;
    NTSTATUS status;
    // The size left in the request. A query with size 0 reports the 296 bytes needed, and a buffer
    // that is too short reports 0.
    ULONG sizeAfter;
  };
  const ULONG G = KSPROPERTY_TYPE_GET, S = KSPROPERTY_TYPE_SET, B = KSPROPERTY_TYPE_BASICSUPPORT;
  const Case cases[] = {
      {"caps size query", 2, G, 0, false, 0, false, STATUS_BUFFER_OVERFLOW, 296},
      {"caps short", 2, G, 0, false, 100, false, STATUS_BUFFER_TOO_SMALL, 0},
      {"caps set", 2, S, 0, false, 296, false, STATUS_INVALID_DEVICE_REQUEST, 296},
      {"caps out", 2, G, 0, false, 296, false, STATUS_SUCCESS, 296},
      {"caps in", 2, G, 1, false, 296, false, STATUS_SUCCESS, 296},
      {"caps basic", 2, B, 0, false, 4, false, STATUS_SUCCESS, 4},
      {"params basic, stream", 3, B, 0, true, 4, false, STATUS_SUCCESS, 4},
      {"params basic, no stream", 3, B, 0, false, 4, false, STATUS_INVALID_DEVICE_REQUEST, 0},
      {"params, no stream", 3, G, 0, false, 28, true, STATUS_INVALID_DEVICE_REQUEST, 28},
      {"params", 3, G, 1, true, 28, true, STATUS_SUCCESS, 28},
      {"params, short instance", 3, G, 0, true, 28, false, STATUS_INVALID_PARAMETER, 0},
      {"groups get", 4, G, 0, false, 4, false, STATUS_SUCCESS, 4},
      {"groups set", 4, S, 1, false, 4, false, STATUS_SUCCESS, 4},
      {"groups basic", 4, B, 0, false, 4, false, STATUS_SUCCESS, 4},
      {"clock, stream", 6, G, 0, true, 8, false, STATUS_SUCCESS, 8},
      {"clock, no stream", 6, G, 0, false, 8, false, STATUS_INVALID_DEVICE_REQUEST, 0},
      {"clock basic", 6, B, 0, false, 4, false, STATUS_SUCCESS, 4},
      {"other id", 9, G, 0, false, 4, false, STATUS_SUCCESS, 4},
  };
  // Indexed by property id, with zeros for ids that have no basic support case. 0x200 is basic
  // support, 0x201 adds get and 0x203 adds get and set.
  const ULONG expectedAccess[] = {0, 0, 0x201, 0x201, 0x203, 0, 0x200};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fill shows which bytes the handler wrote, and 512 bytes exceed the largest value asked
    // for here, 296.
    std::vector<UCHAR> value(512, 0xEE);
    PCPROPERTY_REQUEST r = {};
    r.MajorTarget = miniport;
    // The stream is how the handler knows a pin's request from one on the filter. The port
    // parameters and the clock's time need it.
    r.MinorTarget = c.stream ? stream : nullptr;
    r.Node = c.node;
    r.PropertyItem = c.id == 9 ? &other : item(c.id);
    ASSERT_NE(r.PropertyItem, nullptr);
    r.Verb = c.verb;
    SYNTH_PORTPARAMS instance = asked;
    r.Instance = c.instance ? &instance : nullptr;
    r.InstanceSize = c.instance ? sizeof instance : 4;
    r.ValueSize = c.size;
    r.Value = value.data();
    EXPECT_EQ(CMiniportDMus::PropertyHandlerSynth(&r), c.status);
    EXPECT_EQ(r.ValueSize, c.sizeAfter);
    if (c.status != STATUS_SUCCESS) continue;
    if (c.verb == B) {
      ULONG access;
      std::memcpy(&access, value.data(), 4);
      EXPECT_EQ(access, expectedAccess[c.id]);
    } else if (c.id == 2) {
      SYNTHCAPS caps;
      std::memcpy(&caps, value.data(), sizeof caps);
      const char* text = c.node == 1 ? "Vorn Virtual DMusic In " : "Vorn Virtual DMusic Out ";
      EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(caps.Description)),
                std::u16string(text, text + strlen(text)));
      EXPECT_EQ(caps.Guid, c.node == 1 ? CLSID_MiniportDriverDMusUARTCapture : CLSID_MiniportDriverDMusUART);
      EXPECT_EQ(caps.Flags, ULONG(SYNTH_PC_EXTERNAL));
      EXPECT_EQ(caps.MaxChannelGroups, 1u);
      EXPECT_EQ(caps.MaxVoices, 0xFFFFFFFFu);
    } else if (c.id == 3) {
      SYNTH_PORTPARAMS got;
      std::memcpy(&got, value.data(), sizeof got);
      EXPECT_EQ(got.ValidParams, ULONG(SYNTH_PORTPARAMS_CHANNELGROUPS));
      EXPECT_EQ(got.ChannelGroups, 1u);
      EXPECT_EQ(got.Voices, 32u);
    } else if (c.id == 4) {
      // This holds for the set case too: the value goes in as 0xEE and comes back as 1, so a set
      // reports the fixed count and does not take the caller's.
      EXPECT_EQ(value[0], 1);
    } else if (c.id == 6) {
      REFERENCE_TIME t;
      std::memcpy(&t, value.data(), 8);
      EXPECT_EQ(t, clock->now);
    } else {
      EXPECT_EQ(value[0], 0xEE);  // nothing written
    }
  }

  // Through the filter: node 1's capabilities, the items' table as the port reads it.
  SYNTHCAPS caps = {};
  ULONG size = sizeof caps;
  EXPECT_EQ(vp::SendPropertyRequest(port, 1, KSPROPSETID_Synth, KSPROPERTY_SYNTH_CAPS, KSPROPERTY_TYPE_GET, nullptr, 0,
                                    &caps, &size),
            STATUS_SUCCESS);
  EXPECT_EQ(caps.Description[20], u'I');
}

// The technology goes into the miniport's own ranges at Init, and only before it.
TEST_F(DMusTest, TechnologyIsPerMiniportAndOnlyBeforeInit) {
  const GUID kOther = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
  PUNKNOWN unknown = nullptr;
  ASSERT_EQ(CreateMiniportDMus(&unknown, CLSID_MiniportDriverDMusUART, nullptr, NonPagedPoolNx), STATUS_SUCCESS);
  PMUSICTECHNOLOGY technology = nullptr;
  ASSERT_EQ(unknown->QueryInterface(IID_IMusicTechnology, reinterpret_cast<PVOID*>(&technology)), STATUS_SUCCESS);
  // Must come before own->Init below. Once the miniport is initialised, the same call is refused.
  EXPECT_EQ(technology->SetTechnology(&kOther), STATUS_SUCCESS);

  // Init through a port of its own, against the card's adapter.
  PPORT own = nullptr;
  ASSERT_EQ(PcNewPort(&own, CLSID_PortDMus), STATUS_SUCCESS);
  PUNKNOWN adapter = static_cast<IAdapterCommon*>(Adapter(0));
  ASSERT_EQ(own->Init(card->Fdo(), nullptr, unknown, adapter, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(technology->SetTechnology(&KSMUSIC_TECHNOLOGY_PORT), STATUS_UNSUCCESSFUL);

  // Collects the technology of every data range on pins 0, 1 and 4, four in all. The size check
  // confirms that each range really is a KSDATARANGE_MUSIC, the type it was copied as.
  auto techOf = [](PUNKNOWN m) {
    PMINIPORTDMUS dmus = nullptr;
    EXPECT_EQ(m->QueryInterface(IID_IMiniportDMus, reinterpret_cast<PVOID*>(&dmus)), STATUS_SUCCESS);
    PPCFILTER_DESCRIPTOR d = nullptr;
    dmus->GetDescription(&d);
    dmus->Release();
    std::vector<GUID> out;
    for (ULONG p : {0u, 1u, 4u}) {
      for (ULONG r = 0; r < d->Pins[p].KsPinDescriptor.DataRangesCount; ++r) {
        KSDATARANGE_MUSIC music;
        std::memcpy(&music, d->Pins[p].KsPinDescriptor.DataRanges[r], sizeof music);
        EXPECT_EQ(music.DataRange.FormatSize, sizeof(KSDATARANGE_MUSIC));
        out.push_back(music.Technology);
      }
    }
    return out;
  };
  EXPECT_EQ(techOf(unknown), std::vector<GUID>(4, kOther));
  // The card's miniport still has the default, so the ranges that were changed are the other
  // miniport's own copy and not a table shared by both.
  EXPECT_EQ(techOf(miniport), std::vector<GUID>(4, KSMUSIC_TECHNOLOGY_PORT));  // the card's own

  vp::ISubdevice* sub = nullptr;
  ASSERT_EQ(own->QueryInterface(IID_ISubdevice, reinterpret_cast<PVOID*>(&sub)), STATUS_SUCCESS);
  sub->DeviceRemoved();  // the port lets go of the miniport, which holds the port
  sub->Release();
  technology->Release();
  unknown->Release();
  own->Release();
}

// A failed Init clears the caller's service group without releasing what it never wrote.
TEST_F(DMusTest, FailedInitOnlyClearsTheCallersGroup) {
  PUNKNOWN unknown = nullptr;
  ASSERT_EQ(CreateMiniportDMus(&unknown, CLSID_MiniportDriverDMusUART, nullptr, NonPagedPoolNx), STATUS_SUCCESS);
  PMINIPORTDMUS fresh = nullptr;
  ASSERT_EQ(unknown->QueryInterface(IID_IMiniportDMus, reinterpret_cast<PVOID*>(&fresh)), STATUS_SUCCESS);
  PPORT own = nullptr;
  ASSERT_EQ(PcNewPort(&own, CLSID_PortDMus), STATUS_SUCCESS);
  PPORTDMUS dmusPort = nullptr;
  ASSERT_EQ(own->QueryInterface(IID_IPortDMus, reinterpret_cast<PVOID*>(&dmusPort)), STATUS_SUCCESS);
  // Not an adapter: the allocator has no IAdapterCommon.
  auto* garbage = reinterpret_cast<PSERVICEGROUP>(uintptr_t(0x10));
  // Not a valid object: a Release through this pointer would crash, so the test passes only if
  // Init overwrites it with null without using it.
  PSERVICEGROUP group = garbage;
  // The failure comes from the first argument: the allocator answers no query for an adapter
  // interface. The port is a real one.
  EXPECT_EQ(fresh->Init(static_cast<IAllocatorMXF*>(allocator), nullptr, dmusPort, &group), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(group, nullptr);
  dmusPort->Release();
  own->Release();
  fresh->Release();
  unknown->Release();
}

}  // namespace
}  // namespace wdmtest
