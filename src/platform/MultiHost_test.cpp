// The platform across hosts, for real: a network of the test's own (network namespaces joined by
// veth pairs to a bridge in a namespace of its own, so nothing of it touches this computer's own
// network), one platform-server host running sirto-server inside TLS on its network address, and
// two workstation hosts running qvdiag with their own client settings, as a support engineer
// would. Needs root; every test builds its network and removes it, and whatever it started,
// however it ends.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "kit/com/Dispatch.h"
#include "kit/remote/Connections.h"
#include "kit/os/FileUtils.h"
#include "kit/remote/TlsTestSupport.h"
#include "kit/sys/SysUtils.h"
#include "kit/sys/TestSupport.h"
#include "platform/PasswordHash.h"
#include "platform/ServerProcessTestSupport.h"
#include "platform/SessionServer.h"

namespace qv {
namespace {

using Clock = std::chrono::steady_clock;
using testing::ProgramResult;

constexpr const char* kInstallation = "QVX-NETNS-0024";
// The test's own private network: the server is .1, the workstations .11 and .12.
constexpr const char* kSubnet = "10.77.24.";
// The server's name as the workstations' hosts files give it, and its certificate names it.
constexpr const char* kServerName = "sirto.qvtn.test";
// The clients' time-out for a call (InternetTimeOut).
constexpr int kTimeOutMs = 20000;
constexpr auto kBound = std::chrono::seconds(20);
constexpr int kCompanies = 5;
// The company of a real database whose correction the workstations preview, and its user.
constexpr int kCorrected = 6;
constexpr const char* kCorrector = "LIQUIDADOR";
constexpr const char* kCorrectorPassword = "clave-del-liquidador";

std::string ReadFile(const std::string& path) {
  return kit::test::TempDir::Read(path);
}

std::string IpProgram() {
  for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
    if (::access(path, X_OK) == 0) return path;
  return {};
}

// Runs `ip ARGS`; its error output, empty when it succeeded.
std::string Ip(const std::vector<std::string>& args) {
  std::vector<std::string> words = {IpProgram()};
  words.insert(words.end(), args.begin(), args.end());
  const ProgramResult r = testing::RunProgram(words);
  if (r.status == 0) return {};
  std::string command = "ip";
  for (const auto& a : args) command += " " + a;
  return command + ": " + (r.err.empty() ? "failed" : r.err);
}

// Ends every process left in the namespace (ours: only this test starts any there) and removes
// it with the hosts file of its own.
void RemoveNamespace(const std::string& name) {
  const ProgramResult pids = testing::RunProgram({IpProgram(), "netns", "pids", name});
  std::istringstream list(pids.out);
  for (pid_t pid; list >> pid;) ::kill(pid, SIGKILL);
  Ip({"netns", "del", name});
  std::error_code ec;
  std::filesystem::remove_all("/etc/netns/" + name, ec);
  std::filesystem::remove("/etc/netns", ec);  // only when empty
}

// What a test run that was itself killed left behind: namespaces named for a process gone.
void SweepStale() {
  for (const char* folder : {"/run/netns", "/etc/netns"}) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
      const std::string name = entry.path().filename();
      int pid = 0;
      if (std::sscanf(name.c_str(), "qvtn%d-", &pid) != 1 || pid <= 0) continue;
      if (::kill(pid, 0) != 0 && errno == ESRCH) RemoveNamespace(name);
    }
  }
}

struct Host {
  std::string Namespace, Address;
};

