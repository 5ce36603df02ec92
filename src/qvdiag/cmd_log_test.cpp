// qvdiag log as the users of a workstation run it: a member of the platform's group writes to the
// shared log; anyone else is told why not, and nothing lands in a folder of their own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>

#include "kit/os/AccountTestSupport.h"
#include "kit/sys/TestSupport.h"

namespace {

using kit::os::testing::SpawnAs;
using kit::os::testing::TestAccounts;

// qvdiag log ltError as `user` in the group `gid`, with `home`; its status and output.
std::pair<int, std::string> LogAs(const std::string& user, gid_t gid, const std::string& home,
                                  const std::string& registry) {
  int out[2];
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  const pid_t pid =
      SpawnAs(TestAccounts::Uid(user), gid, {QV_QVDIAG, "log", "ltError", "prueba"},
              {"HOME=" + home, "QUVIX_REGISTRY=" + registry, "PATH=/usr/bin:/bin"}, -1, out[1]);
  ::close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  ::close(out[0]);
  return {kit::os::testing::WaitExit(pid), text};
}

TEST(QvdiagLogAccounts, AUserOutsideThePlatformsGroupIsToldPermissionDenied) {
  TestAccounts members("qvtlog", {"qvtlogin"});
  if (!members.Ok()) GTEST_SKIP() << members.Why();
  TestAccounts others("qvtlogx", {"qvtlogout"});
  ASSERT_TRUE(others.Ok()) << others.Why();
  kit::test::TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  // The shared log folder as the workstation package makes it.
  for (const char* sub : {"appdata/Quvix/Logs", "home-in", "home-out"})
    std::filesystem::create_directories(dir.File(sub));
  for (const char* sub : {"appdata/Quvix", "appdata/Quvix/Logs"}) {
    ASSERT_EQ(::chown(dir.File(sub).c_str(), 0, members.Gid()), 0);
    ASSERT_EQ(::chmod(dir.File(sub).c_str(), 03775), 0);
  }
  dir.Write("appdata/Quvix/Log.Ini", "[LogFileHelp]\r\n[GLOBAL]\r\nArchivo_Texto_Nivel=1\r\n");
  ASSERT_EQ(::chown(dir.File("home-in").c_str(), TestAccounts::Uid("qvtlogin"), members.Gid()), 0);
  ASSERT_EQ(::chown(dir.File("home-out").c_str(), TestAccounts::Uid("qvtlogout"), others.Gid()), 0);
  const std::string registry =
      dir.Write("registry.ini",
                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\"
                "User Shell Folders]\nCommon AppData=" +
                    dir.File("appdata") + "/\n");
  const std::string shared_log = dir.File("appdata/Quvix/Logs/qvdiag.log");

  const struct Case {
    const char* name;
    unsigned registry_mode;  // root:the platform's group
  } cases[] = {
      {"the registry readable by all", 0644},
      {"the registry readable by the group alone", 0640},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(::chown(registry.c_str(), 0, members.Gid()), 0);
    ASSERT_EQ(::chmod(registry.c_str(), c.registry_mode), 0);
    const auto [status, out] = LogAs("qvtlogout", others.Gid(), dir.File("home-out"), registry);
    EXPECT_EQ(status, 1) << c.name << ": " << out;
    EXPECT_TRUE(out.starts_with("not written (")) << c.name << ": " << out;
    EXPECT_NE(out.find("Permission denied"), std::string::npos) << c.name << ": " << out;
    // Nothing of the log in the user's own folders.
    EXPECT_TRUE(std::filesystem::is_empty(dir.File("home-out"))) << c.name;

    const auto [member_status, member_out] =
        LogAs("qvtlogin", members.Gid(), dir.File("home-in"), registry);
    EXPECT_EQ(member_status, 0) << c.name << ": " << member_out;
    EXPECT_EQ(member_out, "written: " + shared_log + "\n") << c.name;
  }
}

}  // namespace
