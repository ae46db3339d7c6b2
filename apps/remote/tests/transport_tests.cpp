// The receive ring and the transport set's scan.
#include <string>

#include "SimTransport.h"
#include "TransportSet.h"
#include "remote_test_support.h"

namespace {

// A ring of n bytes holds n - 1, and a write that does not fit is refused whole: with 4097 of 8192
// bytes used, 4094 are free, so 4095 fail and 4094 bring the count to 8191.
TEST(Ring, WritesOnlyWhatFitsWhole) {
  RxRingBuffer ring;
  ASSERT_TRUE(ring.Allocate(8192));
  Bytes block(4097, 0x11);
  ASSERT_TRUE(ring.Write(block.data(), 4097));
  Bytes more(4095, 0x22);
  EXPECT_FALSE(ring.Write(more.data(), 4095));
  EXPECT_TRUE(ring.Write(more.data(), 4094));
  EXPECT_EQ(ring.Count(), 8191u);

  RxRingBuffer full;
  ASSERT_TRUE(full.Allocate(16));
  Bytes fifteen(15, 1);
  ASSERT_TRUE(full.Write(fifteen.data(), 15));
  EXPECT_FALSE(full.Write(fifteen.data(), 1));  // a ring never fills its last byte
  // Asking for more than is stored fails and consumes nothing, so the 15 bytes are still there for
  // the next read.
  EXPECT_FALSE(full.Read(nullptr, 16));
  EXPECT_TRUE(full.Read(nullptr, 15));

  RxRingBuffer none;  // no buffer yet
  EXPECT_FALSE(none.Write(fifteen.data(), 0));
}

TEST(Ring, FindsAndWrapsAround) {
  RxRingBuffer ring;
  ASSERT_TRUE(ring.Allocate(8));
  uint32_t offset = 99;
  EXPECT_FALSE(ring.Find(0xF0, &offset));
  const uint8_t first[] = {0xF0, 1, 2, 3, 4};
  ASSERT_TRUE(ring.Write(first, 5));
  EXPECT_TRUE(ring.Find(0xF0, &offset));
  EXPECT_EQ(offset, 0u);
  // A null destination drops the bytes. Only the 4 is left, so six more bytes run past the end of
  // the buffer and fill the ring to its limit of seven.
  ASSERT_TRUE(ring.Read(nullptr, 4));
  const uint8_t second[] = {5, 0xF7, 6, 7, 8, 9};  // wraps
  ASSERT_TRUE(ring.Write(second, 6));
  ASSERT_TRUE(ring.Find(0xF7, &offset));
  // Offsets count from the oldest unread byte, not from the start of the buffer: 4, 5, 0xF7 gives
  // 2.
  EXPECT_EQ(offset, 2u);
  // 0xF7 is the only stored byte with its top bit set, the mark of a MIDI status byte, so this
  // search stops there too.
  ASSERT_TRUE(ring.FindStatus(0, &offset));
  EXPECT_EQ(offset, 2u);
  uint8_t out[7] = {};
  ASSERT_TRUE(ring.Read(out, 7));
  EXPECT_EQ(Bytes(out, out + 7), (Bytes{4, 5, 0xF7, 6, 7, 8, 9}));
  ring.Reset();
  EXPECT_EQ(ring.Count(), 0u);
}

class Scan : public VirtualTimeTest {
 protected:
  // Each knob string adds one unit; an empty list makes a transport without units. The returned
  // pointer dangles once a scan has deleted the transport.
  CSimTransport* Offer(uint8_t type, std::initializer_list<const char*> units) {
    auto* t = new CSimTransport(type);
    for (const char* knobs : units) {
      vorn::sim::KestSetup setup;
      std::string error;
      EXPECT_TRUE(vorn::sim::ParseKestKnobs(knobs, &setup, &error)) << error;
      t->AddUnit(setup);
    }
    factory.Offer(t);
    return t;
  }
  CSimTransportFactory factory;
  std::vector<std::unique_ptr<CMidiDevice>> devices;
};

TEST_F(Scan, TriesTheTransportsInItsOrderAndKeepsThoseThatFoundUnits) {
  CSimTransport* usb = Offer(kTransportUsbMidi, {"module=50"});
  CSimTransport* driver = Offer(kTransportDriver, {"module=20"});
  Offer(kTransportTcpip, {"module=21"});
  Offer(kTransportDante, {});
  {
    TransportSet set(&factory);
    // Mask 7 takes in the driver, USB and Dante slots; TCP/IP is bit 8.
    EXPECT_EQ(set.Scan(7, devices, {0x31, 0x3114, 0x3116}), 2);
    EXPECT_EQ(set.Driver(), driver);
    EXPECT_EQ(set.Usb(), usb);
    EXPECT_EQ(set.Dante(), nullptr);  // found nothing: deleted
    EXPECT_EQ(set.Tcpip(), nullptr);  // not in the mask
    ASSERT_EQ(devices.size(), 2u);
    // The driver's device comes first although USB was offered first.
    EXPECT_EQ(devices[0]->GetTransport(), driver);
    EXPECT_EQ(devices[1]->GetTransport(), usb);
    EXPECT_EQ(devices[0]->GetModuleType(), 20);
    EXPECT_TRUE(devices[1]->IsKest());

    // A second scan leaves filled slots alone and reports only what it created.
    EXPECT_EQ(set.Scan(8, devices, {}), 1);
    EXPECT_EQ(devices.size(), 3u);
    // Three slots are filled by now, and Dante's only offered transport is gone.
    EXPECT_EQ(set.Scan(15, devices, {}), 0);
    devices.clear();  // devices go before their transports
  }
}

TEST_F(Scan, ASlotWithoutItsTransportFindsNothing) {
  TransportSet set(&factory);
  EXPECT_EQ(set.Scan(2 | 4 | 8, devices, {}), 0);
  EXPECT_TRUE(devices.empty());
  EXPECT_EQ(set.Usb(), nullptr);
}

TEST_F(Scan, UsbAndTcpipTransportsGetTheKestFilter) {
  CSimTransport* usb = Offer(kTransportUsbMidi, {""});
  TransportSet set(&factory);
  set.Scan(2, devices, {});
  EXPECT_EQ(usb->filter, "Kest");
  // The fixture's list outlives the local set, so it is emptied here first.
  devices.clear();
}

}  // namespace
