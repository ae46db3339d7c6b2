// Start of cards: adapter numbering, the HAL-open failures, registry options and subdevices, the
// event log and the fail reason, and teardown.
#include <functional>

#include "VornAsio.h"
#include "VornEvents.h"
#include "driver_fixture.h"

using namespace wdmtest;

namespace {

// Plugs simulated cards into the driver, starts them and checks what each start leaves behind in
// the adapter table, the registry, the event log and the list of subdevices. Settings and faults
// are put in place before Start, because the start is what reads or meets them. The results are
// then looked up by adapter number, and SlotOf turns a number back into the card that holds it.
// The adapter table, event log and fault switches are shared by all cards, so the table-driven
// tests remove their card and clear events within each row.
class AdapterStartTest : public DriverTest {
 protected:
  // Puts the process-wide switches back before the base class tears the driver down, so that no
  // later test inherits them. Pool failures are not among them: a test that arms one disarms it
  // itself.
  void TearDown() override {
    VornStandInFailWaveInit(-1);
    vk::SetWindowsVersion(NTDDI_WIN10);
    vk::SetContiguousMemoryLimit(0);
    DriverTest::TearDown();
  }
  // The names count from 1, so Waves(3) gives Wave1, Wave2 and Wave3, while miniport indices count
  // from 0.
  static std::vector<std::u16string> Waves(ULONG count) {
    std::vector<std::u16string> names;
    for (ULONG i = 1; i <= count; ++i) names.push_back(u"Wave" + reg::FromUtf8(std::to_string(i)));
    return names;
  }
  // A number nobody holds gives 0xFFFF, which matches no slot used here, so a missing card fails
  // the comparison instead of crashing the test.
  ULONG SlotOf(ULONG number) {
    CVornAdapter* a = Adapter(number);
    return a ? a->GetHalAdapter()->GetSlotNumber() : 0xFFFF;
  }
};

// Cards of one model are otherwise alike; a distinct slot is what lets a test tell which of them
// received a number.
vorn::sim::CardConfig Slot(vorn::sim::CardConfig c, ULONG slot) {
  c.slot = slot;
  return c;
}

// ---- Adapter numbers ---------------------------------------------------------------------------

TEST_F(AdapterStartTest, TwoCardsAskingForOneNumberAndCardsWithoutAWord) {
  // Both Digrae ask for number 3 in their configuration words: the first start gets it, the second
  // the lowest free number.
  PlugAndStart(Slot(Model(0x28, 0x00001003), 1));
  PlugAndStart(Slot(Model(0x28, 0x00001003), 2));
  EXPECT_EQ(SlotOf(3), 1u);
  EXPECT_EQ(SlotOf(0), 2u);
  // A Digra carries no word: it takes the number of cards started before it (2) ...
  PlugAndStart(Slot(Model(0x24), 3));
  EXPECT_EQ(SlotOf(2), 3u);
  // ... or, when that one is taken (3 is), the lowest free one.
  PlugAndStart(Slot(Model(0x24), 4));
  EXPECT_EQ(SlotOf(1), 4u);
  EXPECT_EQ(CVornAdapter::GetAdapterCount(), 4);
  // A preferred number above 7 counts as none.
  PlugAndStart(Slot(Model(0x28, 0x00001009), 5));
  // With 0 to 3 taken, the count of started cards and the lowest free number are both 4, so either
  // fallback leads to this result.
  EXPECT_EQ(SlotOf(4), 5u);
}

TEST_F(AdapterStartTest, NinthCardFailsWithoutLeavingAnything) {
  // All eight words ask for number 0. The first card gets it and the others take the lowest free
  // number in turn, so they fill 0 to 7 in plug order.
  for (ULONG i = 0; i < 8; ++i) PlugAndStart(Slot(Model(0x28, 0x00001000), i + 1));
  EXPECT_EQ(CVornAdapter::GetAdapterCount(), 8);
  reg::Machine().ClearEvents();
  // The baseline is taken with eight cards running and before the ninth is plugged, so anything
  // the failed start keeps under either tag shows up as a difference.
  const size_t driverPool = vk::PoolLiveCount(VORN_POOL_TAG) + vk::PoolLiveCount(VORN_PORTCLS_TAG);
  Plugged& ninth = Plug(Slot(Model(0x28, 0x00001000), 9));
  EXPECT_EQ(Start(ninth), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_TRUE(Events().empty());
  EXPECT_EQ(CVornAdapter::GetAdapterCount(), 8);
  EXPECT_EQ(vk::PoolLiveCount(VORN_POOL_TAG) + vk::PoolLiveCount(VORN_PORTCLS_TAG), driverPool);
  // Once a card goes, its number is free for the next one.
  Remove(*cards[2]);
  PlugAndStart(Slot(Model(0x28, 0x00001000), 10));
  EXPECT_EQ(SlotOf(2), 10u);
}

TEST_F(AdapterStartTest, WaveDeviceCountFromWordSettingAndTestMode) {
  struct Row {
    USHORT model;
    ULONG word;         // configuration word (Digrae) or ignored (Digra: none)
    LONG deviceCount;   // Settings\DeviceCount, -1 for none
    ULONG testMode;
    UCHAR expected;
  };
  // The second byte of the word is the count: 0x0800 gives 8 and 0x1800 gives 24. 0x0C00 gives 12,
  // which is refused in favour of 16. DeviceCount is cut to its low byte, so 0x118 becomes 0x18,
  // or 24, while 5 is refused and 16 stands. Test mode gives 32 whatever the word says.
  const Row rows[] = {
      {0x28, 0x00000C00, -1, 0, 16},  // 12 is not a count the card can have
      {0x28, 0x00000800, -1, 0, 8},   {0x28, 0x00001800, -1, 0, 24}, {0x28, 0x00000C00, -1, 1, 32},
      {0x24, 0, -1, 0, 16},           {0x24, 0, 24, 0, 24},          {0x24, 0, 0x118, 0, 24},  // low byte counts
      {0x24, 0, 5, 0, 16},            {0x28, 0x00000400, 2, 0, 4},   // the word wins over DeviceCount
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "model " << row.model << " word " << row.word << " count " << row.deviceCount
                                    << " test mode " << row.testMode);
    SetService(u"VornWDM", u"TestMode", row.testMode);
    Plugged& p = Plug(Model(row.model, row.word));
    if (row.deviceCount >= 0) SetSetting(p, u"DeviceCount", static_cast<ULONG>(row.deviceCount));
    ASSERT_EQ(Start(p), STATUS_SUCCESS);
    CVornAdapter* a = Adapter(0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->GetWaveDeviceCount(), row.expected);
    // The HAL must have been opened with the same count the adapter reports, or the two would
    // disagree on how many devices exist.
    EXPECT_EQ(a->GetHalAdapter()->GetResources().DeviceCount, row.expected);
    Remove(p);
  }
}

TEST_F(AdapterStartTest, TestModeComesFromTheServiceKeyTheDriverWasStartedWith) {
  // The fixture has already loaded the driver under its usual name, so it is unloaded first. The
  // two keys hold opposite values, which makes a read from the wrong key visible.
  vk::UnloadDriver(driver);
  driver = nullptr;
  SetService(u"VornWDM", u"TestMode", 0);
  SetService(u"VornWDM2", u"TestMode", 1);
  ASSERT_EQ(vk::LoadDriver(u"VornWDM2", DriverEntry, &driver), STATUS_SUCCESS);
  PlugAndStart(Model(0x28, 0x00001000));
  EXPECT_EQ(Adapter(0)->GetTestMode(), 1u);
  EXPECT_EQ(Adapter(0)->GetWaveDeviceCount(), 32);
}

// ---- HAL open failures -------------------------------------------------------------------------

TEST_F(AdapterStartTest, EachHalOpenFailureLogsItsEventAndFailReason) {
  struct Row {
    const char* what;
    vorn::sim::CardConfig config;
    size_t interrupts;
    // Runs after the plug and before the start, so it can reach the simulated card as well as the
    // global switches; null means the configuration alone causes the failure.
    std::function<void(Plugged&)> fault;
    NTSTATUS status;
    ULONG event;
    ULONG argument;
    const char16_t* reason;
  };
  vorn::sim::CardConfig window8k = Model(0x28);
  window8k.registerWindowSize = 8192;
  // In the RAM row the last argument is the opposite of bit 5 of 78 * 0x1234ABCD. That product
  // ends in 0x76, which has 0x20 set, so the argument is false.
  const Row rows[] = {
      {"configuration space unreadable", Model(0x28), 1, [](Plugged& p) { p.configFails = true; },
       STATUS_DEVICE_DOES_NOT_EXIST, VORN_EVENT_NOT_FOUND, 0, u"Unable to find a Vorn Adapter!"},
      {"two interrupts", Model(0x28), 2, nullptr, STATUS_DEVICE_CONFIGURATION_ERROR, VORN_EVENT_MAP_FAILED, 0,
       u"Unable to map Vorn Adapter!"},
      {"no interrupt", Model(0x28), 0, nullptr, STATUS_DEVICE_CONFIGURATION_ERROR, VORN_EVENT_MAP_FAILED, 0,
       u"Unable to map Vorn Adapter!"},
      {"stuck RAM bit", Model(0x20), 1, [](Plugged& p) { p.card->SetStuckMemoryBit(77, 5, ((78 * 0x1234ABCDu) & 0x20) == 0); },
       STATUS_ADAPTER_HARDWARE_ERROR, VORN_EVENT_BAD_RAM, 0, u"The Vorn Adapter has Bad Adapter RAM!"},
      {"wrong identity", Model(0x28), 1, [](Plugged& p) { p.card->SetWrongIdentity(true); },
       STATUS_DEVICE_CONFIGURATION_ERROR, VORN_EVENT_WRONG_FIRMWARE, 0,
       u"The Vorn Adapter has the incorrect firmware!"},
      {"register window of 8 KB", window8k, 1, nullptr, STATUS_ADAPTER_HARDWARE_ERROR, VORN_EVENT_INVALID_ADDRESS, 0,
       u"The Vorn Adapter was assigned an invalid address!"},
      {"no host page", Model(0x24), 1, [](Plugged&) { vk::SetContiguousMemoryLimit(1); },
       STATUS_ADAPTER_HARDWARE_ERROR, VORN_EVENT_OPEN_FAILED, HAL_OUT_OF_MEMORY, u"Unable to Open Vorn Adapter!"},
      {"no pool for the HAL adapter", Model(0x28), 1, [](Plugged&) { vk::FailPoolAllocations(VORN_POOL_TAG, 1); },
       STATUS_NO_MEMORY, VORN_EVENT_CREATE_FAILED, 0, u"Unable to Create New Vorn Adapter!"},
  };

  // A first card runs throughout; the failures of the second leave it alone.
  Plugged& first = PlugAndStart(Model(0x28));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    reg::Machine().ClearEvents();
    Plugged& p = Plug(row.config, row.interrupts);
    if (row.fault) row.fault(p);
    EXPECT_EQ(Start(p), row.status);
    // Both limits are lifted straight after the start, whichever row armed them, so that neither
    // the checks below nor the next row's plug runs into them.
    vk::SetContiguousMemoryLimit(0);
    vk::FailPoolAllocations(VORN_POOL_TAG, 0);

    auto events = Events();
    // Exactly one entry means that the failure is logged once and that no "started" event follows
    // it.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].errorCode, row.event);
    EXPECT_EQ(events[0].uniqueValue, row.argument);
    EXPECT_TRUE(events[0].strings.empty());
    reg::Value reason = DeviceValue(p, u"FailReasonString");
    EXPECT_EQ(reason.type, reg::kRegSz);
    // The text's characters, without a terminating null.
    EXPECT_EQ(reason.data.size(), std::u16string(row.reason).size() * sizeof(char16_t));
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(reason.data.data()), reason.data.size() / 2),
              std::u16string(row.reason));

    // The failed card must give back its number and leave the ASIO device alone, which the first
    // card still needs.
    EXPECT_EQ(CVornAdapter::GetAdapterCount(), 1);
    EXPECT_EQ(SlotOf(0), first.card->Slot());
    EXPECT_NE(CVornAsio::GetInstance(), nullptr);
    EXPECT_EQ(Adapter(1), nullptr);
    Remove(p);
  }
  EXPECT_EQ(DeviceValue(first, u"FailReasonString").type, reg::kRegNone);
}

