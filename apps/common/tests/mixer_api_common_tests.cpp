// What both builds of the driver client share: opening, the model-id cache, adapter names and
// the queries both programs use.
#include <cstring>
#include <string>

#include "client_test_support.h"

using vorn::win32::ScopedInProcessDevice;

// Both test programs run these cases; the suite names say which build ran them.
#if VORN_REMOTE_BUILD
#define SHARED(name) Remote##name
#else
// SHARED(ApiOpen) becomes MixerApiOpen here and RemoteApiOpen in the remote build. The fixture
// aliases below go through it too, as TEST_F needs a class with the name of the suite.
#define SHARED(name) Mixer##name
#endif

TEST(SHARED(ApiOpen), WithoutAnyMixerDeviceFailsAndEveryRequestFails) {
  CMixerAPI api;
  EXPECT_EQ(api.Open(), 1);
  // Starts with every bit set, so the check for 0 further down proves that a failed read clears
  // the caller's value.
  ULONG value = 0xFFFFFFFF;
#if VORN_REMOTE_BUILD
  EXPECT_EQ(api.GetControl(0, LINE_ADAPTER, CONTROL_FIRMWAREREV, &value), 1);
  EXPECT_EQ(api.SetControl(0, LINE_ADAPTER, CONTROL_MIXER_LOCK, 1), 1);
#else
  EXPECT_EQ(api.GetControl(0, LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_FIRMWAREREV, 0, &value, 4), 1);
  EXPECT_EQ(api.SetControl(0, LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_MIXER_LOCK, 0, 1), 1);
#endif
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(api.GetDeviceId(0), 0);
  EXPECT_FALSE(api.IsVestra(0));
  EXPECT_EQ(api.Close(), 0);
}

// Devices 0 to 2 are missing and 3 and 5 exist. The open count of 0 on the fifth shows that the
// search stops at the first success.
TEST(SHARED(ApiOpen), TakesTheFirstDeviceThatOpensAndKeepsIt) {
  auto third = std::make_shared<FakeMixerDevice>();
  auto fifth = std::make_shared<FakeMixerDevice>();
  third->AddCard(0, {0x28, 5, 0, 0});
  ScopedInProcessDevice r3("PxMixer3", third);
  ScopedInProcessDevice r5("PxMixer5", fifth);
  {
    CMixerAPI api;
    ASSERT_EQ(api.Open(), 0);
    EXPECT_EQ(third->OpenFiles(), 1);
    EXPECT_EQ(fifth->OpenFiles(), 0);
    // Opening an open client keeps its one handle instead of leaking another.
    EXPECT_EQ(api.Open(), 0);
    EXPECT_EQ(third->OpenFiles(), 1);
    EXPECT_EQ(api.GetDeviceId(0), 0x28);  // any device serves every adapter number
    EXPECT_EQ(api.Close(), 0);
    EXPECT_EQ(third->OpenFiles(), 0);
    EXPECT_EQ(api.Close(), 0);
    // Opened once more so that the destructor has a handle to close; the check after the scope
    // depends on it.
    ASSERT_EQ(api.Open(), 0);
  }
  EXPECT_EQ(third->OpenFiles(), 0);  // the destructor closed it
}

// The same client object is used for both attempts, so a failure remembered from the first would
// show in the second.
TEST(SHARED(ApiOpen), AFailedOpenKeepsNoHandleAndCanBeRetried) {
  CMixerAPI api;
  EXPECT_EQ(api.Open(), 1);
  auto device = std::make_shared<FakeMixerDevice>();
  device->AddCard(0, {0x33, 2, 0, 0});
  ScopedInProcessDevice registration("PxMixer7", device);
  EXPECT_EQ(api.Open(), 0);
  EXPECT_EQ(api.GetDeviceId(0), 0x33);
}

using SHARED(ApiDeviceId) = ClientTest;

