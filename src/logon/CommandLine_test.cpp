#include "logon/CommandLine.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "kit/os/SecretGuard.h"
#include "logon/ULogueo.h"

extern char** environ;

namespace qv {
namespace {

const char kSecret[] = "s3cr3t-Clave";
const char kChildFds[] = "QV_WIPE_CHILD_FDS";

TEST(CommandLine, ParamStrCountsFromTheProgram) {
  TCommandLine::SetParams({"/opt/quvix/wizard", "a", "b"});
  EXPECT_EQ(TCommandLine::ParamCount(), 2);
  EXPECT_EQ(TCommandLine::ParamStr(0), "/opt/quvix/wizard");
  EXPECT_EQ(TCommandLine::ParamStr(2), "b");
  EXPECT_EQ(TCommandLine::ParamStr(3), "");
  EXPECT_EQ(TCommandLine::ParamStr(-1), "");
  EXPECT_FALSE(TCommandLine::WipeParam(2));  // no process memory behind a test's parameters
}

TEST(CommandLine, WipeClearsTheArgumentMemoryAndKeepsTheCopy) {
  char program[] = "prog", user[] = "ADMIN", password[] = "(clave)";
  char* argv[] = {program, user, password, nullptr};
  TCommandLine::Initialize(3, argv);
  EXPECT_TRUE(TCommandLine::WipeParam(2));
  EXPECT_EQ(std::string(password, sizeof(password) - 1), std::string(sizeof(password) - 1, '\0'));
  EXPECT_EQ(std::string(user), "ADMIN");
  EXPECT_EQ(TCommandLine::ParamStr(2), "(clave)");
  EXPECT_FALSE(TCommandLine::WipeParam(3));
  TCommandLine::SetParams({});
}

// In a child process, which stays private to its end.
TEST(CommandLine, APasswordParameterLeavesTheArgumentMemoryAtOnceAndTheProcessStaysPrivate) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    char program[] = "prog", user[] = "ADMIN", password[] = "(clave)";
    char* argv[] = {program, user, password, nullptr};
    TCommandLine::InitializeHidingPassword(3, argv, 2);
    const bool ok =
        std::string(password, sizeof(password) - 1) == std::string(sizeof(password) - 1, '\0') &&
        std::string(user) == "ADMIN" && TCommandLine::ParamStr(2) == "(clave)" &&
        TCommandLine::ParamStr(1) == "ADMIN" && kit::os::MemoryIsPrivate();
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

std::string ReadCmdline(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Run by PasswordWipe.PasswordLeavesTheProcessCommandLine in a child process of this program:
// it starts the log-on controller as the wizard does, says so, and waits to be let go.
TEST(PasswordWipe, Child) {
  const char* fds = std::getenv(kChildFds);
  if (!fds) GTEST_SKIP() << "runs only as the child of PasswordLeavesTheProcessCommandLine";
  int ready = 0, hold = 0;
  ASSERT_EQ(std::sscanf(fds, "%d,%d", &ready, &hold), 2);
  TLogueo logueo("/opt/quvix/wizard", "wizard", nullptr);
  ASSERT_EQ(::write(ready, "R", 1), 1);
  char c;
  while (::read(hold, &c, 1) > 0) {
  }
}

TEST(PasswordWipe, PasswordLeavesTheProcessCommandLine) {
  int ready[2], hold[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(hold), 0);
  std::string self = "/proc/self/exe";
  std::string filter = "--gtest_filter=PasswordWipe.Child";
  std::string password = std::string("(") + kSecret + ")";
  std::vector<std::string> args = {self, filter, "S", "ADMIN", "1", "-", password};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string fds =
      std::string(kChildFds) + "=" + std::to_string(ready[1]) + "," + std::to_string(hold[0]);
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  env.push_back(fds.data());
  env.push_back(nullptr);

  // The child keeps only its own ends, so it sees the end of `hold` when we close ours.
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addclose(&actions, ready[0]);
  ::posix_spawn_file_actions_addclose(&actions, hold[1]);
  pid_t pid = 0;
  int spawned = ::posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), env.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ASSERT_EQ(spawned, 0);
  ::close(ready[1]);
  ::close(hold[0]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1) << "the child did not start the controller";
  std::string cmdline = ReadCmdline(pid);
  ::close(hold[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::close(ready[0]);

  EXPECT_EQ(cmdline.find(kSecret), std::string::npos);
  EXPECT_NE(cmdline.find(std::string("ADMIN") + '\0' + "1"), std::string::npos);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace qv
