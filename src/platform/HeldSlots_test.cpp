// No client holds the slots others need: sirto-server's two listeners and the system information
// service, each full of connections that trickle a byte and stall, or send a small frame now and
// then and begin the next, still answer a good client within a second, call after call, and log
// the attackers by their peer. The limits are the programs' own, their times scaled down.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kit/com/Dispatch.h"
#include "kit/remote/Connections.h"
#include "kit/remote/DataBlock.h"
#include "kit/remote/SealedMessages.h"
#include "kit/remote/Socket.h"
#include "kit/sys/TestSupport.h"
#include "platform/ServerProcessTestSupport.h"
#include "platform/SessionServer.h"
#include "platform/SessionTestSupport.h"

namespace qv {
namespace {

using Clock = std::chrono::steady_clock;
using kit::Variant;
using kit::remote::Socket;

constexpr const char* kInstallation = "QVX-TEST-0001";
constexpr const char* kKey = "8C1F0A77D2E94B6A9F03C5E1B7D26A40";
// The attack lasts this long; a good client asks every transport again and again meanwhile.
constexpr auto kWindow = std::chrono::seconds(30);
// A good call is answered within this, connection included.
constexpr int kAnsweredMs = 1000;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

int LocalPort(int fd) {
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
  return ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
}

// One attacking connection: what it sends on connecting, and what it trickles after (a byte
// every few hundred milliseconds), renewed whenever the server closes it.
struct Attacker {
  int port;
  std::string first, trickle;
  Socket socket;
  size_t trickled = 0;
  Clock::time_point next;
};

// A data-block call of 16 bytes (the server answers it with an error) and the first byte of the
// next; the sealed channel's greeting and the first byte of a message; one byte of a call.
const std::string kFrameAndAByte =
    kit::remote::EncodeBlock({kit::remote::CallSig | kit::remote::asCreateObject, "ABCDEFGH"}) +
    "\x01";
const std::string kGreetingAndAByte =
    std::string("\x14\x00\x00\x00QVS1", 8) + std::string(16, '\x07') + "\x01";
const std::string kOneByte = "\x01";

// Every attacker renews and trickles from one thread until told to stop; the local ports it used
// are kept, to be found in the servers' logs.
class Attack {
 public:
  void Add(int port, int count, const std::string& first, const std::string& trickle = "") {
    for (int i = 0; i < count; ++i) attackers_.push_back({port, first, trickle, Socket(), 0, {}});
  }
  void Start() {
    thread_ = std::thread([this] { Run(); });
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  ~Attack() { Stop(); }
  // Read once stopped.
  const std::set<int>& Ports() const { return ports_; }
  int Opened() const { return opened_; }

 private:
  void Open(Attacker& a) {
    try {
      a.socket = kit::remote::ConnectTcp("127.0.0.1", a.port, 2000);
    } catch (const std::exception&) {
      return;
    }
    ports_.insert(LocalPort(a.socket.Fd()));
    ++opened_;
    ::send(a.socket.Fd(), a.first.data(), a.first.size(), MSG_NOSIGNAL);
    a.trickled = 0;
    a.next = Clock::now() + std::chrono::milliseconds(300);
  }
  void Run() {
    std::vector<pollfd> fds;
    while (!stop_) {
      for (auto& a : attackers_)
        if (!a.socket.Valid()) Open(a);
      fds.clear();
      for (auto& a : attackers_) fds.push_back({a.socket.Fd(), POLLIN, 0});
      ::poll(fds.data(), fds.size(), 50);
      const auto now = Clock::now();
      for (size_t i = 0; i < attackers_.size(); ++i) {
        Attacker& a = attackers_[i];
        if (fds[i].revents) {
          char drain[4096];
          if (::recv(a.socket.Fd(), drain, sizeof drain, MSG_DONTWAIT) <= 0) {
            a.socket.Close();  // cut by the server: back at once
            continue;
          }
        }
        if (now < a.next || a.trickled >= a.trickle.size()) continue;
        ::send(a.socket.Fd(), &a.trickle[a.trickled++], 1, MSG_NOSIGNAL);
        a.next = now + std::chrono::milliseconds(300);
      }
    }
  }

  std::vector<Attacker> attackers_;
  std::atomic<bool> stop_{false};
  std::set<int> ports_;
  int opened_ = 0;
  std::thread thread_;
};

class HeldSlotsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_path_ = folder_.path() + "/platform.ini";
    // The old 64 and 32 slots, and no limit per peer below them: the attack may fill each
    // listener, as many accounts could.
    std::ofstream(config_path_)
        << "[Platform]\nInstallationValue=" << kInstallation
        << "\n[SessionServer]\nKeyFile=" << QV_DEMO_DIR
        << "/sirto-server.key\nMaxConnections=64\nMaxConnectionsPerPeer=64\n"
           "HeaderDeadlineSeconds=3\nBodyTimeoutSeconds=3\nReadDeadlineSeconds=6\n"
           "IdleTimeoutSeconds=60\n"
           "[Company.7]\nName=Siete\nConnectionString=Provider=SQLite;Data Source=siete.db\n"
           "[SysInfoService]\nMaxConnections=32\nMaxConnectionsPerPeer=32\n"
           "HeaderDeadlineSeconds=3\nBodyTimeoutSeconds=3\nReadDeadlineSeconds=6\n"
           "IdleTimeoutSeconds=60\n"
           "[SysInfo.PlatformClient]\nCommonFilesQuvixClient=/usr/lib/quvix/common\n"
        << testing::TestUserSection();
    env_ = testing::LoggingInto(
        folder_.path(), 1,
        std::string("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quvix\\SysInfoService]\nChannelKey=") + kKey +
            "\n");
    // Every eviction is a line: room for all of them, so the first attackers stay in the log.
    std::ofstream(folder_.path() + "/appdata/Quvix/Log.Ini")
        << "[GLOBAL]\nArchivo_Texto_Nivel=1\nArchivo_Texto_Tama\xC3\xB1o_Maximo=1048576\n";
  }

