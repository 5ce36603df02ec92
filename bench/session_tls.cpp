// A log-on through the session server inside TLS on loopback against bare round trips of the
// very bytes it puts on the wire: inside TLS (so what TLS itself costs is not counted against the
// session) and in the clear (what the session costs over the network transport alone). All wait
// on sockets, so the ratios are of wall-clock time.
//
// The log-on measured is the single sign-on one, as every program of the desktop user's session
// makes it: the token a password log-on left. A password log-on costs what the stored hash is made
// to cost (its iterations, on purpose); it is printed once beside, not held to the goal.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <thread>

#include "Ratio.h"
#include "connection/RecordsetDispatch.h"
#include "connection/uRSetTranf.h"
#include "kit/com/Dispatch.h"
#include "kit/remote/Connections.h"
#include "kit/remote/Servers.h"
#include "kit/remote/Tls.h"
#include "kit/remote/TlsTestSupport.h"
#include "kit/sys/TestSupport.h"
#include "platform/PasswordHash.h"
#include "platform/SessionServer.h"
#include "platform/SessionTestSupport.h"

namespace {

using kit::remote::Socket;

constexpr const char* kUser = "BENCH";
constexpr const char* kPassword = "clave-del-banco";

kit::Variant LogOn(const std::shared_ptr<kit::IDispatch>& session, const std::string& installation,
                   const std::string& password, const std::string& token) {
  return kit::OleInvoke(session, "LogOn", installation, std::string(kUser), password,
                        std::string("1"), 0, std::string("bench"), token);
}

// A transport that keeps the last frame it carried and its answer.
class Recording : public kit::remote::Transport {
 public:
  Recording(std::unique_ptr<kit::remote::Transport> inner, std::string& request,
            std::string& answer)
      : inner_(std::move(inner)), request_(request), answer_(answer) {}
  std::string Exchange(const std::string& frame) override {
    std::string answer = inner_->Exchange(frame);
    request_ = frame;
    answer_ = answer;
    return answer;
  }

 private:
  std::unique_ptr<kit::remote::Transport> inner_;
  std::string &request_, &answer_;
};

struct Session {
  Session() {
    // A platform of one company with the demo's key, and a user marked for single sign-on.
    const std::string platform = folder.Write(
        "platform.ini", std::string("[Platform]\nInstallationValue=QVX-BENCH\n[SessionServer]\n"
                                    "KeyFile=") +
                            QV_DEMO_DIR +
                            "/sirto-server.key\n[Company.1]\nName=Empresa\n"
                            "ConnectionString=Provider=SQLite;Data Source=company.db\n[User." +
                            kUser + "]\nName=Banco\nSingleSignOn=1\nProcesses=*\nPassword=" +
                            qv::HashPassword(kPassword) + "\n");
    auto config = std::make_shared<const qv::PlatformConfig>(qv::PlatformConfig::Load(platform));
    installation = config->InstallationValue();
    qv::RegisterRecordsetClass();
    qv::RegisterSirtoSession(config, qv::LoadServerKey(config->SessionServer().KeyFile));
    server.Start();
    client.SetHost("127.0.0.1");
    client.SetPort(server.Port());
    client.SetServerName(qv::kSirtoSessionProgID);
    client.SetTls(trust);
    client.SetConnected(true);
    session = client.AppServer().AsDispatch();
    const auto start = std::chrono::steady_clock::now();
    token = qv::testing::LogOnAnswer(session, installation, kUser, kPassword, 1)["Token"];
    const auto took = std::chrono::steady_clock::now() - start;
    std::printf("a password log-on: %.1f ms (the stored hash's iterations)\n",
                std::chrono::duration<double, std::milli>(took).count());
    if (token.empty()) std::fprintf(stderr, "the password log-on left no token\n");
    // The call's bytes on the wire, once, through a channel of its own.
    auto channel = std::make_shared<kit::remote::ClientChannel>(
        std::make_unique<Recording>(
            std::make_unique<kit::remote::TcpTransport>(Connect(server.Port()), 10000, "session"),
            request, answer),
        qv::RecordsetCodec());
    std::string frame, reply;
    {
      auto proxy = channel->CreateObject(qv::kSirtoSessionProgID);
      LogOnCall(proxy);
      frame = request;
      reply = answer;
    }
    request = frame;
    answer = reply;
    std::printf("the call: %zu bytes, its answer: %zu bytes\n", request.size(), answer.size());
  }

  std::unique_ptr<kit::remote::TlsClient> Connect(int port) const {
    return std::make_unique<kit::remote::TlsClient>(
        kit::remote::ConnectTcp("127.0.0.1", port, 2000), trust, "127.0.0.1", "127.0.0.1",
        kit::remote::Deadline());
  }

  // Every call of the run goes over the one connection: no cap on its calls.
  kit::remote::ServerOptions Options() const {
    kit::remote::ServerOptions options;
    options.MaxCallsPerConnection = std::numeric_limits<int>::max();
    options.Tls = tls;
    return options;
  }

  kit::remote::test::TestCertificates certificates;
  kit::remote::test::TestCertificates::Pair pair = certificates.Localhost();
  std::shared_ptr<const kit::remote::TlsServerContext> tls =
      std::make_shared<kit::remote::TlsServerContext>(pair.Certificate, pair.Key);
  kit::remote::TlsClientSettings trust{true, certificates.CaFile()};
  // The single sign-on log-on measured: the token, over `session` (its transport session).
  kit::Variant LogOnCall(const std::shared_ptr<kit::IDispatch>& over) const {
    return LogOn(over, installation, "SIN_CLV", token);
  }

