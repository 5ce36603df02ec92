// The life of a password in the programs that take one, attacked as another user of the
// workstation attacks it: a spy of another account reading every command line of the machine,
// and a process of the victim's own account trying to trace a logged-on wizard; and the ways
// qvdiag logon takes a password, never from its arguments.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kit/os/AccountTestSupport.h"
#include "kit/sys/TestSupport.h"
#include "platform/ServerProcessTestSupport.h"

namespace {

using kit::os::testing::SpawnAs;
using kit::os::testing::TestAccounts;
using kit::os::testing::WaitExit;

constexpr const char* kDemoPassword = "Admin.2012";  // the demo's ADMIN

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<size_t>(n));
  return text;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A file's owner as a process of another account sees it; -1 when it cannot be seen.
int64_t OwnerOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_uid) : -1;
}

// The demo platform and company in `dir`, for programs of the account `uid`: the environment
// that makes them use it (their log in dir/appdata/Quvix/Logs).
std::vector<std::string> DemoPlatform(const std::string& dir, uid_t uid = 0, gid_t gid = 0) {
  const std::string demo = QV_DEMO_DIR;
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open((dir + "/company.db").c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, ReadFile(QV_DEMO_SQL).c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  std::filesystem::copy_file(demo + "/sirto-server.key", dir + "/sirto-server.key");
  std::string platform = ReadFile(demo + "/platform.ini");
  std::ostringstream adapted;
  std::istringstream lines(platform);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("ConnectionString=Provider=SQLite;"))
      line = "ConnectionString=Provider=SQLite;Data Source=" + dir + "/company.db";
    else if (line.starts_with("KeyFile="))
      line = "KeyFile=" + dir + "/sirto-server.key";
    adapted << line << "\n";
  }
  // The session server runs inside the programs (local activation), over one file of both
  // sides: the server's, and the workstation's own sections of its client settings.
  std::istringstream client(ReadFile(demo + "/client.ini"));
  bool workstation = false;
  for (std::string line; std::getline(client, line);) {
    if (line.starts_with("["))
      workstation = line != "[Platform]" && line != "[SessionServer]";
    if (workstation) adapted << line << "\n";
  }
  std::ofstream(dir + "/platform.ini") << adapted.str();
  std::string registry = ReadFile(demo + "/registry.ini");
  registry.replace(registry.find("ConfigFile=client.ini"), 21,
                   "ConfigFile=" + dir + "/platform.ini");
  registry +=
      "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell "
      "Folders]\nCommon AppData=" +
      dir + "/appdata/\n";
  std::ofstream(dir + "/registry.ini") << registry;
  std::filesystem::create_directories(dir + "/appdata/Quvix");
  std::ofstream(dir + "/appdata/Quvix/Log.Ini") << "[GLOBAL]\r\nArchivo_Texto_Nivel=255\r\n";
  if (uid != 0) {
    EXPECT_EQ(::chown(dir.c_str(), uid, gid), 0);
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
      EXPECT_EQ(::chown(e.path().c_str(), uid, gid), 0) << e.path();
  }
  return {"QUVIX_REGISTRY=" + dir + "/registry.ini", "HOME=" + dir, "QT_QPA_PLATFORM=offscreen",
          "PATH=/usr/bin:/bin"};
}

int DevNull() {
  return ::open("/dev/null", O_WRONLY | O_CLOEXEC);
}

// ---- the spy -----------------------------------------------------------------------------------

// What the spy saw of one process whose command line carried the marker.
struct Sighting {
  int pid = 0;
  bool pipe = false;              // started with the password on the pipe
  int password = 0;               // looks that found the password
  int after_main = 0;             // of those, looks after main had begun
  int private_looks = 0;          // looks that found the process private (main had begun)
  int64_t last_password_ns = -1;  // when the password was last seen
  int64_t first_without_ns = -1;  // when the command line was first seen without it
};