// The injected failure has count 1. The first call fails, the second asks again and succeeds, and
// the third is answered from the cache, which makes two requests for three calls.
TEST_F(SHARED(ApiDeviceId), AsksOnceAfterSuccessAndAgainAfterFailure) {
  AddCard(2, 0x2614);
  FakeMixerDevice::Match match;
  match.code = IOCTL_MIXER_GET_ADAPTER_INFO;
  device->Fail(match, STATUS_NO_SUCH_DEVICE, 1);

  EXPECT_EQ(api.GetDeviceId(2), 0);
  EXPECT_EQ(api.GetDeviceId(2), 0x2614);
  EXPECT_EQ(api.GetDeviceId(2), 0x2614);
  EXPECT_EQ(device->CountOf(IOCTL_MIXER_GET_ADAPTER_INFO), 2u);

  // The request: 16 bytes in and out, zeroed, the adapter number in the first 32 bits.
  FakeMixerDevice::Request request = device->Log().back();
  // An ASSERT, because the memcmp below reads 16 bytes from the logged input.
  ASSERT_EQ(request.input.size(), 16u);
  EXPECT_EQ(request.outLength, 16u);
  // The low byte of adapter 2 comes first; the elements not listed are zero.
  const UCHAR expected[16] = {2, 0, 0, 0};
  EXPECT_EQ(std::memcmp(request.input.data(), expected, 16), 0);
}

TEST_F(SHARED(ApiDeviceId), NoCardMeansZeroAndNothingCached) {
  EXPECT_EQ(api.GetDeviceId(1), 0);
  EXPECT_EQ(api.GetDeviceId(1), 0);
  EXPECT_EQ(device->CountOf(IOCTL_MIXER_GET_ADAPTER_INFO), 2u);
  // Had the earlier zero been cached, the card added now would stay hidden.
  AddCard(1, 0x34);
  EXPECT_EQ(api.GetDeviceId(1), 0x34);
}

TEST_F(SHARED(ApiDeviceId), AdapterNumbersAbove7AreRefusedWithoutARequest) {
  for (USHORT adapter : {8, 9, 15, 16, 0xFFFF}) {
    // A card is put under each of these numbers, so that a refusal cannot be put down to an empty
    // slot.
    AddCard(adapter, 0x28);
    ULONG value = 7;
    char name[CMixerAPI::kNameBufferSize] = "keep";
    char bus[CMixerAPI::kNameBufferSize] = "keep";
    EXPECT_EQ(api.GetDeviceId(adapter), 0) << adapter;
    EXPECT_FALSE(api.IsVestra(adapter)) << adapter;
    EXPECT_FALSE(api.IsFirmwareSupported(adapter)) << adapter;
    EXPECT_EQ(Read(adapter, LINE_ADAPTER, CONTROL_FIRMWAREREV, &value), 1) << adapter;
    // The two kinds of output differ on failure: a control value is cleared, while the name buffer
    // keeps its text.
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(api.GetAdapterName(adapter, name, nullptr, bus), 1) << adapter;
    EXPECT_STREQ(name, "keep");
  }
  // Opening the device in SetUp does not disturb this count, since the fake logs device-control
  // requests only.
  EXPECT_EQ(device->RequestCount(), 0u);
}

// GetAdapterModelName is static, so neither a device nor an open client is needed.
TEST(SHARED(ApiModelNames), EveryModelOfTheTable) {
  struct Row {
    USHORT model;
    const char* name;
  } rows[] = {
      {0x14, "Vorn KC-TB"},        {0x16, "Vorn KC-TB3"},       {0x20, "Pentra-A"},
      {0x21, "Pentra-B"},          {0x22, "Pentra-C"},          {0x23, "Vorn Corla"},
      {0x24, "Vorn Digra"},        {0x25, "Vorn Digra-SRC"},    {0x28, "Vorn Digrae"},
      {0x29, "Vorn Digrae-SRC"},   {0x30, "Vorn Rovide-50"},    {0x33, "Vorn Dezu4"},
      {0x34, "Vorn Dezu2"},        {0x2614, "Vestra 16"},       {0x2714, "Vestra 8"},
      {0x3114, "Kest-TB"},         {0x3116, "Kest-TB3"},        {0x6016, "Vestra(n)-TB3"},
#if VORN_REMOTE_BUILD
      {0x6014, "Vestra(n)"},
#else
      {0x6014, "Vestra(n)-TB"},
#endif
      // Exact match on all 16 bits: neither a near id nor a bridge with another converter.
      {0x26, "Unknown!"},          {0x1414, "Unknown!"},        {0x0000, "Unknown!"},
      {0x2616, "Unknown!"},        {0xFFFF, "Unknown!"},
  };
  for (const Row& row : rows) EXPECT_STREQ(CMixerAPI::GetAdapterModelName(row.model), row.name) << row.model;
}