  kit::test::TempDir folder;
  std::string installation, token, request, answer;
  kit::remote::SocketServer server{qv::RecordsetCodec(), qv::SirtoServerClasses(), Options()};
  kit::remote::TSocketConnection client{qv::RecordsetCodec()};
  std::shared_ptr<kit::IDispatch> session;
};

Session& TheSession() {
  static Session session;
  return session;
}

void BM_LogOnCallOverTls(benchmark::State& state) {
  Session& s = TheSession();
  if (qv::testing::LogOnAnswer(s.session, s.installation, kUser, "SIN_CLV", 1, s.token)["Status"] !=
      std::to_string(qv::kStatusLoggedOn))
    return state.SkipWithError("the single sign-on log-on was refused");
  for (auto _ : state) benchmark::DoNotOptimize(s.LogOnCall(s.session));
}
BENCHMARK(BM_LogOnCallOverTls)->UseRealTime();

// One connection on loopback answering each request of the call's size with the answer's bytes,
// in the clear or inside TLS; ends when the client closes.
class RoundTripServer {
 public:
  RoundTripServer(const Session& s, const kit::remote::TlsServerContext* tls)
      : request_(s.request.size()), answer_(s.answer), tls_(tls) {
    listener_ = Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_.Fd(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    ::listen(listener_.Fd(), 1);
    socklen_t len = sizeof(addr);
    ::getsockname(listener_.Fd(), reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~RoundTripServer() { thread_.join(); }
  int Port() const { return port_; }

 private:
  void Serve() {
    Socket peer(::accept(listener_.Fd(), nullptr, nullptr));
    std::string buffer(request_, '\0');
    if (!tls_) {
      while (kit::remote::RecvAll(peer.Fd(), buffer.data(), buffer.size()))
        kit::remote::SendAll(peer.Fd(), answer_);
      return;
    }
    ::fcntl(peer.Fd(), F_SETFL, ::fcntl(peer.Fd(), F_GETFL) | O_NONBLOCK);
    kit::remote::TlsStream stream(*tls_, peer.Fd());
    auto wait = [&] {
      pollfd p{peer.Fd(), stream.Wants(), 0};
      return !stream.Failed() && ::poll(&p, 1, 10000) > 0;
    };
    int handshake;
    while ((handshake = stream.Handshake()) == 0)
      if (!wait()) return;
    if (handshake < 0) return;
    for (;;) {
      for (size_t got = 0; got < buffer.size();) {
        const ssize_t n = stream.Read(buffer.data() + got, buffer.size() - got);
        if (n == 0 || (n < 0 && !wait())) return;
        if (n > 0) got += static_cast<size_t>(n);
      }
      for (size_t sent = 0; sent < answer_.size();) {
        const ssize_t n = stream.Write(answer_.data() + sent, answer_.size() - sent);
        if (n == 0 || (n < 0 && !wait())) return;
        if (n > 0) sent += static_cast<size_t>(n);
      }
    }
  }

  size_t request_;
  std::string answer_;
  const kit::remote::TlsServerContext* tls_;
  Socket listener_;
  int port_ = 0;
  std::thread thread_;
};

// The call's bytes there and the answer's back inside TLS: what the transport costs alone.
void BM_TlsRoundTrip(benchmark::State& state) {
  Session& s = TheSession();
  RoundTripServer server(s, s.tls.get());
  auto client = s.Connect(server.Port());
  std::string answer(s.answer.size(), '\0');
  const kit::remote::Deadline none;
  for (auto _ : state) {
    client->SendAll(s.request, none);
    for (size_t got = 0; got < answer.size();) {
      const size_t n = client->RecvSome(answer.data() + got, answer.size() - got, none);
      if (n == 0) return state.SkipWithError("the round trip's server closed");
      got += n;
    }
  }
  client->Close();
}
BENCHMARK(BM_TlsRoundTrip)->UseRealTime();

// The same bytes in the clear.
void BM_TcpRoundTrip(benchmark::State& state) {
  Session& s = TheSession();
  RoundTripServer server(s, nullptr);
  Socket client = kit::remote::ConnectTcp("127.0.0.1", server.Port(), 2000);
  std::string answer(s.answer.size(), '\0');
  for (auto _ : state) {
    kit::remote::SendAll(client.Fd(), s.request);
    if (!kit::remote::RecvAll(client.Fd(), answer.data(), answer.size()))
      return state.SkipWithError("the round trip's server closed");
  }
}
BENCHMARK(BM_TcpRoundTrip)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  qvbench::RatioReporter reporter(/*real_time=*/true);
  qvbench::RunBenchmarks(argc, argv, reporter);
  const bool met = qvbench::PrintRatio(reporter, "BM_LogOnCallOverTls", "BM_TlsRoundTrip", 3.0);
  // Against the clear round trip TLS itself is counted: a figure to read, not a goal.
  const double tcp = reporter.Time("BM_TcpRoundTrip");
  if (tcp > 0)
    std::printf("ratio BM_LogOnCallOverTls / BM_TcpRoundTrip = %.2f (TLS included; no goal)\n",
                reporter.Time("BM_LogOnCallOverTls") / tcp);
  return qvbench::GoalsStatus({met});
}
