#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "connection/UControlesMix.h"
#include "connection/uDecodeConnStr.h"
#include "connection/uRSetTranf.h"
#include "kit/com/ClassRegistry.h"
#include "kit/os/CurrentEnv.h"
#include "kit/os/Registry.h"
#include "kit/remote/Connections.h"
#include "kit/sys/TestSupport.h"
#include "platform/LogOnObject.h"
#include "platform/SessionTestSupport.h"

namespace qv {
namespace {

using kit::Variant;
constexpr const char* kInstallation = "QVX-TEST-0001";
const std::string kUno = "Provider=SQLOLEDB.1;Data Source=uno";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A session server of its own on loopback, both transports, over a platform file of two
// companies, and the time its tokens are judged by.
class PlatformSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registry_ = std::make_shared<kit::os::MemoryRegistry>();
    registry_->LoadText(ReadFile(std::string(QV_DEMO_DIR) + "/registry.ini"));
    scoped_registry_ = std::make_unique<kit::os::ScopedRegistry>(registry_);
    const std::string path = folder_.Write(
        "platform.ini",
        std::string("[Platform]\nInstallationValue=") + kInstallation +
            "\n[SessionServer]\nKeyFile=" + QV_DEMO_DIR +
            "/sirto-server.key\n[Company.1]\nName=Uno\nConnectionString=" + kUno +
            "\n"
            "[Company.2]\nName=Dos\nConnectionString=Provider=SQLOLEDB.1;Data Source=dos\n" +
            testing::TestUserSection() + "[User.MENU]\nSingleSignOn=1\nProcesses=*\nPassword=" +
            HashPassword("clave-menu", 1000) + "\n");
    auto config = std::make_shared<const PlatformConfig>(PlatformConfig::Load(path));
    const ServerKey key = LoadServerKey(config->SessionServer().KeyFile);
    sessions_ = std::make_shared<SessionTable>(
        480, [this] { return now_; }, TokenSecret(key));
    RegisterSirtoSession(config, key, RandomFillerBits(), sessions_);
    host_ = std::make_unique<SessionServerHost>(kit::remote::ServerOptions{},
                                                kit::remote::ServerOptions{});
    host_->Start();
  }
  void TearDown() override {
    host_->Stop();
    kit::UnregisterClass(kSirtoSessionProgID);
  }

  void Point(TComponentConnectionSX& c, TConnectionTypeSx type) {
    c.SetConnectionType(type);
    c.SetComputerName(type == ctRDS ? "127.0.0.1:" + std::to_string(host_->HttpPort())
                                    : "127.0.0.1");
    c.SetPort(type == ctSocket ? host_->TcpPort() : 0);
    c.SetInternetTimeOut(10000);
    c.SetServerName(kSirtoSessionProgID);
    c.SetServerGUID(kSirtoSessionClassID);
  }
  static std::shared_ptr<kit::IDispatch> Server(TComponentConnectionSX& c) {
    if (!c.Connected()) c.ConnectWithTimeOut(10000);
    return c.AppServer().AsDispatch();
  }
  // The decoded answer, or the refusal's text.
  static std::string ConnectionString(TComponentConnectionSX& c, int company) {
    try {
      Variant number(company);
      Variant answer = kit::OleInvoke(Server(c), "GetCompanyConnectionString",
                                      std::string(kInstallation), Variant::ByRef(&number));
      return DecryptConnectionString(HexDecode(answer.ToString()));
    } catch (const kit::Exception& e) {
      return "refused: " + e.Message();
    }
  }

  kit::test::TempDir folder_;
  std::shared_ptr<kit::os::MemoryRegistry> registry_;
  std::unique_ptr<kit::os::ScopedRegistry> scoped_registry_;
  int64_t now_ = 1000000;
  std::shared_ptr<SessionTable> sessions_;
  std::unique_ptr<SessionServerHost> host_;
};

const std::string kNoSession = std::string("refused: ") + kNoPlatformSession;

// Over each network transport: nothing without a log-on, the session's company only, the
// process's later connections carry the session, and a key made up is no session.
TEST_F(PlatformSessionTest, ConnectionStringsGoToTheSessionOfTheirCompanyOnly) {
  for (TConnectionTypeSx type : {ctSocket, ctRDS}) {
    SCOPED_TRACE(static_cast<int>(type));
    TComponentConnectionSX anonymous;
    Point(anonymous, type);
    kit::remote::SetSessionKey(anonymous.Endpoint(), {});
    EXPECT_EQ(ConnectionString(anonymous, 1), kNoSession);

    TComponentConnectionSX logged;
    Point(logged, type);
    const std::string key = testing::LogOnSession(Server(logged), kInstallation, 1);
    ASSERT_EQ(key.size(), 32u);
    EXPECT_EQ(ConnectionString(logged, 1), kUno);
    EXPECT_EQ(ConnectionString(logged, 2),
              "refused: La sesión de la plataforma no tiene acceso a la empresa 2.");
    // The connection that did not log on is still refused.
    EXPECT_EQ(ConnectionString(anonymous, 1), kNoSession);

    for (const std::string& presented : {key, RandomHex(16), std::string(32, '0')}) {
      kit::remote::SetSessionKey(logged.Endpoint(), presented);
      TComponentConnectionSX later;
      Point(later, type);
      EXPECT_EQ(ConnectionString(later, 1), presented == key ? kUno : kNoSession);
    }
    kit::remote::SetSessionKey(logged.Endpoint(), {});
  }
}

