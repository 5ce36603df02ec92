#include "logon/uUpdate.h"

#include <array>
#include <filesystem>
#include <fstream>

#include "host/SysInfoChannel.h"
#include "host/uQvSysInfoStub.h"
#include "host/uQvWinUser.h"
#include "kit/os/Env.h"
#include "kit/os/VersionResource.h"
#include "kit/os/VersionResourceTestSupport.h"
#include "kit/os/testing/FakeEnv.h"
#include "kit/sys/TestSupport.h"
#include "logon/CommandLine.h"
#include "logon/LogonTestSupport.h"
#include "logon/ULogueo.h"
#include "platform/ServerProcessTestSupport.h"

namespace qv {
namespace {

using kit::os::ProcessInfo;

constexpr const char* kChannelKey = "0F1E2D3C4B5A69788796A5B4C3D2E1F0";
constexpr const char* kInstallation = "QVX-7";
constexpr const char* kCommonFiles = "/opt/quvix/common";
constexpr int kOwnPid = 100;

ProcessInfo Process(int pid, const std::string& path, const std::string& owner) {
  ProcessInfo p;
  p.Pid = pid;
  p.ImageName = path.substr(path.find_last_of('/') + 1);
  p.ImagePath = path;
  p.OwnerKnown = true;
  p.OwnerName = owner;
  p.SessionId = 2;
  return p;
}

// The version check against the real system information service, on a fake machine whose user
// sits at the desktop (or not), with the program's own file carrying a chosen version.
class UpdateTest : public testing::LogonTest {
 protected:
  void SetUp() override {
    LogonTest::SetUp();
    // Audit lines too: the hand-over's line is one.
    WriteBytes(IniPath(), "[LogFileHelp]\r\n[GLOBAL]\r\nArchivo_Texto_Nivel=7\r\n");
    SetLogParam("Initialized", "");
    std::ofstream(folder_.File("platform.ini"))
        << "[SysInfo.Client." << kInstallation << "]\nSystemDir=/opt/quvix/client\n"
        << "[SysInfo.Client." << kInstallation << ".3]\nUpdateAutomatico=True\n"
        << "[SysInfo.Client.QVX-MANUAL]\nSystemDir=/opt/b\n[SysInfo.Client.QVX-MANUAL.3]\n"
        << "UpdateAutomatico=False\n"
        << "[SysInfo.PlatformClient]\nCommonFilesQuvixClient=" << kCommonFiles << "\n";
    std::ofstream(folder_.File("registry.ini"))
        << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quvix\\SysInfoService]\nChannelKey=" << kChannelKey
        << "\n";
    service_ = std::make_unique<testing::ServerProcess>(
        std::vector<std::string>{QV_SYSINFO_SERVICE, "--config", folder_.File("platform.ini"),
                                 "--port", "0", "--pid-file", ""},
        std::vector<std::string>{"QUVIX_REGISTRY=" + folder_.File("registry.ini")});
    int port = 0;
    ASSERT_EQ(std::sscanf(service_->FirstLine().c_str(), "qv-sysinfo-service port %d", &port), 1);
    registry_->WriteString("HKEY_LOCAL_MACHINE", kSysInfoKey, "Port", std::to_string(port));
    registry_->WriteString("HKEY_LOCAL_MACHINE", kSysInfoKey, "ChannelKey", kChannelKey);
    Installation(kInstallation);
    env_->SetServiceState(kSysInfoServiceName, kit::os::ServiceState::Running);
    env_->SetComputerName("PUESTO1");
    env_->SetProcessId(kOwnPid);
    kit::os::UserNames user;
    user.Login = "maria";
    env_->SetCurrentUser(user);
    registry_->WriteString("HKEY_LOCAL_MACHINE",
                           "Software\\Microsoft\\Windows NT\\CurrentVersion\\WinLogon", "Shell",
                           "explorer.exe");
    AtTheDesktop(true);
    TQvSysInfoStub::CreateCaches();
    TCommandLine::SetParams({exe_, "a", "b and c", "MARIA", "1", "", "(clave)"});
  }
  void TearDown() override {
    TQvSysInfoStub::FreeCaches();
    TQvWinUser::Finalize();
    LogonTest::TearDown();
  }

