// The one table of model names shown to the user.
#include "MixerAPI.h"

#include <vorn_models.h>

namespace {

namespace models = vorn::models;

struct ModelName {
  USHORT model;
  const char* name;
};

// On the Thunderbolt models the low byte is the bridge and the high byte the converter behind
// it. The Pentra names carry no maker prefix.
constexpr ModelName kModelNames[] = {
    {models::kKcTb, "Vorn KC-TB"},
    {models::kKcTb3, "Vorn KC-TB3"},
    {models::kPentraA, "Pentra-A"},
    {models::kPentraB, "Pentra-B"},
    {models::kPentraC, "Pentra-C"},
    {models::kCorla, "Vorn Corla"},
    {models::kDigra, "Vorn Digra"},
    {models::kDigraSrc, "Vorn Digra-SRC"},
    {models::kDigrae, "Vorn Digrae"},
    {models::kDigraeSrc, "Vorn Digrae-SRC"},
    {models::kRovide50, "Vorn Rovide-50"},
    {models::kDezu4, "Vorn Dezu4"},
    {models::kDezu2, "Vorn Dezu2"},
    {models::kVestra16Tb, "Vestra 16"},
    {models::kVestra8Tb, "Vestra 8"},
    {models::kKestTb, "Kest-TB"},
    {models::kKestTb3, "Kest-TB3"},
#if VORN_REMOTE_BUILD
    {models::kVestraNTb, "Vestra(n)"},
#else
    {models::kVestraNTb, "Vestra(n)-TB"},
#endif
    {models::kVestraNTb3, "Vestra(n)-TB3"},
};
static_assert(sizeof kModelNames / sizeof kModelNames[0] == 19, "19 named models");

}  // namespace

const char* CMixerAPI::GetAdapterModelName(USHORT modelId) {
  for (const ModelName& row : kModelNames) {
    if (row.model == modelId) return row.name;
  }
  return "Unknown!";
}
