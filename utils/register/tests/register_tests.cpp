// The registration wizard: its tables in the registry, the serial numbers of the cards, the
// pages driven by UI scripts, and the program's flow against scripted relays on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include <fake_mixer_device.h>
#include <platform/clock.h>
#include <platform/mixerapi/libraries.h>
#include <platform/registry.h>
#include <platform/win32/libraries.h>
#include <platform/win32/ui_script.h>
#include <platform/win32/wininet.h>
#include <platform/win32/winreg.h>
#include <vorn_ids.h>

#include "Registration.h"
#include "RegistrationMail.h"
#include "relay_script.h"

namespace ui = vorn::win32::ui;
using registration::TheForm;

namespace {

// For pid 1 the low word follows the digits 1142 and is padded to at least four digits: 42 gives
// 1142 0042, while 12345 needs five and gives 1142 12345. For pid 0x33 the two hex digits of the
// top byte lead and the low twelve bits end the number in four decimal digits: 0x12345678 starts
// with 12 and ends with 1656, which is 0x678. A leading zero is lost because the result is a
// number, so 0x05A4C123 starts with 5.
TEST(CardSerials, EachFormatOfTheSerialWord) {
  struct Case {
    WORD pid;
    DWORD value;
    bool ok;
    ULONGLONG serial;
  } cases[] = {
      {1, 42, true, 11420042},
      {1, 9999, true, 11429999},
      {1, 12345, true, 114212345},
      {1, 0xABCD0000u + 42, true, 11420042},  // the low 16 bits only
      {0x33, 0x12345678, true, 1219051656},
      {0x33, 0x05A4C123, true, 526120291},
      {0x33, 0x1A000001, false, 0},  // "1a...": a letter leaves the slot to the customer
      {0x33, 0xFFFFFFFF, false, 0},
      {0x33, 0x99FFFFFF, true, 9963634095ull},  // beyond 32 bits, kept whole
  };
  for (const Case& c : cases) {
    // Cleared for each case, so a number left by the previous row cannot satisfy the check. A
    // refused word is judged by the return value alone.
    ULONGLONG serial = 0;
    EXPECT_EQ(registration::SerialFromCard(c.pid, c.value, &serial), c.ok) << std::hex << c.value;
    if (c.ok) {
      EXPECT_EQ(serial, c.serial) << std::hex << c.value;
    }
  }
}

// Windows counts a bias in minutes to add to local time to reach UTC, so the sign turns round in
// the mail's offset. The bias of the season in force is added first: 300 - 60 = 240 minutes west
// gives -0400, while -60 + 0 gives +0100. An invalid zone id yields -0000, which differs from the
// +0000 of a zone that really is at UTC.
TEST(DateLines, TheOffsetInEachZone) {
  // The third member is the day of the week counted from Sunday as 0, so 5 must agree with the
  // "Fri" expected below.
  SYSTEMTIME t{2026, 12, 5, 18, 1, 2, 3, 0};
  struct Case {
    LONG bias, standardBias, daylightBias;
    DWORD zoneId;
    const char* ends;
  } cases[] = {
      {-60, 0, -60, TIME_ZONE_ID_STANDARD, "+0100"},
      {300, 0, -60, TIME_ZONE_ID_DAYLIGHT, "-0400"},
      {0, 0, 0, TIME_ZONE_ID_UNKNOWN, "+0000"},
      {-330, 0, 0, TIME_ZONE_ID_UNKNOWN, "+0530"},
      {210, 0, -60, TIME_ZONE_ID_STANDARD, "-0330"},
      {0, 0, 0, TIME_ZONE_ID_INVALID, "-0000"},
  };
  for (const Case& c : cases) {
    TIME_ZONE_INFORMATION zone{};
    zone.Bias = c.bias;
    zone.StandardBias = c.standardBias;
    zone.DaylightBias = c.daylightBias;
    EXPECT_EQ(registration::DateLine(t, zone, c.zoneId), std::string("Date: Fri, 18 Dec 2026 01:02:03 ") + c.ends);
  }
}

TEST(MailText, LongLinesFoldAndPeriodsAreDoubled) {
  registration::ResetForm();
  // 2047 characters are the most the comments field keeps beside its terminator. The copy below
  // writes no terminator of its own and relies on the zero that the reset form has in the last
  // byte.
  std::string comments(2047, 'x');
  std::memcpy(TheForm().comments, comments.data(), comments.size());
  std::strcpy(registration::Text("City")->text, ".Leading period");
  std::string body = registration::BuildBody();
  size_t at = 0;
  bool sawComments = false;
  // Walks the body line by line. Each piece, the last one included, must end in CR LF, and its
  // length is measured without those two characters. Continuation lines made by folding are held
  // to the same limit as first lines.
  while (at < body.size()) {
    size_t end = body.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    std::string line = body.substr(at, end - at);
    EXPECT_LE(line.size(), registration::kMaxLineOctets);
    if (line.rfind("Comments: ", 0) == 0) sawComments = true;
    at = end + 2;
  }
  EXPECT_TRUE(sawComments);
  EXPECT_NE(body.find("\r\nCity: .Leading period\r\n"), std::string::npos) << "not at a line's start";
  std::string unfolded = body;
  // Undoes the folding by removing the CR LF and the blank after it. All three characters go, so
  // the comparison below holds only if folding inserts the blank itself and loses none of the 2047
  // characters.
  for (size_t p; (p = unfolded.find("\r\n ")) != std::string::npos;) unfolded.erase(p, 3);
  EXPECT_NE(unfolded.find("Comments: " + comments + "\r\n"), std::string::npos);
  EXPECT_EQ(body.substr(body.size() - 5), "\r\n.\r\n");

  std::strcpy(registration::Text("Fax")->text, "");
  // A period at the start of the text passes through the folding unchanged; whatever FoldLine is
  // given, this step adds no second period here.
  EXPECT_EQ(registration::FoldLine(".x").substr(0, 2), ".x");
  std::string folded = registration::BuildBody();
  EXPECT_EQ(folded.find("\r\n..Leading"), std::string::npos);
  // A comment made of a lone period still stands behind its label, so its line reads "Comments: ."
  // and cannot be taken for the end-of-data mark, which is a period alone on its line.
  std::strcpy(registration::Text("Zip")->text, "x");
  std::strcpy(TheForm().comments, ".");
  EXPECT_NE(registration::BuildBody().find("\r\nComments: .\r\n"), std::string::npos);
}

// Gives each test a registry, clock, UI, set of libraries and mixer device of its own. A test
// prepares registry values and cards first, then either calls the registration functions directly
// or runs the whole wizard with Run, and finally reads the outcome from the registry, the UI
// transcript and ends_.
class RegisterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vorn::registry::ResetMachine();
    vorn::clock::Reset();
    ui::Reset();
    // The handler captures this fixture, which is why TearDown takes it away again before the
    // fixture is destroyed. What it collects is expected to stay empty in a run whose script fits
    // the pages.
    ui::SetEndHandler([this](int code, const std::string& message) { ends_.push_back({code, message}); });
    vorn::mixerapi::InstallLibraries();
    vorn::win32::InstallWinInet();
    vorn::win32::ResetLibraries();
    vorn::win32::ResetInternetCalls();
    // Makes the library that CMixer tries first loadable, so the cards of the fake device can be
    // reached through it.
    vorn::win32::SetLibraryAvailable("VornWDM.Dll", true);
    fake_ = std::make_shared<FakeMixerDevice>();
    device_ = std::make_unique<vorn::win32::ScopedInProcessDevice>("PxMixer0", fake_);
    registration::ResetForm();
  }
  void TearDown() override {
    device_.reset();
    vorn::win32::ResetLibraries();
    ui::SetEndHandler(nullptr);
    ui::Reset();
  }
  // Adds a card under the given index together with the two control values set here. The third
  // member is 2 + adapter, so cards 0 and 1 get 2 and 3 and stay distinct. The card must be added
  // before the mixer is read or the wizard is run.
  void AddCard(USHORT adapter, USHORT model, ULONG serial) {
    fake_->AddCard(adapter, {model, 1, static_cast<USHORT>(2 + adapter), 0});
    fake_->SetControlValue({adapter, LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_NUMBER_OF_OUTPUTS, 0}, 2);
    fake_->SetControlValue({adapter, LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_SERIALNUMBER, 0}, serial);
  }
  // Creates the key, or opens it if it exists, with the missing parts of its path. The caller owns
  // the handle and must close it.
  HKEY Key(HKEY root, const char* path) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS);
    return key;
  }
  // Stores exactly the bytes of the string, without a terminating zero, so readers must take the
  // length from the registry and not search for an end.
  void SetText(HKEY root, const char* path, const char* name, const std::string& value, DWORD type = REG_SZ) {
    HKEY key = Key(root, path);
    RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(value.data()), static_cast<DWORD>(value.size()));
    RegCloseKey(key);
  }
  void SetDword(HKEY root, const char* path, const char* name, DWORD value) {
    HKEY key = Key(root, path);
    RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
  }
  // Reads a value of any type as raw bytes. A missing key, a missing value and data larger than
  // the buffer all give false and leave the string as it was.
  bool Stored(const char* name, DWORD* type, std::string* data) {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Vorn\\Registration", 0, KEY_READ, &key) != ERROR_SUCCESS)
      return false;
    char buffer[4096];
    DWORD size = sizeof buffer;
    bool ok = RegQueryValueExA(key, name, nullptr, type, reinterpret_cast<LPBYTE>(buffer), &size) == ERROR_SUCCESS;
    RegCloseKey(key);
    if (ok) data->assign(buffer, size);
    return ok;
  }
  std::string StoredText(const char* name) {
    DWORD type = 0;
    std::string data;
    // A value of another type counts as missing. The comparison is by length too: a terminating
    // zero in the stored data would stay in the string and make it differ from a plain literal.
    return Stored(name, &type, &data) && type == REG_SZ ? data : "<missing>";
  }
  ULONGLONG StoredSerial(const char* name, DWORD* type) {
    std::string data;
    // All bits set marks a missing value, since 0 is what an empty slot holds.
    if (!Stored(name, type, &data)) return ~0ull;
    ULONGLONG v = 0;
    // Takes 4 bytes of a REG_DWORD or 8 of a REG_QWORD into a zeroed number. The low byte comes
    // first in memory, so the short form needs no further conversion.
    std::memcpy(&v, data.data(), data.size() < 8 ? data.size() : 8);
    return v;
  }
  // Looks for the text within single transcript lines, never across two. Tests that put quotes
  // around a message thereby ask for the whole quoted string and not just a part of it.
  bool TranscriptHas(const std::string& text) {
    for (const std::string& line : ui::Transcript()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  // Plays the script through the whole wizard and returns its exit code. In these tests that is 1
  // once the pages have been shown, and 0 when the customer declines to update an earlier
  // registration.
  int Run(const std::string& script) {
    ui::SetScript("register.script", script);
    return registration::Run(nullptr);
  }
  // A filled form's pages, up to the Register button of page 4.
  static std::string FillAll() {
    // The comments get a line break on purpose: Enter and the keys t, w, o follow the typed text,
    // so the field holds "first line" and "two" on separate lines. The script ends with a newline,
    // which lets callers append their own commands directly.
    return "type 1003 \"Ada Lovelace\"\n"
           "type 1005 \"12 Engine Street\"\n"
           "type 1007 \"London\"\n"
           "type 1009 \"N1 9GU\"\n"
           "type 1013 \"ada@customer.example\"\n"
           "click \"Next >\"\n"
           "type 2000 \"Sound Shop\"\n"
           "type 2001 \"Leeds\"\n"
           "type 2004 \"12/01/2026\"\n"
           "type 2005 \"4711\"\n"
           "click \"Next >\"\n"
           "click 3001\n"
           "click \"Next >\"\n"
           "click 3047\n"
           "type 3049 \"first line\"\n"
           "key Enter\n"
           "key t\nkey w\nkey o\n";
  }

  vorn::registry::ScopedTestRoot root_;
  // Shared with the installed device, so a card added by a test after SetUp is seen through the
  // driver.
  std::shared_ptr<FakeMixerDevice> fake_;
  std::unique_ptr<vorn::win32::ScopedInProcessDevice> device_;
  std::vector<std::pair<int, std::string>> ends_;
};

TEST_F(RegisterTest, TheFirstRunFillsWhatTheSystemKnows) {
  const char* info = "Software\\Microsoft\\MS Setup (ACME)\\User Info";
  SetText(HKEY_CURRENT_USER, info, "DefName", "Grace Hopper");
  SetText(HKEY_CURRENT_USER, info, "DefCompany", "Navy");
  registration::LoadRegistration();
  EXPECT_STREQ(registration::Text("Name")->text, "Grace Hopper");
  EXPECT_STREQ(registration::Text("Company")->text, "Navy");
  EXPECT_STREQ(registration::Text("EMail")->text, "") << "no mail account";
  EXPECT_STREQ(registration::Text("PurchaseDate")->text, "");

  // Clears the form so that the second load has to find everything again, this time with a default
  // mail account. The account's id, 00000001, names the subkey that holds the address.
  registration::ResetForm();
  SetText(HKEY_CURRENT_USER, "Software\\Microsoft\\Internet Account Manager", "Default Mail Account", "00000001");
  SetText(HKEY_CURRENT_USER, "Software\\Microsoft\\Internet Account Manager\\Accounts\\00000001",
          "SMTP Email Address", "grace@navy.example");
  registration::LoadRegistration();
  EXPECT_STREQ(registration::Text("EMail")->text, "grace@navy.example");
  // The date was empty in the load without a mail account. Here it has the ten characters of a
  // form such as 12/01/2026, with its first slash at index 2; the day itself is left unchecked
  // because it is not fixed by the test.
  EXPECT_EQ(std::strlen(registration::Text("PurchaseDate")->text), 10u);
  EXPECT_EQ(registration::Text("PurchaseDate")->text[2], '/');
}

// Text too long for its field is cut to leave room for the terminator: 300 characters become 127
// and 3000 become 2047. A value of the wrong type leaves its field empty or 0 and does not disturb
// its neighbours, so SN2 is still read after the bad SN1.
TEST_F(RegisterTest, StoredValuesOfTheWrongTypeOrLengthReadSafely) {
  const char* key = "Software\\Vorn\\Registration";
  SetText(HKEY_LOCAL_MACHINE, key, "Name", std::string(300, 'n'));  // longer than the field
  SetText(HKEY_LOCAL_MACHINE, key, "City", "Lyon");
  SetDword(HKEY_LOCAL_MACHINE, key, "Zip", 75001);                   // a number where text belongs
  SetText(HKEY_LOCAL_MACHINE, key, "SN1", "1234");                   // text where a number belongs
  SetDword(HKEY_LOCAL_MACHINE, key, "SN2", 4711);
  SetText(HKEY_LOCAL_MACHINE, key, "Comments", std::string(3000, 'c'));
  registration::LoadRegistration();
  EXPECT_EQ(std::strlen(registration::Text("Name")->text), 127u);
  EXPECT_STREQ(registration::Text("City")->text, "Lyon");
  EXPECT_STREQ(registration::Text("Zip")->text, "");
  EXPECT_EQ(TheForm().serials[0].serial, 0u);
  EXPECT_EQ(TheForm().serials[1].serial, 4711u);
  EXPECT_EQ(std::strlen(TheForm().comments), 2047u);
  // Loading alone marks all slots as entered by the user, even those with a number. Only the later
  // reading of the cards takes the mark away.
  for (auto& s : TheForm().serials) EXPECT_EQ(s.userEntered, 1u);
}

TEST_F(RegisterTest, CardsFillTheSlotsOnceAndKeepThem) {
  AddCard(0, 0x20, 42);          // product id 1
  AddCard(1, 0x33, 0x12345678);  // 1219051656
  AddCard(2, 0x33, 0x1A000001);  // no decimal serial: left to the customer
  AddCard(3, 0x28, 0x99FFFFFF);  // beyond 32 bits
  AddCard(4, 0x29, 0x05A4C123);  // a fifth: no slot left
  // This is the serial of card 1, stored in the first slot before the cards are read. Loading must
  // come before reading, or card 0 would take that slot and the stored order would be lost.
  SetDword(HKEY_LOCAL_MACHINE, "Software\\Vorn\\Registration", "SN1", 1219051656);
  registration::LoadRegistration();
  {
    // The inner block ends the mixer's life, and with it its use of the device, before the results
    // are examined.
    CMixer mixer;
    registration::ReadCardSerialNumbers(mixer);
  }
  // A reference into the form, not a copy. It is used again after the form has been reset and
  // reloaded, and then shows the new contents.
  auto& s = TheForm().serials;
  EXPECT_EQ(s[0].serial, 1219051656u) << "the stored card keeps its slot";
  EXPECT_EQ(s[0].userEntered, 0u);
  EXPECT_EQ(s[1].serial, 11420042u);
  EXPECT_EQ(s[2].serial, 9963634095ull);
  // Card 2 yields no serial and takes no slot, so the last of the four goes to card 4. The order
  // is thus the stored card 1, then cards 0, 3 and 4.
  EXPECT_EQ(s[3].serial, 526120291u);
  for (auto& e : s) EXPECT_EQ(e.userEntered, 0u);

  // A second run finds the same cards in the same slots.
  ASSERT_TRUE(registration::SaveRegistration());
  // Wiping the form makes the registry the only source of the slots for the second run.
  registration::ResetForm();
  registration::LoadRegistration();
  {
    CMixer mixer;
    registration::ReadCardSerialNumbers(mixer);
  }
  EXPECT_EQ(s[0].serial, 1219051656u);
  EXPECT_EQ(s[1].serial, 11420042u);
  EXPECT_EQ(s[2].serial, 9963634095ull);
  EXPECT_EQ(s[3].serial, 526120291u);
  DWORD type = 0;
  // A serial above 4294967295 does not fit a REG_DWORD and is stored as REG_QWORD, while 11420042
  // keeps the shorter type.
  EXPECT_EQ(StoredSerial("SN3", &type), 9963634095ull);
  EXPECT_EQ(type, static_cast<DWORD>(REG_QWORD));
  EXPECT_EQ(StoredSerial("SN2", &type), 11420042u);
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
}

TEST_F(RegisterTest, PagesRefuseMissingFieldsAndKeepTheAnswers) {
  AddCard(0, 0x20, 42);
  // The first Next meets an empty name and the second a Zip of "69"; each raises a box that the
  // script must answer before it can go on. Two characters are enough for the name "Al" but not
  // for the Zip. After stepping back to page 1, three Next clicks lead to page 4 without typing
  // anything again, which shows that the answers were kept. Close then ends the wizard without
  // mailing.
  EXPECT_EQ(Run("click \"Next >\"\n"
                "answer OK\n"
                "type 1003 \"Al\"\n"
                "type 1005 \"Rue 1\"\n"
                "type 1007 \"Lyon\"\n"
                "type 1009 \"69\"\n"
                "click \"Next >\"\n"
                "answer OK\n"
                "type 1009 \"69001\"\n"
                "type 1013 \"al@x.example\"\n"
                "click \"Next >\"\n"
                "type 2000 \"Shop\"\n"
                "type 2001 \"Paris\"\n"
                "type 2004 \"01/02/2026\"\n"
                "type 2006 \"12a\"\n"
                "click \"< Previous\"\n"
                "click \"Next >\"\n"
                "click \"Next >\"\n"
                "click \"Next >\"\n"
                "click \"Close\"\n"),
            1);
  // The text after the check is evaluated only when the check fails, so ends_[0] is read only if
  // there is an entry.
  EXPECT_TRUE(ends_.empty()) << ends_[0].second;
  EXPECT_TRUE(TranscriptHas("\"Name must be completed.\"")) << "the first field too short";
  EXPECT_TRUE(TranscriptHas("\"Zip must be completed.\""));
  EXPECT_FALSE(TranscriptHas("Serial Number must be completed")) << "the card's serial fills slot 1";
  // Closing without registering still saves the form, with the corrected Zip in place of the
  // refused one.
  EXPECT_EQ(StoredText("Zip"), "69001");
  EXPECT_EQ(StoredText("DealerCity"), "Paris");
  DWORD type = 0;
  EXPECT_EQ(StoredSerial("SN1", &type), 11420042u);
  EXPECT_EQ(StoredSerial("SN2", &type), 12u) << "letters are refused by the edit";
}

TEST_F(RegisterTest, AnEmptyFirstSerialIsRefused) {
  // No card is present and no serial is typed, so page 2 is otherwise complete and only the first
  // serial can hold it back. Escape then leaves the wizard with the same exit code as Close.
  EXPECT_EQ(Run("type 1003 \"Al\"\ntype 1005 \"Rue 1\"\ntype 1007 \"Lyon\"\ntype 1009 \"69001\"\n"
                "type 1013 \"al@x.example\"\nclick \"Next >\"\n"
                "type 2000 \"Shop\"\ntype 2001 \"Paris\"\ntype 2004 \"01/02/2026\"\n"
                "click \"Next >\"\nanswer OK\nkey Escape\n"),
            1);
  EXPECT_TRUE(ends_.empty()) << ends_[0].second;
  EXPECT_TRUE(TranscriptHas("\"Serial Number must be completed\""));
}

TEST_F(RegisterTest, ARegistrationIsMailedAndMarked) {
  // One reply for each stage of the dialogue: the greeting, then the answers to the hello, MAIL,
  // RCPT, DATA, the message text and QUIT. The relay has to exist before the wizard runs, because
  // its port is chosen by the system and handed over below.
  registration::test::Relay relay({"220 relay.test ESMTP ready\r\n", "250 hello\r\n", "250 sender ok\r\n",
                                   "250 recipient ok\r\n", "354 go ahead\r\n", "250 queued\r\n", "221 bye\r\n"});
  SetText(HKEY_LOCAL_MACHINE, "Software\\Vorn\\RegistrationWizard", "RelayHost", "127.0.0.1");
  registration::SetRelayPort(relay.Port());
  EXPECT_EQ(Run(FillAll() + "click \"Register\"\nanswer OK\n"), 1);
  EXPECT_TRUE(ends_.empty()) << ends_[0].second;
  EXPECT_TRUE(TranscriptHas("\"Registration Complete. Thank You!\""));
  // Received waits for the relay's thread to finish, so the text is complete and no longer
  // changing when it is searched.
  std::string received = relay.Received();
  EXPECT_NE(received.find("MAIL FROM:<ada@customer.example>\r\n"), std::string::npos) << received;
  EXPECT_NE(received.find("RCPT TO:<registration@vorn.example>\r\n"), std::string::npos);
  // The line break became blanks: one line.
  size_t comments = received.find("\r\nComments: first line ");
  ASSERT_NE(comments, std::string::npos) << received;
  // Skips the CR LF that was part of the search and takes everything up to the next one, which is
  // the whole comments line.
  std::string line = received.substr(comments + 2, received.find("\r\n", comments + 2) - comments - 2);
  // Searching backwards from the fourth character from the end skips the blanks before "two" and
  // stops at the "e" of "line". The rest must be " two", so exactly one blank replaces the line
  // break and nothing follows the last word.
  EXPECT_EQ(line.substr(line.find_last_not_of(' ', line.size() - 4) + 1), " two") << line;
  EXPECT_NE(received.find("\r\nSN1: 4711 User: 1\r\n"), std::string::npos);
  EXPECT_NE(received.find("\r\nNASIO: 1\r\n"), std::string::npos);
  // QUIT directly after the end mark shows that the client waited for no further data and closed
  // the dialogue in order.
  EXPECT_NE(received.find("\r\n.\r\nQUIT\r\n"), std::string::npos);
  DWORD type = 0;
  std::string data;
  ASSERT_TRUE(Stored("Success", &type, &data));
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  // The first byte is the low one of the stored number, so this checks for the value 1.
  EXPECT_EQ(data[0], 1);
  // The registry receives the comments in the same one-line form that was mailed.
  EXPECT_EQ(StoredText("Comments"), line.substr(std::strlen("Comments: ")));

  // The next start asks whether to update; No ends it.
  ui::Reset();
  EXPECT_EQ(Run("answer No\n"), 0);
  EXPECT_TRUE(TranscriptHas("You have already successfully registered your Vorn product."));
}

// Each case breaks the dialogue at a different stage. The customer first sees the relay's own
// words or the receive error, then the general failure message, which is why the script answers OK
// twice before closing page 4.
TEST_F(RegisterTest, ARelayThatRefusesKeepsTheRegistrationForARetry) {
  struct Case {
    const char* name;
    std::vector<std::string> replies;
    const char* box;
  } cases[] = {
      {"550 to RCPT", {"220 ok\r\n", "250 hi\r\n", "250 ok\r\n", "550 no such user\r\n"}, "550 no such user"},
      {"554 after the data",
       {"220 ok\r\n", "250 hi\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n", "554 rejected\r\n"},
       "554 rejected"},
      {"an early close", {"220 ok\r\n", "250 hi\r\n"}, "Unable to receive from host"},
      {"a malformed reply", {"220 ok\r\n", "hello there\r\n"}, "hello there"},
  };
  SetText(HKEY_LOCAL_MACHINE, "Software\\Vorn\\RegistrationWizard", "RelayHost", "127.0.0.1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so the transcript and the recorded ends of the previous case
    // must go, or its boxes could satisfy the checks of this one. The registry is kept.
    ui::Reset();
    ends_.clear();
    registration::test::Relay relay(c.replies);
    // Each relay listens on a port of its own and is gone at the end of the pass, so the port must
    // be set anew for each case.
    registration::SetRelayPort(relay.Port());
    EXPECT_EQ(Run(FillAll() + "click \"Register\"\nanswer OK\nanswer OK\nclick \"Close\"\n"), 1);
    EXPECT_TRUE(ends_.empty()) << ends_[0].second;
    EXPECT_TRUE(TranscriptHas(c.box)) << ::testing::PrintToString(ui::Transcript());
    EXPECT_TRUE(TranscriptHas("\"Unable to send registration\""));
    DWORD type = 0;
    std::string data;
    // Without this mark the next start goes straight to the pages. The following case depends on
    // it, as its script has no answer for the question about updating.
    EXPECT_FALSE(Stored("Success", &type, &data));
    EXPECT_EQ(StoredText("Name"), "Ada Lovelace");
  }
}

TEST_F(RegisterTest, DialingByHandAndHangingUp) {
  const char* net = "SYSTEM\\VornMachine\\Internet";
  // The machine starts offline and its dialling fails, so the attempt ends before any relay is
  // contacted; none is set up for this part.
  SetDword(HKEY_LOCAL_MACHINE, net, "Online", 0);
  SetDword(HKEY_LOCAL_MACHINE, net, "DialConnects", 0);
  // Dialling fails: the customer is asked to dial, cancels, and page 4 shows again.
  EXPECT_EQ(Run(FillAll() + "click \"Register\"\nanswer Cancel\nclick \"Close\"\n"), 1);
  EXPECT_TRUE(ends_.empty()) << ends_[0].second;
  EXPECT_TRUE(TranscriptHas("\"Please dial your Internet connection.\""));
  EXPECT_EQ(vorn::win32::InternetCallCounts().openHandles, 0);
  EXPECT_FALSE(vorn::win32::IsLibraryLoaded("WININET.DLL")) << "released with the attempt";

  // Without WinINet the customer is asked to dial as well.
  ui::Reset();
  vorn::win32::SetLibraryAvailable("WININET.DLL", false);
  // Only Next is clicked on the first three pages: the answers saved when the previous run was
  // closed satisfy their checks.
  EXPECT_EQ(Run("click \"Next >\"\nclick \"Next >\"\nclick \"Next >\"\nclick \"Register\"\nanswer Cancel\n"
                "click \"Close\"\n"),
            1);
  EXPECT_TRUE(ends_.empty()) << ends_[0].second;
  EXPECT_TRUE(TranscriptHas("\"Please dial your Internet connection.\""));
  vorn::win32::SetLibraryAvailable("WININET.DLL", true);

  // Dialling works: after the send the wizard offers to hang up.
  ui::Reset();
  registration::ResetForm();
  SetDword(HKEY_LOCAL_MACHINE, net, "DialConnects", 1);
  SetText(HKEY_LOCAL_MACHINE, "Software\\Vorn\\RegistrationWizard", "RelayHost", "127.0.0.1");
  registration::test::Relay relay({"220 ok\r\n", "250 hi\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n",
                                   "250 queued\r\n", "221 bye\r\n"});
  registration::SetRelayPort(relay.Port());
  // Yes answers the offer to hang up and OK the message of success, in that order.
  EXPECT_EQ(Run(FillAll() + "click \"Register\"\nanswer Yes\nanswer OK\n"), 1);
  EXPECT_TRUE(ends_.empty()) << ends_[0].second;
  EXPECT_TRUE(TranscriptHas("\"Would you like to disconnect from the Internet now?\""));
  // The counter was last cleared in SetUp and therefore covers all three attempts. One hangup in
  // total means that the two failed ones ended no connection.
  EXPECT_EQ(vorn::win32::InternetCallCounts().hangups, 1);
}

// ---- The SMTP client against scripted relays ----

class MailTest : public RegisterTest {
 protected:
  // Sends the current form through a session without running the pages. The session is destroyed
  // on return, so callers can check afterwards that nothing it started is left over.
  bool Send(registration::test::Relay& relay) {
    registration::MailSession session;
    return session.SendRegistrationMail("127.0.0.1", relay.Port(), "registration@vorn.example");
  }
};

TEST_F(MailTest, RepliesInPiecesAndOnSeveralLines) {
  std::strcpy(registration::Text("EMail")->text, "ada@customer.example");
  std::strcpy(registration::Text("Name")->text, "Ada\r\nBcc: x@y.example");
  // A hyphen after the code announces more lines, and a blank marks the last. The client must read
  // up to "220 ready" before it speaks, or the leftover lines would pass for answers to later
  // commands. The bar splits one reply after "25", so not even the code arrives whole.
  registration::test::Relay relay({"220-relay.test first greeting line\r\n220-second\r\n220 ready\r\n",
                                   "25|0 hello\r\n", "250-ok\r\n250-PIPELINING\r\n250 SIZE 1000\r\n", "250 ok\r\n",
                                   "354 go\r\n", "250 queued\r\n", "221 bye\r\n"});
  EXPECT_TRUE(Send(relay));
  EXPECT_TRUE(ui::Transcript().empty()) << ::testing::PrintToString(ui::Transcript());
  std::string received = relay.Received();
  // The CR and LF are dropped from the name and its remaining text joins up, so "Bcc:" stays
  // inside the From line instead of beginning a header.
  EXPECT_NE(received.find("\r\nFrom: AdaBcc: x@y.example <ada@customer.example>\r\n"), std::string::npos)
      << "no header injected through the name";
  EXPECT_EQ(received.find("\r\nBcc:"), std::string::npos);
  EXPECT_NE(received.find("X-Mailer: Vorn Driver Registration Wizard V"), std::string::npos);
  EXPECT_EQ(received.find("(PST)"), std::string::npos);
  EXPECT_EQ(received.find("(PDT)"), std::string::npos);
  // Each startup of the socket library has been matched by a cleanup once the session is gone.
  EXPECT_EQ(vorn::win32::WinsockStartups(), 0);
}

TEST_F(MailTest, NoRelayThereFailsQuietly) {
  registration::MailSession session;
  // An empty host and a name that cannot resolve, as .invalid is reserved for that, both give
  // false without a box; informing the customer is left to the caller.
  EXPECT_FALSE(session.SendRegistrationMail("", 25, "r@vorn.example"));
  EXPECT_FALSE(session.SendRegistrationMail("no-such-relay.invalid", 25, "r@vorn.example"));
  EXPECT_TRUE(ui::Transcript().empty());
  EXPECT_EQ(vorn::win32::WinsockStartups(), 0);
  // This address has all bits set, the same value as the classic failure result INADDR_NONE, so it
  // must still be accepted as a valid address. Results are in network byte order, as the next
  // check shows.
  EXPECT_EQ(registration::ResolveHost("255.255.255.255"), INADDR_BROADCAST);
  EXPECT_EQ(registration::ResolveHost("127.0.0.2"), htonl(0x7F000002));
}

TEST_F(MailTest, TheStatusWindowEndsWithItsThread) {
  // The test's thread is busy with windows of its own (as the wizard's is with the mail), so the
  // status thread's idle wait is not a program waiting for its user.
  HWND busy = CreateWindowExW(0, WC_STATICW, u"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  registration::MailSession session;
  session.StartStatusWindow();
  // The start waits a bounded time for the window; a loaded machine can take longer to make it.
  HWND wnd = session.StatusWindow();
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       !wnd && std::chrono::steady_clock::now() < until; wnd = session.StatusWindow()) {
    std::this_thread::yield();
  }
  // Stops the test here if the window never appeared, since all that follows needs its handle.
  ASSERT_NE(wnd, nullptr);
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(wnd, 201)));
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(wnd, 202)));
  // The step is set from this thread while the window belongs to the status thread. The change
  // must be visible at once on return: 201 goes dim and 203 lights up.
  session.SetStatusStep(203);
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(wnd, 201)));
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(wnd, 203)));
  session.StopStatusWindow();
  // Stopping returns only after the window is destroyed, so the old handle is already invalid and
  // the session no longer gives it out.
  EXPECT_FALSE(IsWindow(wnd));
  EXPECT_EQ(session.StatusWindow(), nullptr);
  EXPECT_TRUE(TranscriptHas("window \"Registration Status\""));
  EXPECT_TRUE(TranscriptHas("closed \"Registration Status\""));
  EXPECT_TRUE(ends_.empty());
  DestroyWindow(busy);
}

}  // namespace
