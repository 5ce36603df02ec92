#include "platform/UpdateAdministrator.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "kit/os/AccountTestSupport.h"
#include "kit/os/Env.h"
#include "kit/os/VersionResource.h"
#include "kit/os/VersionResourceTestSupport.h"
#include "kit/os/testing/FakeEnv.h"
#include "kit/sys/SysUtils.h"
#include "kit/sys/TestSupport.h"
#include "platform/PasswordHash.h"
#include "platform/ServerProcessTestSupport.h"

namespace qv {
namespace {

// A small ELF image that carries the version `ms`.`ls` and some code that tells builds apart.
std::string Build(uint32_t ms, uint32_t ls, const std::string& code) {
  kit::os::testing::ElfImage elf;
  elf.sections = {
      {".text", code},
      {".qv_version", kit::os::VersionResource::BuildBlob(std::make_pair(ms, ls), {}, {}) + '\0'}};
  return elf.Build();
}

class UpdateAdministratorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(folder_.File("client"));
    std::filesystem::create_directories(folder_.File("dist/1.1.0.0"));
    installed_ = folder_.Write("client/wizard", old_build_);
    folder_.Write("dist/1.1.0.0/wizard", new_build_);
  }
  // The platform configuration with the published hash line `hash_line` for wizard 1.1.0.0.
  PlatformConfig Config(const std::string& hash_line) {
    return PlatformConfig::Load(folder_.Write(
        "platform.ini",
        "[Versions]\nwizard=1.1.0.0\n[Distribution]\nFolder=dist\n"
        "[Distribution.wizard]\n" +
            hash_line + "\n[SysInfo.Client.QVX-1]\nSystemDir=" + folder_.File("client") + "\n"));
  }
  UpdateRequest Request(const std::string& exe = "wizard") {
    return ParseUpdateArguments(
        {"EjecutableCliente", exe, "a", "b and c", "", "", "", "", "Instalacion=QVX-1"});
  }
  int Run(const PlatformConfig& config, const UpdateRequest& request) {
    return TUpdateAdministrator(config, [this](const std::string& line) { log_.push_back(line); })
        .Run(request);
  }
  std::string Installed() const {
    std::string bytes;
    env_->ReadFile(installed_, bytes);
    return bytes;
  }

  kit::test::TempDir folder_;
  std::shared_ptr<kit::os::FakeEnv> env_ = std::make_shared<kit::os::FakeEnv>();
  kit::os::ScopedEnv scoped_env_{env_};
  const std::string old_build_ = Build(0x00010000, 0, "old code");
  const std::string new_build_ = Build(0x00010001, 0, "new code");
  std::string installed_;
  std::vector<std::string> log_;
};

TEST_F(UpdateAdministratorTest, AVerifiedBuildReplacesTheClientWhichStartsAgainWithThePassword) {
  UpdateRequest request = Request();
  EXPECT_EQ(request.Installation, "QVX-1");
  request.PasswordText = "(clave)";
  EXPECT_GT(Run(Config("1.1.0.0=" + kit::UpperCase(Sha256Hex(new_build_))), request), 0);
  EXPECT_EQ(Installed(), new_build_);
  EXPECT_FALSE(std::filesystem::exists(installed_ + ".anterior"));  // the new one started
  EXPECT_EQ(std::filesystem::status(installed_).permissions() & std::filesystem::perms::owner_exec,
            std::filesystem::perms::owner_exec);
  ASSERT_EQ(env_->LaunchRequests().size(), 1u);
  const kit::os::LaunchRequest restart = env_->LaunchRequests()[0];
  EXPECT_EQ(restart.Program, installed_);
  EXPECT_GE(restart.ProgramDescriptor, 0);  // the file written, not whatever has its name
  EXPECT_EQ(restart.Arguments,
            (std::vector<std::string>{"a", "b and c", "", "", "", "", "Instalacion=QVX-1"}));
  EXPECT_EQ(restart.Input, "(clave)");
  EXPECT_EQ(restart.Environment, std::vector<std::string>{"QUVIX_PASSWORD_PIPE=stdin"});
  for (const std::string& line : log_) EXPECT_EQ(line.find("clave"), std::string::npos) << line;
  EXPECT_GE(log_.size(), 4u);
}

