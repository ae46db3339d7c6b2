// Buffer size, multichannel claims, serial number, misc control and the accessors.
#include <gtest/gtest.h>

#include "test_support.h"

using haltest::Card;
using haltest::Fw;
using haltest::OpenRig;
using haltest::Rig;

// PCI cards store 4096 minus the samples, so 1024 becomes 3072 and 4096 becomes 0. PCIe cards
// store samples / 16, so 256 becomes 16. A request of 0 selects the default of 2048. The refused
// sizes do not fit the field: 4097 is over the PCI maximum, 8 is less than one PCIe unit, and
// 0x20000 / 16 = 8192 needs a fourteenth bit.
TEST(AdapterBufferSize, EncodesPerGeneration) {
  struct Case {
    USHORT model;
    ULONG samples;
    HalStatus status;
    // For a refused size this is the code of the default 2048, which shows that the call left the
    // register alone.
    ULONG code;  // register 68 bits 0-12 after the call
    ULONG size;  // GetBufferSize after the call
  } cases[] = {
      {0x28, 0, HAL_SUCCESS, 128, 2048},     {0x28, 256, HAL_SUCCESS, 16, 256},
      {0x33, 64, HAL_SUCCESS, 4, 64},        {0x20, 0, HAL_SUCCESS, 2048, 2048},
      {0x20, 1024, HAL_SUCCESS, 3072, 1024}, {0x24, 4096, HAL_SUCCESS, 0, 4096},
      {0x20, 4097, HAL_BAD_ARGUMENT, 2048, 2048}, {0x20, 0x10000, HAL_BAD_ARGUMENT, 2048, 2048},
      {0x28, 8, HAL_BAD_ARGUMENT, 128, 2048}, {0x28, 0x20000, HAL_BAD_ARGUMENT, 128, 2048},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    SCOPED_TRACE(c.samples);
    // OpenRig hands over an adapter that is already open, so the default size is in place before
    // the call.
    OpenRig rig(Card(c.model));
    EXPECT_EQ(c.status, rig.adapter.SetBufferSize(c.samples));
    EXPECT_EQ(c.code, rig.card.Peek(HAL_REG_BUFFER_SIZE) & 0x1FFF);
    EXPECT_EQ(c.size, rig.adapter.GetBufferSize());
  }
}

TEST(AdapterBufferSize, WritesOnChangeAndRefusesWhileRunning) {
  OpenRig rig(Card(0x20));
  rig.card.ClearLog();
  // 2048 is the size set at open, so the call succeeds without writing the register.
  EXPECT_EQ(HAL_SUCCESS, rig.adapter.SetBufferSize(2048));
  EXPECT_TRUE(rig.card.WritesTo(HAL_REG_BUFFER_SIZE).empty());
  EXPECT_EQ(HAL_SUCCESS, rig.adapter.SetBufferSize(512));
  EXPECT_EQ(1u, rig.card.WritesTo(HAL_REG_BUFFER_SIZE).size());

  // Marks the device as running without starting a transfer; that is enough for the size to be
  // locked.
  rig.adapter.GetPlayDevice(2)->SetRunning();
  EXPECT_EQ(1u, rig.adapter.GetNumRunningWaveDevices());
  EXPECT_EQ(HAL_BUSY, rig.adapter.SetBufferSize(256));
  EXPECT_EQ(512u, rig.adapter.GetBufferSize());
}

// Two separate refusals: firmware 27 of this model has no multichannel support whatever the count,
// and a card that has it accepts only even counts from 2 to 16.
TEST(AdapterClaims, RefusedWithoutMultichannelOrWithBadCounts) {
  OpenRig old(Card(0x20, Fw(27)));
  EXPECT_EQ(HAL_NOT_AVAILABLE, old.adapter.ClaimRecordDevices(8));
  EXPECT_EQ(HAL_NOT_AVAILABLE, old.adapter.ClaimPlayDevices(8));

  OpenRig rig(Card(0x24));
  // Covers zero, an odd count, and counts above 16 both odd and even.
  for (ULONG channels : {0u, 3u, 17u, 18u, 32u}) {
    EXPECT_EQ(HAL_BAD_ARGUMENT, rig.adapter.ClaimRecordDevices(channels)) << channels;
    EXPECT_EQ(HAL_BAD_ARGUMENT, rig.adapter.ClaimPlayDevices(channels)) << channels;
  }
  EXPECT_FALSE(rig.adapter.GetRecordDevice(1)->IsClaimed());
}

