// Mixer state save and restore: the value of every saved control of the description, as one
// binary value in the card's device key ("MixerState" for scene 0, "MixerState<n>" for scene n).
#include <cstring>

#include <platform/portcls.h>

#include <vorn_ids.h>

#include "HalCardMixer.h"
#include "VornMixerCore.h"
#include "VornWideText.h"

using namespace vorn::ids;

namespace {

// Stored little-endian as the bytes 56 4F 52 4E, so the pool tag reads VORN in memory.
constexpr ULONG kStateTag = 0x4E524F56;  // 'VORN'
// Upper limit of one saved blob. SaveState allocates this much at once and leaves out a control
// that would not fit, so the buffer never grows.
constexpr ULONG kBlobSize = sizeof(MixerStateHeader) + VORN_STATE_RECORD_BYTES;

// "MixerState" or "MixerState<n>", the name of both the sub-key and its value.
struct StateName {
  // string.Buffer points into this same object, so a copied StateName would still refer to the
  // text of the first one; pass it by reference. The longest name, "MixerState4294967295", has 20
  // characters and fits the 24 with its terminator.
  explicit StateName(ULONG scene) {
    size_t i = scene == 0 ? VornFormatWide(text, 24, "MixerState")
                          : VornFormatWide(text, 24, "MixerState%lu", static_cast<unsigned long>(scene));
    string.Buffer = text;
    // UNICODE_STRING lengths are in bytes without the terminator: "MixerState3" has 11 characters,
    // so Length is 22.
    string.Length = static_cast<USHORT>(i * sizeof(WCHAR));
    string.MaximumLength = sizeof text;
  }
  WCHAR text[24] = {};
  UNICODE_STRING string = {};
};

// Releases its key at scope exit, so the early returns below leak nothing. Hand it on by pointer,
// because a copy would release the same key twice.
class KeyRef {
 public:
  ~KeyRef() {
    if (key) key->Release();
  }
  PREGISTRYKEY key = nullptr;
};

// The scene's sub-key: created for a save; for a restore only opened (a scene never saved leaves
// no empty key behind).
NTSTATUS OpenSceneKey(PDEVICE_OBJECT device, ACCESS_MASK access, const StateName& name, KeyRef* deviceKey,
                      KeyRef* sceneKey, bool create) {
  if (!device) return STATUS_INVALID_DEVICE_STATE;
  NTSTATUS status =
      PcNewRegistryKey(&deviceKey->key, nullptr, DeviceRegistryKey, access, device, nullptr, nullptr, 0, nullptr);
  if (!NT_SUCCESS(status)) return status;
  UNICODE_STRING sub = name.string;
  ULONG disposition = 0;
  // NewSubKey creates a missing key even when the caller just wants to read. A restore therefore
  // also asks for DELETE access, so that a key made by this very call can be removed again.
  status = deviceKey->key->NewSubKey(&sceneKey->key, nullptr, create ? access : access | DELETE, &sub,
                                     REG_OPTION_NON_VOLATILE, &disposition);
  if (NT_SUCCESS(status) && !create && disposition == REG_CREATED_NEW_KEY) {
    sceneKey->key->DeleteKey();
    return STATUS_OBJECT_NAME_NOT_FOUND;
  }
  return status;
}

}  // namespace

NTSTATUS CVornMixerCore::WriteStateBlob(ULONG scene, const void* data, ULONG length) {
  StateName name(scene);
  KeyRef deviceKey, sceneKey;
  NTSTATUS status = OpenSceneKey(m_AdapterDevice, KEY_WRITE, name, &deviceKey, &sceneKey, true);
  if (!NT_SUCCESS(status)) return status;
  UNICODE_STRING value = name.string;
  return sceneKey.key->SetValueKey(&value, REG_BINARY, const_cast<void*>(data), length);
}

// Asks for the size first, then reads into a buffer of that size. On success the caller owns *data
// and must free it; on failure *data stays null and *length 0.
NTSTATUS CVornMixerCore::ReadStateBlob(ULONG scene, PUCHAR* data, ULONG* length) {
  *data = nullptr;
  *length = 0;
  StateName name(scene);
  KeyRef deviceKey, sceneKey;
  NTSTATUS status = OpenSceneKey(m_AdapterDevice, KEY_READ, name, &deviceKey, &sceneKey, false);
  if (!NT_SUCCESS(status)) return status;
  UNICODE_STRING value = name.string;
  ULONG size = 0;
  status = sceneKey.key->QueryValueKey(&value, KeyValuePartialInformation, nullptr, 0, &size);
  // With no buffer, the query is expected to fail with one of these two statuses and report the
  // size. A success here gives nothing to read and is turned into an error.
  if (status != STATUS_BUFFER_OVERFLOW && status != STATUS_BUFFER_TOO_SMALL) {
    return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
  }
  // Keeps the subtraction in the DataLength check below from wrapping around.
  if (size < offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data)) return STATUS_UNSUCCESSFUL;
  auto info = static_cast<PKEY_VALUE_PARTIAL_INFORMATION>(ExAllocatePoolWithTag(PagedPool, size, kStateTag));
  if (!info) return STATUS_INSUFFICIENT_RESOURCES;
  ULONG got = 0;
  status = sceneKey.key->QueryValueKey(&value, KeyValuePartialInformation, info, size, &got);
  if (!NT_SUCCESS(status) || info->DataLength > size - offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data)) {
    ExFreePoolWithTag(info, kStateTag);
    return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
  }
  // The data moved to the start of the buffer, so that the caller frees what it reads.
  *length = info->DataLength;
  // Source and destination overlap inside one buffer, which memcpy does not allow.
  memmove(info, info->Data, info->DataLength);
  *data = reinterpret_cast<PUCHAR>(info);
  return STATUS_SUCCESS;
}

