// A vornkest process for tests: started with its arguments, ready once it printed its serving
// line, stopped with SIGTERM. Its output is kept.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

class UnitProcess {
 public:
  ~UnitProcess() { Stop(); }

  // Starts `program args...`; true once a line containing `ready` came (false when the process
  // ended first).
  bool Start(const std::string& program, const std::vector<std::string>& args, const std::string& ready = "serving") {
    int out[2];
    if (pipe(out) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      dup2(out[1], 2);
      close(out[0]);
      close(out[1]);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(program.c_str()));
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    close(out[1]);
    stream_ = fdopen(out[0], "r");
    char line[1024];
    while (stream_ != nullptr && std::fgets(line, sizeof line, stream_) != nullptr) {
      output_ += line;
      if (std::string(line).find(ready) != std::string::npos) return true;
    }
    return false;
  }

  // Reads on until a line containing `text` came; false when the process ended first. For what
  // the unit prints after a peer went away, which may come after the peer's own exit.
  bool WaitFor(const std::string& text) {
    if (output_.find(text) != std::string::npos) return true;
    char line[1024];
    while (stream_ != nullptr && std::fgets(line, sizeof line, stream_) != nullptr) {
      output_ += line;
      if (std::string(line).find(text) != std::string::npos) return true;
    }
    return false;
  }

  // SIGTERM, then the exit status (-1 when it did not exit normally); the rest of the output is read.
  int Stop() {
    if (pid_ <= 0) return exit_;
    kill(pid_, SIGTERM);
    char buffer[4096];
    size_t n;
    while (stream_ != nullptr && (n = std::fread(buffer, 1, sizeof buffer, stream_)) > 0) output_.append(buffer, n);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    if (stream_ != nullptr) std::fclose(stream_);
    stream_ = nullptr;
    exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return exit_;
  }

  const std::string& Output() const { return output_; }

 private:
  pid_t pid_ = -1;
  FILE* stream_ = nullptr;
  std::string output_;
  int exit_ = -1;
};

struct CommandResult {
  int exit;
  std::string output;
};

inline CommandResult RunCommand(const std::string& program, const std::vector<std::string>& args) {
  UnitProcess p;
  p.Start(program, args, "\x01never");
  CommandResult r{p.Stop(), p.Output()};
  return r;
}