// The network: a bridge in a namespace of its own, and a host namespace per computer with one
// interface on it. Why() says what could not be made; Usable() is false when this machine
// cannot make network namespaces at all.
class Network {
 public:
  Network() {
    SweepStale();
    const std::string prefix = "qvtn" + std::to_string(::getpid()) + "-";
    switch_ = prefix + "sw";
    hosts_ = {{prefix + "srv", kSubnet + std::string("1")},
              {prefix + "ws1", kSubnet + std::string("11")},
              {prefix + "ws2", kSubnet + std::string("12")}};
    why_ = Ip({"netns", "add", switch_});
    if (!why_.empty()) return;
    usable_ = true;
    made_.push_back(switch_);
    Step({"-n", switch_, "link", "add", "name", "br0", "type", "bridge"});
    Step({"-n", switch_, "link", "set", "dev", "br0", "up"});
    for (size_t i = 0; i < hosts_.size(); ++i) {
      const Host& h = hosts_[i];
      const std::string port = "port" + std::to_string(i);
      Step({"netns", "add", h.Namespace});
      if (why_.empty()) made_.push_back(h.Namespace);
      Step({"-n", switch_, "link", "add", "name", port, "type", "veth", "peer", "name", "eth0",
            "netns", h.Namespace});
      Step({"-n", switch_, "link", "set", "dev", port, "master", "br0", "up"});
      Step({"-n", h.Namespace, "addr", "add", h.Address + "/24", "dev", "eth0"});
      Step({"-n", h.Namespace, "link", "set", "dev", "eth0", "up"});
      Step({"-n", h.Namespace, "link", "set", "dev", "lo", "up"});
      // ip netns exec shows a host its own /etc/hosts: the workstations find the server by name.
      std::error_code ec;
      const std::string etc = "/etc/netns/" + h.Namespace;
      for (int attempt = 0; attempt < 3 && !kit::FileExists(etc + "/hosts"); ++attempt) {
        std::filesystem::create_directories(etc, ec);
        std::ofstream(etc + "/hosts") << "127.0.0.1 localhost\n"
                                      << hosts_[0].Address << " " << kServerName << "\n";
      }
      if (!kit::FileExists(etc + "/hosts") && why_.empty()) why_ = "cannot write " + etc;
    }
  }
  ~Network() {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) RemoveNamespace(*it);
  }
  Network(const Network&) = delete;
  Network& operator=(const Network&) = delete;

  bool Usable() const { return usable_; }
  const std::string& Why() const { return why_; }
  const Host& Server() const { return hosts_[0]; }
  const Host& Workstation(int i) const { return hosts_[1 + i]; }

  // `words` as a command run on `host`.
  static std::vector<std::string> On(const Host& host, const std::vector<std::string>& words) {
    std::vector<std::string> all = {IpProgram(), "netns", "exec", host.Namespace};
    all.insert(all.end(), words.begin(), words.end());
    return all;
  }

 private:
  void Step(const std::vector<std::string>& args) {
    if (why_.empty()) why_ = Ip(args);
  }
  std::string switch_, why_;
  std::vector<Host> hosts_;
  std::vector<std::string> made_;
  bool usable_ = false;
};

// Runs `work` on a thread of its own inside the host's network: the sockets it opens are the
// host's. Returns once `work` has.
void OnHost(const Host& host, const std::function<void()>& work) {
  std::string failed;
  std::thread([&] {
    const int fd = ::open(("/run/netns/" + host.Namespace).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
      failed = "cannot enter " + host.Namespace + ": " + kit::SysErrorMessage(errno);
      if (fd >= 0) ::close(fd);
      return;
    }
    ::close(fd);
    work();
  }).join();
  ASSERT_EQ(failed, "");
}

// A platform user of the test's platform file, with the company it logs on to.
struct Account {
  std::string User, Password;
  int Company;
};

Account AccountOf(int i) {
  const int company = 1 + i % kCompanies;
  return {"USUARIO" + std::to_string(company), "clave-de-" + std::to_string(company), company};
}

std::string CatalogOf(int company) {
  return "Empresa" + std::to_string(company);
}

// One sirto-server on the server host, with a folder of its own for its log.
struct Server {
  std::unique_ptr<testing::ServerProcess> Process;
  std::string Folder;
  int Tcp = 0, Http = 0;
  std::string Log() const { return ReadFile(Folder + "/appdata/Quvix/Logs/sirto-server.log"); }
};

class MultiHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0)
      GTEST_SKIP() << "needs root, to make network namespaces, veth pairs and a bridge";
    if (IpProgram().empty()) GTEST_SKIP() << "no ip program (iproute2) on this machine";
    network_ = std::make_unique<Network>();
    if (!network_->Usable()) GTEST_SKIP() << "ip netns is not usable here: " << network_->Why();
    ASSERT_EQ(network_->Why(), "");
    good_ = certificates_.Issue(
        "sirto", {std::string("DNS:") + kServerName, "IP:" + network_->Server().Address});
    platform_ = PlatformFile("platform.ini", good_);
  }

  // The platform file of the server host: its key, TLS with `pair`, the companies and their
  // users, each user of its own company. Every workstation's connections come from one address,
  // so each may hold them all.
  std::string PlatformFile(const std::string& name,
                           const kit::remote::test::TestCertificates::Pair& pair) {
    std::ostringstream text;
    text << "[Platform]\nInstallationValue=" << kInstallation
         << "\n[SessionServer]\nKeyFile=" << QV_DEMO_DIR << "/sirto-server.key\n"
         << "MaxConnectionsPerPeer=64\n";
    if (!pair.Certificate.empty())
      text << "Certificate=" << pair.Certificate << "\nCertificateKey=" << pair.Key << "\n";
    // The company whose correction the workstations run: a real database of the demo's.
    text << "[Company." << kCorrected << "]\nName=Empresa corregida\nConnectionString="
         << "Provider=SQLite;Data Source=" << Database() << "\n[User." << kCorrector
         << "]\nPassword=" << HashPassword(kCorrectorPassword, 1000) << "\nProcesses=*\n";
    for (int c = 1; c <= kCompanies; ++c) {
      const Account a = AccountOf(c - 1);
      text << "[Company." << c << "]\nName=Empresa " << c
           << "\nConnectionString=Provider=SQLOLEDB.1;Password=secreto-" << c
           << ";User ID=sa;Initial Catalog=" << CatalogOf(c) << ";Data Source=datos.qvtn.test\n"
           << "[User." << a.User << "]\nName=Usuario " << c
           << "\nPassword=" << HashPassword(a.Password, 1000) << "\nSingleSignOn=" << (c % 2)
           << "\nProcesses=*\nCompanies=" << c << "\n";
    }
    return folder_.Write(name, text.str());
  }

  // The demo company's database, made once from its script.
  std::string Database() {
    const std::string path = folder_.File("company.db");
    if (!kit::FileExists(path)) {
      const ProgramResult made = testing::RunProgram(
          {"/usr/bin/sqlite3", path}, {}, ReadFile(std::string(QV_DEMO_DIR) + "/company.sql"));
      EXPECT_EQ(made.status, 0) << made.err;
    }
    return path;
  }

  // sirto-server on the server host's address, as `name` (its folder), with `platform`.
  Server StartServer(const std::string& name, const std::string& platform) {
    Server server;
    server.Folder = folder_.File(name);
    std::filesystem::create_directories(server.Folder);
    server.Process = std::make_unique<testing::ServerProcess>(
        Network::On(network_->Server(),
                    {QV_SIRTO_SERVER, "--config", platform, "--bind", network_->Server().Address,
                     "--port", "0", "--http-port", "0"}),
        testing::LoggingInto(server.Folder, 39));
    std::sscanf(server.Process->FirstLine().c_str(), "sirto-server tcp %d http %d", &server.Tcp,
                &server.Http);
    EXPECT_GT(server.Tcp, 0) << server.Process->FirstLine();
    return server;
  }

  // A workstation's settings as set up from the README: the registry stand-in and the client
  // settings it names, TLS on or off with `anchor`; qvdiag's environment for them.
  // `server`'s ports go in too when given: what a log-on of the workstation's own reaches.
  // `computer` and `type`: the session server as the workstation names it and its transport;
  // `registry_more`: more of the registry stand-in.
  std::vector<std::string> Settings(const std::string& name, bool tls, const std::string& anchor,
                                    const Server* server = nullptr,
                                    const std::string& computer = kServerName, int type = 2,
                                    const std::string& registry_more = "") {
    const std::string folder = folder_.File(name);
    std::filesystem::create_directories(folder);
    const std::string demo = ReadFile(std::string(QV_DEMO_DIR) + "/registry.ini");
    std::smatch e, n;
    std::regex_search(demo, e, std::regex("SessionKeyExponent=[0-9]+"));
    std::regex_search(demo, n, std::regex("SessionKeyModulus=[0-9]+"));
    std::ofstream(folder + "/client.ini")
        << "[Platform]\nInstallationValue=" << kInstallation
        << "\n[SessionServer]\nComputerName=" << computer << "\nConnectionType=" << type
        << "\nInternetTimeOut=" << kTimeOutMs << "\n";
    if (server)
      std::ofstream(folder + "/client.ini", std::ios::app)
          << "Port=" << server->Tcp << "\nHttpPort=" << server->Http << "\n";
    std::ostringstream registry;
    registry << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quvix\\Platform]\nConfigFile=client.ini\n"
             << "InstallationValue=" << kInstallation << "\n"
             << e.str() << "\n"
             << n.str() << "\nTls=" << (tls ? 1 : 0) << "\nTrustAnchor=" << anchor << "\n"
             << registry_more;
    std::vector<std::string> env = testing::LoggingInto(folder, 1, registry.str());
    return env;
  }
  std::vector<std::string> Trusting(const Server* server = nullptr) {
    return Settings(server ? "trusting-" + std::to_string(server->Tcp) : "trusting", true,
                    certificates_.CaFile(), server);
  }

  // `qvdiag connstr` on a workstation, logged on as `who` (its password on standard input, as
  // `qvdiag logon` takes it), over `transport` to the server at `host`.
  static ProgramResult Connstr(const Host& workstation, const std::vector<std::string>& settings,
                               const Account& who, const std::string& transport,
                               const std::string& host, int port) {
    std::vector<std::string> words = {QV_QVDIAG,     "connstr", std::to_string(who.Company),
                                      "--transport", transport, "--host",
                                      host,          "--port",  std::to_string(port)};
    words.insert(words.end(), {"--user", who.User});
    return testing::RunProgram(Network::On(workstation, words), settings, who.Password + "\n");
  }

  // The answer of a connstr that got its company's connection string, its secret masked.
  static bool GotItsOwn(const ProgramResult& r, const Account& who) {
    return r.status == 0 &&
           r.out.find("company: " + std::to_string(who.Company) + "\n") != std::string::npos &&
           r.out.find("Initial Catalog=" + CatalogOf(who.Company) + ";") != std::string::npos &&
           r.out.find("secreto-") == std::string::npos;
  }

  // The transports a workstation reaches `server` by: TCP data blocks inside TLS by its name,
  // HTTPS by its address.
  struct Route {
    std::string Transport, Host;
    int Port;
  };
  std::vector<Route> Routes(const Server& server) const {
    return {{"socket", kServerName, server.Tcp}, {"http", network_->Server().Address, server.Http}};
  }

  // Declared first, so it goes last: the processes on it end before it does.
  std::unique_ptr<Network> network_;
  kit::test::TempDir folder_;
  kit::remote::test::TestCertificates certificates_;
  kit::remote::test::TestCertificates::Pair good_;
  std::string platform_;
};

