// Register: the four-page registration wizard. It gathers the customer's details, the dealer,
// the purchase date and the serial numbers of the maker's cards (read from the cards where it
// can), keeps them under HKLM "Software\Vorn\Registration" and mails them (RegistrationMail.h).
#pragma once

#include <string>

#include <platform/win32/winuser.h>

#include "CMixer.h"

namespace registration {

constexpr int kSerialCount = 4;
constexpr int kTextCount = 21;
constexpr int kBoxCount = 35;
constexpr int kTextChars = 128;
constexpr int kCommentChars = 2048;

struct FormSerialEntry {
  DWORD controlId;
  char valueName[32];
  ULONGLONG serial;   // 0 = none; kept as 64 bits (REG_QWORD when above 32 bits)
  DWORD userEntered;  // 1: the customer may edit it; 0: read from a card
};

struct FormTextField {
  DWORD controlId;
  DWORD minLength;
  char valueName[32];
  char text[kTextChars];
  int page;
};

struct FormCheckBox {
  DWORD controlId;
  char valueName[32];
  DWORD checked;
};

struct Form {
  FormSerialEntry serials[kSerialCount];
  FormTextField texts[kTextCount];
  FormCheckBox boxes[kBoxCount];
  char comments[kCommentChars];
};

// The wizard's tables, in their initial state after ResetForm.
Form& TheForm();
void ResetForm();
// The text field of a value name, or null.
FormTextField* Text(const char* valueName);

// Registry.
void LoadRegistration();
bool SaveRegistration();
bool RegistrationSucceeded();  // "Success" is non-zero
void MarkRegistrationSucceeded();

// The serial number of a card's serial-number word: product id 1 counts from 11420000; other
// products format the word as "%02lx%02ld%02ld%04ld" and take its digits. False when the word
// gives no serial (0xFFFFFFFF, or a text with a hexadecimal letter).
bool SerialFromCard(WORD productId, DWORD value, ULONGLONG* serial);
// The maker's cards' serial numbers into the serial slots.
void ReadCardSerialNumbers(CMixer& mixer);

void FillPage(HWND dlg, int page);
bool ReadPage(HWND dlg, int page, bool validate);
INT_PTR PageDlgProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam);
void CenterOnDesktop(HWND wnd);

// The relay and the recipient: HKLM "Software\Vorn\RegistrationWizard" values "RelayHost" and
// "Recipient" (REG_SZ), else names under ".example".
std::string RelayHost();
std::string Recipient();
// Tests: the relay's port (the SMTP port, 25, otherwise).
void SetRelayPort(int port);

// The program: the exit code.
int Run(HINSTANCE instance);

}  // namespace registration
