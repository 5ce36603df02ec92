/*
 * Checks the system information service at two levels. The first test calls SysInfoAnswers
 * directly and compares exact answer texts; the other two run the real program as a child process
 * and judge it by its first output line, pid file, log and exit status. The fixture writes a
 * platform file into a temporary folder, and the same folder holds the registry file, pid file and
 * logs, so the helpers and tests must agree on its paths.
 */
#include "platform/QvSysInfoService.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "kit/os/Registry.h"
#include "kit/remote/Socket.h"
#include "kit/sys/TestSupport.h"
#include "platform/ServerProcessTestSupport.h"

namespace qv {
namespace {

using kit::Variant;
using kit::remote::CallParams;

constexpr const char* kKey = "8C1F0A77D2E94B6A9F03C5E1B7D26A40";

// The gaps are deliberate parts of the cases: SRV-C has no TypeSystem and must be listed as type
// 0, and the client has a section for option 3 but none for option 2. MaxConnections=8 is set
// below the 12 idle connections that a later test opens.
constexpr const char* kPlatform =
    "[SysInfoService]\nMaxConnections=8\nReadDeadlineSeconds=2\n"
    "[SysInfo.Client.QVX-0001]\nSystemDir=/opt/quvix/client\n"
    "[SysInfo.Client.QVX-0001.3]\nUpdateAutomatico=False\nIntervalo=5\n"
    "[SysInfo.Server.SRV-A]\nServerSystemDir=/opt/quvix/server-a\nTypeSystem=1\n"
    "[SysInfo.Server.SRV-B]\nServerSystemDir=/opt/quvix/server-b\nTypeSystem=1\n"
    "[SysInfo.Server.SRV-C]\nServerSystemDir=/opt/quvix/server-c\n"
    "[SysInfo.PlatformClient]\nCommonFilesQuvixClient=/usr/lib/quvix/common\n";

class SysInfoServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_path_ = folder_.path() + "/platform.ini";
    std::ofstream(config_path_) << kPlatform;
    config_ = std::make_shared<const PlatformConfig>(PlatformConfig::Load(config_path_));
  }