using SHARED(ApiAdapterName) = ClientTest;

TEST_F(SHARED(ApiAdapterName), ModelAndBusTextPerBuild) {
  // The builds differ only when a Thunderbolt model reports a slot number.
#if VORN_REMOTE_BUILD
#define BUS(mixer, remote) remote
#else
#define BUS(mixer, remote) mixer
#endif
  // A slot other than 0 gives "PCI Slot n"; with slot 0 the text shows the bus number, its prefix
  // chosen by the model. Bus 300 and slot 4294967295 check that neither number is cut to a byte or
  // printed as negative.
  struct Case {
    USHORT model, bus;
    ULONG slot;
    const char* name;
    const char* busText;
  } cases[] = {
      {0x22, 1, 3, "Pentra-C", "PCI Slot 3"},
      {0x28, 5, 0, "Vorn Digrae", "PCIe (5)"},
      {0x3114, 7, 0, "Kest-TB", "Thunderbolt (7)"},
      {0x3114, 7, 2, "Kest-TB", BUS("PCI Slot 2", "Thunderbolt (7)")},
      {0x16, 300, 0, "Vorn KC-TB3", "Thunderbolt (300)"},
      {0x34, 0, 4294967295u, "Vorn Dezu2", "PCI Slot 4294967295"},
      {0x1234, 9, 0, "Unknown!", "PCIe (9)"},
  };
#undef BUS
  for (const Case& c : cases) {
    // Each case replaces the card under adapter 4, so the last one, 0x1234, is what the final
    // GetDeviceId finds.
    AddCard(4, c.model, c.bus, c.slot);
    char name[CMixerAPI::kNameBufferSize] = {};
    char bus[CMixerAPI::kNameBufferSize] = {};
    ASSERT_EQ(api.GetAdapterName(4, name, nullptr, bus), 0);
    EXPECT_STREQ(name, c.name);
    EXPECT_STREQ(bus, c.busText) << c.model;
  }
  // Each call asks the driver; none fills the model cache.
  EXPECT_EQ(device->CountOf(IOCTL_MIXER_GET_ADAPTER_INFO), 7u);
  // Seven cases made seven requests. This call has to make the eighth, which shows that
  // GetAdapterName left the model cache empty.
  EXPECT_EQ(api.GetDeviceId(4), 0x1234);
  EXPECT_EQ(device->CountOf(IOCTL_MIXER_GET_ADAPTER_INFO), 8u);
}

// A bus text built from the cached 0x14 would read "Thunderbolt (3)" instead of "PCIe (3)".
TEST_F(SHARED(ApiAdapterName), BusTextFollowsThisReplyNotAnEarlierCachedModel) {
  // The cache still holds the Thunderbolt bridge that was there before; the card now reported
  // is a PCIe card.
  AddCard(0, 0x14, 3, 0);
  ASSERT_EQ(api.GetDeviceId(0), 0x14);
  AddCard(0, 0x28, 3, 0);
  char name[CMixerAPI::kNameBufferSize] = {};
  char bus[CMixerAPI::kNameBufferSize] = {};
  ASSERT_EQ(api.GetAdapterName(0, name, nullptr, bus), 0);
  EXPECT_STREQ(name, "Vorn Digrae");
  EXPECT_STREQ(bus, "PCIe (3)");
}

// Adapter 1 has no card, so the fake refuses the request and both texts must survive.
TEST_F(SHARED(ApiAdapterName), FailedRequestLeavesTheBuffersUntouched) {
  char name[CMixerAPI::kNameBufferSize] = "old name";
  char bus[CMixerAPI::kNameBufferSize] = "old bus";
  EXPECT_EQ(api.GetAdapterName(1, name, nullptr, bus), 1);
  EXPECT_STREQ(name, "old name");
  EXPECT_STREQ(bus, "old bus");
}

