// CHalAdapter: the card's configuration word (register 9) and the firmware's write handshake.
#include "HalAdapter.h"
#include "HalRegisterAccess.h"
#include <vorn_models.h>

using namespace vorn::models;

namespace {

// Reads, packs and stores the word that holds adapter number, device count, modes and payload
// code. ReadConfigWord first decides from device id and firmware whether the card has such a word.
// WriteConfigWord skips unchanged values, otherwise loads the register, starts the firmware's
// store and has WaitConfigWordWritten follow the busy state until it ends. The control register is
// taken over meanwhile and restored on success and failure alike. SetPayloadSize changes one field
// by reading the word and writing it back through this path.
constexpr ULONGLONG kConfigWriteTimeoutMs = 2000;
// Bound on the polls of one write, for a time service that does not move.
constexpr ULONG kConfigWriteMaxPolls = 50000000;

bool ModelHasConfigWord(USHORT rawId, USHORT firmware) {
  const ULONG rev = firmware & HAL_FIRMWARE_REVISION_MASK;
  const ULONG sub = (firmware >> HAL_FIRMWARE_SUB_SHIFT) & HAL_FIRMWARE_SUB_MASK;
  switch (rawId) {
    case kDigrae: case kDigraeSrc: case kRovide50:
    case kRovide50Alt:  // read raw from register 2: some Rovide-50 firmware reports it
      // Revision 12 needs sub-revision 11 or later: 12.10 fails, 12.11 passes, and 13.0 passes
      // whatever its sub-revision.
      return rev > 12 || (rev == 12 && sub >= 11);
    case kKcTb: case kKcTb3: case kDezu4: case kDezu2: case kPcieAnalog35:
      return true;
    default:
      return false;
  }
}

}  // namespace

void CHalAdapter::UnpackConfigWord(ULONG word, UCHAR* adapterNumber, UCHAR* deviceCount, UCHAR* deviceMode,
                                   UCHAR* fixedMode, UCHAR* payloadCode) {
  // Each output may be null, so a caller can ask for just the fields it needs.
  if (adapterNumber) *adapterNumber = static_cast<UCHAR>((word >> HAL_CONFIG_ADAPTER_SHIFT) & HAL_CONFIG_BYTE_MASK);
  if (deviceCount) *deviceCount = static_cast<UCHAR>((word >> HAL_CONFIG_DEVICE_COUNT_SHIFT) & HAL_CONFIG_BYTE_MASK);
  if (deviceMode) *deviceMode = static_cast<UCHAR>((word >> HAL_CONFIG_DEVICE_MODE_SHIFT) & HAL_CONFIG_MODE_MASK);
  if (fixedMode) *fixedMode = static_cast<UCHAR>((word >> HAL_CONFIG_FIXED_MODE_SHIFT) & HAL_CONFIG_MODE_MASK);
  if (payloadCode) *payloadCode = static_cast<UCHAR>((word >> HAL_CONFIG_PAYLOAD_SHIFT) & HAL_CONFIG_PAYLOAD_FIELD);
}

ULONG CHalAdapter::PackConfigWord(ULONG adapterNumber, ULONG deviceCount, ULONG deviceMode, ULONG fixedMode,
                                  ULONG payloadCode) {
  // Uses the same masks and shifts as UnpackConfigWord. Masking before the shift keeps an
  // oversized value from spilling into the neighbouring field.
  return (adapterNumber & HAL_CONFIG_BYTE_MASK) << HAL_CONFIG_ADAPTER_SHIFT |
         (deviceCount & HAL_CONFIG_BYTE_MASK) << HAL_CONFIG_DEVICE_COUNT_SHIFT |
         (deviceMode & HAL_CONFIG_MODE_MASK) << HAL_CONFIG_DEVICE_MODE_SHIFT |
         (fixedMode & HAL_CONFIG_MODE_MASK) << HAL_CONFIG_FIXED_MODE_SHIFT |
         (payloadCode & HAL_CONFIG_PAYLOAD_FIELD) << HAL_CONFIG_PAYLOAD_SHIFT;
}

// Works on the window passed in, not on m_Registers. A card without the word still returns
// HAL_SUCCESS, with HAL_NO_CONFIG_WORD as the value, so callers must check the value too.
HalStatus CHalAdapter::ReadConfigWord(volatile ULONG* registerWindow, ULONG* word) {
  if (registerWindow == nullptr) return HAL_BAD_ADDRESS;
  const USHORT rawId = static_cast<USHORT>(HalReadRegister(registerWindow, HAL_REG_DEVICE_ID));
  const USHORT firmware = static_cast<USHORT>(HalReadRegister(registerWindow, HAL_REG_FIRMWARE_REVISION));
  *word = ModelHasConfigWord(rawId, firmware) ? HalReadRegister(registerWindow, HAL_REG_CONFIG_WORD)
                                              : HAL_NO_CONFIG_WORD;
  return HAL_SUCCESS;
}

