// Tests' helpers: our programs as child processes. ServerProcess runs sirto-server on ephemeral
// loopback ports (the test target defines QV_SIRTO_SERVER as the program's path); RunProgram
// runs any program to its end and gives back its status and output; XServer is an X server of
// the test's own for programs that show windows.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace qv::testing {

// This process's environment with `overrides` ("NAME=VALUE") put in place of their names.
inline std::vector<std::string> ChildEnvironment(const std::vector<std::string>& overrides) {
  std::vector<std::string> env = overrides;
  for (char** e = environ; *e; ++e) {
    bool replaced = false;
    for (const auto& o : overrides)
      replaced = replaced || std::strncmp(*e, o.c_str(), o.find('=') + 1) == 0;
    if (!replaced) env.emplace_back(*e);
  }
  return env;
}

inline std::vector<char*> Pointers(std::vector<std::string>& words) {
  std::vector<char*> pointers;
  for (auto& w : words) pointers.push_back(w.data());
  pointers.push_back(nullptr);
  return pointers;
}

struct ProgramResult {
  int status = -1;  // the exit status; -1 when it did not exit normally
  std::string out, err;
};

// Runs the program (argument 0 is its path) with `input` on its standard input (nothing when
// empty), and waits for it.
inline ProgramResult RunProgram(std::vector<std::string> args,
                                const std::vector<std::string>& env_overrides = {},
                                const std::string& input = {}) {
  ProgramResult result;
  int out[2], err[2], in[2] = {-1, -1};
  // Close-on-exec, so the children of other threads never hold them open.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return result;
  // A pipe holds far more than any input given here, so it is written whole before the wait.
  if (!input.empty() && ::pipe2(in, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input.empty())
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  else
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  for (int fd : {out[0], out[1], err[0], err[1]}) posix_spawn_file_actions_addclose(&actions, fd);
  std::vector<std::string> env = ChildEnvironment(env_overrides);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, args[0].c_str(), &actions, nullptr, Pointers(args).data(),
                             Pointers(env).data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  if (!input.empty()) {
    ::close(in[0]);
    // A program that ended without reading its input makes the write fail, not end the test.
    sigset_t pipe_signal, saved;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &saved);
    if (rc == 0 && ::write(in[1], input.data(), input.size()) < 0 && errno == EPIPE) {
      const timespec now{0, 0};
      sigtimedwait(&pipe_signal, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    ::close(in[1]);
  }
  // Both pipes are drained together, so a child that fills one never waits on the other.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* texts[2] = {&result.out, &result.err};
  auto ready = [&fds] {
    int r;
    do r = ::poll(fds, 2, 60000);
    while (r < 0 && errno == EINTR);
    return r > 0;
  };
  int open = 2;
  while (rc == 0 && open > 0 && ready()) {
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !fds[i].revents) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        texts[i]->append(buffer, static_cast<size_t>(n));
      } else {
        fds[i].fd = -1;
        --open;
      }
    }
  }
  ::close(out[0]);
  ::close(err[0]);
  // A program silent for the whole wait (a server that should have refused to start) is ended,
  // so the test fails instead of waiting for ever.
  if (rc == 0 && open > 0) ::kill(pid, SIGKILL);
  int status = 0;
  if (rc == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
    result.status = WEXITSTATUS(status);
  return result;
}

// The environment of one of our programs that logs into `folder`/appdata (its log is
// appdata/Quvix/Logs/<program>.log there) at level `level` of Log.Ini; `registry` holds further
// sections of the program's registry file.
inline std::vector<std::string> LoggingInto(const std::string& folder, int level,
                                            const std::string& registry = {}) {
  const std::string appdata = folder + "/appdata";
  std::filesystem::create_directories(appdata + "/Quvix");
  std::ofstream(appdata + "/Quvix/Log.Ini") << "[GLOBAL]\nArchivo_Texto_Nivel=" << level << "\n";
  std::ofstream(folder + "/registry.ini")
      << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User "
         "Shell Folders]\nCommon AppData="
      << appdata << "\n"
      << registry;
  return {"QUVIX_REGISTRY=" + folder + "/registry.ini"};
}