  // The program's log with the files rotation made of it.
  std::string Log(const std::string& program) {
    std::string text;
    for (const auto& entry :
         std::filesystem::directory_iterator(folder_.path() + "/appdata/Quvix/Logs"))
      if (entry.path().filename().string().rfind(program, 0) == 0)
        text += ReadFile(entry.path().string());
    return text;
  }

  kit::test::TempDir folder_;
  std::string config_path_;
  std::vector<std::string> env_;
};

// The session server's call as a client makes it, over a transport; true when answered.
bool SessionCall(std::unique_ptr<kit::remote::Transport> transport) {
  auto channel = std::make_shared<kit::remote::ClientChannel>(
      std::move(transport), kit::remote::DispatchCodec::NilOnly());
  auto session = channel->CreateObject(kSirtoSessionProgID);
  testing::LogOnSession(session, kInstallation, 7);
  const Variant answer =
      kit::OleInvoke(session, "GetCompanyConnectionString", kInstallation, Variant(7));
  return !answer.ToString().empty();
}

TEST_F(HeldSlotsTest, GoodClientsAreAnsweredWhileTricklersFillEveryListener) {
  testing::ServerProcess sirto(config_path_, env_);
  ASSERT_GT(sirto.TcpPort(), 0) << sirto.FirstLine();
  testing::ServerProcess sysinfo({QV_SYSINFO_SERVICE, "--config", config_path_, "--port", "0",
                                  "--pid-file", folder_.path() + "/QvSysInfoService.pid"},
                                 env_);
  int sysinfo_port = 0;
  ASSERT_EQ(std::sscanf(sysinfo.FirstLine().c_str(), "qv-sysinfo-service port %d", &sysinfo_port),
            1)
      << sysinfo.FirstLine();

  Attack attack;
  attack.Add(sirto.TcpPort(), 32, kOneByte);
  attack.Add(sirto.TcpPort(), 32, kFrameAndAByte);
  attack.Add(sirto.HttpPort(), 8, "P", "OST /quvix/remote HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  attack.Add(sysinfo_port, 16, kOneByte);
  attack.Add(sysinfo_port, 16, kGreetingAndAByte);
  attack.Start();

  const auto key = kit::remote::SealKey::FromHex(kKey);
  const std::vector<std::pair<std::string, std::function<bool()>>> transports = {
      {"tcp",
       [&] {
         return SessionCall(std::make_unique<kit::remote::TcpTransport>(
             kit::remote::ConnectTcp("127.0.0.1", sirto.TcpPort(), kAnsweredMs), kAnsweredMs));
       }},
      {"http",
       [&] {
         return SessionCall(kit::remote::MakeHttpTransport(
             "127.0.0.1:" + std::to_string(sirto.HttpPort()), kAnsweredMs));
       }},
      {"sysinfo",
       [&] {
         kit::remote::SealedClient client("127.0.0.1", sysinfo_port, key, kAnsweredMs);
         return client.Call("GetPlatformClient", {}) ==
                "CommonFilesQuvixClient=<S>/usr/lib/quvix/common<S>";
       }},
  };
  std::vector<int> asked(transports.size()), answered(transports.size());
  std::vector<long long> slowest(transports.size());
  std::vector<std::string> failures;
  const auto end = Clock::now() + kWindow;
  while (Clock::now() < end) {
    for (size_t i = 0; i < transports.size(); ++i) {
      const auto start = Clock::now();
      bool ok = false;
      std::string why = "wrong answer";
      try {
        ok = transports[i].second();
      } catch (const std::exception& e) {
        why = e.what();
      }
      const long long ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
      ++asked[i];
      // The client's own time-outs bound every call: an answer is one within the second.
      if (ok && ms <= kAnsweredMs) {
        ++answered[i];
        slowest[i] = std::max(slowest[i], ms);
      } else if (failures.size() < 10) {
        failures.push_back(transports[i].first + ": " + why + " after " + std::to_string(ms) +
                           " ms");
      }
    }
  }
  attack.Stop();
  for (size_t i = 0; i < transports.size(); ++i) {
    std::printf("%s: %d of %d answered, slowest %lld ms\n", transports[i].first.c_str(),
                answered[i], asked[i], slowest[i]);
    EXPECT_GE(asked[i], 10) << transports[i].first;
    EXPECT_EQ(answered[i], asked[i]) << transports[i].first;
  }
  for (const auto& f : failures) ADD_FAILURE() << f;
  std::printf("attack connections opened: %d\n", attack.Opened());

  EXPECT_EQ(sirto.Stop(), 0);
  EXPECT_EQ(sysinfo.Stop(), 0);
  // Each log names attackers by their address, port and account.
  const std::string uid = " (uid " + std::to_string(::getuid()) + "): ";
  const std::set<int>& ports = attack.Ports();
  for (const auto& [program, prefix] :
       {std::pair{std::string("sirto-server"), std::string("sirto-server tcp: refused ")},
        std::pair{std::string("sirto-server"), std::string("sirto-server http: refused ")},
        std::pair{std::string("qv-sysinfo-service"), std::string("QvSysInfoService: refused ")}}) {
    SCOPED_TRACE(prefix);
    const std::string log = Log(program);
    int named = 0;
    const std::string lead = prefix + "127.0.0.1:";
    for (size_t at = log.find(lead); at != std::string::npos && named == 0;
         at = log.find(lead, at + 1)) {
      const size_t digits = at + lead.size();
      const size_t end = log.find_first_not_of("0123456789", digits);
      if (end == std::string::npos || end == digits) continue;
      named += ports.count(std::stoi(log.substr(digits, end - digits))) &&
               log.compare(end, uid.size(), uid) == 0;
    }
    EXPECT_GT(named, 0) << log.substr(0, 2000);
  }
}

}  // namespace
}  // namespace qv