  // The environment of a service that logs into the test's folder, with the channel key.
  std::vector<std::string> ServiceEnvironment() {
    return testing::LoggingInto(
        folder_.path(), 39,
        std::string("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quvix\\SysInfoService]\nChannelKey=") + kKey +
            "\n");
  }
  // The path follows the folder layout made by LoggingInto. A log that does not exist reads as an
  // empty string, so the searches fail with nothing to show.
  std::string ServiceLog() {
    std::ifstream in(folder_.path() + "/appdata/Quvix/Logs/qv-sysinfo-service.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  kit::test::TempDir folder_;
  std::string config_path_;
  std::shared_ptr<const PlatformConfig> config_;
};

TEST_F(SysInfoServiceTest, AnswersFromThePlatformConfiguration) {
  SysInfoAnswers answers(config_);
  struct Case {
    const char* operation;
    CallParams params;
    const char* answer;  // nullptr: the service's error
  };
  const Variant key("QVX-0001"), user("jperez");
  const std::vector<Case> cases = {
      {"GetClient",
       {{"HLNumber", key}, {"UserName", user}, {"DataOption", Variant(0)}},
       "HLNumber=<S>QVX-0001<S>\r\nSystemDir=<S>/opt/quvix/client<S>"},
      {"GetClient",
       {{"HLNumber", key}, {"UserName", user}, {"DataOption", Variant(3)}},
       "UpdateAutomatico=<B>False<B>\r\nIntervalo=<S>5<S>"},
      // Options the operation does not know are option 0; known ones may say nothing.
      {"GetClient",
       {{"HLNumber", key}, {"UserName", user}, {"DataOption", Variant(9)}},
       "HLNumber=<S>QVX-0001<S>\r\nSystemDir=<S>/opt/quvix/client<S>"},
      {"GetClient", {{"HLNumber", key}, {"UserName", user}, {"DataOption", Variant(2)}}, ""},
      {"GetClient",
       {{"HLNumber", Variant("QVX-9999")}, {"UserName", user}, {"DataOption", Variant(0)}},
       nullptr},
      {"GetClient", {{"HLNumber", key}, {"DataOption", Variant(0)}}, nullptr},
      {"GetServer",
       {{"HLNumber", Variant("SRV-A")}, {"DataOption", Variant(0)}},
       "HlNumber=<S>SRV-A<S>\r\nServerSystemDir=<S>/opt/quvix/server-a<S>\r\nTypeSystem=<S>1<S>"},
      {"GetServers", {{"TypeSystem", Variant(1)}}, "SRV-A\r\nSRV-B"},
      {"GetServers", {{"TypeSystem", Variant(0)}}, "SRV-C"},
      {"GetServers", {{"TypeSystem", Variant(2)}}, ""},
      {"GetPlatformClient", {}, "CommonFilesQuvixClient=<S>/usr/lib/quvix/common<S>"},
      {"SetClient", {}, nullptr},
  };
  for (const auto& c : cases) {
    // Names the failing case by its operation and parameter count, which tells the GetClient call
    // without UserName (2) from the full ones (3).
    SCOPED_TRACE(std::string(c.operation) + " " + std::to_string(c.params.size()));
    if (c.answer)
      EXPECT_EQ(answers.Answer({c.operation, c.params}), c.answer);
    else
      EXPECT_THROW(answers.Answer({c.operation, c.params}), kit::Exception);
  }
}

// The program as an administrator starts it: it answers, holds against hostile peers, keeps
// its pid file while it runs and stops on SIGTERM.
TEST_F(SysInfoServiceTest, TheProgramAnswersAmongHostilePeersAndStopsCleanly) {
  const std::string pid_file = folder_.path() + "/QvSysInfoService.pid";
  testing::ServerProcess service(
      {QV_SYSINFO_SERVICE, "--config", config_path_, "--port", "0", "--pid-file", pid_file},
      ServiceEnvironment());
  int port = 0;
  // Port 0 lets the system choose a free port, so the real one is known only from this line. It is
  // an ASSERT because everything below needs the port.
  ASSERT_EQ(std::sscanf(service.FirstLine().c_str(), "qv-sysinfo-service port %d", &port), 1)
      << service.FirstLine();
  // Read straight after the first output line, without waiting, so the service must have written
  // its pid file before it announces its port.
  std::ifstream pid_in(pid_file);
  int pid = 0;
  pid_in >> pid;
  EXPECT_EQ(pid, service.Pid());

  // Each call makes a new client, so it also proves that the service still accepts and serves a
  // fresh connection.
  auto ask = [&](const char* key) {
    kit::remote::SealedClient client("127.0.0.1", port, kit::remote::SealKey::FromHex(key), 5000);
    return client.Call("GetPlatformClient", {});
  };
  const std::string expected = "CommonFilesQuvixClient=<S>/usr/lib/quvix/common<S>";
  EXPECT_EQ(ask(kKey), expected);
  EXPECT_THROW(ask("00000000000000000000000000000000"), kit::remote::ESealedChannelError);

  // More idle connections than it serves, cut frames, lies about lengths, random bytes.
  std::vector<kit::remote::Socket> hostile;
  // The vector keeps this side of the 12 connections open to the end of the test, so the last
  // ask() must succeed although more peers have connected than the 8 allowed.
  for (int i = 0; i < 12; ++i) hostile.push_back(kit::remote::ConnectTcp("127.0.0.1", port, 5000));
  // A fixed seed makes the same bytes on every run, so a failure can be repeated.
  std::mt19937 random(7);
  for (int i = 0; i < 40; ++i) {
    kit::remote::Socket s = kit::remote::ConnectTcp("127.0.0.1", port, 5000);
    std::string bytes;
    // Of the 40 connections, 10 send the cut greeting, 10 the false length and 20 random bytes.
    switch (i % 4) {
      case 0:
        // The explicit length of 8 keeps the zero bytes, the first of which would otherwise end
        // the string.
        bytes = std::string("\x14\x00\x00\x00QVS1", 8);
        break;  // greeting cut
      case 1:
        // Far above the limit in force, since the platform file leaves MaxMessageBytes at its
        // default of 65536.
        bytes = std::string("\xff\xff\xff\x7f", 4);
        break;  // 2 GiB announced
      default:
        // Between 1 and 200 bytes, so there is always something to send.
        bytes.resize(1 + random() % 200);
        for (char& c : bytes) c = static_cast<char>(random());
    }
    ::send(s.Fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }
  EXPECT_EQ(ask(kKey), expected);

  // Stop() sends SIGTERM and waits for the exit. The checks below depend on that: the pid file
  // must be gone by then, and the log must hold its closing line, where signal 15 is SIGTERM.
  EXPECT_EQ(service.Stop(), 0);
  EXPECT_FALSE(std::filesystem::exists(pid_file));
  const std::string log = ServiceLog();
  EXPECT_NE(log.find("QvSysInfoService.GetPlatformClient"), std::string::npos) << log;
  EXPECT_NE(log.find("QvSysInfoService: refused 127.0.0.1:"), std::string::npos) << log;
  EXPECT_NE(log.find("qv-sysinfo-service stopped (signal 15)"), std::string::npos) << log;
}

TEST_F(SysInfoServiceTest, AStartIsRefusedWhileAnotherServiceRunsOrWithoutAKey) {
  const std::string pid_file = folder_.path() + "/QvSysInfoService.pid";
  // The test's own process is certain to be alive while the child looks, so the pid file cannot
  // pass for one left behind.
  std::ofstream(pid_file) << ::getpid() << "\n";  // a live process
  const auto env = ServiceEnvironment();
  auto run = [&](std::vector<std::string> env_overrides) {
    return testing::RunProgram(
        {QV_SYSINFO_SERVICE, "--config", config_path_, "--port", "0", "--pid-file", pid_file},
        env_overrides);
  };
  auto result = run(env);
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("already runs"), std::string::npos) << result.err;

  // Without this the second run would stop at the pid file again and never show the error about
  // the key.
  std::filesystem::remove(pid_file);
  std::ofstream(folder_.path() + "/empty-registry.ini") << "";
  // Replaces the whole registry file of the child, so the channel key is absent while the platform
  // file still comes from "--config".
  result = run({"QUVIX_REGISTRY=" + folder_.path() + "/empty-registry.ini"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("\"ChannelKey\""), std::string::npos) << result.err;
}

}  // namespace
}  // namespace qv