TEST_F(MultiHostTest, EachWorkstationGetsItsCompanysConnectionStringOverTlsDataBlocksAndHttps) {
  Server server = StartServer("server", platform_);
  const auto settings = Trusting();
  for (int w = 0; w < 2; ++w) {
    for (const Route& route : Routes(server)) {
      SCOPED_TRACE(network_->Workstation(w).Namespace + " " + route.Transport);
      const Account who = AccountOf(w + 1);
      const ProgramResult r =
          Connstr(network_->Workstation(w), settings, who, route.Transport, route.Host, route.Port);
      EXPECT_TRUE(GotItsOwn(r, who)) << r.status << "\n" << r.out << r.err;
      // A log-on opens its own company only, and only with its password.
      Account elsewhere = who, wrong = who;
      elsewhere.Company = 1 + who.Company % kCompanies;
      wrong.Password += "x";
      for (const Account& refused : {elsewhere, wrong})
        EXPECT_EQ(Connstr(network_->Workstation(w), settings, refused, route.Transport, route.Host,
                          route.Port)
                      .status,
                  1);
    }
  }
  EXPECT_EQ(server.Process->Stop(), 0);
  // The calls came from the workstations' own addresses, inside TLS.
  const std::string log = server.Log();
  EXPECT_NE(log.find("sirto-server started: tcp " + network_->Server().Address + ":"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(", TLS"), std::string::npos) << log;
}

// From each workstation over each transport, the wizard's road without its window: a password
// log-on, the company's connection string through the logged-on session, and the correction run
// on its database inside a transaction rolled back (the preview), its changes printed.
TEST_F(MultiHostTest, EachWorkstationLogsOnAndRunsTheCorrectionThroughEachTransport) {
  Server server = StartServer("server", platform_);
  const std::string demo = ReadFile(std::string(QV_DEMO_DIR) + "/registry.ini");
  const std::string section = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quvix\\Correction\\Company.1]";
  const size_t at = demo.find(section);
  ASSERT_NE(at, std::string::npos);
  std::string capture = demo.substr(at, demo.find("\n[", at + 1) - at) + "\n";
  capture.replace(section.size() - 2, 1, std::to_string(kCorrected));
  const std::string https = "https://" + network_->Server().Address;
  const struct {
    const char* Transport;
    std::string Computer;
    int Type;
  } routes[] = {{"socket", kServerName, 2}, {"http", https, 1}};
  for (const auto& route : routes) {
    const auto settings =
        Settings(std::string("correction-") + route.Transport, true, certificates_.CaFile(),
                 &server, route.Computer, route.Type, capture);
    for (int w = 0; w < 2; ++w) {
      SCOPED_TRACE(network_->Workstation(w).Namespace + " " + route.Transport);
      const ProgramResult r = testing::RunProgram(
          Network::On(network_->Workstation(w),
                      {QV_QVDIAG, "preview", "--user", kCorrector, std::to_string(kCorrected),
                       "57", "101", "102", "103", "104"}),
          settings, std::string(kCorrectorPassword) + "\n");
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_NE(r.out.find("total "), std::string::npos) << r.out << r.err;
    }
  }
  EXPECT_EQ(server.Process->Stop(), 0);
}

