#include "host/uQvSysInfoStub.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "host/SysInfoChannel.h"
#include "host/uQvSysInfoGW.h"
#include "kit/os/Env.h"
#include "kit/os/Registry.h"
#include "kit/os/testing/FakeEnv.h"
#include "kit/remote/SocketTestSupport.h"
#include "kit/sys/TestSupport.h"
#include "log/uQvPaths.h"
#include "platform/ServerProcessTestSupport.h"

namespace qv {
namespace {

using kit::os::ServiceState;
using std::chrono::seconds;

constexpr const char* kKey = "5A0C93E1F47B28D6A1E0C3B59F7D2468";
constexpr const char* kInstallation = "QVX-0001";

class SysInfoStubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(folder_.path() + "/platform.ini")
        << "[SysInfo.Client." << kInstallation << "]\nSystemDir=/opt/quvix/client\n[SysInfo.Client."
        << kInstallation
        << ".3]\nUpdateAutomatico=False\n[SysInfo.Client.QVX-0002]\nSystemDir=/opt/b\n"
        << "[SysInfo.Server.SRV-A]\nServerSystemDir=/opt/quvix/server-a\nTypeSystem=1\n"
        << "[SysInfo.PlatformClient]\nCommonFilesQuvixClient=/usr/lib/quvix/common\n";
    registry_text_ =
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\"
        "User Shell Folders]\nCommon AppData=" +
        folder_.path() +
        "/appdata\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quvix\\SysInfoService]"
        "\nChannelKey=" +
        kKey + "\n";
    std::filesystem::create_directories(folder_.path() + "/appdata/Quvix");
    std::ofstream(folder_.path() + "/registry.ini") << registry_text_;
    service_ = std::make_unique<testing::ServerProcess>(
        std::vector<std::string>{QV_SYSINFO_SERVICE, "--config", folder_.path() + "/platform.ini",
                                 "--port", "0", "--pid-file", ""},
        std::vector<std::string>{"QUVIX_REGISTRY=" + folder_.path() + "/registry.ini"});
    int port = 0;
    ASSERT_EQ(std::sscanf(service_->FirstLine().c_str(), "qv-sysinfo-service port %d", &port), 1);
    UseRegistry(port, kKey);
    env_->SetServiceState(kSysInfoServiceName, ServiceState::Running);
    env_->SetNow({2026, 12, 15, 10, 0, 0, 0});
    TQvSysInfoStub::CreateCaches();
  }
  void TearDown() override {
    TQvSysInfoStub::FreeCaches();
    TQvPaths::ClearCache();
  }

  void UseRegistry(int port, const std::string& key) {
    auto registry = std::make_shared<kit::os::MemoryRegistry>();
    registry->LoadText(registry_text_);
    registry->WriteString("HKEY_LOCAL_MACHINE", kSysInfoKey, "Port", std::to_string(port));
    registry->WriteString("HKEY_LOCAL_MACHINE", kSysInfoKey, "ChannelKey", key);
    registry_.reset();  // the guard in place gives back what was there before it
    registry_ = std::make_unique<kit::os::ScopedRegistry>(registry);
    TQvPaths::ClearCache();
  }
  std::string ServicesIni() const { return folder_.path() + "/appdata/Quvix/Services.Ini"; }
  // The stub's pauses since start_: the fake machine's sleeps, which return at once.
  std::chrono::nanoseconds Paused() const { return env_->Slept() - start_; }

  kit::test::TempDir folder_;
  std::string registry_text_;
  std::shared_ptr<kit::os::FakeEnv> env_ = std::make_shared<kit::os::FakeEnv>();
  kit::os::ScopedEnv scoped_env_{env_};
  std::unique_ptr<kit::os::ScopedRegistry> registry_;
  std::unique_ptr<testing::ServerProcess> service_;
  std::chrono::nanoseconds start_ = env_->Slept();
};

const std::string kClientAnswer = "HLNumber=<S>QVX-0001<S>\r\nSystemDir=<S>/opt/quvix/client<S>";