// An Xvfb on a display it picks itself (it writes the number once it accepts clients); stopped
// and reaped with the object.
class XServer {
 public:
  XServer() {
    int ready[2];
    if (::pipe(ready) != 0) return;
    std::vector<std::string> args = {
        "/usr/bin/Xvfb", "-displayfd", std::to_string(ready[1]), "-nolisten", "tcp", "-screen", "0",
        "640x480x24"};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, ready[0]);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(ready[1]);
    // The display number arrives when the server is ready; bounded, as a broken server may
    // never write it.
    std::string number;
    pollfd fd = {ready[0], POLLIN, 0};
    while (pid_ > 0 && ::poll(&fd, 1, 20000) > 0) {
      char c;
      if (::read(ready[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    ::close(ready[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~XServer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  const std::string& Display() const { return display_; }

 private:
  pid_t pid_ = 0;
  std::string display_;
};

class ServerProcess {
 public:
  // `env_overrides`: "NAME=VALUE" settings of the server's environment.
#ifdef QV_SIRTO_SERVER
  explicit ServerProcess(const std::string& config,
                         const std::vector<std::string>& env_overrides = {})
      : ServerProcess(std::vector<std::string>{QV_SIRTO_SERVER, "--config", config, "--port", "0",
                                               "--http-port", "0"},
                      env_overrides) {
    std::sscanf(first_line_.c_str(), "sirto-server tcp %d http %d", &tcp_port_, &http_port_);
  }
#endif
  // Any of our servers: `words` are the program and its arguments; the first line it prints
  // is read back (FirstLine()).
  ServerProcess(const std::vector<std::string>& words,
                const std::vector<std::string>& env_overrides) {
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // The server's standard error goes to a file of its own, shown when it stops: a server that
    // outlives a crashed test must not hold the test's output open, or the runner waits for it.
    char err_path[] = "/tmp/sirto-server-stderr-XXXXXX";
    err_fd_ = ::mkstemp(err_path);
    if (err_fd_ >= 0) {
      ::unlink(err_path);
      posix_spawn_file_actions_adddup2(&actions, err_fd_, 2);
    }
    std::vector<std::string> args = words;
    std::vector<std::string> env = ChildEnvironment(env_overrides);
    EXPECT_EQ(posix_spawn(&pid_, words[0].c_str(), &actions, nullptr, Pointers(args).data(),
                          Pointers(env).data()),
              0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The first line names the ports; waited for with a bound, not a sleep.
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    char c;
    while (line.find('\n') == std::string::npos && ::poll(&p, 1, 20000) > 0 &&
           ::read(out[0], &c, 1) == 1)
      line += c;
    ::close(out[0]);
    first_line_ = line;
  }
  ~ServerProcess() {
    Stop();
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  int TcpPort() const {
    return tcp_port_;
  }
  int HttpPort() const {
    return http_port_;
  }
  pid_t Pid() const {
    return pid_;
  }
  const std::string& FirstLine() const {
    return first_line_;
  }
  // What the server wrote to its standard error so far.
  std::string Errors() const {
    std::string text;
    char buffer[4096];
    ssize_t n;
    for (off_t at = 0; err_fd_ >= 0 && (n = ::pread(err_fd_, buffer, sizeof buffer, at)) > 0;
         at += n)
      text.append(buffer, static_cast<size_t>(n));
    return text;
  }
  // Polls, with a bound, until the standard error holds `text`.
  bool WaitForError(const std::string& text, int milliseconds = 20000) const {
    return WaitForErrorTimes(text, 1, milliseconds);
  }
  // Polls, with a bound, until the standard error holds `text` `times` times (the n-th reload).
  bool WaitForErrorTimes(const std::string& text, size_t times, int milliseconds = 20000) const {
    for (int waited = 0; waited < milliseconds; waited += 10) {
      if (CountInErrors(text) >= times) return true;
      ::usleep(10000);
    }
    return CountInErrors(text) >= times;
  }
  size_t CountInErrors(const std::string& text) const {
    const std::string errors = Errors();
    size_t count = 0;
    for (size_t at = errors.find(text); at != std::string::npos; at = errors.find(text, at + 1))
      ++count;
    return count;
  }
  // Ends the server as a service manager does (SIGTERM) and waits for it, killing it when it
  // has not stopped after 30 seconds; its exit status (-1 when killed).
  int Stop() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    int status = 0;
    bool ended = false;
    bool reaped = false;  // by the test itself
    for (int i = 0; i < 3000 && !ended; ++i) {
      const pid_t r = ::waitpid(pid_, &status, WNOHANG);
      reaped = r < 0 && errno == ECHILD;
      ended = r == pid_ || reaped;
      if (!ended) ::usleep(10000);
    }
    if (!ended) {
      ADD_FAILURE() << "sirto-server did not stop within 30 s of SIGTERM";
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    pid_ = 0;
    ShowErrors();
    return ended && !reaped && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  void ShowErrors() {
    if (err_fd_ < 0) return;
    char buffer[4096];
    ssize_t n;
    ::lseek(err_fd_, 0, SEEK_SET);
    while ((n = ::read(err_fd_, buffer, sizeof buffer)) > 0)
      if (::write(2, buffer, static_cast<size_t>(n)) < 0) break;
    ::close(err_fd_);
    err_fd_ = -1;
  }

  pid_t pid_ = 0;
  int err_fd_ = -1;
  int tcp_port_ = 0, http_port_ = 0;
  std::string first_line_;
};

}  // namespace qv::testing