// Each refusal names the server and its own reason, over both transports.
TEST_F(MultiHostTest, AWrongTrustAnchorAnExpiredCertificateAndAWrongHostNameAreEachRefused) {
  Server good = StartServer("good", platform_);
  Server expired = StartServer(
      "expired",
      PlatformFile("expired.ini", certificates_.Issue("expired",
                                                      {std::string("DNS:") + kServerName,
                                                       "IP:" + network_->Server().Address},
                                                      -30, -1)));
  Server other = StartServer("other", PlatformFile("other.ini", certificates_.OtherHost()));
  struct Case {
    const char* name;
    const Server* server;
    std::vector<std::string> settings;
    std::string reason;
  } cases[] = {
      {"a wrong trust anchor", &good, Settings("other-anchor", true, certificates_.OtherCaFile()),
       "unable to get local issuer certificate"},
      {"an expired certificate", &expired, Trusting(), "certificate has expired"},
      {"a wrong host name", &other, Trusting(), "mismatch"},
  };
  std::set<std::string> reasons;
  for (const auto& c : cases) {
    for (const Route& route : Routes(*c.server)) {
      SCOPED_TRACE(std::string(c.name) + " over " + route.Transport);
      const ProgramResult r = Connstr(network_->Workstation(0), c.settings, AccountOf(0),
                                      route.Transport, route.Host, route.Port);
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_EQ(r.out.find("connection string:"), std::string::npos) << r.out;
      EXPECT_NE(r.err.find("No se pudo establecer una conexión segura con el servidor "),
                std::string::npos)
          << r.err;
      EXPECT_NE(r.err.find(route.Transport == "socket" ? std::string(kServerName) : route.Host),
                std::string::npos)
          << r.err;
      EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
      const size_t reason = r.err.find(": ", r.err.find("con el servidor ")) + 2;
      reasons.insert(r.err.substr(reason, r.err.find(" - ", reason) - reason));
    }
  }
  // The host name is "hostname mismatch" by name and "IP address mismatch" by address.
  std::string all;
  for (const auto& r : reasons) all += r + " | ";
  EXPECT_EQ(reasons.size(), 4u) << all;
}