// Each direction has a four-bit field holding channels minus one, which is how 16 channels fit:
// record in bits 16-19, play in bits 20-23. Both share a register with the buffer size, so it must
// be changed without disturbing the other fields.
TEST(AdapterClaims, ClaimAndReleaseProgramTheChannelFields) {
  for (USHORT model : {0x24, 0x33}) {  // buffer lists and DMA engine
    SCOPED_TRACE(model);
    OpenRig rig(Card(model));
    CHalAdapter& a = rig.adapter;
    // The two accessors return different types; the cast to the common base gives the conditional
    // one type, and the checks below work for both kinds of card.
    auto device = [&](ULONG i) -> CHalDevice* {
      return a.HasDmaEngine() ? static_cast<CHalDevice*>(a.GetWaveDmaDevice(i)) : a.GetWaveDevice(i);
    };
    EXPECT_EQ(HAL_SUCCESS, a.ClaimRecordDevices(16));
    EXPECT_EQ(15u << 16, rig.card.Peek(HAL_REG_BUFFER_SIZE) & 0xF0000);
    EXPECT_EQ(HAL_SUCCESS, a.ClaimPlayDevices(6));
    // 6 channels are stored as 5, giving 0x500000.
    EXPECT_EQ(5u << 20, rig.card.Peek(HAL_REG_BUFFER_SIZE) & 0xF00000);
    EXPECT_EQ(2048u, a.GetBufferSize());  // the size field is left alone
    // The first device of each direction stays unclaimed; the other seven are taken.
    EXPECT_FALSE(device(0)->IsClaimed());
    for (ULONG i = 1; i < 8; ++i) EXPECT_TRUE(device(i)->IsClaimed()) << i;
    EXPECT_FALSE(device(8)->IsClaimed());
    // Devices 9 to 15 are all claimed although only 6 channels were asked for, so the set taken
    // does not shrink with the count.
    for (ULONG i = 9; i < 16; ++i) EXPECT_TRUE(device(i)->IsClaimed()) << i;
    // A second claim finds the devices taken.
    EXPECT_EQ(HAL_BUSY, a.ClaimRecordDevices(2));

    EXPECT_EQ(HAL_SUCCESS, a.ReleaseRecordDevices());
    EXPECT_EQ(HAL_SUCCESS, a.ReleasePlayDevices());
    EXPECT_EQ(0u, rig.card.Peek(HAL_REG_BUFFER_SIZE) & 0xFF0000);
    for (ULONG i = 0; i < 16; ++i) EXPECT_FALSE(device(i)->IsClaimed()) << i;
  }
}

// A device opened beforehand blocks the claim halfway. Devices 1 and 2 must be free again
// afterwards, while device 3 stays with its earlier owner.
TEST(AdapterClaims, RefusedClaimReleasesOnlyWhatItTook) {
  OpenRig rig(Card(0x22));
  CHalAdapter& a = rig.adapter;
  ASSERT_EQ(HAL_SUCCESS, a.GetRecordDevice(3)->Open());
  rig.card.ClearLog();
  EXPECT_EQ(HAL_BUSY, a.ClaimRecordDevices(8));
  EXPECT_TRUE(a.GetRecordDevice(3)->IsClaimed());
  EXPECT_FALSE(a.GetRecordDevice(1)->IsClaimed());
  EXPECT_FALSE(a.GetRecordDevice(2)->IsClaimed());
  EXPECT_FALSE(a.GetRecordDevice(4)->IsClaimed());
  // The register is not touched by a claim that fails, so there is no channel field to restore.
  EXPECT_TRUE(rig.card.WritesTo(HAL_REG_BUFFER_SIZE).empty());
}

// The top byte of a serial has to equal the low byte of the device id; otherwise 0xFFFFFFFF is
// returned. So 0x29512345 is refused on a 0x28 card, while 0x14000001 is accepted on a bridge
// whose full id is 0x2614.
TEST(AdapterSerial, ValidOnlyForTheCardsOwnModel) {
  struct Case {
    USHORT model;
    ULONG serial;
    ULONG expected;
  } cases[] = {
      {0x28, 0x28512345, 0x28512345},
      {0x28, 0x29512345, 0xFFFFFFFF},
      {0x14, 0x14000001, 0x14000001},  // low byte of the device id on a bridge with a converter
      {0x33, 0x00000000, 0x33000000 | (5u << 20) | (10u << 12) | 42u},  // the card's default serial
  };
  for (const Case& c : cases) {
    vorn::sim::CardConfig config = Card(c.model);
    config.serial = c.serial;
    // Gives the 0x14 row its two-byte device id, which is what makes the comparison with the low
    // byte worth testing.
    config.converterId = 0x26;
    OpenRig rig(config);
    EXPECT_EQ(c.expected, rig.adapter.GetSerialNumber()) << c.model;
  }
  // A valid serial is read once.
  OpenRig rig(Card(0x29));
  // Taken after open and before the first call. The count stays the same through both calls, so
  // the serial was already read during open.
  const ULONG reads = rig.card.ReadCount(HAL_REG_SERIAL_NUMBER);
  const ULONG serial = rig.adapter.GetSerialNumber();
  EXPECT_EQ(serial, rig.adapter.GetSerialNumber());
  EXPECT_EQ(reads, rig.card.ReadCount(HAL_REG_SERIAL_NUMBER));
  // The PCI cards keep it as the user code of the programmable device on their JTAG chain.
  OpenRig pci(Card(0x21));
  EXPECT_EQ(pci.card.Config().serial, pci.adapter.GetSerialNumber());
}