// ---- Options and subdevices ----------------------------------------------------------------------

TEST_F(AdapterStartTest, SubdevicesFollowTheSettings) {
  struct Setting {
    const char16_t* name;
    LONG value;  // -1: written as the string "0"
  };
  struct Row {
    const char* what;
    USHORT model;
    std::vector<Setting> settings;
    bool topology;
    ULONG waves;  // 0: as many as the card has record devices
    bool midi;
  };
  // Only a numeric value counts: Topology stored as the string "0" leaves the filter on.
  // NumWaveDevices is held between 1 and the card's record devices, so 0 gives one wave and 99
  // gives as many as the card has. Without a MIDI value the model decides: off for the Digrae, on
  // for the Pentra-A.
  const Row rows[] = {
      {"Digrae, no options", 0x28, {}, true, 0, false},
      {"Topology stored as a string", 0x28, {{u"Topology", -1}}, true, 0, false},
      {"Topology off", 0x28, {{u"Topology", 0}}, false, 0, false},
      {"NumWaveDevices 0", 0x28, {{u"NumWaveDevices", 0}}, true, 1, false},
      {"NumWaveDevices 3", 0x28, {{u"NumWaveDevices", 3}}, true, 3, false},
      {"NumWaveDevices 99", 0x28, {{u"NumWaveDevices", 99}}, true, 0, false},
      {"MIDI on for a Digrae", 0x28, {{u"MIDI", 1}}, true, 0, true},
      {"Pentra-A, no options", 0x20, {}, true, 0, true},
      {"MIDI off for a Pentra-A", 0x20, {{u"MIDI", 0}}, true, 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    reg::Machine().ClearEvents();
    Plugged& p = Plug(Model(row.model));
    for (const Setting& s : row.settings) {
      if (s.value < 0) SetSettingString(p, s.name, u"0");
      else SetSetting(p, s.name, static_cast<ULONG>(s.value));
    }
    ASSERT_EQ(Start(p), STATUS_SUCCESS);
    EXPECT_TRUE(SettingsKeyExists(p));  // reading the options creates the sub-key

    CHalAdapter* hal = Adapter(0)->GetHalAdapter();
    // The order matters, since the comparison covers the whole list: topology first, then the
    // waves in rising order, then MIDI.
    std::vector<std::u16string> expected;
    if (row.topology) expected.push_back(u"Topology");
    for (auto& w : Waves(row.waves ? row.waves : hal->GetNumRecordDevices())) expected.push_back(w);
    if (row.midi) expected.push_back(u"MIDI1");
    EXPECT_EQ(SubdeviceNames(p), expected);

    // Each wave miniport serves the pair of its own index.
    for (size_t i = 0; i < expected.size(); ++i) {
      if (expected[i].rfind(u"Wave", 0) != 0) continue;
      auto* sub = reinterpret_cast<vp::ISubdevice*>(0);
      PUNKNOWN port = vp::FindSubdevice(p.Fdo(), expected[i]);
      ASSERT_NE(port, nullptr);
      ASSERT_EQ(port->QueryInterface(IID_ISubdevice, reinterpret_cast<PVOID*>(&sub)), STATUS_SUCCESS);
      // The record pin's name GUID carries the index.
      const PCPIN_DESCRIPTOR& record = sub->GetFilterDescription()->Pins[1];
      ASSERT_NE(record.KsPinDescriptor.Name, nullptr);
      // For Wave3 the text after the fourth character is "3", so the GUID must carry 2.
      EXPECT_EQ(record.KsPinDescriptor.Name->Data2, std::stol(reg::ToUtf8(expected[i].substr(4))) - 1);
      sub->Release();
    }

    // Wave1 is tied into the topology filter only when there is one.
    auto connections = vp::PhysicalConnections(p.Fdo());
    if (row.topology) {
      ASSERT_EQ(connections.size(), 2u);
      EXPECT_EQ(connections[0].fromSubdevice, u"Wave1");
      EXPECT_EQ(connections[0].fromPin, 2u);
      EXPECT_EQ(connections[0].toSubdevice, u"Topology");
      EXPECT_EQ(connections[0].toPin, 0u);
      EXPECT_EQ(connections[1].fromSubdevice, u"Topology");
      EXPECT_EQ(connections[1].fromPin, 3u);
      EXPECT_EQ(connections[1].toSubdevice, u"Wave1");
      EXPECT_EQ(connections[1].toPin, 3u);
      EXPECT_NE(Adapter(0)->GetTopologyMiniport(), nullptr);
    } else {
      EXPECT_TRUE(connections.empty());
    }

    // Only subdevices that are switched off are logged, in the order the start reaches them, and
    // "started" comes last. A Digrae without options therefore logs MIDI disabled and started.
    std::vector<ULONG> events;
    if (!row.topology) events.push_back(VORN_EVENT_TOPOLOGY_DISABLED);
    if (!row.midi) events.push_back(VORN_EVENT_MIDI_DISABLED);
    events.push_back(VORN_EVENT_STARTED);
    EXPECT_EQ(EventIds(), events);
    Remove(p);
  }
}

TEST_F(AdapterStartTest, WavePciBeforeVistaUnderTheSameNames) {
  // Set before the start, which picks the kind of wave port by system version. The names stay the
  // same, so the port's kind is proved by asking it for the WavePci interface.
  vk::SetWindowsVersion(NTDDI_WINXP);
  Plugged& p = Plug(Model(0x28));
  SetSetting(p, u"NumWaveDevices", 2);
  ASSERT_EQ(Start(p), STATUS_SUCCESS);
  EXPECT_EQ(SubdeviceNames(p), (std::vector<std::u16string>{u"Topology", u"Wave1", u"Wave2"}));
  PUNKNOWN port = vp::FindSubdevice(p.Fdo(), u"Wave1");
  PUNKNOWN pci = nullptr;
  ASSERT_EQ(port->QueryInterface(IID_IPortWavePci, reinterpret_cast<PVOID*>(&pci)), STATUS_SUCCESS);
  pci->Release();
}

TEST_F(AdapterStartTest, AFailingWaveSubdeviceIsLoggedAndTheCardStarts) {
  // The index counts from 0, so 1 hits Wave2. Wave3 keeps its name and is not moved up into the
  // gap.
  VornStandInFailWaveInit(1);
  Plugged& p = Plug(Model(0x28));
  SetSetting(p, u"NumWaveDevices", 3);
  ASSERT_EQ(Start(p), STATUS_SUCCESS);
  EXPECT_EQ(SubdeviceNames(p), (std::vector<std::u16string>{u"Topology", u"Wave1", u"Wave3"}));
  auto events = Events();
  ASSERT_EQ(events.size(), 3u);  // Wave2, MIDI disabled, started
  const reg::EventRecord& e = events[0];
  EXPECT_EQ(e.errorCode, VORN_EVENT_DEVICE_FAILED);
  EXPECT_EQ(e.uniqueValue, 0u);
  ASSERT_EQ(e.strings.size(), 1u);
  EXPECT_EQ(e.strings[0], u"Wave2");
  EXPECT_EQ(VornFormatEventMessage(e.errorCode, e.strings[0]),
            u"The Vorn Adapter was unable to create the device 'Wave2'\r\n");
  // The entry as the driver built it: 48 bytes and the string with its terminator at offset 44.
  ASSERT_EQ(e.packet.size(), 48u + 12u);
  const auto* packet = reinterpret_cast<const IO_ERROR_LOG_PACKET*>(e.packet.data());
  EXPECT_EQ(packet->StringOffset, 44);
  EXPECT_EQ(packet->NumberOfStrings, 1);
  EXPECT_EQ(packet->DumpDataSize, 0);
  EXPECT_EQ(memcmp(e.packet.data() + 44, u"Wave2", 12), 0);
  EXPECT_EQ(Adapter(0)->GetHalAdapter()->AreInterruptsEnabled(), true);
}

TEST_F(AdapterStartTest, ACardWithoutAnyWaveSubdeviceDoesNotStart) {
  // With one wave device asked for, failing index 0 leaves none. The start gives up before MIDI is
  // considered, so the device failure is the only event.
  VornStandInFailWaveInit(0);
  Plugged& p = Plug(Model(0x28));
  SetSetting(p, u"NumWaveDevices", 1);
  EXPECT_FALSE(NT_SUCCESS(Start(p)));
  EXPECT_EQ(CVornAdapter::GetAdapterCount(), 0);
  EXPECT_EQ(EventIds(), (std::vector<ULONG>{VORN_EVENT_DEVICE_FAILED}));
  EXPECT_EQ(CVornAsio::GetInstance(), nullptr);
}

TEST_F(AdapterStartTest, ACardWhoseInterruptCannotBeConnectedDoesNotStart) {
  Plugged& p = Plug(Model(0x28));
  // Failing this allocation makes the interrupt connection fail while the driver's own allocations
  // still succeed, so the start has to undo what it had already set up.
  vk::FailPoolAllocations(0x50634973 /* 'PcIs', the interrupt sync object */, 1);
  EXPECT_EQ(Start(p), STATUS_INSUFFICIENT_RESOURCES);
  vk::FailPoolAllocations(0x50634973, 0);
  EXPECT_EQ(CVornAdapter::GetAdapterCount(), 0);
  EXPECT_EQ(CVornAsio::GetInstance(), nullptr);
  EXPECT_TRUE(EventIds().empty());  // no "started", and the MIDI subdevice was never reached
}

TEST_F(AdapterStartTest, LongInsertionStringsAreNotLogged) {
  PlugAndStart(Model(0x28));
  reg::Machine().ClearEvents();
  // 95 characters and a terminator take 192 bytes, which with the 48-byte structure makes 240, the
  // largest entry accepted. One more character would need 242 bytes, and the event is then dropped
  // whole, not shortened. The values 7 and 8 tell which call got through.
  std::u16string longest(95, u'x'), tooLong(96, u'x');
  Adapter(0)->LogEvent(VORN_EVENT_DEVICE_FAILED, 7, longest.c_str());
  Adapter(0)->LogEvent(VORN_EVENT_DEVICE_FAILED, 8, tooLong.c_str());
  auto events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].uniqueValue, 7u);
  EXPECT_EQ(events[0].packet.size(), 240u);
}

