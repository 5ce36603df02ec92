// qvdiag check against a whole workstation of the test's own: the demo platform, its company
// database, sirto-server over TCP data blocks and the system information service. One good set-up
// passes every line; each broken one fails the line that names what is broken.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "kit/remote/TlsTestSupport.h"
#include "kit/sys/TestSupport.h"
#include "platform/ServerProcessTestSupport.h"
#include "qvdiag/QvdiagTestSupport.h"

namespace {

using qv::testing::RunProgram;
using qvdiag::testing::DemoPlatform;
using qvdiag::testing::ReadFile;

// Every line's state by its name ("registry file" -> "OK").
std::map<std::string, std::string> States(const std::string& out) {
  std::map<std::string, std::string> states;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const size_t colon = line.find(':');
    if (line.size() > 5 && colon != std::string::npos)
      states[line.substr(5, colon - 5)] = line.substr(0, 4);
  }
  return states;
}

void Replace(const std::string& file, const std::string& from, const std::string& to) {
  std::string text = ReadFile(file);
  const size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from << " in " << file;
  text.replace(at, from.size(), to);
  std::ofstream(file) << text;
}

// The platform server's file (platform.ini, for sirto-server) and the workstation's client
// settings (client.ini, which the registry names), apart as on two computers.
class CheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = DemoPlatform(dir_.path());
    std::filesystem::create_directories(dir_.File("run"));
    env_.push_back("QUVIX_RUN_DIR=" + dir_.File("run"));
    registry_ = dir_.File("registry.ini");
    platform_ = dir_.File("platform.ini");
    client_ = dir_.Write("client.ini", ReadFile(std::string(QV_DEMO_DIR) + "/client.ini"));
    Replace(registry_, "ConfigFile=" + platform_, "ConfigFile=" + client_);
    service_ = std::make_unique<qv::testing::ServerProcess>(
        std::vector<std::string>{QV_SYSINFO_SERVICE, "--config", client_, "--port", "0"}, env_);
    int port = 0;
    ASSERT_EQ(std::sscanf(service_->FirstLine().c_str(), "qv-sysinfo-service port %d", &port), 1);
    Replace(registry_, "Port=19097", "Port=" + std::to_string(port));
    server_ = std::make_unique<qv::testing::ServerProcess>(platform_, env_);
    ASSERT_GT(server_->TcpPort(), 0);
    Replace(client_, "Port=20211", "Port=" + std::to_string(server_->TcpPort()));
  }
  qv::testing::ProgramResult Check(std::vector<std::string> args = {}) {
    args.insert(args.begin(), {QV_QVDIAG, "check"});
    return RunProgram(args, env_, "Admin.2012\n");
  }

  kit::test::TempDir dir_;
  std::vector<std::string> env_;
  std::string registry_, platform_, client_;
  std::unique_ptr<qv::testing::ServerProcess> service_, server_;
};

TEST_F(CheckTest, AGoodWorkstationPassesEveryLine) {
  const auto logged_on = Check({"--user", "ADMIN"});
  EXPECT_EQ(logged_on.status, 0) << logged_on.out << logged_on.err;
  const std::map<std::string, std::string> all_ok = {
      {"registry file", "OK  "},  {"client settings", "OK  "},
      {"key halves", "OK  "},     {"system information service", "OK  "},
      {"session server", "OK  "}, {"log folder", "OK  "},
      {"catalogue", "OK  "},      {"database", "OK  "}};
  EXPECT_EQ(States(logged_on.out), all_ok) << logged_on.out;
  EXPECT_EQ(logged_on.out.find("Data Source"), std::string::npos) << "the connection string shows";
  // Without a log-on the database is skipped, saying how to check it, and that is no failure.
  const auto plain = Check();
  EXPECT_EQ(plain.status, 0) << plain.out << plain.err;
  EXPECT_EQ(States(plain.out).at("database"), "SKIP") << plain.out;
  EXPECT_NE(plain.out.find("run qvdiag check --user USER"), std::string::npos) << plain.out;
}