TEST_F(UpdateAdministratorTest, ABuildThatDoesNotMatchChangesNothing) {
  const std::string good = "1.1.0.0=" + Sha256Hex(new_build_);
  struct Case {
    const char* name;
    std::string hash_line;
    std::string exe;
    std::string refusal;
  } cases[] = {
      {"tampered", "1.1.0.0=" + Sha256Hex(new_build_ + "x"), "wizard", "no es la publicada"},
      {"no hash published", "1.0.0.0=" + Sha256Hex(new_build_), "wizard", "no publica la huella"},
      {"a path for a name", good, "../client/wizard", "Nombre de ejecutable no válido"},
      {"a version not expected", good, "otro", "no espera ninguna versión"},
  };
  for (const Case& c : cases) {
    try {
      Run(Config(c.hash_line), Request(c.exe));
      ADD_FAILURE() << c.name;
    } catch (const EUpdateRefused& e) {
      EXPECT_NE(e.Message().find(c.refusal), std::string::npos) << c.name << ": " << e.Message();
    }
    EXPECT_EQ(Installed(), old_build_) << c.name;
    EXPECT_TRUE(env_->LaunchRequests().empty()) << c.name;
  }
  // A build whose version section says otherwise is refused even with its hash published.
  folder_.Write("dist/1.1.0.0/wizard", old_build_);
  EXPECT_THROW(Run(Config("1.1.0.0=" + Sha256Hex(old_build_)), Request()), EUpdateRefused);
  EXPECT_EQ(Installed(), old_build_);
}

// The expected version names a folder of the distribution: only four groups of digits pass.
TEST_F(UpdateAdministratorTest, AnExpectedVersionOfOtherThanFourGroupsOfDigitsIsRefused) {
  const char* versions[] = {"1.0.0.2./../x", "1.0.0.2/../../x", "1.1",      "1.1.0",
                            "1.1.0.0.0",     "1.1.0.x",         "1..0.0",   "70000.0.0.0",
                            "+1.1.0.0",      "1.1.0.0.",        "1.1.0. 0", "1.1.0.0 x"};
  folder_.Write("dist/1.1.0.0/wizard", new_build_);
  for (const char* version : versions) {
    const PlatformConfig config = PlatformConfig::Load(folder_.Write(
        "platform.ini", std::string("[Versions]\nwizard=") + version +
                            "\n[Distribution]\nFolder=dist\n[Distribution.wizard]\n" + version +
                            "=" + Sha256Hex(new_build_) + "\n[SysInfo.Client.QVX-1]\nSystemDir=" +
                            folder_.File("client") + "\n"));
    try {
      Run(config, Request());
      ADD_FAILURE() << version;
    } catch (const EUpdateRefused& e) {
      EXPECT_NE(e.Message().find("no son cuatro grupos de cifras"), std::string::npos)
          << version << ": " << e.Message();
    }
    EXPECT_EQ(Installed(), old_build_) << version;
    EXPECT_TRUE(env_->LaunchRequests().empty()) << version;
  }
}

TEST_F(UpdateAdministratorTest, AClientThatCannotStartGetsTheOldFileBack) {
  env_->InjectFault(kit::os::FakeEnv::Operation::Launch, installed_,
                    kit::os::IoStatus::PermissionDenied);
  try {
    Run(Config("1.1.0.0=" + Sha256Hex(new_build_)), Request());
    ADD_FAILURE();
  } catch (const EUpdateRefused& e) {
    EXPECT_NE(e.Message().find("se restauró la versión anterior"), std::string::npos);
  }
  env_->ClearFaults();
  EXPECT_EQ(Installed(), old_build_);
  EXPECT_FALSE(std::filesystem::exists(installed_ + ".anterior"));
}

}  // namespace
}  // namespace qv

// ---- the whole hand-over, with the real programs ----------------------------------------------

