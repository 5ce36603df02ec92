// The services as their administrator runs them: real processes, real signals.
#include "platform/ServiceRunner.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "connection/UControlesMix.h"
#include "connection/uDecodeConnStr.h"
#include "kit/com/ClassRegistry.h"
#include "kit/os/CurrentEnv.h"
#include "kit/os/Registry.h"
#include "kit/remote/Connections.h"
#include "kit/remote/Socket.h"
#include "kit/sys/SysUtils.h"
#include "kit/sys/TestSupport.h"
#include "logon/ILogOn.h"
#include "platform/PasswordHash.h"
#include "platform/ServerProcessTestSupport.h"
#include "platform/SessionServer.h"
#include "platform/SessionTestSupport.h"

namespace qv {
namespace {

using kit::Variant;

constexpr const char* kInstallation = "QVX-TEST-0001";
const std::string kSiete = "Provider=SQLOLEDB.1;Data Source=siete;User ID=u;Password=p7";
const std::string kNueve = "Provider=SQLOLEDB.1;Data Source=nueve;User ID=u;Password=p9";
// A platform user marked for single sign-on.
constexpr const char* kMenu = "MENU";
constexpr const char* kMenuPassword = "clave-menu";
constexpr const char* kReloaded = "sirto-server reloaded its configuration";

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class SirtoServerServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registry_ = std::make_shared<kit::os::MemoryRegistry>();
    registry_->LoadText(ReadAll(std::string(QV_DEMO_DIR) + "/registry.ini"));
    scoped_registry_ = std::make_unique<kit::os::ScopedRegistry>(registry_);
    config_ = folder_.path() + "/platform.ini";
    Write(Companies({{7, kSiete}}));
  }

  // The platform file: the companies, the test user, a single sign-on user and `settings`
  // (more lines of [SessionServer]).
  std::string Companies(const std::vector<std::pair<int, std::string>>& companies,
                        const std::string& settings = {}) {
    std::string text =
        std::string("[Platform]\nInstallationValue=") + kInstallation +
        "\n[SessionServer]\nKeyFile=" + QV_DEMO_DIR + "/sirto-server.key\n" + settings +
        testing::TestUserSection() + "[User." + kMenu +
        "]\nSingleSignOn=1\nProcesses=*\nPassword=" + HashPassword(kMenuPassword, 1000) + "\n";
    for (const auto& [number, connection] : companies)
      text += kit::Format("[Company.%d]\nName=Empresa %d\nConnectionString=%s\n", number, number,
                          connection);
    return text;
  }
  // Written whole and renamed into place, as an editor saves it.
  void Write(const std::string& text) {
    std::ofstream(config_ + ".new") << text;
    std::filesystem::rename(config_ + ".new", config_);
  }
  // Written, then SIGHUP, and the server's word that it took it (polled, with a bound).
  void Reload(testing::ServerProcess& server, const std::string& text) {
    const size_t before = server.CountInErrors(kReloaded);
    Write(text);
    ASSERT_EQ(::kill(server.Pid(), SIGHUP), 0);
    ASSERT_TRUE(server.WaitForErrorTimes(kReloaded, before + 1)) << server.Errors();
  }

  // A connection to the session server over TCP data blocks, as the wizard makes it.
  static std::unique_ptr<TComponentConnectionSX> Connect(int port) {
    auto c = std::make_unique<TComponentConnectionSX>();
    c->SetConnectionType(ctSocket);
    c->SetComputerName("127.0.0.1");
    c->SetPort(port);
    c->SetServerName(kSirtoSessionProgID);
    c->SetServerGUID(kSirtoSessionClassID);
    c->SetInternetTimeOut(10000);
    c->ConnectWithTimeOut(10000);
    return c;
  }
  // The company's connection string on a connection that logged on; "" when refused.
  static std::string AskOn(TComponentConnectionSX& c, int company_number) {
    try {
      Variant company(company_number);
      Variant answer = kit::OleInvoke(c.AppServer().AsDispatch(), "GetCompanyConnectionString",
                                      std::string(kInstallation), Variant::ByRef(&company));
      return DecryptConnectionString(HexDecode(answer.ToString()));
    } catch (const std::exception&) {
      return "";
    }
  }
  // The company's connection string as the wizard asks for it over TCP data blocks, logged on
  // to that company first; "" when the server refuses either.
  std::string Ask(int port, int company_number) {
    try {
      std::unique_ptr<TComponentConnectionSX> c = Connect(port);
      if (testing::LogOnSession(c->AppServer().AsDispatch(), kInstallation, company_number).empty())
        return "";
      return AskOn(*c, company_number);
    } catch (const std::exception&) {
      return "";
    }
  }

