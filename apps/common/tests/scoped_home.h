// The programs' tests: their settings and log folders pointed at a fresh home for one test.
#pragma once

#include <juce_core/juce_core.h>

#include "scoped_environment.h"

// $XDG_CONFIG_HOME and $HOME pointed at a fresh folder for one test.
class ScopedHome {
 public:
  ScopedHome() : folder_(juce::File::createTempFile("vorn-home")) {
    folder_.createDirectory();
    environment_.Set("XDG_CONFIG_HOME", folder_.getChildFile("config").getFullPathName().toStdString());
    environment_.Set("HOME", folder_.getFullPathName().toStdString());
  }
  ~ScopedHome() { folder_.deleteRecursively(); }
  const juce::File& Folder() const { return folder_; }

 private:
  juce::File folder_;
  ScopedEnvironment environment_;
};
