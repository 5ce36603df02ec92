#include "platform/LogOnObject.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "kit/com/ClassRegistry.h"
#include "kit/os/CurrentEnv.h"
#include "kit/os/Env.h"
#include "kit/os/Registry.h"
#include "kit/remote/Connections.h"
#include "platform/PasswordHash.h"
#include "platform/SessionServer.h"

namespace qv {
namespace {

constexpr int kFastIterations = 1000;  // the work factor is kept in each entry

class LogOnObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("qvlogon-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
    path_ = (folder_ / "platform.ini").string();
    // The desktop user's runtime folder, where a password log-on leaves its token.
    ::setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
    std::ofstream(path_) << "[Platform]\nInstallationValue=INST-DEMO\n"
                            "DataServerComputerName=DATOS01\n"
                            "[SessionServer]\nComputerName=127.0.0.1\nConnectionType=2\n"
                            "InternetTimeOut=5000\nPort=2110\n"
                            "[Company.7]\nName=Empresa Siete\nConnectionString=x\n"
                         << "[User.ADMIN]\nName=Administrador\nPassword="
                         << HashPassword("clave-admin", kFastIterations) << "\nProcesses=*\n"
                         << "[User.MENU]\nSingleSignOn=1\nPassword="
                         << HashPassword("clave-menu", kFastIterations) << "\nProcesses=100\n"
                         << "[User.OCUPADO]\nStatus=2\nPassword="
                         << HashPassword("x", kFastIterations) << "\n"
                         << "[User.AJENO]\nCompanies=9, 10\nPassword="
                         << HashPassword("x", kFastIterations) << "\n"
                         << "[Components]\nNOMINA.0={AAAAAAAA-0000-0000-0000-000000000001}\n"
                            "LEGAJOS={AAAAAAAA-0000-0000-0000-000000000002}\n"
                            "[ComponentServers]\n"
                            "{AAAAAAAA-0000-0000-0000-000000000001}=Nomina.Servidor\n"
                            "[Versions]\nwizard=1.2.0.9\n[Processes]\n100=NOMINA\n";
  }
  void TearDown() override {
    ::unsetenv("XDG_RUNTIME_DIR");
    kit::UnregisterClass(kSirtoSessionProgID);
    scoped_registry_.reset();
    std::filesystem::remove_all(folder_);
  }
  // Installs the registry until the next one or the end of the test.
  void UseRegistry(std::shared_ptr<kit::os::Registry> registry) {
    scoped_registry_.reset();
    scoped_registry_ = std::make_unique<kit::os::ScopedRegistry>(std::move(registry));
  }

  // The workstation's log-on object, with the session server in this process over the same
  // (combined) file; one server's sessions and tokens for the whole test.
  std::unique_ptr<TLogOnObject> Object() {
    PlatformConfig config = PlatformConfig::Load(path_);
    auto server_config = std::make_shared<const PlatformConfig>(config);
    return std::make_unique<TLogOnObject>(config, [this, server_config] {
      auto server =
          std::make_shared<TSirtoSession>(server_config, DemoKey(), RandomFillerBits(), sessions_);
      return SessionServerLink{server, kit::remote::kLocalEndpoint, nullptr};
    });
  }
  static ServerKey DemoKey() {
    return LoadServerKey(std::string(QV_DEMO_DIR) + "/sirto-server.key");
  }

  struct Outcome {
    bool success = false;
    int status = -1;
    std::string text;
  };
  static Outcome LogOn(ILogOn& logon, const std::string& user, const std::string& password,
                       const std::string& company = "7", int process = 0) {
    Outcome outcome;
    logon.LogOn("", 0, user, password, company, "wizard", 0, 0, process, outcome.text,
                outcome.success);
    outcome.status = logon.LogOnStatus();
    return outcome;
  }