constexpr const char* kSpyMark = "QV_SPY_MARK";
constexpr const char* kSpySecret = "QV_SPY_SECRET";

// Run by ASpyOfAnotherAccountSeesThePasswordOnlyBeforeMainBegins as its spy, under an account
// of its own: polls the command line of every process of the machine until its standard input
// ends, then writes what it saw of the processes that carried the marker, one "SPY" line each.
// A process whose /proc files belong to root has turned private, which its main does at once:
// that is looked at before the command line, so a password seen then was there after main began.
TEST(PasswordSpy, Child) {
  const char* mark = std::getenv(kSpyMark);
  const char* secret = std::getenv(kSpySecret);
  if (!mark || !secret) GTEST_SKIP() << "runs only as the spy of another test";
  const std::string pipe_mark = std::string(mark) + "PIPE";
  struct Tracked {
    int64_t first_ns = 0;
    bool marked = false, ignored = false;
    Sighting seen;
  };
  std::map<int, Tracked> processes;
  std::printf("SPY ready\n");
  std::fflush(stdout);
  std::string cmdline;
  for (;;) {
    pollfd stop = {STDIN_FILENO, POLLIN, 0};
    if (::poll(&stop, 1, 0) > 0) break;
    DIR* proc = ::opendir("/proc");
    ASSERT_NE(proc, nullptr);
    while (const dirent* entry = ::readdir(proc)) {
      const int pid = std::atoi(entry->d_name);
      if (pid <= 0) continue;
      Tracked& t = processes[pid];
      const int64_t now = NowNs();
      if (t.first_ns == 0) t.first_ns = now;
      if (t.ignored) continue;
      const std::string dir = std::string("/proc/") + entry->d_name;
      const bool is_private = OwnerOf(dir + "/stat") == 0;
      const int fd = ::open((dir + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      cmdline = ReadAll(fd);
      ::close(fd);
      if (cmdline.find(mark) == std::string::npos) {
        // Started by a fork, a process may show its parent's command line for a moment.
        if (!t.marked && now - t.first_ns > 200'000'000) t.ignored = true;
        continue;
      }
      t.marked = true;
      t.seen.pid = pid;
      t.seen.pipe = cmdline.find(pipe_mark) != std::string::npos;
      t.seen.private_looks += is_private;
      if (cmdline.find(secret) != std::string::npos) {
        ++t.seen.password;
        t.seen.after_main += is_private;
        t.seen.last_password_ns = now;
      } else if (t.seen.first_without_ns < 0) {
        t.seen.first_without_ns = now;
      }
    }
    ::closedir(proc);
  }
  for (const auto& [pid, t] : processes) {
    if (!t.marked) continue;
    const Sighting& s = t.seen;
    std::printf("SPY %d %d %d %d %d %lld %lld\n", s.pid, s.pipe, s.password, s.after_main,
                s.private_looks, static_cast<long long>(s.last_password_ns),
                static_cast<long long>(s.first_without_ns));
  }
  std::fflush(stdout);
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// 200 starts of the wizard with the password as its sixth parameter, the way the platform has
// always started it, and 50 with the password on the pipe, under the eyes of a spy of another
// account. The wizard answers --version and ends, so each start costs milliseconds.
TEST(PasswordLife, ASpyOfAnotherAccountSeesThePasswordOnlyBeforeMainBegins) {
  TestAccounts accounts("qvtpass1", {"qvtpass1usr", "qvtpass1spy"});
  if (!accounts.Ok()) GTEST_SKIP() << accounts.Why();
  const uid_t user = accounts.Uid("qvtpass1usr");
  const gid_t group = accounts.Gid();
  const std::string mark = "QVTPASS" + std::to_string(::getpid());
  const std::string secret = "qvtpass-Clave-" + std::to_string(NowNs() % 1000000007);

  int stop[2], report[2];
  ASSERT_EQ(::pipe2(stop, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const pid_t spy =
      SpawnAs(accounts.Uid("qvtpass1spy"), group, {self, "--gtest_filter=PasswordSpy.Child"},
              {std::string(kSpyMark) + "=" + mark, std::string(kSpySecret) + "=" + secret}, stop[0],
              report[1]);
  ASSERT_GT(spy, 0);
  ::close(stop[0]);
  ::close(report[1]);
  std::string spy_out;
  ASSERT_TRUE(kit::test::Eventually(
      [&] {
        char buffer[4096];
        pollfd p = {report[0], POLLIN, 0};
        if (::poll(&p, 1, 10) > 0) {
          const ssize_t n = ::read(report[0], buffer, sizeof buffer);
          if (n > 0) spy_out.append(buffer, static_cast<size_t>(n));
        }
        return spy_out.find("SPY ready\n") != std::string::npos;
      },
      std::chrono::seconds(30)))
      << spy_out;

  const int quiet = DevNull();
  std::map<int, int64_t> started;  // pid -> just before its start
  constexpr int kStarts = 200, kPipeStarts = 50;
  for (int i = 0; i < kStarts + kPipeStarts; ++i) {
    const bool on_pipe = i >= kStarts;
    int input[2] = {-1, -1};
    if (on_pipe) {
      ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    }
    std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
    if (on_pipe) env.push_back("QUVIX_PASSWORD_PIPE=stdin");
    const int64_t before = NowNs();
    const pid_t pid = SpawnAs(user, group,
                              {QV_WIZARD, "--version", "", on_pipe ? mark + "PIPE" : mark, "1", "",
                               on_pipe ? "" : "(" + secret + ")"},
                              env, input[0], quiet, quiet);
    ASSERT_GT(pid, 0);
    if (on_pipe) {
      ::close(input[0]);
      const std::string text = "(" + secret + ")";
      EXPECT_EQ(::write(input[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
      ::close(input[1]);
    }
    started[pid] = before;
    EXPECT_GE(WaitExit(pid), 0);
  }
  ::close(quiet);
  ::close(stop[1]);
  spy_out += ReadAll(report[0]);
  ::close(report[0]);
  EXPECT_EQ(WaitExit(spy), 0) << spy_out;

  std::vector<Sighting> sightings;
  std::istringstream lines(spy_out);
  for (std::string line; std::getline(lines, line);) {
    Sighting s;
    long long last = 0, without = 0;
    int pipe = 0;
    if (std::sscanf(line.c_str(), "SPY %d %d %d %d %d %lld %lld", &s.pid, &pipe, &s.password,
                    &s.after_main, &s.private_looks, &last, &without) != 7)
      continue;
    s.pipe = pipe;
    s.last_password_ns = last;
    s.first_without_ns = without;
    if (started.count(s.pid)) sightings.push_back(s);
  }
  int seen = 0, seen_on_pipe = 0, caught = 0, watched_in_main = 0, after_main = 0;
  std::vector<double> caught_ms, wiped_ms;
  for (const Sighting& s : sightings) {
    const int64_t start = started[s.pid];
    EXPECT_EQ(s.after_main, 0) << "pid " << s.pid << ": the password was there after main began";
    after_main += s.after_main;
    watched_in_main += s.private_looks > 0;
    if (s.pipe) {
      ++seen_on_pipe;
      EXPECT_EQ(s.password, 0) << "pid " << s.pid << ": the piped password on a command line";
      continue;
    }
    ++seen;
    if (s.password > 0) {
      ++caught;
      caught_ms.push_back(static_cast<double>(s.last_password_ns - start) / 1e6);
    }
    if (s.first_without_ns >= 0)
      wiped_ms.push_back(static_cast<double>(s.first_without_ns - start) / 1e6);
  }
  std::printf(
      "Password as parameter 6: the spy watched %d of %d starts and saw the password in %d, at "
      "most %.2f ms after the start (median %.2f ms), %d times after main had begun; the wiped "
      "command line was first seen %.2f ms after the start (median). Password on the pipe: %d "
      "of %d starts watched, the password seen %d times.\n",
      seen, kStarts, caught,
      caught_ms.empty() ? 0.0 : *std::max_element(caught_ms.begin(), caught_ms.end()),
      Median(caught_ms), after_main, Median(wiped_ms), seen_on_pipe, kPipeStarts, [&] {
        int n = 0;
        for (const Sighting& s : sightings) n += s.pipe ? s.password : 0;
        return n;
      }());
  // The spy did watch: programs with their command line, and programs whose main had begun.
  EXPECT_GT(seen, 0);
  EXPECT_GT(seen_on_pipe, 0);
  EXPECT_GT(watched_in_main, 0);
}

// ---- a logged-on wizard ------------------------------------------------------------------------

// The wizard logged on with the password on the pipe, as the platform's menu starts it, and then
// a process of its own user trying what a debugger or a core dump needs: tracing it.
TEST(PasswordLife, ALoggedOnWizardCannotBeDumpedOrTraced) {
  TestAccounts accounts("qvtpass2", {"qvtpass2usr"});
  if (!accounts.Ok()) GTEST_SKIP() << accounts.Why();
  const uid_t user = accounts.Uid("qvtpass2usr");
  const gid_t group = accounts.Gid();
  kit::test::TempDir dir;
  std::vector<std::string> env = DemoPlatform(dir.path(), user, group);
  env.push_back("QUVIX_PASSWORD_PIPE=stdin");
  int input[2];
  ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
  const int quiet = DevNull();
  const pid_t wizard =
      SpawnAs(user, group, {QV_WIZARD, "", "", "ADMIN", "1", "", ""}, env, input[0], quiet, quiet);
  ASSERT_GT(wizard, 0);
  ::close(input[0]);
  ::close(quiet);
  const std::string text = std::string("(") + kDemoPassword + ")";
  EXPECT_EQ(::write(input[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(input[1]);
  const std::string log = dir.File("appdata/Quvix/Logs/WzCorreccionLiquidacion.log");
  EXPECT_TRUE(kit::test::Eventually(
      [&] {
        return ReadFile(log).find("SALIDA | TfrmWzCorreccionLiquidacion.GetCompanyConnection") !=
               std::string::npos;
      },
      std::chrono::seconds(60)))
      << ReadFile(log);

  const std::string proc = "/proc/" + std::to_string(wizard);
  const std::string status = ReadFile(proc + "/status");
  EXPECT_NE(status.find("\nUid:\t" + std::to_string(user) + "\t"), std::string::npos) << status;
  EXPECT_EQ(OwnerOf(proc + "/stat"), 0) << "a dumpable process owns its /proc files";
  EXPECT_EQ(ReadFile(proc + "/cmdline").find(kDemoPassword), std::string::npos);
  const pid_t tracer = ::fork();
  ASSERT_GE(tracer, 0);
  if (tracer == 0) {
    if (::setgroups(1, &group) != 0 || ::setgid(group) != 0 || ::setuid(user) != 0) ::_exit(3);
    if (::ptrace(PTRACE_ATTACH, wizard, nullptr, nullptr) == 0) ::_exit(1);
    ::_exit(errno == EPERM ? 0 : 2);
  }
  EXPECT_EQ(WaitExit(tracer), 0) << "1: traced; 2: another refusal";
  ::kill(wizard, SIGKILL);
  WaitExit(wizard);
  EXPECT_EQ(ReadFile(log).find(kDemoPassword), std::string::npos);
}

// ---- qvdiag logon ------------------------------------------------------------------------------

using qv::testing::RunProgram;

TEST(QvdiagLogon, TakesThePasswordOnStandardInputAndNeverAsAnArgument) {
  kit::test::TempDir dir;
  std::vector<std::string> env = DemoPlatform(dir.path());
  // Single sign-on presents the token a password log-on left in the runtime folder.
  ::chmod(dir.path().c_str(), 0700);
  env.push_back("XDG_RUNTIME_DIR=" + dir.path());
  auto piped = [&](const std::string& input, const std::string& args) {
    return RunProgram({"/bin/sh", "-c", "printf '" + input + "' | \"$0\" logon " + args, QV_QVDIAG},
                      env);
  };
  struct Case {
    std::string name;
    qv::testing::ProgramResult result;
    int status;
    std::string out_has, err_has;
  } cases[] = {
      {"echoed", piped(std::string(kDemoPassword) + "\\n", "ADMIN 1"), 0, "user: Administrador",
       ""},
      {"no end of line", piped(kDemoPassword, "ADMIN 1"), 0, "status: 0", ""},
      {"wrong", piped("otra\\n", "ADMIN 1"), 1, "refused:", ""},
      {"nothing", piped("", "ADMIN 1"), 1, "", "no password on standard input"},
      {"password of the single sign-on user", piped("Menu.2012\\n", "MENU 1"), 0, "status: 0", ""},
      {"single sign-on", RunProgram({QV_QVDIAG, "logon", "--sso", "MENU", "1"}, env), 0,
       "user: Usuario del men", ""},
      {"single sign-on refused", RunProgram({QV_QVDIAG, "logon", "--sso", "ADMIN", "1"}, env), 1,
       "refused:", ""},
      {"as an argument", RunProgram({QV_QVDIAG, "logon", "ADMIN", kDemoPassword, "1"}, env), 2, "",
       "The password is never an argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.result.status, c.status) << c.result.out << c.result.err;
    EXPECT_NE(c.result.out.find(c.out_has), std::string::npos) << c.result.out;
    EXPECT_NE(c.result.err.find(c.err_has), std::string::npos) << c.result.err;
    EXPECT_EQ((c.result.out + c.result.err).find(kDemoPassword), std::string::npos);
  }
  // With the platform's pipe, the text is the wizard's sixth parameter: "(password)".
  const auto pipe = RunProgram(
      {"/bin/sh", "-c", std::string("printf '(") + kDemoPassword + ")' | \"$0\" logon ADMIN 1",
       QV_QVDIAG},
      [&] {
        auto e = env;
        e.push_back("QUVIX_PASSWORD_PIPE=stdin");
        return e;
      }());
  EXPECT_EQ(pipe.status, 0) << pipe.out << pipe.err;
}

// At a terminal the password is asked for on it and not echoed.
// The version check of a logged-on session asks about the session's installation, as the wizard's
// own check does; without a log-on, about this computer's. Here the two differ: the platform
// updates the session's installation automatically, not the one the registry names.
TEST(QvdiagVersionCheck, LoggedOnItAsksAboutTheSessionsInstallation) {
  kit::test::TempDir dir;
  std::vector<std::string> env = DemoPlatform(dir.path());
  std::string platform = ReadFile(dir.File("platform.ini"));
  platform.replace(platform.find("[Versions]\n"), 11, "[Versions]\noldprog=99.0.0.0\n");
  platform +=
      "\n[SysInfo.Client.QVX-LOCAL]\nSystemDir=client\n[SysInfo.Client.QVX-LOCAL.3]\n"
      "UpdateAutomatico=False\n";
  std::ofstream(dir.File("platform.ini")) << platform;
  std::string registry = ReadFile(dir.File("registry.ini"));
  registry.replace(registry.find("InstallationValue=QVX-DEMO-7F3A9C21"), 35,
                   "InstallationValue=QVX-LOCAL");
  std::filesystem::create_directories(dir.File("run"));
  env.push_back("QUVIX_RUN_DIR=" + dir.File("run"));
  qv::testing::ServerProcess service(
      {QV_SYSINFO_SERVICE, "--config", dir.File("platform.ini"), "--port", "0", "--pid-file",
       dir.File("run/QvSysInfoService.pid")},
      env);
  int port = 0;
  ASSERT_EQ(std::sscanf(service.FirstLine().c_str(), "qv-sysinfo-service port %d", &port), 1);
  registry.replace(registry.find("Port=19097"), 10, "Port=" + std::to_string(port));
  std::ofstream(dir.File("registry.ini")) << registry;
  std::filesystem::copy_file(QV_QVDIAG, dir.File("oldprog"));

  const auto local = RunProgram({QV_QVDIAG, "version", dir.File("oldprog"), "--check"}, env);
  EXPECT_EQ(local.status, 0) << local.out << local.err;
  EXPECT_NE(local.out.find("Installation:   QVX-LOCAL\n"), std::string::npos) << local.out;
  EXPECT_NE(local.out.find("UpdateAutomatico: False"), std::string::npos) << local.out;

  const auto session = RunProgram({"/bin/sh", "-c",
                                   std::string("echo ") + kDemoPassword +
                                       " | \"$0\" version \"$1\" --check --user ADMIN --company 1",
                                   QV_QVDIAG, dir.File("oldprog")},
                                  env);
  EXPECT_EQ(session.status, 10) << session.out << session.err;
  EXPECT_NE(session.out.find("Expected:       99.0.0.0"), std::string::npos) << session.out;
  EXPECT_NE(session.out.find("Installation:   QVX-DEMO-7F3A9C21\n"), std::string::npos)
      << session.out;
  EXPECT_NE(session.out.find("UpdateAutomatico: True"), std::string::npos) << session.out;

  const auto refused = RunProgram({"/bin/sh", "-c",
                                   "echo otra | \"$0\" version \"$1\" --check --user ADMIN "
                                   "--company 1",
                                   QV_QVDIAG, dir.File("oldprog")},
                                  env);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.out.find("refused: "), std::string::npos) << refused.out;
}

TEST(QvdiagLogon, AsksAtTheTerminalWithoutEcho) {
  kit::test::TempDir dir;
  const std::vector<std::string> env = DemoPlatform(dir.path());
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string slave = ::ptsname(master);
  std::vector<std::string> args = {QV_QVDIAG, "logon", "ADMIN", "1"};
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> vars = env;
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setsid();
    const int tty = ::open(slave.c_str(), O_RDWR);  // becomes the controlling terminal
    if (tty < 0) ::_exit(126);
    for (int fd = 0; fd < 3; ++fd) ::dup2(tty, fd);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  std::string screen;
  auto read_some = [&] {
    pollfd p = {master, POLLIN, 0};
    if (::poll(&p, 1, 10) <= 0) return false;
    char buffer[4096];
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) return true;  // the terminal's other end is closed: the program ended
    screen.append(buffer, static_cast<size_t>(n));
    return false;
  };
  ASSERT_TRUE(kit::test::Eventually(
      [&] {
        read_some();
        return screen.find("Password of ADMIN: ") != std::string::npos;
      },
      std::chrono::seconds(30)))
      << screen;
  const std::string typed = std::string(kDemoPassword) + "\n";
  ASSERT_EQ(::write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  kit::test::Eventually(read_some, std::chrono::seconds(30));
  ::close(master);
  EXPECT_EQ(WaitExit(pid), 0) << screen;
  EXPECT_NE(screen.find("status: 0"), std::string::npos) << screen;
  EXPECT_EQ(screen.find(kDemoPassword), std::string::npos) << screen;
}

// Waiting for its password, qvdiag is already private to its user.
TEST(QvdiagLogon, CannotBeDumpedWhileItTakesThePassword) {
  TestAccounts accounts("qvtpass3", {"qvtpass3usr"});
  if (!accounts.Ok()) GTEST_SKIP() << accounts.Why();
  const uid_t user = accounts.Uid("qvtpass3usr");
  kit::test::TempDir dir;
  const std::vector<std::string> env = DemoPlatform(dir.path(), user, accounts.Gid());
  int input[2];
  ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
  const int quiet = DevNull();
  const pid_t pid = SpawnAs(user, accounts.Gid(), {QV_QVDIAG, "logon", "ADMIN", "1"}, env, input[0],
                            quiet, quiet);
  ASSERT_GT(pid, 0);
  ::close(input[0]);
  ::close(quiet);
  const std::string proc = "/proc/" + std::to_string(pid);
  // Once qvdiag runs (before, the child of this test runs as root), its /proc files are the
  // user's until main begins, root's from then on.
  EXPECT_TRUE(kit::test::Eventually(
      [&] {
        return ReadFile(proc + "/cmdline").starts_with(std::string(QV_QVDIAG) + '\0') &&
               OwnerOf(proc + "/stat") == 0;
      },
      std::chrono::seconds(30)));
  EXPECT_NE(ReadFile(proc + "/status").find("\nUid:\t" + std::to_string(user) + "\t"),
            std::string::npos)
      << ReadFile(proc + "/status");
  const std::string typed = std::string(kDemoPassword) + "\n";
  EXPECT_EQ(::write(input[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  ::close(input[1]);
  EXPECT_EQ(WaitExit(pid), 0);
}

}  // namespace

// The support engineer's preview: logged on as `qvdiag logon` is, one line per row the correction
// would add, the totals, and nothing saved; a correction that fails says why, with status 1.
TEST(QvdiagPreview, ShowsTheChangesSavesNothingAndTellsAFailure) {
  kit::test::TempDir dir;
  const std::vector<std::string> env = DemoPlatform(dir.path());
  const std::string db = ReadFile(dir.path() + "/company.db");
  auto preview = [&](const std::string& args) {
    return RunProgram(
        {"/bin/sh", "-c", "printf '" + std::string(kDemoPassword) + "\\n' | \"$0\" preview " + args,
         QV_QVDIAG},
        env);
  };
  const auto text = preview("--user ADMIN 1 57 101 102 103 104");
  EXPECT_EQ(text.status, 0) << text.out << text.err;
  EXPECT_NE(text.out.find("agregada LEGAJO=101 EMPLEADO=Fernández, María Laura CONCEPTO=9101 "
                          "Devolución impuesto a las ganancias ORIGEN=RES3413 CANTIDAD=1 "
                          "IMPORTE después=1015.00\n"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("total 1006 Beneficio Dto. 1006/2012: 0.00 -> 6692.00\n"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("15 filas agregadas, 0 modificadas, 0 eliminadas.\n"), std::string::npos);
  EXPECT_NE(text.out.find("Otra tabla, DATO_FIJO: 0 filas agregadas, 1 modificada"),
            std::string::npos);
  const auto csv = preview("--csv --user ADMIN 1 57 101 102 103 104");
  EXPECT_EQ(csv.status, 0) << csv.err;
  EXPECT_TRUE(csv.out.starts_with("Cambio,LEGAJO,EMPLEADO,CONCEPTO,ORIGEN,CANTIDAD,IMPORTE antes,"))
      << csv.out;
  EXPECT_EQ(std::count(csv.out.begin(), csv.out.end(), '\n'), 16);
  const auto failed = preview("--user ADMIN 1 57 101 101 103 104");
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.err.find("Los cuatro conceptos deben ser distintos."), std::string::npos)
      << failed.err;
  EXPECT_EQ(ReadFile(dir.path() + "/company.db"), db);
  const auto refused =
      RunProgram({"/bin/sh", "-c",
                  "printf 'otra\\n' | \"$0\" preview --user ADMIN 1 57 101 102 103 104", QV_QVDIAG},
                 env);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("log-on refused"), std::string::npos) << refused.err;
}