namespace qv {
namespace {

constexpr const char* kPassword = "probe-secret-7731";
constexpr const char* kChannel = "00112233445566778899AABBCCDDEEFF";

// Whether any process of the machine shows `text` on its command line.
bool OnSomeCommandLine(const std::string& text) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::string line;
    try {
      std::ifstream in(entry.path() / "cmdline", std::ios::binary);
      line.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
      continue;  // the process ended while it was read (ESRCH): it has no command line now
    }
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

// An installed client at 1.0.0.0 (the probe program), the platform expecting 1.1.0.0 and
// shipping it, the system information service and the update administrator in the platform
// client's common files folder.
class WholeUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* sub : {"client", "common", "dist/1.1.0.0", "appdata/Quvix", "run"})
      std::filesystem::create_directories(dir_.File(sub));
    const std::string probe = kit::test::TempDir::Read(QV_UPDATE_PROBE);
    old_build_ = kit::os::VersionResource::Restamp(probe, 1, 0, 0, 0).value_or("");
    new_build_ = kit::os::VersionResource::Restamp(probe, 1, 1, 0, 0).value_or("");
    ASSERT_FALSE(old_build_.empty());
    Install(old_build_);
    dir_.Write("dist/1.1.0.0/probe", new_build_);
    // Every line of every program in the family's log, the update administrator's steps too.
    dir_.Write("appdata/Quvix/Log.Ini", "[LogFileHelp]\r\n[GLOBAL]\r\nArchivo_Texto_Nivel=255\r\n");
    std::filesystem::copy_file(QV_UPDATE_ADMINISTRATOR,
                               dir_.File("common/MirelUpdateAdministrator"));
    dir_.Write(
        "platform.ini",
        "[Platform]\nInstallationValue=QVX-UPD\n[Company.1]\nName=Prueba\n"
        "ConnectionString=Provider=SQLite;Data Source=none.db\n"
        "[User.PROBE]\nProcesses=*\nPassword=" +
            HashPassword(kPassword, 1000) +
            "\n[Versions]\nprobe=1.1.0.0\n[Distribution]\nFolder=dist\n"
            "[Distribution.probe]\n1.1.0.0=" +
            Sha256Hex(new_build_) + "\n[SysInfo.Client.QVX-UPD]\nSystemDir=" + dir_.File("client") +
            "\n[SysInfo.Client.QVX-UPD.3]\nUpdateAutomatico=True\n" +
            "[SysInfo.PlatformClient]\nCommonFilesQuvixClient=" + dir_.File("common") + "\n");
    WriteRegistry(0);
    service_ = std::make_unique<testing::ServerProcess>(
        std::vector<std::string>{QV_SYSINFO_SERVICE, "--port", "0"}, Env());
    int port = 0;
    ASSERT_EQ(std::sscanf(service_->FirstLine().c_str(), "qv-sysinfo-service port %d", &port), 1);
    WriteRegistry(port);
  }

  void Install(const std::string& build) {
    dir_.Write("client/probe", build);
    std::filesystem::permissions(dir_.File("client/probe"), std::filesystem::perms(0755));
  }
  // The registry of every program of the test; the desktop's shell is this test program, so a
  // user sits at the desktop.
  void WriteRegistry(int port) {
    dir_.Write(
        "registry.ini",
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quvix\\Platform]\nConfigFile=" + dir_.File("platform.ini") +
            "\nInstallationValue=QVX-UPD\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quvix\\SysInfoService]\nChannelKey=" +
            kChannel + "\nPort=" + std::to_string(port) +
            "\n[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\"
            "WinLogon]\nShell=platform_test\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\"
            "User Shell Folders]\nCommon AppData=" +
            dir_.File("appdata") + "/\n");
  }
  std::vector<std::string> Env() const {
    // The service started by hand keeps its pid file where the clients' service check looks.
    return {"QUVIX_REGISTRY=" + dir_.File("registry.ini"), "QUVIX_RUN_DIR=" + dir_.File("run"),
            "QV_PROBE_REPORT=" + dir_.File("report")};
  }
  // Starts the installed client as the platform's menu would, in this test's session (where the
  // desktop's shell runs), with the password on a pipe.
  void StartClient() {
    int input[2];
    ASSERT_EQ(::pipe(input), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_addclose(&actions, input[1]);
    const std::string program = dir_.File("client/probe");
    std::vector<std::string> words = {program, "", "", "PROBE", "1", "", ""};
    std::vector<std::string> variables = Env();
    variables.push_back("QUVIX_PASSWORD_PIPE=stdin");
    for (char** e = environ; *e; ++e) variables.push_back(*e);
    std::vector<char*> argv, envp;
    for (auto& w : words) argv.push_back(w.data());
    for (auto& v : variables) envp.push_back(v.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    const std::string password = std::string("(") + kPassword + ")";
    EXPECT_EQ(::write(input[1], password.data(), password.size()),
              static_cast<ssize_t>(password.size()));
    ::close(input[1]);
    children_.push_back(pid);
  }
  void TearDown() override {
    for (pid_t pid : children_) ::waitpid(pid, nullptr, 0);
  }
  // Waits (bounded) for `lines` report lines, watching every command line meanwhile.
  std::vector<std::string> Report(size_t lines) {
    std::vector<std::string> report;
    kit::test::Eventually(
        [&] {
          EXPECT_FALSE(OnSomeCommandLine(kPassword));
          std::istringstream text(kit::test::TempDir::Read(dir_.File("report")));
          report.clear();
          for (std::string line; std::getline(text, line);) report.push_back(line);
          if (report.size() >= lines) return true;
          std::this_thread::sleep_for(std::chrono::milliseconds(2));  // a look, not a wait
          return false;
        },
        std::chrono::seconds(60));
    return report;
  }
  std::string Logs() const {
    std::string all;
    std::error_code ec;
    for (const auto& e :
         std::filesystem::recursive_directory_iterator(dir_.File("appdata/Quvix/Logs"), ec))
      if (e.is_regular_file()) all += kit::test::TempDir::Read(e.path().string());
    return all;
  }

  kit::test::TempDir dir_;
  std::vector<pid_t> children_;
  std::string old_build_, new_build_;
  std::unique_ptr<testing::ServerProcess> service_;
};

TEST_F(WholeUpdateTest, AnOutdatedClientIsReplacedAndStartsAgainAtTheNewVersion) {
  StartClient();
  EXPECT_EQ(Report(2), (std::vector<std::string>{"1.0.0.0 status 10", "1.1.0.0 logged-on"}))
      << Logs();
  EXPECT_EQ(kit::test::TempDir::Read(dir_.File("client/probe")), new_build_);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("client/probe.anterior")));
  EXPECT_EQ(Logs().find(kPassword), std::string::npos);
}

