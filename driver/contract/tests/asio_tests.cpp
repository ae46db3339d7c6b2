// The ASIO device's request codes and the length rules both sides must agree on.
#include <gtest/gtest.h>

#include <vorn_asio.h>

// Pins each code to a literal instead of rebuilding it from the header's constants, so a changed
// access or function number fails here. The literals follow the device type, access, function
// layout of the mixer codes: 0x1D900C is 0x1D << 16, plus write access 2 << 14, plus function
// 0x403 << 2.
TEST(AsioRequestCodes, AreTheFixedNumbers) {
  const ULONG rows[][2] = {
      {IOCTL_ASIO_GET_CAPABILITIES, 0x1D5004}, {IOCTL_ASIO_GET_SAMPLE_RATE, 0x1D5008},
      {IOCTL_ASIO_SET_SAMPLE_RATE, 0x1D900C},  {IOCTL_ASIO_CREATE_BUFFERS, 0x1D9010},
      {IOCTL_ASIO_DISPOSE_BUFFERS, 0x1D9014},  {IOCTL_ASIO_START, 0x1D9018},
      {IOCTL_ASIO_STOP, 0x1D901C},             {IOCTL_ASIO_OUTPUT_READY, 0x1D9020},
      {IOCTL_ASIO_GET_CONTROL, 0x1D5024},      {IOCTL_ASIO_SET_CONTROL, 0x1D9028},
      {IOCTL_ASIO_SET_CLOCK_SOURCE, 0x1D902C},
  };
  // EXPECT_EQ lets the loop run on after a mismatch; the hex value printed identifies the row.
  for (const auto& row : rows) EXPECT_EQ(row[0], row[1]) << std::hex << row[1];
}

TEST(AsioRequestLengths, FollowTheTable) {
  using R = AsioLengthResult;
  struct Row {
    const char* what;
    // Request code, then input and output buffer lengths in bytes.
    ULONG code, in, out;
    R result;
    // Bytes reported back: the record's own size even when the buffers are larger (300 in and out
    // still gives 288), and 0 on every failure.
    ULONG information;
    // The layout is picked before the output is checked, so 284 in with 283 out is too small yet
    // still 32-bit. Create-buffers picks by input length, start by output length: 8 is 32-bit, 16
    // or more is 64-bit, and 12 fits neither.
    bool layout32;
  } rows[] = {
      {"caps", IOCTL_ASIO_GET_CAPABILITIES, 116, 116, R::Ok, 116, false},
      {"caps short input, long output", IOCTL_ASIO_GET_CAPABILITIES, 115, 4096, R::TooSmall, 0, false},
      {"caps short output", IOCTL_ASIO_GET_CAPABILITIES, 116, 115, R::TooSmall, 0, false},
      {"get rate", IOCTL_ASIO_GET_SAMPLE_RATE, 0, 4, R::Ok, 4, false},
      {"get rate short", IOCTL_ASIO_GET_SAMPLE_RATE, 4, 3, R::TooSmall, 0, false},
      {"set rate", IOCTL_ASIO_SET_SAMPLE_RATE, 4, 4, R::Ok, 4, false},
      {"set rate no input", IOCTL_ASIO_SET_SAMPLE_RATE, 0, 4, R::TooSmall, 0, false},
      {"buffers 64-bit", IOCTL_ASIO_CREATE_BUFFERS, 288, 288, R::Ok, 288, false},
      {"buffers 64-bit longer", IOCTL_ASIO_CREATE_BUFFERS, 300, 300, R::Ok, 288, false},
      {"buffers 32-bit", IOCTL_ASIO_CREATE_BUFFERS, 284, 284, R::Ok, 284, true},
      {"buffers 32-bit short output", IOCTL_ASIO_CREATE_BUFFERS, 284, 283, R::TooSmall, 0, true},
      {"buffers between layouts", IOCTL_ASIO_CREATE_BUFFERS, 286, 288, R::TooSmall, 0, false},
      {"buffers 64-bit short output", IOCTL_ASIO_CREATE_BUFFERS, 288, 284, R::TooSmall, 0, false},
      {"dispose", IOCTL_ASIO_DISPOSE_BUFFERS, 0, 0, R::Ok, 0, false},
      {"start 32-bit", IOCTL_ASIO_START, 0, 8, R::Ok, 8, true},
      {"start 64-bit", IOCTL_ASIO_START, 0, 16, R::Ok, 16, false},
      {"start 64-bit longer", IOCTL_ASIO_START, 0, 64, R::Ok, 16, false},
      {"start between layouts", IOCTL_ASIO_START, 0, 12, R::TooSmall, 0, false},
      {"start no output", IOCTL_ASIO_START, 0, 0, R::TooSmall, 0, false},
      {"stop", IOCTL_ASIO_STOP, 0, 0, R::Ok, 0, false},
      {"output ready", IOCTL_ASIO_OUTPUT_READY, 4, 0, R::Ok, 0, false},
      {"output ready short", IOCTL_ASIO_OUTPUT_READY, 3, 0, R::TooSmall, 0, false},
      {"get control", IOCTL_ASIO_GET_CONTROL, 16, 16, R::Ok, 16, false},
      {"get control short", IOCTL_ASIO_GET_CONTROL, 16, 15, R::TooSmall, 0, false},
      {"set control", IOCTL_ASIO_SET_CONTROL, 16, 0, R::Ok, 0, false},
      {"set control short", IOCTL_ASIO_SET_CONTROL, 15, 16, R::TooSmall, 0, false},
      {"clock source", IOCTL_ASIO_SET_CLOCK_SOURCE, 12, 12, R::Ok, 12, false},
      {"clock source short", IOCTL_ASIO_SET_CLOCK_SOURCE, 12, 11, R::TooSmall, 0, false},
      {"unknown code", 0x1D9030, 4096, 4096, R::UnknownCode, 0, false},
      {"mixer code", IOCTL_MIXER_GET_CONTROL, 4096, 4096, R::UnknownCode, 0, false},
  };
  for (const Row& row : rows) {
    AsioLengthCheck check = VornAsioCheckLengths(row.code, row.in, row.out);
    EXPECT_EQ(check.Result, row.result) << row.what;
    EXPECT_EQ(check.Information, row.information) << row.what;
    EXPECT_EQ(check.Layout32, row.layout32) << row.what;
  }
}

// SET_CLOCK_SOURCE changes the clock only with a whole 12-byte input; otherwise it just reports.
TEST(AsioRequestLengths, ClockSourceAppliesOnlyWithTheWholeRecord) {
  // Input length, then whether the clock change is expected. The 16-byte row shows that the length
  // must match exactly; a longer input is not applied either.
  const ULONG rows[][2] = {{12, 1}, {8, 0}, {0, 0}, {16, 0}};
  for (const auto& row : rows) {
    // The output stays at 12 bytes, enough for the report, so the result is Ok in each row and
    // only Apply varies.
    AsioLengthCheck check = VornAsioCheckLengths(IOCTL_ASIO_SET_CLOCK_SOURCE, row[0], 12);
    EXPECT_EQ(check.Result, AsioLengthResult::Ok) << row[0];
    EXPECT_EQ(check.Apply, row[1] != 0) << row[0];
  }
}