// The call's result is not looked at: the value counts as unlocked unless the call writes
// something other than zero.
bool CVornMixerCore::IsMixerLocked() {
  ULONG locked = 0;
  m_Gate.GetControl(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_MIXER_LOCK, 0, &locked, sizeof locked);
  return locked != 0;
}

// Returns 0 when the blob was written and 1 otherwise. A control that cannot be read or does not
// fit is skipped without failing the save.
ULONG CVornMixerCore::SaveState(ULONG scene) {
  bool usable = false;
  m_Gate.Call([&](CHalAdapter* hal) { usable = !hal->IsGone() && hal->GetMixer()->IsOpen(); });
  if (!usable) return 1;
  auto blob = static_cast<PUCHAR>(ExAllocatePoolWithTag(PagedPool, kBlobSize, kStateTag));
  if (!blob) return 1;
  memset(blob, 0, kBlobSize);

  MixerStateHeader header = {VORN_STATE_MARK1, VORN_STATE_MARK2, 0};
  ULONG used = sizeof header;
  {
    CVornMutexScope lock(m_MutexRef);
    for (ULONG i = 0; i < m_Description.GetControlCount(); i++) {
      const MixerControlRecord& control = m_Description.GetControl(i);
      const MixerLineRecord& line = m_Description.GetLine(control.line);
      // Scene 0 leaves out the LINE_VESTRA destination unless m_FirstGenerationThunderbolt is set;
      // numbered scenes keep it.
      if (scene == 0 && CVornMixerDescription::AddressDestination(line) == LINE_VESTRA &&
          !m_FirstGenerationThunderbolt) {
        continue;
      }
      if (!CHalCardMixer::IsControlSaved(control.controlId)) continue;
      // A uniform control has one 32-bit value for all channels, others one per channel, and a
      // multiple-item control that many per item: 2 channels and 3 items give 4 * 2 * 3 = 24
      // bytes.
      ULONG byteCount = (control.flags & VORN_MIXERCONTROL_UNIFORM) ? 4 : 4 * line.channels;
      if (control.flags & VORN_MIXERCONTROL_MULTIPLE) byteCount *= control.items;
      if (byteCount > VORN_DESC_MAX_DETAILS_BYTES || used + sizeof(MixerStateRecord) + byteCount > kBlobSize) continue;
      MixerStateRecord record = {control.type, i, static_cast<USHORT>(byteCount), 0};
      // The values are read straight to their place behind the record. 'used' moves on after a
      // successful read, so a failed one is overwritten by the next control or left out of the
      // write.
      if (!NT_SUCCESS(GetControlDetails(i, byteCount, blob + used + sizeof record))) continue;
      memcpy(blob + used, &record, sizeof record);
      used += sizeof record + byteCount;
      header.count++;
    }
  }
  memcpy(blob, &header, sizeof header);
  const NTSTATUS written = WriteStateBlob(scene, blob, used);
  ExFreePoolWithTag(blob, kStateTag);
  return NT_SUCCESS(written) ? 0 : 1;
}

// Returns 0 when every record was well formed, otherwise 1. Records ahead of a damaged one have
// already been applied by then and stay applied.
ULONG CVornMixerCore::RestoreState(ULONG scene) {
  PUCHAR data = nullptr;
  ULONG length = 0;
  if (!NT_SUCCESS(ReadStateBlob(scene, &data, &length))) return 1;

  ULONG result = 1;
  MixerStateHeader header = {};
  if (length >= sizeof header) memcpy(&header, data, sizeof header);
  if (length >= sizeof header && header.mark1 == VORN_STATE_MARK1 && header.mark2 == VORN_STATE_MARK2) {
    CVornMutexScope lock(m_MutexRef);
    // A locked mixer refuses every set: the saved values go in with the lock lifted, and the saved
    // lock (or, when none was saved, the lock as it was) is set last.
    const bool wasLocked = IsMixerLocked();
    if (wasLocked) m_Gate.SetControl(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_MIXER_LOCK, 0, 0);
    const UCHAR* lockValues = nullptr;
    MixerStateRecord lockRecord = {};
    ULONG at = sizeof header;
    result = 0;
    for (ULONG n = 0; n < header.count; n++) {
      MixerStateRecord record;
      // 'at' never passes 'length', because a record's values are checked to fit before 'at' moves
      // over them; the unsigned difference cannot wrap.
      if (length - at < sizeof record) {
        result = 1;
        break;
      }
      memcpy(&record, data + at, sizeof record);
      const UCHAR* values = data + at + sizeof record;
      if (record.control >= m_Description.GetControlCount() ||
          record.type != m_Description.GetControl(record.control).type ||
          length - at - sizeof record < record.byteCount) {
        result = 1;
        break;
      }
      at += sizeof record + record.byteCount;
      // Only saved controls are restored: a damaged value naming a scene request or a status
      // changes nothing.
      if (!CHalCardMixer::IsControlSaved(m_Description.GetControl(record.control).controlId)) continue;
      if (m_Description.GetControl(record.control).controlId == CONTROL_MIXER_LOCK) {
        lockRecord = record;
        lockValues = values;
        continue;
      }
      // The result is ignored so that one refused control does not keep the rest from being
      // restored.
      SetControlDetails(record.control, record.byteCount, values);
    }
    // After a damaged blob the saved lock is not applied, even if it was already found; a mixer
    // that was locked before is just locked again.
    if (result == 0 && lockValues) {
      SetControlDetails(lockRecord.control, lockRecord.byteCount, lockValues);
    } else if (wasLocked) {
      m_Gate.SetControl(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_MIXER_LOCK, 0, 1);
    }
  }
  // lockValues points into this buffer, so it is freed after the last set.
  ExFreePool(data);
  return result;
}
