// A card's register window mapped into a program, and host play of a caller's buffer: the request
// forms, a busy card, the card given back at unmap, stop or the handle's cleanup, and failures
// that leave it as it was.
#include <cstring>
#include <vector>

#include <vorn_ioctl.h>
#include <vorn_models.h>

#include "HalAdapter.h"
#include "HalDevice.h"
#include "HalWaveDevice.h"
#include "HalWaveDmaDevice.h"
#include "HalPcieIO.h"
#include "driver_fixture.h"

using namespace wdmtest;
namespace models = vorn::models;

namespace {

class CardAccessTest : public DriverTest {
 protected:
  static std::shared_ptr<vk::File> OpenMixer(PEPROCESS process = nullptr) {
    std::shared_ptr<vk::File> file;
    EXPECT_EQ(vk::OpenFile(u"\\??\\PxMixer0", &file, process), STATUS_SUCCESS);
    return file;
  }
  struct Reply {
    NTSTATUS status;
    ULONG_PTR information;
    std::vector<UCHAR> out;
  };
  // The adapter index goes into the first four bytes and the rest is zero, so inLength must be at
  // least 4. The lengths are free because the driver tells the 32-bit and 64-bit forms apart by
  // them.
  static Reply Send(vk::File& file, ULONG code, ULONG adapter, ULONG inLength, ULONG outLength) {
    std::vector<UCHAR> in(inLength, 0);
    memcpy(in.data(), &adapter, 4);
    // The reply is filled with 0xCC beforehand, so bytes the driver did not write can be told from
    // zeros it did write.
    Reply r{0, 0, std::vector<UCHAR>(outLength, 0xCC)};
    r.status = file.DeviceControl(code, in.data(), inLength, r.out.data(), outLength, &r.information);
    return r;
  }
  // A host-play request of the 64-bit form (40 bytes) or the 32-bit form (32 bytes).
  static Reply Play(vk::File& file, ULONG code, ULONG adapter, bool loop, const void* data, ULONG bytes,
                    bool shortForm = false) {
    // The adapter is at offset 0, the loop flag at 4 and the address at 8. The byte count follows
    // at 16 in the long form and at 12 in the short one. Bytes not set below stay 0xEE, so the
    // driver must not depend on the padding being zero.
    std::vector<UCHAR> in(shortForm ? 32 : 40, 0xEE);
    memcpy(in.data(), &adapter, 4);
    in[4] = loop ? 1 : 0;
    const ULONGLONG address = reinterpret_cast<ULONG_PTR>(data);
    if (shortForm) {
      const ULONG low = static_cast<ULONG>(address);
      memcpy(in.data() + 8, &low, 4);
      memcpy(in.data() + 12, &bytes, 4);
    } else {
      memcpy(in.data() + 8, &address, 8);
      memcpy(in.data() + 16, &bytes, 4);
    }
    Reply r{0, 0, std::vector<UCHAR>(in.size(), 0xCC)};
    r.status = file.DeviceControl(code, in.data(), static_cast<ULONG>(in.size()), r.out.data(),
                                  static_cast<ULONG>(in.size()), &r.information);
    return r;
  }
  CHalAdapter* Hal() { return Adapter(0)->GetHalAdapter(); }
  // Index i runs over record and play devices alike. A card has its wave devices in one of two
  // classes, and the casts give both branches the common base type.
  CHalDevice* Wave(ULONG i) {
    return Hal()->HasDmaEngine() ? static_cast<CHalDevice*>(Hal()->GetWaveDmaDevice(i))
                                 : static_cast<CHalDevice*>(Hal()->GetWaveDevice(i));
  }
  // Whether wave device i is free: it can be claimed (and is given back at once).
  bool Free(ULONG i) {
    // The test is itself a claim, so a free device is briefly open. A device that could not be
    // opened is not closed, which leaves its real owner's claim alone.
    if (Wave(i)->Open() != HAL_SUCCESS) return false;
    Wave(i)->Close();
    return true;
  }
  bool AllFree() {
    for (ULONG i = 0; i < Hal()->GetNumWaveDevices(); ++i) {
      if (!Free(i)) return false;
    }
    return true;
  }
};

TEST_F(CardAccessTest, MapTakesTheCardAndUnmapGivesItBack) {
  struct Row {
    const char* what;
    USHORT model;
    ULONG inLength;
    ULONG outLength;
    ULONG_PTR information;
  };
  const Row rows[] = {
      {"64-bit caller, DMA-engine card", models::kDigrae, 16, 16, 16},
      {"32-bit caller, buffer-list card", models::kPentraA, 8, 8, 8},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Plugged& p = PlugAndStart(Model(row.model));
    auto file = OpenMixer();
    Reply map = Send(*file, IOCTL_MIXER_MAP_REGISTERS, 0, row.inLength, row.outLength);
    ASSERT_EQ(map.status, STATUS_SUCCESS);
    EXPECT_EQ(map.information, row.information);
    ULONGLONG address = 0;
    // The address is the last field of the reply: 4 bytes at offset 4 in the 8-byte form, 8 bytes
    // at offset 8 in the 16-byte form. The zeroed variable takes either on a little-endian
    // machine.
    memcpy(&address, map.out.data() + (row.inLength == 8 ? 4 : 8), row.inLength == 8 ? 4 : 8);
    EXPECT_NE(address, 0u);
    // While a program has the registers, the driver keeps the card's interrupts off and holds its
    // wave devices. The first and the last device are looked at below.
    EXPECT_FALSE(Hal()->AreInterruptsEnabled());
    EXPECT_FALSE(Free(0));
    EXPECT_FALSE(Free(Hal()->GetNumWaveDevices() - 1));
    // A second map of the same card is refused while the first lasts.
    EXPECT_EQ(Send(*file, IOCTL_MIXER_MAP_REGISTERS, 0, 16, 16).status, STATUS_DEVICE_BUSY);

    // The program scribbles on control register 64; unmap puts the driver's value back.
    const ULONG shadow = Hal()->GetControlRegister()->GetShadow();
    // The write goes straight to the card, past the HAL, so the shadow still holds the driver's
    // value. Flipping bits 4 to 7 guarantees a difference that unmap has to repair.
    p.card->Poke(64, shadow ^ 0xF0);
    Reply unmap = Send(*file, IOCTL_MIXER_UNMAP_REGISTERS, 0, row.inLength, row.outLength);
    EXPECT_EQ(unmap.status, STATUS_SUCCESS);
    EXPECT_EQ(unmap.information, 0u);
    EXPECT_EQ(p.card->Peek(64) & 0xF0, shadow & 0xF0);
    EXPECT_EQ(p.card->Peek(64), Hal()->GetControlRegister()->GetShadow());
    EXPECT_TRUE(Hal()->AreInterruptsEnabled());
    EXPECT_TRUE(AllFree());
    EXPECT_EQ(vk::UserMappingCount(), 0u);
    file->Close();
    Remove(p);
  }
}

TEST_F(CardAccessTest, ABusyCardIsRefusedAndLeftAsItWas) {
  PlugAndStart(Model(models::kDigrae));
  auto file = OpenMixer();
  ASSERT_EQ(Wave(3)->Open(), HAL_SUCCESS);  // a stream on wave device 3
  EXPECT_EQ(Send(*file, IOCTL_MIXER_MAP_REGISTERS, 0, 16, 16).status, STATUS_DEVICE_BUSY);
  // Devices 0 to 2 come before the busy one. If the map claims them on its way, it has to give
  // them back when device 3 refuses.
  EXPECT_TRUE(Free(0) && Free(1) && Free(2));
  EXPECT_TRUE(Hal()->AreInterruptsEnabled());
  // Unmap without a map changes nothing: the stream keeps its claim.
  EXPECT_EQ(Send(*file, IOCTL_MIXER_UNMAP_REGISTERS, 0, 16, 16).status, STATUS_SUCCESS);
  EXPECT_FALSE(Free(3));
  Wave(3)->Close();
}

TEST_F(CardAccessTest, RequestErrors) {
  PlugAndStart(Model(models::kDigrae));
  auto file = OpenMixer();
  EXPECT_EQ(Send(*file, IOCTL_MIXER_MAP_REGISTERS, 5, 16, 16).status, STATUS_NO_SUCH_DEVICE);
  EXPECT_EQ(Send(*file, IOCTL_MIXER_UNMAP_REGISTERS, 5, 8, 8).status, STATUS_NO_SUCH_DEVICE);
  // 12 bytes is neither the 8-byte nor the 16-byte form. In the next request the input is a full
  // 64-bit form, but the reply has room for the 32-bit one alone.
  EXPECT_EQ(Send(*file, IOCTL_MIXER_MAP_REGISTERS, 0, 12, 16).status, STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(Send(*file, IOCTL_MIXER_MAP_REGISTERS, 0, 16, 8).status, STATUS_BUFFER_TOO_SMALL);
  EXPECT_TRUE(AllFree());
  // A mapping the process cannot have: the card is given back.
  vk::FailUserMappings(1);
  EXPECT_FALSE(NT_SUCCESS(Send(*file, IOCTL_MIXER_MAP_REGISTERS, 0, 16, 16).status));
  EXPECT_TRUE(AllFree());
  EXPECT_TRUE(Hal()->AreInterruptsEnabled());
}

TEST_F(CardAccessTest, HostPlayRegisterWrites) {
  struct Row {
    const char* what;
    USHORT model;
    bool loop;
    ULONG misc;  // PCIe misc control bits 2 and 5; ~0: no PCIe block
  };
  // Bit 2 (0x04) is set for any host play on the DMA-engine card, and looping adds bit 5 (0x20),
  // which makes 0x24. The value ~0 marks a card without the PCIe block.
  const Row rows[] = {
      {"DMA-engine card, once", models::kDigrae, false, 0x04},
      {"DMA-engine card, looped", models::kDigrae, true, 0x24},
      {"buffer-list card", models::kPentraA, true, ~0u},
  };
  std::vector<UCHAR> audio(4096, 0x55);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Plugged& p = PlugAndStart(Model(row.model));
    auto file = OpenMixer();
    Reply start = Play(*file, IOCTL_MIXER_HOST_PLAY_START, 0, row.loop, audio.data(), ULONG(audio.size()));
    ASSERT_EQ(start.status, STATUS_SUCCESS);
    EXPECT_EQ(start.information, 40u);
    // Bytes 24 to 39 went out as 0xCC and came in with the request as 0xEE, so zeros here were
    // written by the driver.
    EXPECT_EQ(std::vector<UCHAR>(start.out.begin() + 24, start.out.end()), std::vector<UCHAR>(16, 0));
    EXPECT_FALSE(Hal()->AreInterruptsEnabled());
    EXPECT_FALSE(Free(0));
    EXPECT_EQ(Hal()->GetControlRegister()->GetShadow() & 0xF0, 0xA0u);
    CHalPcieIO* io = Hal()->GetPcieIO();
    // The block must be present exactly when the row gives a value, so a row cannot skip the
    // register check unnoticed.
    EXPECT_EQ(io != nullptr, row.misc != ~0u);
    if (io) EXPECT_EQ(io->GetMiscControlRegister()->GetShadow() & 0x24, row.misc);
    if (Hal()->HasDmaEngine()) {
      // The two card kinds are started in different places: the DMA-engine card by bit 0 of its
      // DMA control register with the device in mode 2, the buffer-list card by bit 8 of the
      // stream's control register.
      EXPECT_EQ(Hal()->GetPlayDmaDevice(0)->GetDmaControlRegister()->GetShadow() & 1, 1u);
      EXPECT_EQ(Hal()->GetPlayDmaDevice(0)->GetMode(), 2);
    } else {
      EXPECT_EQ(Hal()->GetPlayDevice(0)->GetControlRegister()->GetShadow() & 0x100, 0x100u);
    }
    EXPECT_EQ(Play(*file, IOCTL_MIXER_HOST_PLAY_START, 0, false, audio.data(), 64).status, STATUS_DEVICE_BUSY);
    // Host play and the register mapping exclude each other, since both need the whole card.
    EXPECT_EQ(Send(*file, IOCTL_MIXER_MAP_REGISTERS, 0, 16, 16).status, STATUS_DEVICE_BUSY);

    // Stopped with the 32-bit form although the start used the 64-bit one: the two forms act on
    // the same play. A stop needs neither address nor length.
    Reply stop = Play(*file, IOCTL_MIXER_HOST_PLAY_STOP, 0, false, nullptr, 0, true);
    EXPECT_EQ(stop.status, STATUS_SUCCESS);
    EXPECT_EQ(stop.information, 32u);
    EXPECT_EQ(Hal()->GetControlRegister()->GetShadow() & 0xF0, 0u);
    // The mask 0x34 covers bit 4 in addition to the two bits checked after the start.
    if (io) EXPECT_EQ(io->GetMiscControlRegister()->GetShadow() & 0x34, 0u);
    CHalRegister* stream = Hal()->HasDmaEngine() ? Hal()->GetPlayDmaDevice(0)->GetControlRegister()
                                                 : Hal()->GetPlayDevice(0)->GetControlRegister();
    EXPECT_EQ(stream->GetShadow() & 0x100, 0u);
    EXPECT_TRUE(Hal()->AreInterruptsEnabled());
    EXPECT_TRUE(AllFree());
    file->Close();
    Remove(p);
  }
}

TEST_F(CardAccessTest, HostPlayRefusalsLeaveTheCardAsItWas) {
  PlugAndStart(Model(models::kPentraA));
  auto file = OpenMixer();
  std::vector<UCHAR> audio(256, 1);
  // Nothing to play, more than a buffer-list entry holds, a caller address that is not there.
  EXPECT_EQ(Play(*file, IOCTL_MIXER_HOST_PLAY_START, 0, false, audio.data(), 0).status, STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Play(*file, IOCTL_MIXER_HOST_PLAY_START, 0, false, audio.data(), 0xFFFFFF80u).status,
            STATUS_INVALID_PARAMETER);
  // A null address with a valid length passes the size checks, so the failure comes from the
  // caller's memory. No exact status is required here.
  EXPECT_FALSE(NT_SUCCESS(Play(*file, IOCTL_MIXER_HOST_PLAY_START, 0, false, nullptr, 256).status));
  EXPECT_EQ(Play(*file, IOCTL_MIXER_HOST_PLAY_START, 7, false, audio.data(), 256).status, STATUS_NO_SUCH_DEVICE);
  EXPECT_TRUE(AllFree());
  EXPECT_TRUE(Hal()->AreInterruptsEnabled());
  // A stop without a start leaves another stream's claim and the card alone.
  ASSERT_EQ(Wave(3)->Open(), HAL_SUCCESS);
  EXPECT_EQ(Play(*file, IOCTL_MIXER_HOST_PLAY_STOP, 0, false, nullptr, 0).status, STATUS_SUCCESS);
  EXPECT_FALSE(Free(3));
  // One busy device is enough to refuse the start, and device 0, which host play would use, must
  // be free again afterwards.
  EXPECT_EQ(Play(*file, IOCTL_MIXER_HOST_PLAY_START, 0, false, audio.data(), 256).status, STATUS_DEVICE_BUSY);
  EXPECT_TRUE(Free(0));
  Wave(3)->Close();
}

TEST_F(CardAccessTest, AHandleThatGoesAwayGivesTheCardBack) {
  PlugAndStart(Model(models::kDigrae));
  // The mapping is made by a process of its own, so its mappings can be counted apart from those
  // of the test.
  PEPROCESS program = vk::CreateProcess("mapper");
  auto other = OpenMixer();
  auto file = OpenMixer(program);
  ASSERT_EQ(Send(*file, IOCTL_MIXER_MAP_REGISTERS, 0, 16, 16).status, STATUS_SUCCESS);
  EXPECT_EQ(vk::UserMappingCount(program), 1u);
  // Another handle's close leaves the mapping alone.
  other->Close();
  EXPECT_FALSE(Hal()->AreInterruptsEnabled());
  file->Close();
  // The program never sent an unmap. Closing its handle must remove the mapping, turn interrupts
  // on and release the wave devices.
  EXPECT_EQ(vk::UserMappingCount(program), 0u);
  EXPECT_TRUE(Hal()->AreInterruptsEnabled());
  EXPECT_TRUE(AllFree());
  vk::DeleteProcess(program);

  // The same for host play.
  std::vector<UCHAR> audio(256, 1);
  auto player = OpenMixer();
  // Looped, so the play would not end by itself and the close is what stops it.
  ASSERT_EQ(Play(*player, IOCTL_MIXER_HOST_PLAY_START, 0, true, audio.data(), 256).status, STATUS_SUCCESS);
  player->Close();
  EXPECT_TRUE(Hal()->AreInterruptsEnabled());
  EXPECT_TRUE(AllFree());
  // Bits 4 to 7 were set by the start; the close clears them just as a stop request does.
  EXPECT_EQ(Hal()->GetControlRegister()->GetShadow() & 0xF0, 0u);
}

}  // namespace