  std::filesystem::path folder_;
  std::string path_;
  std::unique_ptr<kit::os::ScopedRegistry> scoped_registry_;
  std::shared_ptr<SessionTable> sessions_ = std::make_shared<SessionTable>();
};

TEST(PasswordHash, SaltedAndVerifiedInConstantTime) {
  std::string a = HashPassword("secreto", kFastIterations);
  std::string b = HashPassword("secreto", kFastIterations);
  EXPECT_NE(a, b);
  EXPECT_TRUE(std::regex_match(a, std::regex(R"(pbkdf2-sha256\$1000\$[0-9A-F]{32}\$[0-9A-F]{64})")))
      << a;
  EXPECT_EQ(a.find("secreto"), std::string::npos);
  EXPECT_TRUE(VerifyPassword("secreto", a));
  EXPECT_FALSE(VerifyPassword("Secreto", a));
  EXPECT_FALSE(VerifyPassword("", a));
  for (const char* damaged :
       {"", "secreto", "pbkdf2-sha256$1000$AB", "md5$1$AB$CD", "pbkdf2-sha256$0$AB$CD",
        "pbkdf2-sha256$99999999999$AB$CD", "pbkdf2-sha256$1000$XYZ$CD", "pbkdf2-sha256$1000$$CD"}) {
    EXPECT_FALSE(VerifyPassword("secreto", damaged)) << damaged;
  }
}

TEST_F(LogOnObjectTest, RightPasswordLogsOnWithTheSessionValues) {
  auto object = Object();
  TLogOnObject& logon = *object;
  Outcome outcome = LogOn(logon, "admin", "clave-admin");
  ASSERT_TRUE(outcome.success) << outcome.text;
  EXPECT_EQ(outcome.status, kStatusLoggedOn);
  EXPECT_EQ(logon.Company()->CompanyNumber(), "7");
  EXPECT_EQ(logon.Company()->CompanyName(), "Empresa Siete");
  EXPECT_EQ(logon.User()->UserName(), "Administrador");
  EXPECT_EQ(logon.InstallationValue(), "INST-DEMO");
  EXPECT_EQ(logon.DataServerComputerName(), "DATOS01");
  EXPECT_EQ(logon.SessionComputerName(), "127.0.0.1");
  EXPECT_EQ(logon.SessionConnectionType(), 2);
  EXPECT_EQ(logon.SessionInternetTimeOut(), 5000);
  EXPECT_EQ(logon.SessionPort(), 2110);
  EXPECT_EQ(logon.Server3Port(), 2110);
  std::string key = logon.Company()->SessionKey();
  EXPECT_TRUE(std::regex_match(key, std::regex("[0-9A-F]{32}"))) << key;
  ASSERT_TRUE(LogOn(logon, "ADMIN", "clave-admin").success);
  EXPECT_NE(logon.Company()->SessionKey(), key);
  logon.LogOff();
  EXPECT_FALSE(logon.Company());
}

TEST_F(LogOnObjectTest, RefusalsSayWhy) {
  const char kBad[] = "Usuario o contraseña incorrectos.";
  struct Case {
    const char *user, *password, *company;
    int process;
    int status;
    std::string text;
  } cases[] = {
      {"ADMIN", "otra", "7", 0, kStatusBadCredentials, kBad},
      {"ADMIN", "", "7", 0, kStatusBadCredentials, kBad},
      {"NADIE", "clave-admin", "7", 0, kStatusBadCredentials, kBad},
      {"ADMIN", "SIN_CLV", "7", 0, kStatusBadCredentials,
       "El usuario no está habilitado para ingresar sin contraseña."},
      {"ADMIN", "clave-admin", "8", 0, kStatusNoSuchCompany, "La empresa 8 no existe."},
      {"MENU", "clave-menu", "7", 200, 14, ""},
      {"OCUPADO", "x", "7", 0, 2, ""},
      // A company the user may not open is not there for that user.
      {"AJENO", "x", "7", 0, kStatusNoSuchCompany, "La empresa 7 no existe."},
  };
  auto object = Object();
  TLogOnObject& logon = *object;
  for (const Case& c : cases) {
    Outcome outcome = LogOn(logon, c.user, c.password, c.company, c.process);
    EXPECT_FALSE(outcome.success) << c.user;
    EXPECT_EQ(outcome.status, c.status) << c.user;
    EXPECT_EQ(outcome.text, c.text) << c.user;
    EXPECT_FALSE(logon.Company()) << c.user;
  }
}

TEST_F(LogOnObjectTest, SingleSignOnOnlyForMarkedUsers) {
  auto object = Object();
  TLogOnObject& logon = *object;
  ASSERT_TRUE(LogOn(logon, "MENU", "clave-menu", "7", 100).success);  // leaves the token
  Outcome outcome = LogOn(logon, "MENU", "SIN_CLV", "7", 100);
  EXPECT_TRUE(outcome.success) << outcome.text;
  ASSERT_TRUE(logon.ProcessMetaInfo());
  EXPECT_EQ(logon.ProcessMetaInfo()->MasterLogicalComponent()->Name(), "NOMINA");
  EXPECT_FALSE(LogOn(logon, "ADMIN", "SIN_CLV").success);
}

TEST_F(LogOnObjectTest, EveryForcedStatusCanBeTried) {
  for (int status : {1, 2, 8, 10, 14}) {
    std::ofstream(path_, std::ios::app)
        << "[User.FORZADO" << status << "]\nStatus=" << status
        << "\nPassword=" << HashPassword("x", kFastIterations) << "\n";
  }
  auto object = Object();
  TLogOnObject& logon = *object;
  for (int status : {1, 2, 8, 10, 14}) {
    Outcome outcome = LogOn(logon, "FORZADO" + std::to_string(status), "x");
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(outcome.status, status);
    EXPECT_EQ(outcome.text, "");
  }
}

TEST_F(LogOnObjectTest, ComponentRegistryAndVersions) {
  auto object = Object();
  TLogOnObject& logon = *object;
  ASSERT_TRUE(LogOn(logon, "ADMIN", "clave-admin").success);  // the server sends them
  EXPECT_EQ(logon.ComponentServerGUID("nomina", 0), "{AAAAAAAA-0000-0000-0000-000000000001}");
  EXPECT_EQ(logon.ComponentServerGUID("NOMINA", 2), "");
  EXPECT_EQ(logon.ComponentServerGUID("LEGAJOS", 3), "{AAAAAAAA-0000-0000-0000-000000000002}");
  EXPECT_EQ(logon.ComponentServerName("{aaaaaaaa-0000-0000-0000-000000000001}"), "Nomina.Servidor");
  EXPECT_EQ(logon.ExecutableVersion("WIZARD"), "1.2.0.9");
  EXPECT_EQ(logon.ExecutableVersion("otro"), "");
  kit::Variant owner;
  EXPECT_THROW(logon.GetData("<GetData/>", owner), kit::EOleException);
}

TEST_F(LogOnObjectTest, RegisteredUnderTheLogOnClass) {
  // Local activation of the session server in this process.
  std::string text;
  ASSERT_TRUE(kit::os::CurrentEnv().ReadFile(path_, text).Ok());
  text.replace(text.find("ConnectionType=2"), 16, "ConnectionType=0");
  const std::string local = (folder_ / "local.ini").string();
  std::ofstream(local) << text;
  auto registry = std::make_shared<kit::os::MemoryRegistry>(false);
  registry->WriteString("HKEY_LOCAL_MACHINE", kPlatformKey, "ConfigFile", local);
  UseRegistry(registry);
  RegisterSirtoSession(std::make_shared<const PlatformConfig>(PlatformConfig::Load(local)),
                       DemoKey());
  RegisterLogOnObject();
  auto logon = std::dynamic_pointer_cast<ILogOn>(kit::CreateComObject(CLASS_LogOn));
  ASSERT_TRUE(logon);
  EXPECT_TRUE(LogOn(*logon, "ADMIN", "clave-admin").success);
}

// Over HTTP the session server is the web server's address with the port sirto-server serves.
TEST(SessionServerConfig, ClientComputerNameOfTheHttpTransport) {
  struct Case {
    const char* name;
    uint8_t type;
    const char* expected;
  } cases[] = {
      {"localhost", 1, "localhost:8211"},
      {"", 1, "localhost:8211"},
      {"srv:9000", 1, "srv:9000"},
      {"http://srv", 1, "http://srv:8211"},
      {"https://srv/rds", 1, "https://srv:8211/rds"},
      {"http://srv:81/rds", 1, "http://srv:81/rds"},
      {"[::1]:90", 1, "[::1]:90"},
      {"localhost", 0, "localhost"},
      {"127.0.0.1", 2, "127.0.0.1"},
  };
  for (const auto& c : cases) {
    SessionServerConfig config;
    config.ComputerName = c.name;
    config.ConnectionType = c.type;
    EXPECT_EQ(config.ClientComputerName(), c.expected) << c.name;
  }
}

// Without a platform file the message names the registry file that was read.
TEST_F(LogOnObjectTest, AMissingPlatformSettingNamesTheRegistryFile) {
  const std::string registry_file = (folder_ / "registry.ini").string();
  for (bool exists : {true, false}) {
    if (exists)
      std::ofstream(registry_file) << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quvix\\Platform]\n";
    else
      std::filesystem::remove(registry_file);
    UseRegistry(std::make_shared<kit::os::IniFileRegistry>(registry_file));
    try {
      PlatformConfig::LoadCurrent();
      ADD_FAILURE() << "no error";
    } catch (const EPlatformConfigError& e) {
      EXPECT_EQ(e.Message(),
                "No está configurada la plataforma: falta el valor ConfigFile de "
                "HKEY_LOCAL_MACHINE\\SOFTWARE\\Quvix\\Platform en el archivo de registro " +
                    registry_file + (exists ? "" : ", que no existe") +
                    " (QUVIX_REGISTRY, si no /etc/quvix/registry.ini)");
    }
  }
}