TEST_F(SysInfoStubTest, ClientAnswersOfOptionZeroComeFromTheCacheForAMinute) {
  EXPECT_EQ(TQvSysInfoStub::GetClient(kInstallation, 0), kClientAnswer);
  ASSERT_EQ(TQvSysInfoStub::ClientCache()->Count(), 1);
  EXPECT_NE(TQvSysInfoStub::ClientCache()->Strings(0).find("=484C4E756D6265723D"),
            std::string::npos);

  // Neither the service's state nor the service is asked within the minute.
  env_->SetServiceState(kSysInfoServiceName, ServiceState::CannotEvaluate);
  service_->Stop();
  env_->SetNow({2026, 12, 15, 10, 0, 59, 0});
  EXPECT_EQ(TQvSysInfoStub::GetClient(kInstallation, 0), kClientAnswer);
  EXPECT_EQ(TQvSysInfoStub::GetPlatformClient().find("SysInfoException="), 0u);

  // After it, the service is asked again, and an error is never kept.
  env_->SetNow({2026, 12, 15, 10, 1, 1, 0});
  const std::string error = TQvSysInfoStub::GetClient(kInstallation, 0);
  EXPECT_EQ(error.rfind("SysInfoException=No fue posible evaluar el estado", 0), 0u) << error;
  EXPECT_EQ(error.find('\r'), std::string::npos);
  EXPECT_EQ(TQvSysInfoStub::ClientCache()->Count(), 0);
}

TEST_F(SysInfoStubTest, OtherOptionsAndServersAlwaysAskTheService) {
  EXPECT_EQ(TQvSysInfoStub::GetClient(kInstallation, 3), "UpdateAutomatico=<B>False<B>");
  EXPECT_EQ(TQvSysInfoStub::ClientCache()->Count(), 0);
  EXPECT_EQ(TQvSysInfoStub::GetServers(1), "SRV-A");
  env_->SetServiceState(kSysInfoServiceName, ServiceState::CannotEvaluate);
  EXPECT_EQ(TQvSysInfoStub::GetClient(kInstallation, 3).rfind("SysInfoException=", 0), 0u);
  EXPECT_EQ(TQvSysInfoStub::GetServer("SRV-A", 0).rfind("SysInfoException=", 0), 0u);
}

// The connection is kept between calls; one the service no longer serves (it stopped, or closed
// it as idle) is opened again once, and the call goes through.
TEST_F(SysInfoStubTest, AClosedKeptConnectionIsOpenedAgain) {
  EXPECT_EQ(TQvSysInfoStub::GetClient(kInstallation, 3), "UpdateAutomatico=<B>False<B>");
  int port = 0;
  ASSERT_EQ(std::sscanf(service_->FirstLine().c_str(), "qv-sysinfo-service port %d", &port), 1);
  service_->Stop();
  service_ = std::make_unique<testing::ServerProcess>(
      std::vector<std::string>{QV_SYSINFO_SERVICE, "--config", folder_.path() + "/platform.ini",
                               "--port", std::to_string(port), "--pid-file", ""},
      std::vector<std::string>{"QUVIX_REGISTRY=" + folder_.path() + "/registry.ini"});
  ASSERT_EQ(service_->FirstLine(), "qv-sysinfo-service port " + std::to_string(port) + "\n");
  EXPECT_EQ(TQvSysInfoStub::GetClient(kInstallation, 3), "UpdateAutomatico=<B>False<B>");
}

