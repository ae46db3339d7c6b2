// CVornAdapter: registry options, the event log and the fail reason. Every function here gives up
// silently: a registry or log failure never changes the course of a start.
#include <cstring>

#include "VornAdapter.h"
#include "VornDriver.h"

namespace {

// The control set the options program and the installation write the service key under; used
// when the driver was not given its own registry path.
constexpr char16_t kDefaultServiceKey[] = u"\\REGISTRY\\MACHINE\\SYSTEM\\ControlSet001\\services\\VornWDM";

size_t WideLength(PCWSTR s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

// Replaces *value with the value's data when it is a REG_DWORD.
void QueryDword(PREGISTRYKEY key, PCWSTR valueName, PULONG value) {
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, valueName);
  ULONG buffer[5] = {};  // 20 bytes: the partial-information header and a DWORD's data
  ULONG resultLength = 0;
  NTSTATUS status = key->QueryValueKey(&name, KeyValuePartialInformation, buffer, sizeof(buffer), &resultLength);
  if (!NT_SUCCESS(status)) return;
  auto* info = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buffer);
  if (info->Type != REG_DWORD || info->DataLength != sizeof(ULONG)) return;
  memcpy(value, info->Data, sizeof(ULONG));
}

}  // namespace

void CVornAdapter::ReadServiceDword(PCWSTR valueName, PULONG value) {
  // The service key the driver was started with (its registry path), not a fixed control set.
  const VornDriverStatus& driver = VornDriverState();
  UNICODE_STRING path;
  RtlInitUnicodeString(&path, driver.ServiceKeyPath[0] ? driver.ServiceKeyPath : kDefaultServiceKey);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &path, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  PREGISTRYKEY key = nullptr;
  if (!NT_SUCCESS(PcNewRegistryKey(&key, nullptr, GeneralRegistryKey, KEY_READ, nullptr, nullptr, &attributes, 0,
                                   nullptr)) ||
      !key) {
    return;
  }
  QueryDword(key, valueName, value);
  key->Release();
}

void CVornAdapter::ReadSettingsDword(PCWSTR valueName, PULONG value) {
  if (!m_DeviceObject) return;
  PREGISTRYKEY deviceKey = nullptr;
  if (!NT_SUCCESS(PcNewRegistryKey(&deviceKey, nullptr, DeviceRegistryKey, KEY_READ, m_DeviceObject, nullptr,
                                   nullptr, 0, nullptr)) ||
      !deviceKey) {
    return;
  }
  UNICODE_STRING settingsName;
  RtlInitUnicodeString(&settingsName, u"Settings");
  PREGISTRYKEY settings = nullptr;
  if (NT_SUCCESS(deviceKey->NewSubKey(&settings, nullptr, KEY_READ, &settingsName, REG_OPTION_NON_VOLATILE, nullptr)) &&
      settings) {
    QueryDword(settings, valueName, value);
    settings->Release();
  }
  deviceKey->Release();
}

void CVornAdapter::WriteFailReason(PCWSTR text) {
  if (!m_DeviceObject) return;
  PREGISTRYKEY deviceKey = nullptr;
  if (!NT_SUCCESS(PcNewRegistryKey(&deviceKey, nullptr, DeviceRegistryKey, KEY_WRITE, m_DeviceObject, nullptr,
                                   nullptr, 0, nullptr)) ||
      !deviceKey) {
    return;
  }
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, u"FailReasonString");
  // The text's characters only: readers take the value's length, not a terminator.
  ULONG bytes = static_cast<ULONG>(WideLength(text) * sizeof(WCHAR));
  deviceKey->SetValueKey(&name, REG_SZ, const_cast<PWSTR>(text), bytes);
  deviceKey->Release();
}

void CVornAdapter::LogEvent(ULONG eventId, ULONG argument, PCWSTR insertion) {
  constexpr ULONG kPacketSize = sizeof(IO_ERROR_LOG_PACKET);  // 48
  constexpr USHORT kStringOffset = 44;
  ULONG stringBytes = insertion ? static_cast<ULONG>((WideLength(insertion) + 1) * sizeof(WCHAR)) : 0;
  ULONG size = kPacketSize + stringBytes;
  if (size > ERROR_LOG_MAXIMUM_SIZE) return;
  PDRIVER_OBJECT driver = GetDriverObject();
  if (!driver) return;
  auto* entry = static_cast<PIO_ERROR_LOG_PACKET>(IoAllocateErrorLogEntry(driver, static_cast<UCHAR>(size)));
  if (!entry) return;
  memset(entry, 0, size);
  entry->StringOffset = static_cast<USHORT>(entry->DumpDataSize + kStringOffset);
  entry->ErrorCode = static_cast<NTSTATUS>(eventId);
  entry->UniqueErrorValue = argument;
  if (insertion) {
    entry->NumberOfStrings = 1;
    memcpy(reinterpret_cast<PUCHAR>(entry) + entry->StringOffset, insertion, stringBytes);
  }
  IoWriteErrorLogEntry(entry);
}