TEST_F(WholeUpdateTest, ATamperedBuildIsRefusedAndTheInstalledClientStaysAsItWas) {
  std::string tampered = new_build_;
  tampered[tampered.size() / 2] ^= 1;
  dir_.Write("dist/1.1.0.0/probe", tampered);
  StartClient();
  EXPECT_EQ(Report(1), std::vector<std::string>{"1.0.0.0 status 10"});
  EXPECT_TRUE(
      kit::test::Eventually([&] { return Logs().find("no es la publicada") != std::string::npos; },
                            std::chrono::seconds(30)))
      << Logs();
  EXPECT_EQ(kit::test::TempDir::Read(dir_.File("client/probe")), old_build_);
  EXPECT_EQ(Report(1).size(), 1u);  // nothing started again
}

}  // namespace
}  // namespace qv

// ---- whoever may write the client folder ------------------------------------------------------

namespace qv {
namespace {

// Sets an environment variable of this process (and of what it starts) for one test.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedVariable() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Another member of the client folder's group puts its own program under the client's name, again
// and again, while updates run: each update starts the build it verified, never that program.
TEST(UpdateRaceTest, AProgramSwappedIntoTheClientFolderIsNeverStarted) {
  kit::os::testing::TestAccounts accounts("qvtpass", {"qvtpassatk"});
  if (!accounts.Ok()) GTEST_SKIP() << accounts.Why();
  const uid_t attacker = accounts.Uid("qvtpassatk");
  const gid_t group = accounts.Gid();
  kit::test::TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  for (const char* sub : {"client", "dist/1.1.0.0", "appdata", "attacker"})
    std::filesystem::create_directories(dir.File(sub));
  // The client folder as the attack needs it: its group may write it.
  ASSERT_EQ(::chown(dir.File("client").c_str(), 0, group), 0);
  ASSERT_EQ(::chmod(dir.File("client").c_str(), 02775), 0);
  ASSERT_EQ(::chown(dir.File("attacker").c_str(), attacker, group), 0);

  const std::string probe = kit::test::TempDir::Read(QV_UPDATE_PROBE);
  const std::string new_build = kit::os::VersionResource::Restamp(probe, 1, 1, 0, 0).value_or("");
  ASSERT_FALSE(new_build.empty());
  const std::string installed = dir.Write("client/probe", probe);
  ASSERT_EQ(::chmod(installed.c_str(), 0755), 0);
  dir.Write("dist/1.1.0.0/probe", new_build);
  const PlatformConfig config = PlatformConfig::Load(
      dir.Write("platform.ini",
                "[Versions]\nprobe=1.1.0.0\n[Distribution]\nFolder=dist\n"
                "[Distribution.probe]\n1.1.0.0=" +
                    Sha256Hex(new_build) +
                    "\n[SysInfo.Client.QVX-1]\nSystemDir=" + dir.File("client") + "\n"));
  // The client started again writes one line to the report; its log stays in the test's folder.
  const std::string report = dir.File("report");
  ScopedVariable report_variable("QV_PROBE_REPORT", report);
  ScopedVariable registry_variable(
      "QUVIX_REGISTRY",
      dir.Write("registry.ini",
                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\"
                "User Shell Folders]\nCommon AppData=" +
                    dir.File("appdata") + "/\n"));

  // The attacker's program leaves a mark when anyone starts it.
  const std::string marker = dir.File("attacker/started");
  const std::string script = "#!/bin/sh\necho started >> " + marker + "\n";
  const std::string own = dir.File("client/.probe-own");
  const pid_t swapper = ::fork();
  ASSERT_GE(swapper, 0);
  if (swapper == 0) {
    if (::setgroups(1, &group) != 0 || ::setgid(group) != 0 || ::setuid(attacker) != 0)
      ::_exit(126);
    for (;;) {
      const int fd = ::open(own.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0755);
      if (fd < 0) ::_exit(125);
      if (::write(fd, script.data(), script.size()) != static_cast<ssize_t>(script.size()))
        ::_exit(124);
      ::close(fd);
      ::rename(own.c_str(), installed.c_str());
    }
  }

  std::vector<std::string> log;
  const UpdateRequest request = ParseUpdateArguments(
      {"EjecutableCliente", "probe", "", "", "PROBE", "1", "", "", "Instalacion=QVX-1"});
  constexpr int kUpdates = 30;
  for (int i = 0; i < kUpdates; ++i) {
    try {
      TUpdateAdministrator(config, [&](const std::string& line) {
        log.push_back(line);
      }).Run(request);
    } catch (const EUpdateRefused& e) {
      ADD_FAILURE() << "update " << i << ": " << e.Message();
    }
  }
  auto lines = [&] {
    const std::string text = kit::test::TempDir::Read(report);
    return std::count(text.begin(), text.end(), '\n');
  };
  EXPECT_TRUE(kit::test::Eventually([&] { return lines() >= kUpdates; }, std::chrono::seconds(60)))
      << lines() << " of " << kUpdates << " clients started";
  // The attacker did take the name: its program is what the folder holds.
  EXPECT_TRUE(kit::test::Eventually([&] { return kit::test::TempDir::Read(installed) == script; },
                                    std::chrono::seconds(10)));
  ::kill(swapper, SIGKILL);
  ::waitpid(swapper, nullptr, 0);
  EXPECT_FALSE(std::filesystem::exists(marker)) << kit::test::TempDir::Read(marker);
  EXPECT_EQ(lines(), kUpdates);
}

}  // namespace
}  // namespace qv