TEST_F(MultiHostTest, APlainPeerFromAnotherHostIsRefusedAndNoServerListensInTheClearOffLoopback) {
  Server server = StartServer("server", platform_);
  const auto plain = Settings("plain", false, "");
  for (const Route& route : Routes(server)) {
    SCOPED_TRACE(route.Transport);
    const ProgramResult r = Connstr(network_->Workstation(1), plain, AccountOf(0), route.Transport,
                                    route.Host, route.Port);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out.find("connection string:"), std::string::npos) << r.out;
    EXPECT_NE(r.err, "");
  }
  // Told with the peer's own address.
  const std::string refused = "refused " + network_->Workstation(1).Address + ":";
  EXPECT_TRUE(kit::test::Eventually(
      [&] {
        const std::string log = server.Log();
        return log.find("sirto-server tcp: " + refused) != std::string::npos &&
               log.find("sirto-server http: " + refused) != std::string::npos;
      },
      kBound))
      << server.Log();

  // Bounded: a server that wrongly starts is ended (status 124) instead of serving on.
  const ProgramResult clear = testing::RunProgram(
      Network::On(
          network_->Server(),
          {"/usr/bin/timeout", "20", QV_SIRTO_SERVER, "--config", PlatformFile("clear.ini", {}),
           "--bind", network_->Server().Address, "--port", "0", "--http-port", "0"}),
      testing::LoggingInto(folder_.File("clear"), 1));
  EXPECT_EQ(clear.status, 2) << clear.err;
  EXPECT_EQ(clear.out, "");
  EXPECT_NE(clear.err.find("sirto-server: no escucha sin TLS en " + network_->Server().Address +
                           ", que no es una dirección de loopback"),
            std::string::npos)
      << clear.err;
}

// The receive queue of the server's connections from `peer` on `port`: true once one of them
// holds bytes its process has not read (the call the client is waiting on).
bool CallWaitsAtServer(pid_t server, int port, const std::string& peer) {
  in_addr address{};
  ::inet_pton(AF_INET, peer.c_str(), &address);
  // As the kernel shows them: the address's bytes as one number, the port in hexadecimal.
  char remote[16], local[16];
  std::snprintf(remote, sizeof remote, "%08X:", address.s_addr);
  std::snprintf(local, sizeof local, ":%04X", static_cast<unsigned>(port));
  const std::string_view local_end(local);
  std::istringstream table(ReadFile("/proc/" + std::to_string(server) + "/net/tcp"));
  std::string line;
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, from, to, state, queues;
    fields >> slot >> from >> to >> state >> queues;
    if (std::string_view(from).ends_with(local_end) && to.rfind(remote, 0) == 0 && state == "01" &&
        std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16) > 0)
      return true;
  }
  return false;
}

