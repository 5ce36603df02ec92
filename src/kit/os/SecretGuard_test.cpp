#include "kit/os/SecretGuard.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kit::os {
namespace {

// In a child of its own, so this test program stays as it was.
TEST(SecretGuardTest, APrivateProcessCannotBeDumped) {
  EXPECT_FALSE(MemoryIsPrivate());
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) ::_exit(KeepMemoryPrivate() && MemoryIsPrivate() ? 0 : 1);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(SecretGuardTest, NoTerminalIsNotFound) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setsid();  // a session of its own has no controlling terminal
    std::string text = "x";
    const IoResult read = ReadSecretFromTerminal("Password: ", text, 64);
    ::_exit(read.Status == IoStatus::NotFound && text.empty() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace kit::os
