// Real accounts for the tests that play another user of the workstation: a group and users in it,
// made with groupadd and useradd (root only) and removed when the object goes, even when the test
// fails; and programs started as one of them.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace kit::os::testing {

class TestAccounts {
 public:
  // Names start with "qvt" and the test's own word, so no one else's accounts are touched.
  TestAccounts(std::string group, std::vector<std::string> users)
      : group_(std::move(group)), users_(std::move(users)) {
    if (::geteuid() != 0) {
      why_ = "needs root to make accounts";
      return;
    }
    Remove();  // what a test killed before its end left behind
    if (!Run("groupadd " + group_)) {
      why_ = "groupadd failed";
      return;
    }
    for (const std::string& user : users_) {
      // The group is a supplementary one, as the platform's users share its group.
      if (!Run("useradd --no-create-home --no-user-group --gid nogroup --groups " + group_ +
               " --shell /usr/sbin/nologin " + user)) {
        why_ = "useradd failed";
        return;
      }
    }
    ok_ = true;
  }
  ~TestAccounts() {
    if (::geteuid() == 0) Remove();
  }
  TestAccounts(const TestAccounts&) = delete;
  TestAccounts& operator=(const TestAccounts&) = delete;

  bool Ok() const { return ok_; }
  // Why there are no accounts, for GTEST_SKIP.
  const std::string& Why() const { return why_; }
  static uid_t Uid(const std::string& user) {
    const struct passwd* pw = ::getpwnam(user.c_str());
    return pw ? pw->pw_uid : static_cast<uid_t>(-1);
  }
  gid_t Gid() const {
    const struct group* gr = ::getgrnam(group_.c_str());
    return gr ? gr->gr_gid : static_cast<gid_t>(-1);
  }

 private:
  // Other tests of the machine edit the account files too: a busy lock is tried again, a few
  // times.
  static bool Run(const std::string& command) {
    for (int attempt = 0; attempt < 20; ++attempt) {
      if (std::system((command + " >/dev/null 2>&1").c_str()) == 0) return true;
      ::usleep(50 * 1000);
    }
    return false;
  }
  void Remove() {
    for (const std::string& user : users_)
      if (::getpwnam(user.c_str())) Run("userdel -f " + user);
    if (::getgrnam(group_.c_str())) Run("groupdel " + group_);
  }

  std::string group_;
  std::vector<std::string> users_;
  bool ok_ = false;
  std::string why_;
};

// Starts `argv` (the program's path first) with `env` as `uid` in the group `gid` alone, its
// standard input from `input` (-1: /dev/null), its output to `output` and its errors to `errors`
// (-1: ours); the pid.
inline pid_t SpawnAs(uid_t uid, gid_t gid, const std::vector<std::string>& argv,
                     const std::vector<std::string>& env, int input = -1, int output = -1,
                     int errors = -1) {
  std::vector<char*> args, vars;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  for (const std::string& v : env) vars.push_back(const_cast<char*>(v.c_str()));
  args.push_back(nullptr);
  vars.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  // The child: only calls that are safe after a fork, until the program starts.
  const int in = input >= 0 ? input : ::open("/dev/null", O_RDONLY);
  if (in < 0 || ::dup2(in, STDIN_FILENO) < 0) ::_exit(126);
  if (output >= 0 && ::dup2(output, STDOUT_FILENO) < 0) ::_exit(126);
  if (errors >= 0 && ::dup2(errors, STDERR_FILENO) < 0) ::_exit(126);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (::setgroups(1, &gid) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(126);
  // A change of user leaves a process not dumpable until it starts a program; as the user's own
  // log-in would start it, it is dumpable all along.
  ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
  ::execve(args[0], args.data(), vars.data());
  ::_exit(127);
}

// The exit status of `pid`; -1 when it did not end normally.
inline int WaitExit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace kit::os::testing