TEST_F(CheckTest, EachBrokenSetUpFailsItsOwnLine) {
  const std::string registry = ReadFile(registry_), platform = ReadFile(platform_),
                    client = ReadFile(client_);
  std::string modulus = registry.substr(registry.find("SessionKeyModulus=") + 18, 200);
  std::string other_modulus = modulus;
  other_modulus[150] = other_modulus[150] == '1' ? '2' : '1';
  const struct Case {
    const char* name;
    std::function<void()> breaks;
    std::string line;  // the line that must fail
    std::string says;  // what it says
  } cases[] = {
      {"no client half in the registry",
       [&] { Replace(registry_, "SessionKeyExponent=", "SessionKeyExponentX="); }, "registry file",
       "lacks SessionKeyExponent"},
      {"another installation value",
       [&] { Replace(client_, "InstallationValue=QVX-DEMO-7F3A9C21", "InstallationValue=OTRA"); },
       "client settings", "is not the registry's"},
      // A workstation that can read the server's half (both roles on one computer) compares
      // them; one that cannot finds out when the connection string does not decode.
      {"the halves of two pairs, both seen",
       [&] {
         Replace(registry_, modulus, other_modulus);
         Replace(client_, "[SessionServer]\n",
                 "[SessionServer]\nKeyFile=" + dir_.File("sirto-server.key") + "\n");
       },
       "key halves", "does not decode"},
      {"the halves of two pairs, the server's unseen",
       [&] { Replace(registry_, modulus, other_modulus); }, "database",
       "No fue posible decodificar la cadena de conexión"},
      {"another channel key",
       [&] {
         Replace(registry_, "ChannelKey=2FE5EB94A0F6A6E38963A728DDA009CE",
                 "ChannelKey=00112233445566778899AABBCCDDEEFF");
       },
       "system information service", "fix: start it"},
      {"a file where the log folder goes",
       [&] {
         std::filesystem::remove_all(dir_.File("appdata/Quvix"));
         dir_.Write("appdata/Quvix", "not a folder");
       },
       "log folder", "cannot be made"},
      {"a folder in the company database's place",
       [&] {
         std::filesystem::rename(dir_.File("company.db"), dir_.File("company.db.kept"));
         std::filesystem::create_directory(dir_.File("company.db"));
       },
       "database", "fix: the connection string comes from the platform server"},
      // Last: the server stays stopped.
      {"the session server stopped", [&] { server_.reset(); }, "session server",
       "is sirto-server running there"},
  };
  for (const Case& c : cases) {
    c.breaks();
    const auto r = Check({"--user", "ADMIN"});
    EXPECT_EQ(r.status, 1) << c.name << ":\n" << r.out << r.err;
    EXPECT_EQ(States(r.out)[c.line], "FAIL") << c.name << ":\n" << r.out;
    const size_t at = r.out.find("FAIL " + c.line + ": ");
    const std::string line =
        at == std::string::npos ? "" : r.out.substr(at, r.out.find('\n', at) - at);
    EXPECT_NE(line.find(c.says), std::string::npos) << c.name << ": " << line;
    // Mended for the next case.
    std::ofstream(registry_) << registry;
    std::ofstream(platform_) << platform;
    std::ofstream(client_) << client;
    std::filesystem::remove_all(dir_.File("appdata/Quvix"));
    std::filesystem::create_directories(dir_.File("appdata/Quvix"));
    if (std::filesystem::exists(dir_.File("company.db.kept"))) {
      std::filesystem::remove_all(dir_.File("company.db"));
      std::filesystem::rename(dir_.File("company.db.kept"), dir_.File("company.db"));
    }
  }
}

// With TLS on, the session server's line says it was reached inside TLS and verified, and an
// authority that did not sign its certificate fails that line.
TEST_F(CheckTest, TheSessionServerInsideTlsIsVerifiedAgainstTheTrustAnchor) {
  kit::remote::test::TestCertificates certificates;
  const auto pair = certificates.Localhost();
  server_.reset();
  Replace(platform_, "KeyFile=",
          "Certificate=" + pair.Certificate + "\nCertificateKey=" + pair.Key + "\nKeyFile=");
  server_ = std::make_unique<qv::testing::ServerProcess>(platform_, env_);
  ASSERT_GT(server_->TcpPort(), 0) << server_->FirstLine();
  const std::string client = ReadFile(client_);
  std::ofstream(client_) << client.substr(0, client.find("\nPort="))
                         << "\nPort=" << server_->TcpPort()
                         << client.substr(client.find('\n', client.find("\nPort=") + 1));
  const std::string registry = ReadFile(registry_);
  for (const auto& [anchor, state, says] :
       {std::tuple{certificates.CaFile(), "OK  ",
                   "inside TLS, its certificate verified against " + certificates.CaFile()},
        std::tuple{certificates.OtherCaFile(), "FAIL", std::string("lead to TrustAnchor")}}) {
    std::ofstream(registry_) << registry;
    Replace(registry_, "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quvix\\Platform]\n",
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quvix\\Platform]\nTls=1\nTrustAnchor=" + anchor + "\n");
    const auto r = Check();
    EXPECT_EQ(States(r.out)["session server"], state) << anchor << ":\n" << r.out << r.err;
    EXPECT_NE(r.out.find(says), std::string::npos) << anchor << ":\n" << r.out;
  }
}

// The catalogue is looked for beside the program, then in the client installation.
TEST_F(CheckTest, NoCatalogueBesideTheProgramsNorInTheInstallationFailsItsLine) {
  std::filesystem::create_directories(dir_.File("bin"));
  std::filesystem::copy_file(QV_QVDIAG, dir_.File("bin/qvdiag"));
  const auto r = RunProgram({dir_.File("bin/qvdiag"), "check"}, env_);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(States(r.out)["catalogue"], "FAIL") << r.out;
}

}  // namespace
