// The programs' tests: environment variables set for one test and put back as they were.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  // Last set, first put back: a name set twice gets its value from before the first.
  ~ScopedEnvironment() {
    for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) {
      if (it->had)
        setenv(it->name.c_str(), it->value.c_str(), 1);
      else
        unsetenv(it->name.c_str());
    }
  }
  void Set(const std::string& name, const std::string& value) {
    const char* old = std::getenv(name.c_str());
    kept_.push_back({name, old != nullptr ? std::string(old) : std::string(), old != nullptr});
    setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  struct Kept {
    std::string name;
    std::string value;
    bool had;
  };
  std::vector<Kept> kept_;
};
