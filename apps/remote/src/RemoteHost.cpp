/*
 * Answers with the innermost scope's host, else the application object; scopes must end in reverse
 * order, since each puts back the pointer it found.
 */
#include "RemoteHost.h"

#include <juce_events/juce_events.h>

namespace {

RemoteHost* installed = nullptr;

}  // namespace

RemoteHost* RemoteHost::Current() {
  if (installed != nullptr) return installed;
  return dynamic_cast<RemoteHost*>(juce::JUCEApplicationBase::getInstance());
}

ScopedRemoteHost::ScopedRemoteHost(RemoteHost& host) : previous_(installed) { installed = &host; }

ScopedRemoteHost::~ScopedRemoteHost() { installed = previous_; }