// Every thread of the process is stopped.
bool Stopped(pid_t pid) {
  std::error_code ec;
  int threads = 0;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    const std::string stat = ReadFile(task.path().string() + "/stat");
    const size_t state = stat.rfind(')');
    if (state == std::string::npos || state + 2 >= stat.size() || stat[state + 2] != 'T')
      return false;
    ++threads;
  }
  return threads > 0;
}

// A workstation connected to the session server calls it; the server stops before it reads the
// call and is then killed: the workstation gets its transport's error at once, not at its
// time-out.
TEST_F(MultiHostTest, TheServerKilledInTheMiddleOfACallGivesTheTransportsErrorWithinItsTimeOut) {
  const kit::remote::TlsClientSettings tls{true, certificates_.CaFile()};
  for (const bool http : {false, true}) {
    SCOPED_TRACE(http ? "https" : "tcp");
    Server server = StartServer(http ? "http" : "tcp", platform_);
    const pid_t pid = server.Process->Pid();
    const int port = http ? server.Http : server.Tcp;
    std::atomic<int> stage{0};  // 1 connected, 2 the server stopped, 3 the call ended
    std::string error;
    Clock::duration took{};
    std::thread killer([&] {
      if (!kit::test::Eventually([&] { return stage >= 1; }, 2 * kBound) || stage == 3) return;
      ::kill(pid, SIGSTOP);
      kit::test::Eventually([&] { return Stopped(pid); }, kBound);
      stage = 2;
      kit::test::Eventually(
          [&] {
            return stage == 3 || CallWaitsAtServer(pid, port, network_->Workstation(0).Address);
          },
          kBound);
      // Killed whatever came of the wait: a stopped server ends on nothing else.
      ::kill(pid, SIGKILL);
    });
    OnHost(network_->Workstation(0), [&] {
      // The wizard's connection of either transport, inside TLS.
      kit::remote::TSocketConnection tcp;
      kit::remote::TRDSConnection https;
      std::shared_ptr<kit::IDispatch> session;
      try {
        if (http) {
          https.SetComputerName(network_->Server().Address + ":" + std::to_string(port));
          https.SetServerName(kSirtoSessionProgID);
          https.SetInternetTimeout(kTimeOutMs);
          https.SetTls(tls);
          https.SetConnected(true);
          session = https.AppServer().AsDispatch();
        } else {
          tcp.SetHost(network_->Server().Address);
          tcp.SetPort(port);
          tcp.SetServerName(kSirtoSessionProgID);
          tcp.SetInternetTimeout(kTimeOutMs);
          tcp.SetSupportCallbacks(false);
          tcp.SetTls(tls);
          tcp.SetConnected(true);
          session = tcp.AppServer().AsDispatch();
        }
      } catch (const kit::Exception& e) {
        error = std::string("connecting: ") + e.Message();
        stage = 3;
        return;
      }
      stage = 1;
      kit::test::Eventually([&] { return stage >= 2; }, 2 * kBound);
      const auto start = Clock::now();
      try {
        kit::Variant company(1);
        kit::OleInvoke(session, "GetCompanyConnectionString", kInstallation,
                       kit::Variant::ByRef(&company));
        error = "answered";
      } catch (const kit::Exception& e) {
        error = std::string(e.ClassName()) + ": " + e.Message();
      }
      took = Clock::now() - start;
      stage = 3;
    });
    killer.join();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    std::printf("%s: the call ended after %lld ms: %s\n", http ? "https" : "tcp",
                static_cast<long long>(ms), error.c_str());
    EXPECT_EQ(server.Process->Stop(), -1) << "the server was not killed";
    // The connection's own end, not a time-out.
    EXPECT_EQ(error.rfind("ESocketError: ", 0), 0u) << error;
    EXPECT_EQ(error.find("Time-out"), std::string::npos) << error;
    EXPECT_LT(ms, kTimeOutMs) << error;
  }
}

