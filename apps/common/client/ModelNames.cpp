// The one table of model names shown to the user.
#include "MixerAPI.h"

namespace {

struct ModelName {
  USHORT model;
  const char* name;
};

// On the Thunderbolt models the low byte is the bridge (0x14, 0x16) and the high byte the
// converter behind it. The Pentra names carry no maker prefix.
constexpr ModelName kModelNames[] = {
    {0x0014, "Vorn KC-TB"},
    {0x0016, "Vorn KC-TB3"},
    {0x0020, "Pentra-A"},
    {0x0021, "Pentra-B"},
    {0x0022, "Pentra-C"},
    {0x0023, "Vorn Corla"},
    {0x0024, "Vorn Digra"},
    {0x0025, "Vorn Digra-SRC"},
    {0x0028, "Vorn Digrae"},
    {0x0029, "Vorn Digrae-SRC"},
    {0x0030, "Vorn Rovide-50"},
    {0x0033, "Vorn Dezu4"},
    {0x0034, "Vorn Dezu2"},
    {0x2614, "Vestra 16"},
    {0x2714, "Vestra 8"},
    {0x3114, "Kest-TB"},
    {0x3116, "Kest-TB3"},
#if VORN_REMOTE_BUILD
    {0x6014, "Vestra(n)"},
#else
    {0x6014, "Vestra(n)-TB"},
#endif
    {0x6016, "Vestra(n)-TB3"},
};
static_assert(sizeof kModelNames / sizeof kModelNames[0] == 19, "19 named models");

}  // namespace

const char* CMixerAPI::GetAdapterModelName(USHORT modelId) {
  for (const ModelName& row : kModelNames) {
    if (row.model == modelId) return row.name;
  }
  return "Unknown!";
}
