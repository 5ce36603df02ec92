// Single sign-on between two real accounts of one workstation, as an attacker among its users
// would try it: `qvdiag logon` run as each account against a real sirto-server on loopback, which
// tells them apart by the kernel's uid of the peer, whatever token file a process shows it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kit/os/AccountTestSupport.h"
#include "kit/sys/TestSupport.h"
#include "platform/PasswordHash.h"
#include "platform/ServerProcessTestSupport.h"

namespace {

using kit::os::testing::SpawnAs;
using kit::os::testing::TestAccounts;
using kit::os::testing::WaitExit;

constexpr const char* kInstallation = "QVX-TEST-0001";
constexpr const char* kPassword = "clave-menu";
constexpr const char* kReloaded = "sirto-server reloaded its configuration";
constexpr const char* kNoValidToken =
    "No hay una sesión de la plataforma válida para ingresar sin contraseña: ingrese la "
    "contraseña.";
constexpr const char* kToken = "quvix-platform.token";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Result {
  int status = -1;
  std::string out;
};

class SingleSignOnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!accounts_.Ok()) GTEST_SKIP() << accounts_.Why();
    ::chmod(dir_.path().c_str(), 0755);
    WritePlatform("");
    // The workstation's settings, readable by every account; the log lines of the accounts'
    // programs are dropped where they may not write.
    const std::string client =
        dir_.Write("client.ini", std::string("[Platform]\nInstallationValue=") + kInstallation +
                                     "\n[SessionServer]\nComputerName=127.0.0.1\nConnectionType=2\n"
                                     "InternetTimeOut=10000\nPort=0\n");
    std::string registry = ReadFile(std::string(QV_DEMO_DIR) + "/registry.ini");
    const size_t at = registry.find("ConfigFile=");
    registry.replace(at, registry.find('\n', at) - at, "ConfigFile=" + client);
    registry_ = qv::testing::LoggingInto(dir_.path(), 39, registry);
    server_ = std::make_unique<qv::testing::ServerProcess>(platform_, registry_);
    ASSERT_GT(server_->TcpPort(), 0) << server_->FirstLine();
    std::string text = ReadFile(client);
    text.replace(text.find("Port=0"), 6, "Port=" + std::to_string(server_->TcpPort()));
    std::ofstream(client) << text;
    for (const std::string& path : {client, dir_.File("registry.ini")}) ::chmod(path.c_str(), 0644);
    ::chmod(dir_.File("appdata").c_str(), 0755);
    for (const char* user : {kFirst, kSecond}) {
      const std::string runtime = Runtime(user);
      std::filesystem::create_directories(runtime);
      ASSERT_EQ(::chown(runtime.c_str(), TestAccounts::Uid(user), accounts_.Gid()), 0);
      ::chmod(runtime.c_str(), 0700);
    }
  }

  // The server's platform file, its alone: company 1 and MENU, marked for single sign-on.
  void WritePlatform(const std::string& settings) {
    platform_ = dir_.Write(
        "platform.ini",
        std::string("[Platform]\nInstallationValue=") + kInstallation +
            "\n[SessionServer]\nKeyFile=" + QV_DEMO_DIR + "/sirto-server.key\n" + settings +
            "[Company.1]\nName=Uno\nConnectionString=Provider=SQLite;Data Source=/tmp/x.db\n"
            "[User.MENU]\nName=Usuario del menú\nSingleSignOn=1\nProcesses=*\nPassword=" +
            qv::HashPassword(kPassword, 1000) + "\n");
    ::chmod(platform_.c_str(), 0600);
  }
  // The platform file with `settings`, and the server's word that it took it.
  void Reload(const std::string& settings) {
    const size_t before = server_->CountInErrors(kReloaded);
    WritePlatform(settings);
    ASSERT_EQ(::kill(server_->Pid(), SIGHUP), 0);
    ASSERT_TRUE(server_->WaitForErrorTimes(kReloaded, before + 1)) << server_->Errors();
  }

  std::string Runtime(const std::string& user) const { return dir_.File("runtime-" + user); }

  // `qvdiag logon [--sso] MENU 1` as `user`, with its own runtime folder; the password, when
  // given, on its standard input.
  Result Logon(const std::string& user, bool sso) {
    std::vector<std::string> args = {QV_QVDIAG, "logon"};
    if (sso) args.emplace_back("--sso");
    args.insert(args.end(), {"MENU", "1"});
    std::vector<std::string> env = registry_;
    env.insert(env.end(),
               {"XDG_RUNTIME_DIR=" + Runtime(user), "HOME=" + Runtime(user), "PATH=/usr/bin:/bin"});
    int input[2], output[2];
    EXPECT_EQ(::pipe2(input, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(output, O_CLOEXEC), 0);
    const pid_t pid = SpawnAs(TestAccounts::Uid(user), accounts_.Gid(), args, env, input[0],
                              output[1], output[1]);
    ::close(input[0]);
    ::close(output[1]);
    const std::string typed = sso ? std::string() : std::string(kPassword) + "\n";
    EXPECT_EQ(::write(input[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    ::close(input[1]);
    Result result;
    char buffer[4096];
    for (ssize_t n; (n = ::read(output[0], buffer, sizeof buffer)) > 0;)
      result.out.append(buffer, static_cast<size_t>(n));
    ::close(output[0]);
    result.status = WaitExit(pid);
    return result;
  }

  static constexpr const char* kFirst = "qvtsso1";
  static constexpr const char* kSecond = "qvtsso2";
  TestAccounts accounts_{"qvtsso", {kFirst, kSecond}};
  kit::test::TempDir dir_;
  std::string platform_;
  std::vector<std::string> registry_;
  std::unique_ptr<qv::testing::ServerProcess> server_;
};

// The second account gets nowhere by single sign-on: not without a token, not with the first
// account's token file made readable to it, not with a copy of it as its own. The first account
// logs on by its token until the token has served its 480 minutes on the server's clock.
TEST_F(SingleSignOnTest, OnlyTheAccountThatLoggedOnWithThePasswordMayUntilTheTokenExpires) {
  const Result with_password = Logon(kFirst, false);
  ASSERT_EQ(with_password.status, 0) << with_password.out;
  const std::string token = Runtime(kFirst) + "/" + kToken;
  struct stat st {};
  ASSERT_EQ(::stat(token.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, TestAccounts::Uid(kFirst));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Logon(kFirst, true).status, 0);

  const std::string theirs = Runtime(kSecond) + "/" + kToken;
  const struct {
    const char* name;
    uid_t owner;
    mode_t mode;
  } copies[] = {
      {"no token", 0, 0},
      {"the first account's file, readable to all", TestAccounts::Uid(kFirst), 0644},
      {"a copy of it, the second account's own", TestAccounts::Uid(kSecond), 0600},
  };
  for (const auto& copy : copies) {
    SCOPED_TRACE(copy.name);
    std::filesystem::remove(theirs);
    if (copy.mode != 0) {
      std::filesystem::copy_file(token, theirs);
      ASSERT_EQ(::chown(theirs.c_str(), copy.owner, accounts_.Gid()), 0);
      ASSERT_EQ(::chmod(theirs.c_str(), copy.mode), 0);
    }
    const Result refused = Logon(kSecond, true);
    EXPECT_EQ(refused.status, 1) << refused.out;
    EXPECT_NE(refused.out.find(std::string("refused: ") + kNoValidToken), std::string::npos)
        << refused.out;
  }

  // A minute short of its time, then its time, by the server's clock setting.
  Reload("ClockOffsetSeconds=28740\n");
  EXPECT_EQ(Logon(kFirst, true).status, 0);
  Reload("ClockOffsetSeconds=28800\n");
  const Result expired = Logon(kFirst, true);
  EXPECT_EQ(expired.status, 1) << expired.out;
  EXPECT_NE(expired.out.find(kNoValidToken), std::string::npos) << expired.out;
  EXPECT_EQ(server_->Stop(), 0);
}

}  // namespace
