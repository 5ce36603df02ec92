#include "host/uQvWinUser.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/DesktopShell.h"
#include "kit/os/Env.h"
#include "kit/os/Registry.h"
#include "kit/os/testing/FakeEnv.h"
#include "kit/sys/Exceptions.h"
#include "log/LogTestSupport.h"
#include "log/uManagedLogFile.h"

namespace qv {
namespace {

using kit::os::ProcessInfo;

const char kWinLogon[] = "Software\\Microsoft\\Windows NT\\CurrentVersion\\WinLogon";
constexpr int kOwnPid = 100;

// A process table entry; an empty owner is one that cannot be read.
ProcessInfo P(int pid, const std::string& image, const std::string& owner, int64_t session) {
  ProcessInfo p;
  p.Pid = pid;
  p.ImageName = image.substr(image.find_last_of('/') + 1);
  p.ImagePath = image;
  p.OwnerKnown = !owner.empty();
  p.OwnerName = owner;
  p.SessionId = session;
  return p;
}

// The program itself, run by `user` in `session`.
ProcessInfo Own(const std::string& user, int64_t session) {
  return P(kOwnPid, "/usr/bin/WzCorreccionLiquidacion", user, session);
}

class WinUserTest : public testing::LogFolderTest {
 protected:
  void SetUp() override {
    LogFolderTest::SetUp();
    Fresh();
    TQvWinUser::SetLineListener([this](const std::string& line) { lines_.push_back(line); });
  }
  // A new machine, registry and process-wide state.
  void Fresh() { Fresh(std::make_shared<kit::os::FakeEnv>()); }
  void Fresh(std::shared_ptr<kit::os::FakeEnv> env) {
    env_ = std::move(env);
    env_->SetComputerName("PUESTO1");
    env_->SetProcessId(kOwnPid);
    kit::os::SetCurrentEnv(env_);
    registry_ = std::make_shared<kit::os::MemoryRegistry>(false);
    registry_->WriteString("HKEY_LOCAL_MACHINE", testing::kShellFolders, "Common AppData",
                           Root() + "/");
    kit::os::SetCurrentRegistry(registry_);
    TQvWinUser::Initialize();
    lines_.clear();
  }
  void TearDown() override {
    TQvWinUser::SetLineListener(nullptr);
    TQvWinUser::Finalize();
    LogFolderTest::TearDown();
  }

  void SetUser(const std::string& login) {
    kit::os::UserNames user;
    user.Login = login;
    env_->SetCurrentUser(user);
  }
  void SetShellValue(const std::optional<std::string>& value) {
    if (value) registry_->WriteString("HKEY_LOCAL_MACHINE", kWinLogon, "Shell", *value);
  }