using SHARED(ApiSharedQueries) = ClientTest;

// Some models are decided by their id alone, with no control read. For 0x28, 0x29 and 0x30 a
// single read of the converter id decides: 0x10026 counts as 0x26, which is 38, and passes.
TEST_F(SHARED(ApiSharedQueries), IsVestraByModelOrConverterBehindADigrae) {
  struct Row {
    USHORT model;
    int converter;  // CONTROL_DEVICEID on LINE_VESTRA; -1: the read fails
    bool expected;
    size_t controlReads;
  } rows[] = {
      {0x2614, -1, true, 0},   {0x2714, -1, true, 0},  {0x6014, -1, true, 0},
      {0x28, 38, true, 1},     {0x29, 39, true, 1},    {0x30, 96, true, 1},
      {0x28, 0x10026, true, 1},  // only the low 16 bits count
      {0x28, 49, false, 1},    {0x28, -1, false, 1},   {0x14, 38, false, 0},
      {0x6016, 96, false, 0},  {0x3114, 49, false, 0},
  };
  for (const Row& row : rows) {
    // The model cache belongs to the client. One client for all rows would keep answering with the
    // first row's model.
    CMixerAPI fresh;
    ASSERT_EQ(fresh.Open(), 0);
    AddCard(0, row.model);
    // Rules injected by FailControl have no limit, so one left from an earlier row would also fail
    // this row's read.
    device->ClearFailures();
    if (row.converter < 0) {
      // Leaving the value unset would not do: the 49 stored by the row before {0x28, -1} is still
      // in the map, so the failure has to be injected.
      FailControl(0, LINE_VESTRA, CONTROL_DEVICEID);
    } else {
      SetValue(0, LINE_VESTRA, CONTROL_DEVICEID, static_cast<ULONG>(row.converter));
    }
    // Cleared last, so that the count below covers IsVestra alone.
    device->ClearLog();
    EXPECT_EQ(fresh.IsVestra(0), row.expected) << row.model << " " << row.converter;
    EXPECT_EQ(device->CountOf(IOCTL_MIXER_GET_CONTROL), row.controlReads) << row.model;
  }
}

// The rows compare only the low byte of the revision: 0x106 counts as 6 and passes, 0x205 as 5 and
// fails, 0x20D as 13 and fails. The least value is 6 for 0x14, 14 for 0x28 and 2 for 0x33. For
// 0x16, 0x3116 and 0x6016 even 0 passes, but for 0x16 a failed read does not. Models 0x20, 0x24
// and 0x1234 are refused even at 99.
TEST_F(SHARED(ApiSharedQueries), IsFirmwareSupportedByModel) {
  struct Row {
    USHORT model;
    int firmware;  // -1: the read fails
    bool expected;
  } rows[] = {
      {0x14, 5, false},    {0x14, 6, true},      {0x2614, 0x106, true},  {0x2714, 0x205, false},
      {0x3114, 6, true},   {0x6014, 6, true},    {0x16, 0, true},        {0x3116, 0, true},
      {0x6016, 0, true},   {0x16, -1, false},    {0x28, 13, false},      {0x28, 14, true},
      {0x29, 0x10E, true}, {0x30, 0x20D, false}, {0x33, 1, false},       {0x33, 2, true},
      {0x34, 2, true},     {0x20, 99, false},    {0x24, 99, false},      {0x1234, 99, false},
  };
  for (const Row& row : rows) {
    AddCard(3, row.model);
    device->ClearFailures();
    if (row.firmware < 0) {
      FailControl(3, LINE_ADAPTER, CONTROL_FIRMWAREREV);
    } else {
      SetValue(3, LINE_ADAPTER, CONTROL_FIRMWAREREV, static_cast<ULONG>(row.firmware));
    }
    // A new client per row again, since the card under adapter 3 changes and a cached model would
    // outlive it.
    CMixerAPI fresh;
    ASSERT_EQ(fresh.Open(), 0);
    EXPECT_EQ(fresh.IsFirmwareSupported(3), row.expected) << row.model << " fw " << row.firmware;
  }
}