  // The session's installation is `value`; this computer's registry names the other one, so a
  // check that asked about the local installation would decide the other way.
  void Installation(const std::string& value) {
    platform_->installation_value = value;
    registry_->WriteString("HKEY_LOCAL_MACHINE", "\\SOFTWARE\\Quvix\\Platform", "InstallationValue",
                           value == kInstallation ? "QVX-MANUAL" : kInstallation);
  }
  // Whether the desktop's shell runs as this program's user.
  void AtTheDesktop(bool yes) {
    TQvWinUser::Finalize();
    env_->SetProcesses({Process(4, "/usr/bin/explorer.exe", yes ? "maria" : "pedro"),
                        Process(kOwnPid, exe_, "maria")});
    TQvWinUser::Initialize();
  }
  // The program's own file, carrying `version`.
  void OwnVersion(uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
    kit::os::testing::ElfImage elf;
    elf.sections = {{".qv_version",
                     kit::os::VersionResource::BuildBlob(
                         std::make_pair((uint32_t{a} << 16) | b, (uint32_t{c} << 16) | d), {}, {}) +
                         '\0'}};
    std::ofstream(exe_, std::ios::binary) << elf.Build();
  }
  bool Activate(TLogueo& logueo) { return logueo.ActivateLogon(0, 0, true); }
  // A clean log and no questions asked, for the next case of a table.
  void Restart() {
    std::filesystem::remove(TManagedLogFile::LogFilePath());
    dialogs_.Clear();
  }