  std::shared_ptr<kit::os::FakeEnv> env_;
  std::vector<std::string> lines_;
};

struct Case {
  const char* name;
  std::string user;
  bool remote;
  std::optional<std::string> shell_value;              // nullopt: the registry is silent
  std::vector<std::string> variables;                  // NAME=VALUE
  std::vector<std::pair<std::string, int>> listeners;  // socket, pid
  std::vector<ProcessInfo> processes;
  // The branch line and the four report lines' values.
  std::string branch, shell, current, interactive_user;
  bool interactive;
};

TEST_F(WinUserTest, DeterminationFollowsTheSessionTheShellAndItsOwners) {
  const std::string explorer = "C:/Windows/explorer.exe";
  // clang-format off
  const std::vector<Case> cases = {
      {"desktop user in the desktop's session",
       "maria", false, "explorer.exe", {}, {},
       {P(4, explorer, "maria", 2), Own("maria", 2)},
       "//Normal", "explorer.exe", "PUESTO1\\maria", "PUESTO1\\maria", true},
      {"computer account",
       "PUESTO1$", false, "explorer.exe", {}, {},
       {P(4, explorer, "maria", 2), Own("PUESTO1$", 2)},
       "//Run As System or Diferent User", "explorer.exe", "PUESTO1\\PUESTO1$", "PUESTO1\\maria",
       false},
      {"computer account, remote",
       "PUESTO1$", true, "explorer.exe", {}, {},
       {P(4, explorer, "maria", 2), Own("PUESTO1$", 2)},
       "//Is remote desktop", "explorer.exe", "PUESTO1\\PUESTO1$", "PUESTO1\\maria", false},
      {"a dollar that is not the only one is no computer account",
       "a$b$", false, "explorer.exe", {}, {},
       {P(4, explorer, "a$b$", 2), Own("a$b$", 2)},
       "//Normal", "explorer.exe", "PUESTO1\\a$b$", "PUESTO1\\a$b$", true},
      {"another account on the desktop",
       "juan", false, "explorer.exe", {}, {},
       {P(4, explorer, "maria", 2), Own("juan", 2)},
       "//Run As System or Diferent User", "explorer.exe", "PUESTO1\\juan", "PUESTO1\\maria",
       false},
      {"desktop user in a session without the shell",
       "maria", false, "explorer.exe", {}, {},
       {P(4, explorer, "maria", 2), Own("maria", 7)},
       "//Run As System or Diferent User", "explorer.exe", "PUESTO1\\maria", "PUESTO1\\maria",
       false},
      {"remote application with the user's rdpshell",
       "maria", true, "explorer.exe", {}, {},
       {P(4, explorer, "ana", 1), P(9, "/opt/rdp/RDPSHELL", "maria", 3), Own("maria", 3)},
       "//Is remote application", "rdpshell.exe", "PUESTO1\\maria", "PUESTO1\\maria", true},
      {"remote desktop, the rdpshell is another user's",
       "maria", true, "explorer.exe", {}, {},
       {P(4, explorer, "maria", 3), P(9, "/opt/rdp/rdpshell.exe", "ana", 1), Own("maria", 3)},
       "//Is remote desktop", "explorer.exe", "PUESTO1\\maria", "PUESTO1\\maria", true},
      {"remote desktop without a shell",
       "maria", true, "explorer.exe", {}, {},
       {Own("maria", 3)},
       "//Is remote desktop", "explorer.exe", "PUESTO1\\maria", "", false},
      {"several desktops, the user owns one shell",
       "maria", false, "explorer.exe", {}, {},
       {P(4, explorer, "ana", 1), P(5, explorer, "maria", 2), P(6, explorer, "pedro", 3),
        Own("maria", 2)},
       "//Normal", "explorer.exe", "PUESTO1\\maria", "PUESTO1\\maria", true},
      {"several desktops, the user owns none: the first shell's owner",
       "juan", false, "explorer.exe", {}, {},
       {P(6, explorer, "pedro", 3), P(4, explorer, "ana", 1), Own("juan", 3)},
       "//Run As System or Diferent User", "explorer.exe", "PUESTO1\\juan", "PUESTO1\\pedro",
       false},
      {"a shell whose owner cannot be read",
       "maria", false, "explorer.exe", {}, {},
       {P(4, explorer, "", 2), Own("maria", 2)},
       "//Run As System or Diferent User", "explorer.exe", "PUESTO1\\maria",
       "UnknownDomain\\UnknownUser", false},
      {"a Shell value with a full path",
       "maria", false, "/usr/bin/startplasma-x11", {}, {},
       {P(4, explorer, "ana", 1), P(8, "/usr/bin/startplasma-x11", "maria", 2), Own("maria", 2)},
       "//Normal", "startplasma-x11", "PUESTO1\\maria", "PUESTO1\\maria", true},
      {"a Shell value that mentions explorer.exe",
       "maria", false, "C:\\WINDOWS\\Explorer.EXE /separate", {}, {},
       {P(4, "/usr/bin/Explorer", "maria", 2), Own("maria", 2)},
       "//Normal", "explorer.exe", "PUESTO1\\maria", "PUESTO1\\maria", true},
      {"an empty Shell value",
       "maria", false, "", {}, {},
       {P(4, explorer, "maria", 2), Own("maria", 2)},
       "//Normal", "explorer.exe", "PUESTO1\\maria", "PUESTO1\\maria", true},
      {"registry silent: the X server serving DISPLAY",
       "maria", false, std::nullopt, {"DISPLAY=:0"}, {{"/tmp/.X11-unix/X0", 50}},
       {P(50, "/usr/lib/xorg/Xorg", "maria", 2), Own("maria", 2)},
       "//Normal", "Xorg", "PUESTO1\\maria", "PUESTO1\\maria", true},
      {"registry silent: the compositor serving WAYLAND_DISPLAY",
       "maria", false, std::nullopt,
       {"DISPLAY=:1", "WAYLAND_DISPLAY=wayland-0", "XDG_RUNTIME_DIR=/run/user/1000"},
       {{"/run/user/1000/wayland-0", 60}, {"/tmp/.X11-unix/X1", 61}},
       {P(60, "/usr/bin/gnome-shell", "maria", 2), P(61, "/usr/bin/Xwayland", "maria", 2),
        Own("maria", 2)},
       "//Normal", "gnome-shell", "PUESTO1\\maria", "PUESTO1\\maria", true},
      {"registry silent and no display",
       "maria", false, std::nullopt, {}, {},
       {P(50, "/usr/lib/xorg/Xorg", "ana", 1), Own("maria", 2)},
       "//Normal", "explorer.exe", "PUESTO1\\maria", "", false},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    SetUser(c.user);
    env_->SetRemoteSession(c.remote);
    SetShellValue(c.shell_value);
    for (const std::string& v : c.variables) {
      const size_t eq = v.find('=');
      env_->SetVariable(v.substr(0, eq), v.substr(eq + 1));
    }
    for (const auto& [socket, pid] : c.listeners) env_->SetUnixSocketListener(socket, pid);
    env_->SetProcesses(c.processes);

    EXPECT_EQ(TQvWinUser::isUserInteractive(), c.interactive);
    const std::vector<std::string> expected = {
        c.branch, "Shell Name           : " + c.shell, "Current User Name    : " + c.current,
        "Interactive User Name: " + c.interactive_user,
        std::string("Is Interactive User  : ") + (c.interactive ? "True" : "False")};
    EXPECT_EQ(lines_, expected);
  }
}

TEST_F(WinUserTest, ReportIsWrittenOncePerProcessAndReachesTheLog) {
  OnFreshThread([&] {
    WriteBytes(IniPath(), "[LogFileHelp]\r\n[GLOBAL]\r\nArchivo_Texto_Nivel=32\r\n");
    SetLogParam("FileName", "host.log");
    SetUser("maria");
    SetShellValue("explorer.exe");
    env_->SetProcesses({P(4, "/x/explorer.exe", "maria", 2), Own("maria", 2)});
    EXPECT_TRUE(TQvWinUser::isUserInteractive());
    EXPECT_TRUE(TQvWinUser::isUserInteractive());
    EXPECT_EQ(TQvWinUser::getCurrentUserName(), "PUESTO1\\maria");
    EXPECT_EQ(TQvWinUser::getCurrentUserNameWithoutDomain(), "maria");
    EXPECT_EQ(TQvWinUser::getInteractiveUserName(), "PUESTO1\\maria");
    // A later change of desktop is not seen: the determination holds for the process.
    env_->SetProcesses({Own("maria", 2)});
    EXPECT_TRUE(TQvWinUser::isUserInteractive());

    ASSERT_EQ(lines_.size(), 5u);
    std::string log;
    kit::os::CurrentEnv().ReadFile(TManagedLogFile::LogFilePath(), log);
    if (log.empty()) log = ReadBytes(TManagedLogFile::LogFilePath());
    for (const std::string& line : lines_) {
      size_t count = 0;
      for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
        ++count;
      EXPECT_EQ(count, 1u) << line;
    }
  });
}

// An environment whose process table reads fail from the `fail_from`-th read on (0: never).
class BrokenEnv : public kit::os::FakeEnv {
 public:
  int fail_from = 1;
  mutable int reads = 0;
  std::vector<ProcessInfo> Processes() const override {
    ++reads;
    if (fail_from > 0 && reads >= fail_from) throw kit::Exception("tabla ilegible");
    return FakeEnv::Processes();
  }
};

struct FailureCase {
  const char* name;
  std::string user;
  bool remote;
  std::optional<std::string> shell_value;  // nullopt: the registry is silent
  std::string message;
  std::vector<std::string> lines;
  std::string branch_after_repair;
};

TEST_F(WinUserTest, AFailedTableReadIsReportedByTheStepThatReadsItAndTriedAgain) {
  // clang-format off
  const std::vector<FailureCase> cases = {
      {"not remote: the session check reads the table first",
       "maria", false, "explorer.exe",
       "error en Internal_isUserInteractive: error en Internal_isRunningAsDiferentUser",
       {"Internal_getSessionIdfromProccessId: tabla ilegible",
        "Internal_GetSessionIdfromProccessId: error en Internal_getSessionIdfromProccessId",
        "Internal_isRunningAsDiferentUser: error en Internal_GetSessionIdfromProccessId",
        "Internal_isUserInteractive: error en Internal_isRunningAsDiferentUser"},
       "//Normal"},
      {"remote: the rdpshell's owners are read first",
       "maria", true, "explorer.exe",
       "error en Internal_isUserInteractive: error en Internal_isProcessOwner",
       {"Internal_getOwnersFromProcessName: tabla ilegible",
        "Internal_isProcessOwner: error en Internal_getOwnersFromProcessName('rdpshell.exe'): ",
        "Internal_isUserInteractive: error en Internal_isProcessOwner"},
       "//Is remote desktop"},
      {"computer account: only the report's interactive user reads the table",
       "PUESTO1$", false, "explorer.exe",
       "error en Internal_isUserInteractive: error en TQvWinUser.Internal_getInteractiveUserName",
       {"//Run As System or Diferent User",
        "Shell Name           : explorer.exe",
        "Current User Name    : PUESTO1\\PUESTO1$",
        "Internal_getOwnersFromProcessName: tabla ilegible",
        "Internal_getInteractiveUserName: error en "
        "Internal_getOwnersFromProcessName('explorer.exe'): ",
        "Internal_isUserInteractive: error en TQvWinUser.Internal_getInteractiveUserName"},
       "//Run As System or Diferent User"},
      {"registry silent: the shell's own look-up reads the table",
       "maria", false, std::nullopt,
       "error en Internal_isUserInteractive: tabla ilegible",
       {"Internal_isUserInteractive: tabla ilegible"},
       "//Normal"},
  };
  // clang-format on
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto env = std::make_shared<BrokenEnv>();
    Fresh(env);
    SetUser(c.user);
    env->SetRemoteSession(c.remote);
    SetShellValue(c.shell_value);
    env->SetProcesses({P(4, "/x/explorer.exe", "maria", 2), Own(c.user, 2)});

    std::string message = "no exception";
    try {
      TQvWinUser::isUserInteractive();
    } catch (const kit::Exception& e) {
      message = e.Message();
    }
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(lines_, c.lines);

    env->fail_from = 0;
    env->reads = 0;
    lines_.clear();
    TQvWinUser::isUserInteractive();
    ASSERT_FALSE(lines_.empty());
    EXPECT_EQ(lines_.front(), c.branch_after_repair);
    EXPECT_EQ(lines_.size(), 5u);
    EXPECT_EQ(env->reads, 1) << "one table per determination";
  }
}

struct OperationFailureCase {
  const char* name;
  int fail_from;
  std::function<void()> call;
  std::string message;
  std::vector<std::string> lines;
};

TEST_F(WinUserTest, EachOperationOnItsOwnLogsWhatItCaughtAndRaisesItsOwnMessage) {
  using W = TQvWinUser;
  int64_t session = 0;
  std::string user, domain;
  // clang-format off
  const std::vector<OperationFailureCase> cases = {
      {"own session", 1, [] { W::Internal_GetSessionIdfromProccessId(); },
       "error en Internal_GetSessionIdfromProccessId",
       {"Internal_getSessionIdfromProccessId: tabla ilegible",
        "Internal_GetSessionIdfromProccessId: error en Internal_getSessionIdfromProccessId"}},
      {"a process's session", 1, [&] { W::Internal_getSessionIdfromProccessId(4, session); },
       "error en Internal_getSessionIdfromProccessId",
       {"Internal_getSessionIdfromProccessId: tabla ilegible"}},
      {"a process's owner", 1, [&] { W::Internal_getUserAndDomainFromPID(4, user, domain); },
       "error en Internal_getUserAndDomainFromPID",
       {"Internal_getUserAndDomainFromPID: tabla ilegible"}},
      {"owners", 1, [] { W::Internal_getOwnersFromProcessName("explorer.exe"); },
       "error en Internal_getOwnersFromProcessName('explorer.exe'): ",
       {"Internal_getOwnersFromProcessName: tabla ilegible"}},
      {"owners, failing after the first owner: no list before the end", 3,
       [] { W::Internal_getOwnersFromProcessName("explorer.exe"); },
       "error en Internal_getOwnersFromProcessName('explorer.exe'): ",
       {"Internal_getUserAndDomainFromPID: tabla ilegible",
        "Internal_getOwnersFromProcessName: error en Internal_getUserAndDomainFromPID"}},
      {"sessions", 1, [] { W::Internal_getSessionsIdsFromProcessName("explorer.exe"); },
       "error en Internal_getSessionsIdsFromProcessName",
       {"Internal_getSessionsIdsFromProcessName: tabla ilegible"}},
      {"sessions, failing on a process's session", 2,
       [] { W::Internal_getSessionsIdsFromProcessName("explorer.exe"); },
       "error en Internal_getSessionsIdsFromProcessName",
       {"Internal_getSessionIdfromProccessId: tabla ilegible",
        "Internal_getSessionsIdsFromProcessName: error en Internal_getSessionIdfromProccessId"}},
      {"exists", 1, [] { W::Internal_isProcessExists("explorer.exe"); },
       "error en Internal_isProcessExists",
       {"Internal_isProcessExists: tabla ilegible"}},
      {"owner", 1, [] { W::Internal_isProcessOwner("rdpshell.exe", "PUESTO1\\maria"); },
       "error en Internal_isProcessOwner",
       {"Internal_getOwnersFromProcessName: tabla ilegible",
        "Internal_isProcessOwner: error en Internal_getOwnersFromProcessName('rdpshell.exe'): "}},
      {"different user", 1, [] { W::Internal_isRunningAsDiferentUser("explorer.exe"); },
       "error en Internal_isRunningAsDiferentUser",
       {"Internal_getSessionIdfromProccessId: tabla ilegible",
        "Internal_GetSessionIdfromProccessId: error en Internal_getSessionIdfromProccessId",
        "Internal_isRunningAsDiferentUser: error en Internal_GetSessionIdfromProccessId"}},
  };
  // clang-format on
  for (const OperationFailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto env = std::make_shared<BrokenEnv>();
    Fresh(env);
    env->fail_from = c.fail_from;
    SetUser("maria");
    env->SetProcesses(
        {P(4, "/x/explorer.exe", "maria", 2), P(5, "/x/explorer.exe", "ana", 3), Own("maria", 2)});
    std::string message = "no exception";
    try {
      c.call();
    } catch (const kit::Exception& e) {
      message = e.Message();
    }
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(lines_, c.lines);
  }
}

TEST(ImageNameTest, CaseAndATrailingExeOnEitherSideDoNotCount) {
  const struct {
    const char *a, *b;
    bool same;
  } cases[] = {
      {"explorer.exe", "EXPLORER", true},
      {"rdpshell", "RdpShell.Exe", true},
      {"Xvfb", "xvfb", true},
      {"explorer.exe", "explorer.exe", true},
      {"explorer", "explorer.ex", false},
      {"explorerexe", "explorer", false},
      {"a.exe.exe", "a", false},
  };
  for (const auto& c : cases) EXPECT_EQ(SameImageName(c.a, c.b), c.same) << c.a << " " << c.b;
}

TEST(DisplaySocketTest, LocalDisplaysNameTheirSockets) {
  const struct {
    const char* display;
    std::vector<std::string> sockets;
  } cases[] = {
      {":0", {"/tmp/.X11-unix/X0", "@/tmp/.X11-unix/X0"}},
      {"unix:12.1", {"/tmp/.X11-unix/X12", "@/tmp/.X11-unix/X12"}},
      {"localhost:10.0", {}},  // forwarded over the network
      {"servidor:0", {}},
      {"", {}},
      {":x", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(XDisplaySockets(c.display), c.sockets) << c.display;
  EXPECT_EQ(WaylandDisplaySocket("wayland-1", "/run/user/7"), "/run/user/7/wayland-1");
  EXPECT_EQ(WaylandDisplaySocket("/tmp/w", ""), "/tmp/w");
  EXPECT_EQ(WaylandDisplaySocket("wayland-1", ""), std::nullopt);
}

}  // namespace
}  // namespace qv