TEST_F(SysInfoStubTest, AStoppedServiceIsWaitedForWithThePauseOfServicesIni) {
  struct Case {
    const char* name;
    ServiceState state;
    std::optional<std::string> services_ini;  // nullopt: no file
    std::chrono::seconds paused;
    std::optional<std::string> ini_after;
    const char* state_name;
  };
  const std::vector<Case> cases = {
      {"no Services.Ini", ServiceState::Stopped, std::nullopt, seconds(8), std::nullopt,
       "detenido"},
      {"without the key", ServiceState::Stopped, "[Otro]\r\nA=1\r\n", seconds(8),
       "[Otro]\r\nA=1\r\n[SysInfoService]\r\nReattemptsSleep=2\r\n", "detenido"},
      {"with the key", ServiceState::Stopped, "[SysInfoService]\r\nReattemptsSleep=1\r\n",
       seconds(4), "[SysInfoService]\r\nReattemptsSleep=1\r\n", "detenido"},
      {"start pending", ServiceState::StartPending, std::nullopt, seconds(0), std::nullopt,
       "pendiente de inicio"},
      {"paused", ServiceState::Paused, std::nullopt, seconds(0), std::nullopt, "pausado"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(ServicesIni());
    if (c.services_ini) std::ofstream(ServicesIni(), std::ios::binary) << *c.services_ini;
    env_->SetServiceState(kSysInfoServiceName, c.state);
    start_ = env_->Slept();
    const std::string answer = TQvSysInfoStub::GetPlatformClient();
    EXPECT_EQ(answer, std::string("SysInfoException=El Servicio de Información del Sistema se "
                                  "encuentra en estado ") +
                          c.state_name +
                          ". Es necesario activar el servicio para que esta aplicación funcione "
                          "adecuadamente.");
    EXPECT_EQ(Paused(), c.paused);
    EXPECT_EQ(std::filesystem::exists(ServicesIni()), c.ini_after.has_value());
    if (c.ini_after) {
      std::ifstream in(ServicesIni(), std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), *c.ini_after);
    }
  }

  // A link in the shared folder is not followed: another member's file gives no pause, and the
  // link is left as it is.
  std::filesystem::remove(ServicesIni());
  const std::string elsewhere = folder_.path() + "/elsewhere.ini";
  std::ofstream(elsewhere, std::ios::binary) << "[SysInfoService]\r\nReattemptsSleep=1\r\n";
  std::filesystem::create_symlink(elsewhere, ServicesIni());
  env_->SetServiceState(kSysInfoServiceName, ServiceState::Stopped);
  start_ = env_->Slept();
  TQvSysInfoStub::GetPlatformClient();
  EXPECT_EQ(Paused(), seconds(8));
  EXPECT_TRUE(std::filesystem::is_symlink(ServicesIni()));
  std::filesystem::remove(ServicesIni());
}

TEST_F(SysInfoStubTest, TheGatewayReadsTheAnswersAndRaisesTheirErrors) {
  auto client = TQvSysInfoGateWay::GetClient(kInstallation);
  EXPECT_EQ(client->Key(), kInstallation);
  EXPECT_EQ(client->SystemDir(), "/opt/quvix/client");
  EXPECT_FALSE(client->Config().UpdateAutomatico());  // "<B>False<B>", fetched with option 3
  EXPECT_EQ(&client->Config(), &client->Config());
  EXPECT_TRUE(TQvSysInfoGateWay::GetClient("QVX-0002")->Config().UpdateAutomatico());  // missing

  EXPECT_EQ(TQvSysInfoGateWay::GetServer("SRV-A")->ServerSystemDir(), "/opt/quvix/server-a");
  EXPECT_EQ(TQvSysInfoGateWay::GetServers(7)->Lines().Count(), 0);  // sent as 2
  EXPECT_EQ(TQvSysInfoGateWay::GetPlatformClient()->CommonFilesQuvixClient(),
            "/usr/lib/quvix/common");
  try {
    TQvSysInfoGateWay::GetClient("QVX-9999");
    ADD_FAILURE() << "no error";
  } catch (const kit::Exception& e) {
    EXPECT_EQ(e.Message(), "No existe una instalación cliente \"QVX-9999\".");
  }

  TSysClient odd("HLNumber=X\r\nUpdateAutomatico=<B>quizás<B>");
  EXPECT_THROW(odd.Config().UpdateAutomatico(), kit::EConvertError);
}

TEST_F(SysInfoStubTest, AWrongKeyOrASilentServiceIsAnErrorEntry) {
  UseRegistry(SysInfoServicePort(), "00000000000000000000000000000000");
  EXPECT_NE(TQvSysInfoStub::GetServers(1).find("SysInfoException=The channel key differs"),
            std::string::npos);
  kit::remote::test::SilentServer silent;
  UseRegistry(silent.Port(), kKey);
  TQvSysInfoStub::SetCallTimeOutMs(1000);
  const std::string answer = TQvSysInfoStub::GetServers(1);
  TQvSysInfoStub::SetCallTimeOutMs(10000);
  EXPECT_EQ(answer.rfind("SysInfoException=", 0), 0u) << answer;
  EXPECT_NE(answer.find("127.0.0.1"), std::string::npos) << answer;
}

}  // namespace
}  // namespace qv