// A user added to the file logs on with the next log-on object, however soon it comes; a missing
// file is an error again.
TEST_F(LogOnObjectTest, TheNextLogOnObjectReadsTheFileAsItIsNow) {
  EXPECT_FALSE(LogOn(*Object(), "NUEVO", "x").success);
  std::ofstream(path_, std::ios::app)
      << "[User.NUEVO]\nPassword=" << HashPassword("x", kFastIterations) << "\nProcesses=*\n";
  EXPECT_TRUE(LogOn(*Object(), "NUEVO", "x").success);
  std::filesystem::remove(path_);
  EXPECT_THROW(Object(), kit::EFOpenError);
}

// The demo platform keeps only hashes, and its documented users log on.
TEST(DemoPlatform, StoredPasswordsAreHashes) {
  std::filesystem::path demo =
      std::filesystem::path(__FILE__).parent_path() / "../../demo/platform.ini";
  if (!std::filesystem::exists(demo)) GTEST_SKIP() << "no demo platform file";
  PlatformConfig config = PlatformConfig::Load(demo.string());
  int users = 0;
  for (const std::string& section : config.Ini().ReadSections()) {
    if (section.rfind("User.", 0) != 0) continue;
    ++users;
    std::string stored = config.Ini().ReadString(section, "Password", "");
    EXPECT_EQ(stored.rfind("pbkdf2-sha256$", 0), 0u) << section;
  }
  EXPECT_GT(users, 0);
}

}  // namespace
}  // namespace qv