// The token a password log-on left lets the same account in by single sign-on until it
// expires; a token changed by one digit, or another user's name, does not.
TEST_F(PlatformSessionTest, TheTokenOfAPasswordLogOnServesItsAccountUntilItExpires) {
  ::setenv("XDG_RUNTIME_DIR", folder_.path().c_str(), 1);
  PlatformConfig client = PlatformConfig::Load(folder_.Write(
      "client.ini", std::string("[Platform]\nInstallationValue=") + kInstallation +
                        "\n[SessionServer]\nComputerName=127.0.0.1\nConnectionType=2\nPort=" +
                        std::to_string(host_->TcpPort()) + "\n"));
  TLogOnObject logon(client);
  auto log_on = [&](const std::string& user, const std::string& password) {
    std::string text;
    bool success = false;
    logon.LogOn("", 1, user, password, "1", "prueba", 0, 0, 0, text, success);
    return success ? std::string("ok") : text;
  };
  EXPECT_NE(log_on("MENU", kSinClave), "ok");  // no token yet
  ASSERT_EQ(log_on("MENU", "clave-menu"), "ok");
  const PlatformToken token = ReadPlatformToken();
  EXPECT_EQ(token.UserId, "MENU");
  EXPECT_EQ(log_on("MENU", kSinClave), "ok");
  EXPECT_EQ(log_on("", kSinClave), "ok");  // the desktop user's own platform session

  PlatformToken changed = token;
  changed.Token[3] = changed.Token[3] == 'A' ? 'B' : 'A';
  WritePlatformToken(changed);
  EXPECT_NE(log_on("MENU", kSinClave), "ok");
  WritePlatformToken(token);
  now_ += 480 * 60 - 1;
  EXPECT_EQ(log_on("MENU", kSinClave), "ok");
  now_ += 1;
  EXPECT_EQ(log_on("MENU", kSinClave),
            "No hay una sesión de la plataforma válida para ingresar sin contraseña: ingrese la "
            "contraseña.");
  ::unsetenv("XDG_RUNTIME_DIR");
}

// Without the password it needs, the log-on asks the platform's dialog, at most three times,
// and the third right answer logs on; with flag 1 ("N") it never asks.
TEST_F(PlatformSessionTest, TheDialogAsksForWhatTheLogOnNeeds) {
  PlatformConfig client = PlatformConfig::Load(folder_.Write(
      "client.ini", std::string("[Platform]\nInstallationValue=") + kInstallation +
                        "\n[SessionServer]\nComputerName=127.0.0.1\nConnectionType=2\nPort=" +
                        std::to_string(host_->TcpPort()) + "\n"));
  std::vector<std::string> refusals;
  LogOnPromptRequest asked;
  int prompts = 0;
  SetLogOnPrompter(
      [&](const LogOnPromptRequest& request, const LogOnAttempt& attempt, std::string& last_error) {
        ++prompts;
        asked = request;
        for (const char* password : {"mal", "peor", testing::kTestPassword}) {
          last_error = attempt(testing::kTestUser, password, "1");
          if (last_error.empty()) return true;
          refusals.push_back(last_error);
        }
        return false;
      });
  TLogOnObject logon(client);
  std::string text;
  bool success = false;
  logon.LogOn("", 1, "", kSinClave, "1", "Asistente", 0, 0, 0, text, success);
  EXPECT_FALSE(success);
  EXPECT_EQ(prompts, 0);
  logon.LogOn("", 0, "", kSinClave, "1", "Asistente", 0, 0, 0, text, success);
  SetLogOnPrompter(nullptr);
  EXPECT_TRUE(success) << text;
  EXPECT_EQ(prompts, 1);
  EXPECT_EQ(refusals, (std::vector<std::string>(2, "Usuario o contraseña incorrectos.")));
  EXPECT_EQ(asked.Title, "Asistente");
  ASSERT_EQ(asked.Companies.size(), 2u);
  EXPECT_EQ(asked.Companies[1].Name, "Dos");
  EXPECT_EQ(logon.User()->UserName(), "Usuario de prueba");
}

// One account that logs on again and again ends only its own older sessions, never another
// account's, on loopback or from another workstation.
TEST(SessionTableTest, AFloodOfLogOnsEndsOnlyItsHoldersOwnSessions) {
  SessionTable table;
  PeerBinding flooder, neighbour, remote, remote_flooder;
  flooder.Uid = 1001;
  neighbour.Uid = 1002;
  remote.Host = "10.0.0.11";
  remote.Account = "maria";
  remote_flooder.Host = "10.0.0.12";
  const std::string kept = table.Open({"VECINA", 1, neighbour});
  const std::string kept_remote = table.Open({"REMOTA", 1, remote});
  const std::string first = table.Open({"INTRUSO", 1, flooder});
  std::string last, last_remote;
  for (size_t i = 0; i < SessionTable::kMaxEntries + 100; ++i) {
    last = table.Open({"INTRUSO", 1, flooder});
    // Across hosts the account is only what the workstation reports: each log-on names another.
    remote_flooder.Account = "cuenta" + std::to_string(i);
    last_remote = table.Open({"INTRUSO", 1, remote_flooder});
  }
  SessionTable::Session found;
  EXPECT_TRUE(table.Find(kept, found));
  EXPECT_EQ(found.UserId, "VECINA");
  EXPECT_TRUE(table.Find(kept_remote, found));
  EXPECT_TRUE(table.Find(last, found));
  EXPECT_TRUE(table.Find(last_remote, found));
  EXPECT_FALSE(table.Find(first, found));
}

}  // namespace
}  // namespace qv
