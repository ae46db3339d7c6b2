#include <gtest/gtest.h>

#include "HalAdapter.h"
#include "sim/SimCard.h"
#include "sim/TestServices.h"

using vorn::sim::CardConfig;
using vorn::sim::SimCard;
using vorn::sim::TestServices;

namespace {

CardConfig Model(USHORT model) {
  CardConfig c;
  c.model = model;
  return c;
}

}  // namespace

TEST(AdapterOpen, OpensAndClosesEveryFamily) {
  for (USHORT model : {0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x28, 0x29, 0x30, 0x14, 0x16, 0x33, 0x34}) {
    SCOPED_TRACE(model);
    TestServices services;
    SimCard card(Model(model));
    CHalAdapter adapter(services.For(card), 0);
    ASSERT_EQ(HAL_SUCCESS, adapter.Open(false));
    EXPECT_TRUE(adapter.IsOpen());
    EXPECT_EQ(model, adapter.GetDeviceId());
    EXPECT_EQ(HAL_SUCCESS, adapter.Close(false));
    EXPECT_FALSE(services.IsMapped(0));
    EXPECT_EQ(0u, services.Outstanding());
  }
}