// 50 workstations ask at once, half from each host, each for its own company.
TEST_F(MultiHostTest, FiftyWorkstationsFetchTheirCompanysConnectionStringAtOnce) {
  constexpr int kWorkstations = 50;
  constexpr auto kWithin = std::chrono::seconds(60);
  Server server = StartServer("server", platform_);
  const auto settings = Trusting();
  std::vector<ProgramResult> results(kWorkstations);
  std::vector<std::thread> clients;
  const auto start = Clock::now();
  for (int i = 0; i < kWorkstations; ++i)
    clients.emplace_back([&, i] {
      const Route route = Routes(server)[static_cast<size_t>(i / 2 % 2)];
      results[static_cast<size_t>(i)] =
          Connstr(network_->Workstation(i % 2), settings, AccountOf(i), route.Transport, route.Host,
                  route.Port);
    });
  for (auto& c : clients) c.join();
  const auto took = Clock::now() - start;
  int answered = 0;
  for (int i = 0; i < kWorkstations; ++i) {
    const bool own = GotItsOwn(results[static_cast<size_t>(i)], AccountOf(i));
    answered += own;
    EXPECT_TRUE(own) << i << ": " << results[static_cast<size_t>(i)].err;
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
  std::printf("%d of %d workstations got their company's connection string in %lld ms\n", answered,
              kWorkstations, static_cast<long long>(ms));
  EXPECT_LT(took, kWithin);
  EXPECT_EQ(server.Process->Stop(), 0);
}

// `qvdiag logon [--sso] USER COMPANY` on a workstation, the password on its input, the token
// in `runtime` (the desktop user's $XDG_RUNTIME_DIR).
ProgramResult Logon(const Host& workstation, std::vector<std::string> settings, const Account& who,
                    bool sso, const std::string& runtime) {
  std::vector<std::string> words = {QV_QVDIAG, "logon"};
  if (sso) words.emplace_back("--sso");
  words.insert(words.end(), {who.User, std::to_string(who.Company)});
  settings.push_back("XDG_RUNTIME_DIR=" + runtime);
  return testing::RunProgram(Network::On(workstation, words), settings,
                             sso ? std::string() : who.Password + "\n");
}

// Single sign-on: the token a password log-on left is taken for its own account on its own
// workstation; another account's token, or the same token from the other workstation, is not.
TEST_F(MultiHostTest, SingleSignOnTakesTheAccountsOwnTokenFromItsOwnWorkstationOnly) {
  Server server = StartServer("server", platform_);
  const auto settings = Trusting(&server);
  const Account sso = AccountOf(0);  // company 1: marked for single sign-on
  const Account other = AccountOf(2);
  ASSERT_EQ(sso.Company % 2, 1);
  ASSERT_EQ(other.Company % 2, 1);
  const std::string mine = folder_.File("runtime-mine"), theirs = folder_.File("runtime-theirs");
  for (const std::string& runtime : {mine, theirs}) {
    std::filesystem::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
  }
  ASSERT_EQ(Logon(network_->Workstation(0), settings, sso, false, mine).status, 0);
  ASSERT_EQ(Logon(network_->Workstation(0), settings, other, false, theirs).status, 0);
  EXPECT_EQ(Logon(network_->Workstation(0), settings, sso, true, mine).status, 0);
  // Another account's token, and the same token presented from the other workstation.
  EXPECT_NE(Logon(network_->Workstation(0), settings, sso, true, theirs).status, 0);
  EXPECT_NE(Logon(network_->Workstation(1), settings, sso, true, mine).status, 0);
  EXPECT_EQ(server.Process->Stop(), 0);
}

}  // namespace
}  // namespace qv
