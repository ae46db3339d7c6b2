// The programs' tests: their settings and log folders pointed at a fresh home for one test.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <string>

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
