// qvdiag host on this machine: under an X server of the test's own it runs as the interactive
// user with the X server as the shell; without a display it does not.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kit/sys/TestSupport.h"
#include "platform/ServerProcessTestSupport.h"

namespace {

using qv::testing::RunProgram;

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

TEST(HostCommandTest, AnXServerOfItsOwnMakesTheProgramInteractive) {
  if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  XServer x;
  ASSERT_FALSE(x.Display().empty()) << "Xvfb did not start";

  // The registry file is silent about the shell; the log stays in the test's folder.
  kit::test::TempDir dir;
  const std::string registry = dir.Write(
      "registry.ini",
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell "
      "Folders]\nCommon AppData=" +
          dir.path() + "\n");
  const struct {
    const char* name;
    std::string display;
    std::vector<std::string> out_has;
  } cases[] = {
      {"on the X server's display",
       x.Display(),
       {"//Normal\n", "Shell Name           : Xvfb\n", "Is Interactive User  : True\n",
        "Remote Session       : False\n"}},
      {"without a display",
       "",
       {"Shell Name           : explorer.exe\n", "Is Interactive User  : False\n"}},
  };
  for (const auto& c : cases) {
    const auto result =
        RunProgram({QV_QVDIAG, "host"}, {"QUVIX_REGISTRY=" + registry, "DISPLAY=" + c.display,
                                         "WAYLAND_DISPLAY=", "SSH_CONNECTION=", "SSH_CLIENT="});
    EXPECT_EQ(result.status, 0) << c.name << "\n" << result.err;
    for (const std::string& text : c.out_has)
      EXPECT_NE(result.out.find(text), std::string::npos) << c.name << ": " << text << "\n"
                                                          << result.out;
  }
}

}  // namespace
