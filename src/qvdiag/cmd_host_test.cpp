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
using qv::testing::XServer;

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