// ---- Teardown and the ASIO device ----------------------------------------------------------------

TEST_F(AdapterStartTest, TheAsioDeviceLivesFromTheFirstCardToTheLast) {
  EXPECT_EQ(vk::FindDevice(u"\\Device\\PxAsio"), nullptr);
  Plugged& a = PlugAndStart(Model(0x28));
  PDEVICE_OBJECT asio = vk::FindDevice(u"\\Device\\PxAsio");
  ASSERT_NE(asio, nullptr);
  EXPECT_EQ(vk::FindDevice(u"\\DosDevices\\PxAsio"), asio);
  Plugged& b = PlugAndStart(Model(0x28));
  EXPECT_EQ(CVornAdapter::GetAdapterCount(), 2);
  Remove(a);
  EXPECT_EQ(vk::FindDevice(u"\\Device\\PxAsio"), asio);
  // The second card is not renumbered when the first goes: number 0 stays empty until a new card
  // takes it.
  EXPECT_EQ(Adapter(0), nullptr);
  EXPECT_EQ(CVornAdapter::GetAdapterCount(), 1);
  Remove(b);
  EXPECT_EQ(vk::FindDevice(u"\\Device\\PxAsio"), nullptr);
  EXPECT_EQ(CVornAdapter::GetAdapterCount(), 0);
  // A start after the last removal must create the device afresh, not count on anything from the
  // earlier cards.
  PlugAndStart(Model(0x28));
  EXPECT_NE(vk::FindDevice(u"\\Device\\PxAsio"), nullptr);
  EXPECT_NE(Adapter(0), nullptr);
}

TEST_F(AdapterStartTest, LookupsFindOnlyRegisteredCards) {
  PlugAndStart(Model(0x28));
  // This lookup takes a reference, which must be released before the card is removed;
  // LookupHalAdapter hands out a pointer that is not released here.
  CVornAdapter* held = CVornAdapter::ReferenceAdapter(0);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(CVornAdapter::LookupHalAdapter(0), held->GetHalAdapter());
  held->ReleaseReference();
  // 1 and 7 are valid numbers that no card holds, 8 is the first past the table, and 0xFFFFFFFF
  // would be -1 if taken as signed.
  for (ULONG n : {1u, 7u, 8u, 0xFFFFFFFFu}) {
    EXPECT_EQ(CVornAdapter::ReferenceAdapter(n), nullptr);
    EXPECT_EQ(CVornAdapter::LookupHalAdapter(n), nullptr);
  }
}

}  // namespace
