// A bound for the HAL's busy waits on the card: a time limit through the adapter's clock service
// and, for a system whose clock service does not move (or is missing), a limit on the polls.
#pragma once

#include <platform/wintypes.h>

#include "HalAdapter.h"

class HalDeadline {
 public:
  HalDeadline(const CHalAdapter* adapter, ULONGLONG limitMicroseconds, ULONG maxPolls)
      : m_Adapter(adapter), m_Start(adapter->GetTime()), m_Limit(limitMicroseconds), m_PollsLeft(maxPolls) {}

  // Counts one poll; true once the time or the polls are used up.
  bool Expired() {
    if (m_PollsLeft == 0) return true;
    --m_PollsLeft;
    return m_Adapter->GetTime() - m_Start > m_Limit;
  }

 private:
  const CHalAdapter* m_Adapter;
  ULONGLONG m_Start;
  ULONGLONG m_Limit;
  ULONG m_PollsLeft;
};