  std::vector<std::string> LogHere() { return testing::LoggingInto(folder_.path(), 1); }

  kit::test::TempDir folder_;
  std::shared_ptr<kit::os::MemoryRegistry> registry_;
  std::unique_ptr<kit::os::ScopedRegistry> scoped_registry_;
  std::string config_;
};

TEST_F(SirtoServerServiceTest, ACompanyAddedIsServedAfterSighupWithoutARestart) {
  testing::ServerProcess server(config_, LogHere());
  ASSERT_GT(server.TcpPort(), 0) << server.FirstLine();
  EXPECT_NE(server.Errors().find("sirto-server started: tcp 127.0.0.1:"), std::string::npos)
      << server.Errors();
  EXPECT_EQ(Ask(server.TcpPort(), 7), kSiete);
  EXPECT_EQ(Ask(server.TcpPort(), 9), "");

  Write(Companies({{7, kSiete}, {9, kNueve}}));
  ASSERT_EQ(::kill(server.Pid(), SIGHUP), 0);
  ASSERT_TRUE(server.WaitForError("sirto-server reloaded its configuration")) << server.Errors();
  EXPECT_EQ(Ask(server.TcpPort(), 9), kNueve);
  EXPECT_EQ(Ask(server.TcpPort(), 7), kSiete);
  EXPECT_EQ(server.Stop(), 0);
}

TEST_F(SirtoServerServiceTest, ABrokenConfigurationOnSighupKeepsTheOneItServesAndSaysWhy) {
  testing::ServerProcess server(config_, LogHere());
  ASSERT_GT(server.TcpPort(), 0) << server.FirstLine();
  const std::string missing = folder_.path() + "/no-such.key";
  std::string broken = Companies({{7, "Provider=SQLite;Data Source=otra.db"}});
  broken.replace(broken.find("KeyFile=") + 8,
                 broken.find('\n', broken.find("KeyFile=")) - broken.find("KeyFile=") - 8, missing);
  Write(broken);
  ASSERT_EQ(::kill(server.Pid(), SIGHUP), 0);
  ASSERT_TRUE(server.WaitForError("keeps the configuration it had")) << server.Errors();
  EXPECT_NE(server.Errors().find(missing), std::string::npos) << server.Errors();
  EXPECT_EQ(Ask(server.TcpPort(), 7), kSiete);
  // Mended, the next SIGHUP takes it.
  Write(Companies({{7, kSiete}, {9, kNueve}}));
  ASSERT_EQ(::kill(server.Pid(), SIGHUP), 0);
  ASSERT_TRUE(server.WaitForError("reloaded its configuration")) << server.Errors();
  EXPECT_EQ(Ask(server.TcpPort(), 9), kNueve);
  EXPECT_EQ(server.Stop(), 0);
}

// A reload keeps what the server's clients logged on to: the session of a connection, its key
// presented on another, and the single sign-on token of a password log-on. The clock setting,
// taken at a reload, ends the token once it has served its time, and nothing else.
TEST_F(SirtoServerServiceTest, SessionsAndTokensOutliveSighupUntilTheTokenHasServedItsTime) {
  testing::ServerProcess server(config_, LogHere());
  ASSERT_GT(server.TcpPort(), 0) << server.FirstLine();
  std::unique_ptr<TComponentConnectionSX> logged = Connect(server.TcpPort());
  auto answer = testing::LogOnAnswer(logged->AppServer().AsDispatch(), kInstallation, kMenu,
                                     kMenuPassword, 7);
  ASSERT_EQ(answer["Status"], "0") << answer["Text"];
  ASSERT_EQ(answer["TokenMinutes"], "480");
  const std::string token = answer["Token"], key = answer["SessionKey"];
  ASSERT_FALSE(token.empty());
  auto single_sign_on = [&] {
    std::unique_ptr<TComponentConnectionSX> c = Connect(server.TcpPort());
    auto sso = testing::LogOnAnswer(c->AppServer().AsDispatch(), kInstallation, kMenu, kSinClave, 7,
                                    token);
    return sso["Status"] == "0" && AskOn(*c, 7) == kSiete ? std::string("ok") : sso["Text"];
  };

  Reload(server, Companies({{7, kSiete}, {9, kNueve}}));
  EXPECT_EQ(AskOn(*logged, 7), kSiete);
  // A later connection of the process presents the key when it connects.
  kit::remote::SetSessionKey(logged->Endpoint(), key);
  EXPECT_EQ(AskOn(*Connect(server.TcpPort()), 7), kSiete);
  kit::remote::SetSessionKey(logged->Endpoint(), {});
  EXPECT_EQ(single_sign_on(), "ok");

  // A minute short of its 480, then its 480 minutes, on the server's clock.
  Reload(server, Companies({{7, kSiete}}, "ClockOffsetSeconds=28740\n"));
  EXPECT_EQ(single_sign_on(), "ok");
  Reload(server, Companies({{7, kSiete}}, "ClockOffsetSeconds=28800\n"));
  EXPECT_EQ(single_sign_on(),
            "No hay una sesión de la plataforma válida para ingresar sin contraseña: ingrese la "
            "contraseña.");
  EXPECT_EQ(AskOn(*logged, 7), kSiete);
  EXPECT_EQ(server.Stop(), 0);
}

