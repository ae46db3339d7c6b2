#include <vorn_ids.h>

#include <cstring>

namespace vorn::ids {

namespace {

// The tables are built from the same lists as the enumerations; these checks make sure the
// lists are dense and in id order, so that position in a table is the id.
#define VORN_ID_ONE(name, id) +1
constexpr unsigned kLinesListed = 0 VORN_LINE_IDS(VORN_ID_ONE);
constexpr unsigned kControlsListed = 0 VORN_CONTROL_IDS(VORN_ID_ONE);
#undef VORN_ID_ONE
static_assert(kLinesListed == kLineCount, "line id list and count disagree");
static_assert(kControlsListed == kControlCount, "control id list and count disagree");

#define VORN_ID_VALUE(name, id) id,
constexpr unsigned kLineIdsInOrder[] = {VORN_LINE_IDS(VORN_ID_VALUE)};
constexpr unsigned kControlIdsInOrder[] = {VORN_CONTROL_IDS(VORN_ID_VALUE)};
#undef VORN_ID_VALUE

template <unsigned N>
constexpr bool IsDense(const unsigned (&ids)[N]) {
  for (unsigned i = 0; i < N; ++i)
    if (ids[i] != i) return false;
  return true;
}
static_assert(IsDense(kLineIdsInOrder), "line ids must be listed densely in id order");
static_assert(IsDense(kControlIdsInOrder), "control ids must be listed densely in id order");

int Find(const char* const* table, unsigned count, const char* name) {
  if (name == nullptr) return -1;
  for (unsigned i = 0; i < count; ++i)
    if (std::strcmp(table[i], name) == 0) return static_cast<int>(i);
  return -1;
}

}  // namespace

#define VORN_ID_NAME(name, id) #name,
const char* const kLineNames[kLineCount] = {VORN_LINE_IDS(VORN_ID_NAME)};
const char* const kControlNames[kControlCount] = {VORN_CONTROL_IDS(VORN_ID_NAME)};
#undef VORN_ID_NAME

const char* LineName(unsigned id) { return id < kLineCount ? kLineNames[id] : nullptr; }
const char* ControlName(unsigned id) { return id < kControlCount ? kControlNames[id] : nullptr; }

int FindLine(const char* name) { return Find(kLineNames, kLineCount, name); }
int FindControl(const char* name) { return Find(kControlNames, kControlCount, name); }

}  // namespace vorn::ids
