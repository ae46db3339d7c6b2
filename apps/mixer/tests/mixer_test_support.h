// Shared pieces of the mixer program's unit tests: a fake card device with the client opened on
// it, a batch log in a temporary file, and the program's folders pointed at a temporary home.
#pragma once

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cstdlib>
#include <string>

#include "client_test_support.h"
#include "MixerFiles.h"
#include "Seams.h"

// $XDG_CONFIG_HOME and $HOME pointed at a fresh folder for one test.
class ScopedHome {
 public:
  ScopedHome() : folder_(juce::File::createTempFile("vorn-home")) {
    folder_.createDirectory();
    Save("XDG_CONFIG_HOME", oldConfig_, hadConfig_);
    Save("HOME", oldHome_, hadHome_);
    setenv("XDG_CONFIG_HOME", folder_.getChildFile("config").getFullPathName().toRawUTF8(), 1);
    setenv("HOME", folder_.getFullPathName().toRawUTF8(), 1);
  }
  ~ScopedHome() {
    Restore("XDG_CONFIG_HOME", oldConfig_, hadConfig_);
    Restore("HOME", oldHome_, hadHome_);
    folder_.deleteRecursively();
  }
  const juce::File& Folder() const { return folder_; }

 private:
  static void Save(const char* name, std::string& value, bool& had) {
    const char* old = std::getenv(name);
    had = old != nullptr;
    if (had) value = old;
  }
  static void Restore(const char* name, const std::string& value, bool had) {
    if (had)
      setenv(name, value.c_str(), 1);
    else
      unsetenv(name);
  }
  juce::File folder_;
  std::string oldConfig_, oldHome_;
  bool hadConfig_ = false, hadHome_ = false;
};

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

  ScopedHome home_;
  juce::File logFile_;
};
