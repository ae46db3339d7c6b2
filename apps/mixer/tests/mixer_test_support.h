// Shared pieces of the mixer program's unit tests: a fake card device with the client opened on
// it, a batch log in a temporary file, and the program's folders pointed at a temporary home.
#pragma once

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <vorn_ioctl.h>

#include "client_test_support.h"
#include "scoped_home.h"
#include "MixerFiles.h"
#include "Seams.h"

// One set-control request as the fake device logged it.
struct SetRequest {
  USHORT destination, source, control, channel;
  LONG value;
  bool operator==(const SetRequest& o) const {
    return destination == o.destination && source == o.source && control == o.control && channel == o.channel &&
           value == o.value;
  }
};

inline std::ostream& operator<<(std::ostream& out, const SetRequest& s) {
  return out << "{" << s.destination << "," << s.source << "," << s.control << "," << s.channel << "," << s.value << "}";
}

// A client on a fake device, a temporary home and a batch log the test can read.
class MixerTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    logFile_ = home_.Folder().getChildFile("test.log");
    vorn::mixer::InstallBatchLogger(std::make_unique<juce::FileLogger>(logFile_, "test"));
  }
  void TearDown() override {
    vorn::mixer::RemoveBatchLogger();
    vorn::mixer::ResetSeams();
  }
  juce::String Log() const { return logFile_.loadFileAsString(); }

  void SetAt(USHORT adapter, USHORT d, USHORT s, USHORT c, USHORT k, LONG value) {
    device->SetControlValue({adapter, d, s, c, k}, static_cast<ULONG>(value));
  }

  using Set = SetRequest;
  // The set-control requests in the device's log, oldest first.
  std::vector<Set> Sets() const {
    std::vector<Set> sets;
    for (const auto& r : device->Log()) {
      if (r.code != IOCTL_MIXER_SET_CONTROL || r.input.size() < CONTROL_REQUEST_SIZE) continue;
      ControlRequest request;
      std::memcpy(&request, r.input.data(), sizeof request);
      sets.push_back({request.destination, request.source, request.control, request.channel,
                      static_cast<LONG>(request.value)});
    }
    return sets;
  }

  ScopedHome home_;
  juce::File logFile_;
};