// A port another process holds: the refusal keeps the socket library's text and names where.
TEST_F(SirtoServerServiceTest, APortInUseIsNamedWithItsAddress) {
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t size = sizeof address;
  ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &size), 0);
  const int port = ntohs(address.sin_port);
  const auto refused = testing::RunProgram(
      {QV_SIRTO_SERVER, "--config", config_, "--port", std::to_string(port), "--http-port", "0"},
      LogHere());
  ::close(holder);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("Socket Error # 98"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("Address already in use. (127.0.0.1:" + std::to_string(port) + ")"),
            std::string::npos)
      << refused.err;
}

TEST(SirtoPasswdTest, PrintsTheHashLineOfThePasswordOnStandardInput) {
  kit::test::TempDir folder;
  const std::string input = folder.File("input");
  std::ofstream(input) << "s3creta del día\nsecond line\n";
  const std::string command =
      std::string(QV_SIRTO_PASSWD) + " ADMIN <" + input + " 2>" + folder.File("err");
  FILE* out = ::popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  char line[512] = {};
  const bool read = std::fgets(line, sizeof line, out) != nullptr;
  EXPECT_EQ(::pclose(out), 0) << ReadAll(folder.File("err"));
  ASSERT_TRUE(read);
  std::string text = line;
  ASSERT_EQ(text.rfind("Password=pbkdf2-sha256$", 0), 0u) << text;
  ASSERT_EQ(text.back(), '\n');
  const std::string hash = text.substr(9, text.size() - 10);
  EXPECT_TRUE(VerifyPassword("s3creta del día", hash));
  EXPECT_FALSE(VerifyPassword("s3creta del día\nsecond line", hash));
  EXPECT_NE(ReadAll(folder.File("err")).find("[User.ADMIN]"), std::string::npos);
}

TEST(SirtoPasswdTest, RefusesAPasswordOnTheCommandLineAndAnEmptyOne) {
  const auto as_argument = testing::RunProgram({QV_SIRTO_PASSWD, "ADMIN", "s3creta"});
  EXPECT_EQ(as_argument.status, 2);
  EXPECT_EQ(as_argument.out, "");
  const auto empty = testing::RunProgram({QV_SIRTO_PASSWD, "ADMIN"});  // standard input empty
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.out, "");
  EXPECT_NE(empty.err.find("vacía"), std::string::npos) << empty.err;
  const auto section_breaker = testing::RunProgram({QV_SIRTO_PASSWD, "AD]MIN"});
  EXPECT_EQ(section_breaker.status, 2);
}

// A registry file the user may not read is named as such, not taken for a missing value.
TEST(UnreadableRegistryTest, IsNamedWithTheSystemsReason) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a program as another account";
  kit::test::TempDir folder;
  ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
  const std::string registry = folder.File("registry.ini");
  std::ofstream(registry) << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quvix\\Platform]\nConfigFile="
                          << folder.File("client.ini") << "\n";
  ASSERT_EQ(::chmod(registry.c_str(), 0600), 0);
  // nobody: an account of every Debian system that owns nothing.
  const auto refused =
      testing::RunProgram({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                           QV_SYSINFO_SERVICE, "--port", "0", "--pid-file", ""},
                          {"QUVIX_REGISTRY=" + registry, "HOME=" + folder.path()});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("No se puede leer el archivo de registro " + registry +
                             ": Permission denied"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(refused.err.find("falta el valor ConfigFile"), std::string::npos) << refused.err;
}

}  // namespace
}  // namespace qv
