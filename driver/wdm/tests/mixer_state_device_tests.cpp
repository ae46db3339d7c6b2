// The mixer device's description, change notification and saved state through the started
// driver: requests from handles, the HAL lock on every card access, the registry at PASSIVE_LEVEL.
#include <cstring>
#include <vector>

#include <vorn_ids.h>
#include <vorn_ioctl.h>

#include "VornMixer.h"
#include "VornMixerCore.h"
#include "driver_fixture.h"

using namespace wdmtest;
using namespace vorn::ids;

namespace {

class MixerStateDeviceTest : public DriverTest {
 protected:
  static std::shared_ptr<vk::File> Open(ULONG number) {
    std::u16string name = u"\\??\\PxMixer" + std::u16string(1, static_cast<char16_t>(u'0' + number));
    std::shared_ptr<vk::File> file;
    EXPECT_EQ(vk::OpenFile(name, &file), STATUS_SUCCESS);
    return file;
  }
  static NTSTATUS Set(vk::File& f, USHORT d, USHORT s, USHORT c, ULONG value, USHORT ch = 0) {
    ControlRequest r{};
    r.destination = d;
    r.source = s;
    r.control = c;
    r.channel = ch;
    r.value = value;
    ULONG_PTR got = 0;
    return f.DeviceControl(IOCTL_MIXER_SET_CONTROL, &r, sizeof r, nullptr, 0, &got);
  }
  static ULONG Get(vk::File& f, USHORT d, USHORT s, USHORT c, USHORT ch = 0) {
    ControlRequest r{};
    r.destination = d;
    r.source = s;
    r.control = c;
    r.channel = ch;
    r.size = 4;
    ControlRequest out{};
    ULONG_PTR got = 0;
    EXPECT_EQ(f.DeviceControl(IOCTL_MIXER_GET_CONTROL, &r, sizeof r, &out, sizeof out, &got), STATUS_SUCCESS);
    return out.value;
  }
  static std::shared_ptr<vk::Request> Wait(vk::File& f, LONGLONG sequence, UCHAR armed) {
    ChangeNotifyRequest r{};
    r.sequence = sequence;
    r.armed = armed;
    return f.Submit(IOCTL_MIXER_WAIT_FOR_CHANGE, &r, sizeof r, sizeof r);
  }
  static ChangeNotifyRequest Answer(const vk::Request& r) {
    ChangeNotifyRequest a{};
    if (r.Output().size() == sizeof a) memcpy(&a, r.Output().data(), sizeof a);
    return a;
  }
  CVornMixerCore* Core(ULONG number) { return Adapter(number)->GetMixer()->GetCore(); }
  bool SceneStored(Plugged& p, const std::u16string& name) {
    reg::KeyId key;
    reg::Value v;
    return reg::Machine().OpenKey(reg::kRoot, p.DeviceKey() + u"\\" + name, &key) == reg::Status::Ok &&
           reg::Machine().QueryValue(key, name, &v) == reg::Status::Ok && v.type == REG_BINARY && v.data.size() > 8;
  }
  bool SceneKeyExists(Plugged& p, const std::u16string& name) {
    reg::KeyId key;
    return reg::Machine().OpenKey(reg::kRoot, p.DeviceKey() + u"\\" + name, &key) == reg::Status::Ok;
  }
};

TEST_F(MixerStateDeviceTest, SavedControlComesBackAfterTheCardStartsAgain) {
  Plugged& p = PlugAndStart(Model(0x28));
  {
    auto f = Open(0);
    ASSERT_EQ(Set(*f, LINE_RECORD_1, LINE_NO_SOURCE, CONTROL_MUTE, 1, 1), STATUS_SUCCESS);
    f->Close();  // the last handle: the changed mixer saves scene 0
  }
  EXPECT_TRUE(SceneStored(p, u"MixerState"));
  Remove(p);

  PlugAndStart(Model(0x28));  // a new device object, HAL adapter and mixer: another slot, another key
  {
    auto f = Open(0);
    EXPECT_EQ(Get(*f, LINE_RECORD_1, LINE_NO_SOURCE, CONTROL_MUTE, 1), 0u);
  }
  RemoveAll();
  Plugged& again = Plug(Model(0x28), 1, 0);  // the first card's instance and device key
  ASSERT_EQ(Start(again), STATUS_SUCCESS);
  auto f = Open(0);
  EXPECT_EQ(Get(*f, LINE_RECORD_1, LINE_NO_SOURCE, CONTROL_MUTE, 1), 1u);
}

TEST_F(MixerStateDeviceTest, ScenesThroughTheSetControlRequest) {
  Plugged& p = PlugAndStart(Model(0x20));
  auto f = Open(0);
  ASSERT_EQ(Set(*f, LINE_RECORD_2, LINE_NO_SOURCE, CONTROL_MUTE, 1), STATUS_SUCCESS);
  // The card mixer asks for the save inside the set, with the HAL lock held; it is carried out
  // after, at PASSIVE_LEVEL (the registry stand-in reports any access above it).
  ASSERT_EQ(Set(*f, LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_MIXER_SAVE_SCENE, 3), STATUS_SUCCESS);
  EXPECT_TRUE(SceneStored(p, u"MixerState3"));
  EXPECT_FALSE(SceneStored(p, u"MixerState2"));
  ASSERT_EQ(Set(*f, LINE_RECORD_2, LINE_NO_SOURCE, CONTROL_MUTE, 0), STATUS_SUCCESS);
  ASSERT_EQ(Set(*f, LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_MIXER_RESTORE_SCENE, 3), STATUS_SUCCESS);
  EXPECT_EQ(Get(*f, LINE_RECORD_2, LINE_NO_SOURCE, CONTROL_MUTE), 1u);
  EXPECT_EQ(Set(*f, LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_MIXER_SAVE_SCENE, 0), STATUS_INVALID_PARAMETER);

  // A scene never saved: the restore says so and leaves no key behind.
  EXPECT_EQ(Set(*f, LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_MIXER_RESTORE_SCENE, 2), STATUS_NOT_FOUND);
  EXPECT_FALSE(SceneStored(p, u"MixerState2"));
  EXPECT_FALSE(SceneKeyExists(p, u"MixerState2"));
  EXPECT_EQ(Get(*f, LINE_RECORD_2, LINE_NO_SOURCE, CONTROL_MUTE), 1u);
}

TEST_F(MixerStateDeviceTest, WaitsAnswerSetsAndCloseCancelsThem) {
  PlugAndStart(Model(0x20));
  auto a = Open(0);
  auto b = Open(0);
  auto waitA = Wait(*a, 0, 0);
  auto waitB = Wait(*b, 0, 0);
  EXPECT_FALSE(waitA->Done());

  // A set through the get/set request signals its control in the description.
  ASSERT_EQ(Set(*a, LINE_RECORD_0, LINE_NO_SOURCE, CONTROL_MUTE, 1), STATUS_SUCCESS);
  ASSERT_TRUE(waitA->Done());
  ASSERT_TRUE(waitB->Done());
  ChangeNotifyRequest ans = Answer(*waitA);
  EXPECT_EQ(waitA->Status(), STATUS_SUCCESS);
  EXPECT_EQ(ans.kind, VORN_CHANGE_KIND_CONTROL);
  EXPECT_EQ(ans.index, Core(0)->GetDescription().FindControl(LINE_RECORD_0, LINE_NO_SOURCE, CONTROL_MUTE));

  // Control details by description index, with the same signal. (The set above was signalled twice:
  // by the record channel and by the request, whose value differed from the one before.)
  const LONGLONG seen = Core(0)->GetChanges().GetCounter();
  EXPECT_EQ(seen, 2);
  auto next = Wait(*b, seen, 1);
  EXPECT_FALSE(next->Done());
  ULONG values[2] = {0, 1};
  // 8 bytes of values: the 64-bit record is sent padded (16 bytes would be the 32-bit form).
  struct {
    ControlDetailsRequest64 r;
    ULONG pad;
  } set{{static_cast<ULONG>(ans.index), sizeof values, reinterpret_cast<ULONGLONG>(values)}, 0};
  ULONG_PTR got = 0;
  ASSERT_EQ(a->DeviceControl(IOCTL_MIXER_SET_CONTROL_DETAILS, &set, sizeof set, nullptr, 0, &got), STATUS_SUCCESS);
  ASSERT_TRUE(next->Done());
  EXPECT_EQ(Answer(*next).index, ans.index);
  EXPECT_EQ(Get(*a, LINE_RECORD_0, LINE_NO_SOURCE, CONTROL_MUTE, 1), 1u);

  // Closing a handle completes its queued wait; the other handle's stays.
  const LONGLONG now = Core(0)->GetChanges().GetCounter();
  auto queuedA = Wait(*a, now, 1);
  auto queuedB = Wait(*b, now, 1);
  EXPECT_FALSE(queuedA->Done());
  a->Close();
  ASSERT_TRUE(queuedA->Done());
  EXPECT_EQ(queuedA->Status(), STATUS_CANCELLED);
  EXPECT_FALSE(queuedB->Done());
  // The card going away cancels the rest.
  RemoveAll();
  ASSERT_TRUE(queuedB->Done());
  EXPECT_EQ(queuedB->Status(), STATUS_CANCELLED);
}

TEST_F(MixerStateDeviceTest, DescriptionAndDetailsThroughTheDevice) {
  PlugAndStart(Model(0x28));
  auto f = Open(0);
  MixerDescriptionHeader h{};
  ULONG_PTR got = 0;
  ASSERT_EQ(f->DeviceControl(IOCTL_MIXER_GET_DESCRIPTION, nullptr, 0, &h, sizeof h, &got), STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(got, sizeof h);
  EXPECT_EQ(h.modelNumber, 8);
  EXPECT_EQ(h.startedCards, 1);
  std::vector<UCHAR> blob(h.totalSize);
  ASSERT_EQ(f->DeviceControl(IOCTL_MIXER_GET_DESCRIPTION, nullptr, 0, blob.data(), h.totalSize, &got), STATUS_SUCCESS);
  EXPECT_EQ(got, h.totalSize);

  // The slow shared-controls block by description index carries the time of the read.
  LONG slow = Core(0)->GetDescription().FindControl(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_SLOW_SHARED_CONTROLS);
  ASSERT_GE(slow, 0);
  std::vector<UCHAR> block(1728);
  ULONG index = static_cast<ULONG>(slow);
  ASSERT_EQ(f->DeviceControl(IOCTL_MIXER_GET_CONTROL_DETAILS, &index, 4, block.data(), 1728, &got), STATUS_SUCCESS);
  EXPECT_EQ(got, 1728u);
  ULONGLONG stamp = 0;
  ULONG flags = 0;
  memcpy(&stamp, block.data(), 8);
  memcpy(&flags, block.data() + 8, 4);
  EXPECT_NE(stamp, 0u);
  EXPECT_EQ(flags, 3u);
}

}  // namespace

namespace {

TEST_F(MixerStateDeviceTest, SleepSavesAndWakingRestores) {
  Plugged& p = PlugAndStart(Model(0x20));
  {
    auto f = Open(0);
    ASSERT_EQ(Set(*f, LINE_RECORD_3, LINE_NO_SOURCE, CONTROL_SOURCE_LEFT, 2), STATUS_SUCCESS);
  }
  ASSERT_EQ(vk::SetDevicePowerState(p.pdo, PowerDeviceD3), STATUS_SUCCESS);
  EXPECT_TRUE(SceneStored(p, u"MixerState"));
  // The card reopens with every record channel on its default source (channel 6: input 6); the
  // saved state puts the chosen one back.
  ASSERT_EQ(vk::SetDevicePowerState(p.pdo, PowerDeviceD0), STATUS_SUCCESS);
  auto f = Open(0);
  EXPECT_EQ(Get(*f, LINE_RECORD_3, LINE_NO_SOURCE, CONTROL_SOURCE_LEFT), 2u);
}

}  // namespace
