// Tests' helper: sirto-server as a child process on ephemeral loopback ports. The test target
// defines QV_SIRTO_SERVER as the program's path.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace qv::testing {

class ServerProcess {
 public:
  explicit ServerProcess(const std::string& config) {
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> words = {QV_SIRTO_SERVER, "--config", config, "--port", "0",
                                      "--http-port",   "0"};
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, QV_SIRTO_SERVER, &actions, nullptr, argv.data(), environ), 0);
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
    std::sscanf(line.c_str(), "sirto-server tcp %d http %d", &tcp_port_, &http_port_);
  }
  ~ServerProcess() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  int TcpPort() const { return tcp_port_; }
  int HttpPort() const { return http_port_; }

 private:
  pid_t pid_ = 0;
  int tcp_port_ = 0, http_port_ = 0;
};

}  // namespace qv::testing