  kit::test::TempDir folder_;
  std::string exe_ = folder_.File("wizard");
  std::shared_ptr<kit::os::FakeEnv> env_ = std::make_shared<kit::os::FakeEnv>();
  kit::os::ScopedEnv scoped_env_{env_};
  std::unique_ptr<testing::ServerProcess> service_;
  std::shared_ptr<testing::FakeLogOn> platform_ = std::make_shared<testing::FakeLogOn>();
  testing::ScopedClass registered_{"Fake.LogOn", CLASS_LogOn, platform_};
};

TEST_F(UpdateTest, QuotedParamsAndTheirSplitLeaveThePasswordOut) {
  EXPECT_EQ(QuotedParams(1), " \"a\" \"b and c\" \"MARIA\" \"1\" \"\" \"\"");
  EXPECT_EQ(QuotedParams(3), " \"MARIA\" \"1\" \"\" \"\"");
  EXPECT_EQ(QuotedParams(7), "");
  const std::pair<std::string, std::vector<std::string>> splits[] = {
      {"EjecutableCliente \"wizard\"  \"a\" \"b and c\" \"\" Instalacion=QVX-7",
       {"EjecutableCliente", "wizard", "a", "b and c", "", "Instalacion=QVX-7"}},
      {"", {}},
      {"  x  ", {"x"}},
      {"\"\"", {""}},
      {"pre\"fix and\"post", {"prefix andpost"}},
  };
  for (const auto& [text, words] : splits) EXPECT_EQ(SplitParameters(text), words) << text;
}

TEST_F(UpdateTest, TheUpdateAdministratorGetsItsCommandLineAndThePasswordOnAPipe) {
  TCommandLine::SetParams({exe_, "a", "b and c"});
  const std::string arguments = QuotedParams(1) + " Instalacion=QVX-7";
  ExecuteUpdateAdministrator("EjecutableCliente", "/opt/quvix/common", "wizard", arguments,
                             std::string("(clave)"));
  const std::string parameters =
      "EjecutableCliente \"wizard\"  \"a\" \"b and c\" Instalacion=QVX-7";
  ASSERT_EQ(env_->LaunchRequests().size(), 1u);
  const kit::os::LaunchRequest launched = env_->LaunchRequests()[0];
  EXPECT_EQ(launched.Program, "/opt/quvix/common/MirelUpdateAdministrator");
  EXPECT_EQ(launched.Arguments, SplitParameters(parameters));
  EXPECT_EQ(launched.WorkingFolder, "/opt/quvix/common");
  EXPECT_EQ(launched.Input, "(clave)");
  EXPECT_EQ(launched.Environment, std::vector<std::string>{"QUVIX_PASSWORD_PIPE=stdin"});
  const std::string log = ReadBytes(TManagedLogFile::LogFilePath());
  EXPECT_NE(log.find("uUpdate ExecuteUpdateAdministrator ShellExecute "
                     "/opt/quvix/common/MirelUpdateAdministrator Parametros:  " +
                     parameters),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("clave"), std::string::npos);

  // Without a user at the desktop nothing starts, and the refusal is logged.
  AtTheDesktop(false);
  try {
    ExecuteUpdateAdministrator("EjecutableCliente", "/opt/quvix/common/", "wizard", arguments);
    ADD_FAILURE();
  } catch (const kit::Exception& e) {
    EXPECT_EQ(e.Message(), "No hay usuario interactivo.");
  }
  EXPECT_EQ(env_->LaunchRequests().size(), 1u);
  EXPECT_NE(LinesTagged("#EXCEP").back().find("ExecuteUpdateAdministrator: " + parameters),
            std::string::npos);
}

TEST_F(UpdateTest, AnOlderProgramHandsOverWhenThePlatformUpdatesItAutomatically) {
  struct Case {
    const char* name;
    std::array<uint16_t, 4> own;
    std::string expected;
    std::string installation;
    bool at_desktop;
    bool logged_on, launched;
  } cases[] = {
      {"newer build number", {1, 2, 0, 15}, "1.2.0.9", kInstallation, true, true, false},
      {"same version", {1, 2, 0, 9}, "1.2.0.9", kInstallation, true, true, false},
      {"nothing expected", {1, 2, 0, 9}, "", kInstallation, true, true, false},
      {"older minor", {1, 2, 0, 9}, "1.10.0.0", kInstallation, true, false, true},
      {"no automatic update", {1, 2, 0, 9}, "1.10.0.0", "QVX-MANUAL", true, true, false},
      {"nobody at the desktop", {1, 2, 0, 9}, "1.10.0.0", kInstallation, false, false, false},
  };
  for (const Case& c : cases) {
    Restart();
    OwnVersion(c.own[0], c.own[1], c.own[2], c.own[3]);
    platform_->executable_version = c.expected;
    Installation(c.installation);
    AtTheDesktop(c.at_desktop);
    const size_t launches = env_->LaunchRequests().size();
    TLogueo logueo(exe_, "wizard", nullptr);
    EXPECT_EQ(Activate(logueo), c.logged_on) << c.name;
    EXPECT_EQ(logueo.LogOnStatus(), c.logged_on ? 0 : 10) << c.name;
    EXPECT_TRUE(dialogs_.Requests().empty()) << c.name;  // status 10 is quiet
    ASSERT_EQ(env_->LaunchRequests().size(), launches + (c.launched ? 1 : 0)) << c.name;
    if (!c.launched) continue;
    const kit::os::LaunchRequest launched = env_->LaunchRequests().back();
    EXPECT_EQ(launched.Program, std::string(kCommonFiles) + "/MirelUpdateAdministrator");
    EXPECT_EQ(launched.Arguments,
              (std::vector<std::string>{"EjecutableCliente", "wizard", "a", "b and c", "MARIA", "1",
                                        "", "", "Instalacion=" + c.installation}));
    EXPECT_EQ(launched.Input, "(clave)");
  }
}

}  // namespace
}  // namespace qv