HalStatus CHalAdapter::WaitConfigWordWritten() {
  const ULONGLONG start = GetTime() / 1000;
  // An idle status counts as finished only after busy has been seen; otherwise a poll that comes
  // before the firmware starts would report success too early.
  bool busySeen = false;
  for (ULONG polls = 0;; ++polls) {
    const ULONG status = ReadMiscStatus();
    // One limit for the whole write: a firmware that keeps changing state cannot hold us longer.
    if (GetTime() / 1000 - start > kConfigWriteTimeoutMs || polls >= kConfigWriteMaxPolls) return HAL_TIMEOUT;
    // Tested before the busy bits, so a reported failure ends the wait even while they are set.
    if (status & HAL_MISC_CONFIG_FAILED) return HAL_FIRMWARE_ERROR;
    if ((status >> HAL_MISC_CONFIG_BUSY_SHIFT) & HAL_MISC_CONFIG_BUSY_MASK) {
      busySeen = true;
    } else if (busySeen) {
      return HAL_SUCCESS;
    }
  }
}

HalStatus CHalAdapter::WriteConfigWord(ULONG word) {
  if (!m_Features.hasConfigWord) return HAL_NO_FEATURE;
  if (m_Gone) return HAL_ADAPTER_GONE;
  ULONG current;
  HalStatus status = ReadConfigWord(m_Registers, &current);
  if (status != HAL_SUCCESS) return status;
  // Nothing to store, so the firmware handshake and the register takeover are avoided.
  if (current == word) return HAL_SUCCESS;

  HalWriteRegister(m_Registers, HAL_REG_CONFIG_WORD, word);
  const ULONG savedControl = m_ControlRegister.GetShadow();
  // Replaces the whole register, not single bits, so the interrupt enables are lost until
  // savedControl is written back.
  m_ControlRegister.Write(HAL_CONTROL_CONFIG_WRITE);
  const bool readBefore = (ReadMiscStatus() & HAL_MISC_CONFIG_READ_BEFORE) != 0;
  ULONG savedMisc = 0;
  GetMiscControl(&savedMisc);
  // The store command depends on the status bit sampled just before, and the old misc value must
  // be saved first because this write replaces it.
  SetMiscControl(readBefore ? HAL_MISC_CONFIG_STORE_READ : HAL_MISC_CONFIG_STORE);

  status = WaitConfigWordWritten();
  if (status != HAL_SUCCESS) {
    // On failure the misc register is left with the abort command; savedMisc comes back only on
    // the success path.
    SetMiscControl(HAL_MISC_CONFIG_ABORT);
    // Interrupt enables back as the adapter believes them to be.
    m_ControlRegister.Write(savedControl);
    return status;
  }
  SetMiscControl(savedMisc);
  m_ControlRegister.Write(savedControl);
  return HAL_SUCCESS;
}

ULONG CHalAdapter::GetPayloadSize() {
  ULONG word;
  if (ReadConfigWord(m_Registers, &word) != HAL_SUCCESS) return 0;
  // The code sits in bits 28 to 30 and stands for a power of two: 0x30000000 gives code 3, hence
  // 8. Codes 0, 6 and 7 give 0, as does a failed read.
  switch ((word >> 28) & 7) {
    case 1: return 2;
    case 2: return 4;
    case 3: return 8;
    case 4: return 16;
    case 5: return 32;
    default: return 0;
  }
}

HalStatus CHalAdapter::SetPayloadSize(ULONG size) {
  ULONG code;
  switch (size) {
    case 2: code = 1; break;
    case 4: code = 2; break;
    case 8: code = 3; break;
    case 16: code = 4; break;
    case 32: code = 5; break;
    // Any other size, 64 for instance, becomes code 0 and is stored as such, not rejected.
    default: code = 0; break;
  }
  // Remembered before the card is touched, so the new code stays here even when the write below
  // fails.
  m_Resources.PayloadCode = static_cast<USHORT>(code);
  ULONG word;
  HalStatus status = ReadConfigWord(m_Registers, &word);
  if (status != HAL_SUCCESS) return status;
  return WriteConfigWord((word & ~HAL_CONFIG_PAYLOAD_MASK) | (code << HAL_CONFIG_PAYLOAD_SHIFT));
}
