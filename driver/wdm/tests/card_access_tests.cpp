// A card's register window mapped into a program: the two request forms, a busy card, the card
// given back at unmap or at the mapping handle's cleanup, and failures that leave it as it was.
#include <cstring>
#include <vector>

#include <vorn_ioctl.h>
#include <vorn_models.h>

#include "HalAdapter.h"
#include "HalDevice.h"
#include "HalWaveDevice.h"
#include "HalWaveDmaDevice.h"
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
  static Reply Send(vk::File& file, ULONG code, ULONG adapter, ULONG inLength, ULONG outLength) {
    std::vector<UCHAR> in(inLength, 0);
    memcpy(in.data(), &adapter, 4);
    Reply r{0, 0, std::vector<UCHAR>(outLength, 0xCC)};
    r.status = file.DeviceControl(code, in.data(), inLength, r.out.data(), outLength, &r.information);
    return r;
  }
  CHalAdapter* Hal() { return Adapter(0)->GetHalAdapter(); }
  CHalDevice* Wave(ULONG i) {
    return Hal()->HasDmaEngine() ? static_cast<CHalDevice*>(Hal()->GetWaveDmaDevice(i))
                                 : static_cast<CHalDevice*>(Hal()->GetWaveDevice(i));
  }
  // Whether wave device i is free: it can be claimed (and is given back at once).
  bool Free(ULONG i) {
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
    memcpy(&address, map.out.data() + (row.inLength == 8 ? 4 : 8), row.inLength == 8 ? 4 : 8);
    EXPECT_NE(address, 0u);
    EXPECT_FALSE(Hal()->AreInterruptsEnabled());
    EXPECT_FALSE(Free(0));
    EXPECT_FALSE(Free(Hal()->GetNumWaveDevices() - 1));
    // A second map of the same card is refused while the first lasts.
    EXPECT_EQ(Send(*file, IOCTL_MIXER_MAP_REGISTERS, 0, 16, 16).status, STATUS_DEVICE_BUSY);

    // The program scribbles on control register 64; unmap puts the driver's value back.
    const ULONG shadow = Hal()->GetControlRegister()->GetShadow();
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
  EXPECT_EQ(Send(*file, IOCTL_MIXER_MAP_REGISTERS, 0, 12, 16).status, STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(Send(*file, IOCTL_MIXER_MAP_REGISTERS, 0, 16, 8).status, STATUS_BUFFER_TOO_SMALL);
  EXPECT_TRUE(AllFree());
  // A mapping the process cannot have: the card is given back.
  vk::FailUserMappings(1);
  EXPECT_FALSE(NT_SUCCESS(Send(*file, IOCTL_MIXER_MAP_REGISTERS, 0, 16, 16).status));
  EXPECT_TRUE(AllFree());
  EXPECT_TRUE(Hal()->AreInterruptsEnabled());
}

TEST_F(CardAccessTest, AHandleThatGoesAwayGivesTheCardBack) {
  PlugAndStart(Model(models::kDigrae));
  PEPROCESS program = vk::CreateProcess("mapper");
  auto other = OpenMixer();
  auto file = OpenMixer(program);
  ASSERT_EQ(Send(*file, IOCTL_MIXER_MAP_REGISTERS, 0, 16, 16).status, STATUS_SUCCESS);
  EXPECT_EQ(vk::UserMappingCount(program), 1u);
  // Another handle's close leaves the mapping alone.
  other->Close();
  EXPECT_FALSE(Hal()->AreInterruptsEnabled());
  file->Close();
  EXPECT_EQ(vk::UserMappingCount(program), 0u);
  EXPECT_TRUE(Hal()->AreInterruptsEnabled());
  EXPECT_TRUE(AllFree());
  vk::DeleteProcess(program);
}

}  // namespace
