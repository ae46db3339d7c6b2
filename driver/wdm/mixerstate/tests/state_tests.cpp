// Mixer state: the blob in the card's device key per scene, round trips, the lock applied last,
// damaged and missing values, scenes asked for through the card mixer.
#include <cstring>

#include "mixerstate_fixture.h"

using namespace mixerstate_test;

namespace {

// Reads and writes the stored blobs directly in the registry, past the core, so that the tests can
// check what was saved and put damaged data in its place.
class StateTest : public MixerStateTest {
 protected:
  // Each scene has a key of its own below the device parameters, and the value inside carries the
  // key's name again: scene 2 is value MixerState2 in key MixerState2. If the key is missing, the
  // result is an empty value.
  reg::Value StoredValue(const std::u16string& name) {
    reg::KeyId key = 0;
    reg::Value v;
    const std::u16string path = reg::layout::DeviceParametersKey(kInstanceId) + u"\\" + name;
    if (reg::Machine().OpenKey(reg::kRoot, path, &key) != reg::Status::Ok) return v;
    reg::Machine().QueryValue(key, name, &v);
    return v;
  }
  // Also used on a key that SaveState has already made, whose value is then replaced. A failed
  // ASSERT here leaves only this helper, not the calling test.
  void Store(const std::u16string& name, const std::vector<UCHAR>& data) {
    reg::CreateResult key;
    ASSERT_EQ(reg::Machine().CreateKey(reg::kRoot, reg::layout::DeviceParametersKey(kInstanceId) + u"\\" + name, &key),
              reg::Status::Ok);
    ASSERT_EQ(reg::Machine().SetValue(key.key, name, REG_BINARY, data.data(), data.size()), reg::Status::Ok);
  }
  // Relies on the record lines having consecutive ids from LINE_RECORD_0.
  ULONG Mute(USHORT record, USHORT ch) { return card->Value(LINE_RECORD_0 + record, LINE_NO_SOURCE, CONTROL_MUTE, ch); }
  ULONG Locked() { return card->Value(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_MIXER_LOCK); }
};

TEST_F(StateTest, ScenesHaveTheirOwnKeysAndTheBlobItsFormat) {
  Plug(Config(0x20));
  EXPECT_EQ(core->SaveState(0), 0u);
  EXPECT_EQ(core->SaveState(2), 0u);
  // Scene 0 is stored without a number in its name, scene 2 with one.
  for (const std::u16string name : {u"MixerState", u"MixerState2"}) {
    reg::Value v = StoredValue(name);
    EXPECT_EQ(v.type, static_cast<uint32_t>(REG_BINARY)) << reg::ToUtf8(name);
    ASSERT_GE(v.data.size(), sizeof(MixerStateHeader));
    MixerStateHeader h;
    memcpy(&h, v.data.data(), sizeof h);
    EXPECT_EQ(h.mark1, 536);
    EXPECT_EQ(h.mark2, 24);
    EXPECT_GT(h.count, 0u);
    // Every record names a saved control of the description with its type and byte count.
    size_t at = sizeof h;
    // Records vary in length, so each one is found only by adding the byte count of the one
    // before. The ASSERTs stop the walk before a bad count or index leads to a read outside the
    // blob or the description.
    for (ULONG n = 0; n < h.count; n++) {
      MixerStateRecord r;
      ASSERT_LE(at + sizeof r, v.data.size());
      memcpy(&r, v.data.data() + at, sizeof r);
      ASSERT_LT(r.control, Desc().GetControlCount());
      const MixerControlRecord& c = Desc().GetControl(r.control);
      EXPECT_EQ(r.type, c.type);
      EXPECT_TRUE(CHalCardMixer::IsControlSaved(c.controlId)) << c.controlId;
      at += sizeof r + r.byteCount;
    }
    // The walk must end exactly at the end of the data, with no bytes left over after the last
    // record.
    EXPECT_EQ(at, v.data.size());
  }
  // Saving scenes 0 and 2 must not create the one between them.
  EXPECT_TRUE(StoredValue(u"MixerState1").data.empty());
}

TEST_F(StateTest, SavedValuesComeBackOnANewMixer) {
  Plug(Config(0x20));
  ASSERT_EQ(HAL_SUCCESS, card->mixer->SetControl(LINE_RECORD_1, LINE_NO_SOURCE, CONTROL_MUTE, 1, 1));
  ASSERT_EQ(core->SaveState(0), 0u);

  Plug(Config(0x20));  // a new card mixer at its defaults, a new description
  EXPECT_EQ(Mute(1, 1), 0u);
  auto f = Open();
  ChangeNotifyRequest wait = {};
  // Submitted before the restore, so that it is already waiting when the restored controls are
  // signalled. The file is opened after the second Plug because Plug closes the earlier ones.
  auto w = f->Submit(IOCTL_MIXER_WAIT_FOR_CHANGE, &wait, sizeof wait, sizeof wait);
  EXPECT_EQ(core->RestoreState(0), 0u);
  EXPECT_EQ(Mute(1, 1), 1u);
  // Only channel 1 was muted, so this shows that the channels are saved separately.
  EXPECT_EQ(Mute(1, 0), 0u);
  EXPECT_TRUE(w->Done()) << "restoring signals the restored controls";
}

TEST_F(StateTest, SavedLockIsAppliedLastAndALockedMixerIsRestored) {
  Plug(Config(0x20));
  ASSERT_EQ(HAL_SUCCESS, card->mixer->SetControl(LINE_RECORD_0, LINE_NO_SOURCE, CONTROL_MUTE, 0, 1));
  ASSERT_EQ(HAL_SUCCESS, card->mixer->SetControl(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_MIXER_LOCK, 0, 1));
  ASSERT_EQ(core->SaveState(0), 0u);
  // The lock comes off before the mutes are changed, since a locked mixer would refuse them. The
  // state is then made the opposite of scene 0 in all three controls, so each check after a
  // restore sees a real change.
  ASSERT_EQ(HAL_SUCCESS, card->mixer->SetControl(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_MIXER_LOCK, 0, 0));
  ASSERT_EQ(HAL_SUCCESS, card->mixer->SetControl(LINE_RECORD_0, LINE_NO_SOURCE, CONTROL_MUTE, 0, 0));
  ASSERT_EQ(HAL_SUCCESS, card->mixer->SetControl(LINE_RECORD_2, LINE_NO_SOURCE, CONTROL_MUTE, 0, 1));
  ASSERT_EQ(core->SaveState(5), 0u);  // unlocked, record 0 unmuted, record 2 muted

  // The saved lock does not refuse the other saved controls.
  EXPECT_EQ(core->RestoreState(0), 0u);
  EXPECT_EQ(Mute(0, 0), 1u);
  // Scene 0 was saved while record 2 was unmuted, and that value is restored too, undoing the
  // later mute.
  EXPECT_EQ(Mute(2, 0), 0u);
  EXPECT_EQ(Locked(), 1u);

  // Restoring into a locked mixer applies the values with the lock lifted; the saved lock (off) last.
  EXPECT_EQ(core->RestoreState(5), 0u);
  EXPECT_EQ(Mute(0, 0), 0u);
  EXPECT_EQ(Mute(2, 0), 1u);
  EXPECT_EQ(Locked(), 0u);
}

TEST_F(StateTest, DamagedOrMissingValuesRestoreNothingMore) {
  Plug(Config(0x20));
  // RestoreState returns 1 for failure and 0 for success; scene 7 was never saved.
  EXPECT_EQ(core->RestoreState(7), 1u) << "no value";

  ASSERT_EQ(HAL_SUCCESS, card->mixer->SetControl(LINE_RECORD_0, LINE_NO_SOURCE, CONTROL_MUTE, 0, 1));
  ASSERT_EQ(core->SaveState(3), 0u);
  std::vector<UCHAR> good = StoredValue(u"MixerState3").data;
  ASSERT_FALSE(good.empty());
  // Unmuted after the save, so that the mute reads 1 again only if a record of the blob was
  // applied.
  ASSERT_EQ(HAL_SUCCESS, card->mixer->SetControl(LINE_RECORD_0, LINE_NO_SOURCE, CONTROL_MUTE, 0, 0));

  std::vector<UCHAR> marks = good;
  // Turns the first byte from 0x18 into 0x19, so mark1 reads 537 instead of 536. The blob is
  // refused before its first record, and the mute stays 0.
  marks[0] ^= 1;
  Store(u"MixerState3", marks);
  EXPECT_EQ(core->RestoreState(3), 1u);
  EXPECT_EQ(Mute(0, 0), 0u);

  // Cut inside a record: the records before it stay applied.
  std::vector<UCHAR> cut(good.begin(), good.end() - 2);
  Store(u"MixerState3", cut);
  EXPECT_EQ(core->RestoreState(3), 1u);
  // The restore works record by record and does not undo what it has applied: it reports failure,
  // yet the mute from an earlier record is set.
  EXPECT_EQ(Mute(0, 0), 1u);

  // A control index beyond the description, and a record count beyond the data.
  std::vector<UCHAR> index = good;
  ULONG huge = 0xFFFF;
  // Overwrites the control index of the first record, which lies 4 bytes into it. 0xFFFF is far
  // beyond the 585 controls of this model.
  memcpy(index.data() + sizeof(MixerStateHeader) + 4, &huge, 4);
  Store(u"MixerState3", index);
  EXPECT_EQ(core->RestoreState(3), 1u);
  // A header with the right marks, 536 and 24 in little-endian order, and a count of 0x7FFFFFFF
  // with no record after it. The restore has to stop at the end of the data, whatever the count
  // says.
  std::vector<UCHAR> header = {0x18, 0x02, 0x18, 0x00, 0xFF, 0xFF, 0xFF, 0x7F};
  Store(u"MixerState3", header);
  EXPECT_EQ(core->RestoreState(3), 1u);
}

TEST_F(StateTest, SaveWithoutAWritableKeyReportsFailure) {
  // Without a device the core has no key to write or read, so both directions report 1.
  Plug(Config(0x20), /*withDeviceKey=*/false);
  EXPECT_EQ(core->SaveState(0), 1u);
  EXPECT_EQ(core->RestoreState(0), 1u);
}

TEST_F(StateTest, ScenesAskedForThroughTheCardMixer) {
  Plug(Config(0x20));
  LONG save = ControlIndex(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_MIXER_SAVE_SCENE);
  LONG restore = ControlIndex(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_MIXER_RESTORE_SCENE);
  ASSERT_GE(save, 0);
  ASSERT_GE(restore, 0);
  ASSERT_EQ(HAL_SUCCESS, card->mixer->SetControl(LINE_RECORD_3, LINE_NO_SOURCE, CONTROL_MUTE, 0, 1));
  ULONG scene = 4;
  // The value written to the control is the scene number. The request passes through the card
  // mixer, which calls back into the core to save, so the blob appears as MixerState4.
  EXPECT_EQ(core->SetControlDetails(save, 4, &scene), STATUS_SUCCESS);
  EXPECT_FALSE(StoredValue(u"MixerState4").data.empty());

  // Unmuted again, so that the final check can pass only through the restore.
  ASSERT_EQ(HAL_SUCCESS, card->mixer->SetControl(LINE_RECORD_3, LINE_NO_SOURCE, CONTROL_MUTE, 0, 0));
  EXPECT_EQ(core->SetControlDetails(restore, 4, &scene), STATUS_SUCCESS);
  EXPECT_EQ(Mute(3, 0), 1u);
}

}  // namespace
