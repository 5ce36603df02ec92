// Tests' child processes: a piece of a test run in a process of its own (optionally as another
// user), within a time bound, so what would block is seen and killed instead of hanging the
// suite.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kit/sys/TestSupport.h"

namespace kit::test {

// Drops this process to the account `login` with its groups, for good; false when it cannot.
inline bool BecomeUser(const std::string& login) {
  struct passwd* pw = ::getpwnam(login.c_str());
  return pw != nullptr && ::initgroups(login.c_str(), pw->pw_gid) == 0 &&
         ::setresgid(pw->pw_gid, pw->pw_gid, pw->pw_gid) == 0 &&
         ::setresuid(pw->pw_uid, pw->pw_uid, pw->pw_uid) == 0;
}

struct ChildOutcome {
  bool Finished = false;  // false: still running at the bound, and killed
  int ExitStatus = -1;    // 0 when the piece returned, 1 when it raised, 125 when `as` failed
  std::string Output;     // what the piece returned (or the exception's message)
  std::string Stderr;     // what the child wrote on standard error
};

// A piece of a test running in a forked child. `as`: the account it runs as (empty: this
// one). The child's standard error and result go to files the parent made, so the child
// writes them whoever it has become.
class Child {
 public:
  explicit Child(const std::function<std::string()>& piece, const std::string& as = "")
      : out_(std::tmpfile()), err_(std::tmpfile()) {
    std::fflush(nullptr);
    pid_ = ::fork();
    if (pid_ != 0) return;
    ::dup2(::fileno(err_), STDERR_FILENO);
    int status = 0;
    std::string text;
    if (!as.empty() && !BecomeUser(as)) {
      text = "cannot become " + as;
      status = 125;
    } else {
      try {
        text = piece();
      } catch (const std::exception& e) {
        text = e.what();
        status = 1;
      }
    }
    if (::write(::fileno(out_), text.data(), text.size()) < 0) status = 124;
    ::_exit(status);
  }
  ~Child() {
    if (pid_ > 0 && !reaped_) Wait(std::chrono::seconds(0));
    std::fclose(out_);
    std::fclose(err_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Waits at most `bound` for the child to end; kills it when it has not.
  ChildOutcome Wait(std::chrono::steady_clock::duration bound) {
    ChildOutcome outcome;
    int status = 0;
    outcome.Finished =
        pid_ > 0 && Eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, bound);
    if (!outcome.Finished && pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    reaped_ = true;
    if (outcome.Finished && WIFEXITED(status)) outcome.ExitStatus = WEXITSTATUS(status);
    outcome.Output = Contents(out_);
    outcome.Stderr = Contents(err_);
    return outcome;
  }

 private:
  static std::string Contents(FILE* file) {
    std::string text;
    char buffer[4096];
    for (off_t at = 0;;) {
      const ssize_t n = ::pread(::fileno(file), buffer, sizeof buffer, at);
      if (n <= 0) return text;
      text.append(buffer, static_cast<size_t>(n));
      at += n;
    }
  }

  FILE* out_;
  FILE* err_;
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// Runs `piece` in a child as `as` and waits at most `bound` for it.
inline ChildOutcome RunInChild(const std::function<std::string()>& piece, const std::string& as,
                               std::chrono::steady_clock::duration bound) {
  return Child(piece, as).Wait(bound);
}

}  // namespace kit::test
