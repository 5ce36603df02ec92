// Started without log-on values, the wizard asks in the platform's own log-on dialog, on an X
// server of the test's own, and logs on through a real sirto-server within its three tries; told
// "N" it never asks. The dialog with its refusal is saved beside the build's other snapshots.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "app/AppTestSupport.h"

namespace qv {
namespace {

constexpr const char* kRefused = "Usuario o contraseña incorrectos.";

class WizardLogOnDialog : public testing::WizardTest {
 protected:
  void SetUp() override {
    testing::WizardTest::SetUp();
    if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
    x_ = std::make_unique<testing::XServer>();
    ASSERT_FALSE(x_->Display().empty()) << "Xvfb did not start";
    server_ = std::make_unique<testing::ServerProcess>(config_path_);
    ASSERT_GT(server_->TcpPort(), 0) << server_->FirstLine();
  }

  // The workstation of the child: its client settings, its registry file, its runtime folder.
  std::vector<std::string> Workstation() {
    const std::string child = folder_.File("child");
    std::filesystem::create_directories(child + "/runtime");
    ::chmod((child + "/runtime").c_str(), 0700);
    const std::string client =
        folder_.Write("child/client.ini",
                      "[Platform]\nInstallationValue=QVX-TEST-0001\n[SessionServer]\n"
                      "ComputerName=127.0.0.1\nConnectionType=2\nInternetTimeOut=10000\nPort=" +
                          std::to_string(server_->TcpPort()) + "\n");
    std::string registry = testing::DemoRegistryReportingInto(child);
    const size_t at = registry.find("ConfigFile=");
    registry.replace(at, registry.find('\n', at) - at, "ConfigFile=" + client);
    std::vector<std::string> env = testing::LoggingInto(child, 39, registry);
    for (const std::string& e : {"DISPLAY=" + x_->Display(), std::string("QT_QPA_PLATFORM=xcb"),
                                 "XDG_RUNTIME_DIR=" + child + "/runtime"})
      env.push_back(e);
    return env;
  }

  std::unique_ptr<testing::XServer> x_;
  std::unique_ptr<testing::ServerProcess> server_;
};

// A wrong password, then the right one: the second try logs on, the wizard goes on to its form
// of the company, and the password log-on leaves the desktop user's single sign-on token.
TEST_F(WizardLogOnDialog, AsksAndLogsOnWithTheRightPasswordWithinItsTries) {
  const std::string png = std::string(QV_SNAPSHOT_DIR) + "/ingreso-asistente.png";
  std::filesystem::create_directories(QV_SNAPSHOT_DIR);
  std::filesystem::remove(png);
  const std::vector<std::string> env = Workstation();
  const testing::ProgramResult r = testing::RunProgram(
      {QV_LOGON_PROBE, png}, env,
      std::string(testing::kTestUser) + "\nmala\n" + testing::kTestPassword + "\n");
  const std::string shown = r.out + r.err;
  EXPECT_EQ(testing::LinesAfter(r.out, "dialog: ").size(), 1u) << shown;
  EXPECT_EQ(testing::LinesAfter(r.out, "refusal: "), std::vector<std::string>{kRefused}) << shown;
  EXPECT_EQ(testing::LinesAfter(r.out, "message: "), std::vector<std::string>{}) << shown;
  ASSERT_EQ(testing::LinesAfter(r.out, "form: ").size(), 1u) << shown;
  EXPECT_NE(testing::LinesAfter(r.out, "form: ")[0].find("Empresa: Metalúrgica del Plata S.A."),
            std::string::npos)
      << shown;
  EXPECT_EQ(r.status, 0) << shown;
  ASSERT_TRUE(std::filesystem::exists(png)) << shown;
  EXPECT_GT(std::filesystem::file_size(png), 0u);
  std::cout << "screenshot: " << png << "\n";
  struct stat token {};
  ASSERT_EQ(::stat(folder_.File("child/runtime/quvix-platform.token").c_str(), &token), 0);
  EXPECT_EQ(token.st_mode & 0777, 0600u);
}

// "N": the log-on is refused without a question, and the wizard ends saying so.
TEST_F(WizardLogOnDialog, ToldNItNeverAsks) {
  const testing::ProgramResult r = testing::RunProgram(
      {QV_LOGON_PROBE, folder_.File("no.png"), "N"}, Workstation(),
      std::string(testing::kTestUser) + "\nmala\n" + testing::kTestPassword + "\n");
  const std::string shown = r.out + r.err;
  EXPECT_EQ(testing::LinesAfter(r.out, "dialog: "), std::vector<std::string>{}) << shown;
  EXPECT_EQ(testing::LinesAfter(r.out, "form: "), std::vector<std::string>{}) << shown;
  EXPECT_EQ(testing::LinesAfter(r.out, "message: ").size(), 1u) << shown;
  EXPECT_EQ(r.status, esLogOnRefused) << shown;
}

}  // namespace
}  // namespace qv