TEST(AdapterMiscControl, PcieGenerationOnly) {
  OpenRig pci(Card(0x24));
  // A value that the refused read must leave as it is.
  ULONG value = 7;
  EXPECT_EQ(HAL_NOT_SUPPORTED, pci.adapter.GetMiscControl(&value));
  EXPECT_EQ(HAL_NOT_SUPPORTED, pci.adapter.SetMiscControl(1));
  EXPECT_EQ(7u, value);

  OpenRig rig(Card(0x16));
  EXPECT_EQ(HAL_SUCCESS, rig.adapter.SetMiscControl(0x12));
  // The card really received the value; the read below is answered from the adapter's copy.
  EXPECT_EQ(0x12u, rig.card.Peek(HAL_REG_MISC_CONTROL));
  rig.card.ClearLog();
  EXPECT_EQ(HAL_SUCCESS, rig.adapter.GetMiscControl(&value));
  EXPECT_EQ(0x12u, value);
  EXPECT_EQ(0u, rig.card.ReadCount(HAL_REG_MISC_CONTROL));  // write-only: the shadow answers
}

// Record devices come first and play devices follow, so with 4 of each, play device 1 is wave
// device 5. An index beyond its group returns null instead of running into the other group: record
// device 4 is null although wave device 4 exists.
TEST(AdapterAccessors, DevicesByIndex) {
  vorn::sim::CardConfig config = Card(0x28, Fw(12, 11));
  config.configWord = 0x00000800;  // 8 devices: 4 record, 4 play
  OpenRig rig(config);
  CHalAdapter& a = rig.adapter;
  ASSERT_EQ(8u, a.GetNumWaveDevices());
  EXPECT_TRUE(a.IsRecordIndex(3));
  EXPECT_FALSE(a.IsRecordIndex(4));
  EXPECT_EQ(a.GetWaveDevice(2), a.GetRecordDevice(2));
  EXPECT_EQ(a.GetWaveDevice(5), a.GetPlayDevice(1));
  EXPECT_EQ(nullptr, a.GetRecordDevice(4));
  EXPECT_EQ(nullptr, a.GetPlayDevice(4));
  EXPECT_EQ(nullptr, a.GetWaveDevice(8));
  EXPECT_EQ(nullptr, a.GetWaveDmaDevice(0));  // buffer-list model
  EXPECT_TRUE(a.GetRecordDevice(3)->IsRecordDevice());
  EXPECT_FALSE(a.GetPlayDevice(0)->IsRecordDevice());
  EXPECT_EQ(5u, a.GetPlayDevice(1)->GetDeviceNumber());

  // MIDI follows the same layout with one device per direction: 0 is the input and 1 the output.
  EXPECT_EQ(a.GetMidiDevice(0), a.GetMidiInDevice(0));
  EXPECT_EQ(a.GetMidiDevice(1), a.GetMidiOutDevice(0));
  EXPECT_TRUE(a.GetMidiInDevice(0)->IsInput());
  EXPECT_EQ(nullptr, a.GetMidiDevice(2));
  EXPECT_EQ(nullptr, a.GetMidiInDevice(1));
  EXPECT_EQ(nullptr, a.GetMidiOutDevice(1));
  EXPECT_EQ(0u, a.GetAdapterNumber());
  EXPECT_EQ(a.GetControlRegister()->GetAddress(), a.GetRegisters() + HAL_REG_CONTROL);

  // On a DMA-engine card the same indices work through the DMA accessors, and the buffer-list ones
  // return null.
  OpenRig dma(Card(0x34));
  EXPECT_EQ(nullptr, dma.adapter.GetWaveDevice(0));
  ASSERT_EQ(8u, dma.adapter.GetNumWaveDevices());
  EXPECT_EQ(dma.adapter.GetWaveDmaDevice(5), dma.adapter.GetPlayDmaDevice(1));
  EXPECT_EQ(nullptr, dma.adapter.GetRecordDmaDevice(4));
  EXPECT_EQ(nullptr, dma.adapter.GetPlayDevice(0));
}

TEST(AdapterAccessors, TimeComesFromTheService) {
  OpenRig rig(Card(0x28));
  const ULONGLONG t1 = rig.adapter.GetTime();
  const ULONGLONG t2 = rig.adapter.GetTime();
  EXPECT_GT(t2, t1);
  // Without services the adapter can still be created and asked for its number, but its time stays
  // 0 and open is refused.
  CHalAdapter bare(nullptr, 3);
  EXPECT_EQ(0u, bare.GetTime());
  EXPECT_EQ(3u, bare.GetAdapterNumber());
  EXPECT_FALSE(bare.IsOpen());
  EXPECT_EQ(HAL_MAP_FAILED, bare.Open(false));
}
