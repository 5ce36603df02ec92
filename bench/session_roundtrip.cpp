// One GetCompanyConnectionString round trip over TCP data blocks against a bare TCP echo of the
// same request bytes on loopback. Both wait on the network, so the ratio is of wall-clock time.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>
#include <limits>

#include <cstdio>
#include <map>
#include <thread>

#include "Ratio.h"
#include "connection/uRSetTranf.h"
#include "kit/com/Dispatch.h"
#include "kit/remote/Connections.h"
#include "kit/remote/Servers.h"
#include "platform/SessionServer.h"

namespace {

struct Session {
  Session() {
    auto config = std::make_shared<const qv::PlatformConfig>(
        qv::PlatformConfig::Load(QV_DEMO_DIR "/platform.ini"));
    installation = config->InstallationValue();
    qv::RegisterSirtoSession(config, qv::LoadServerKey(config->SessionServer().KeyFile));
    server.Start();
    connection.SetHost("127.0.0.1");
    connection.SetPort(server.Port());
    connection.SetServerName(qv::kSirtoSessionProgID);
    connection.SetConnected(true);
    app_server = connection.AppServer().AsDispatch();
    // The server answers a connection logged on to the company only: the demo's user (README).
    kit::OleInvoke(app_server, "LogOn", installation, std::string("MENU"), std::string("Menu.2012"),
                   std::string("1"), 0, std::string(), std::string());
  }
  std::string installation;
  // Every call of the run goes over the one connection: no cap on its calls.
  static kit::remote::ServerOptions Unlimited() {
    kit::remote::ServerOptions options;
    options.MaxCallsPerConnection = std::numeric_limits<int>::max();
    return options;
  }
  kit::remote::SocketServer server{qv::RecordsetCodec(), qv::SirtoServerClasses(), Unlimited()};
  kit::remote::TSocketConnection connection{qv::RecordsetCodec()};
  std::shared_ptr<kit::IDispatch> app_server;
};

Session& TheSession() {
  static Session session;
  return session;
}

void BM_GetCompanyConnectionString(benchmark::State& state) {
  Session& s = TheSession();
  for (auto _ : state) {
    kit::Variant company(1);
    benchmark::DoNotOptimize(kit::OleInvoke(s.app_server, "GetCompanyConnectionString",
                                            s.installation, kit::Variant::ByRef(&company)));
  }
}
BENCHMARK(BM_GetCompanyConnectionString)->UseRealTime();

// The server's share of the call: encoding the connection string alone.
void BM_EncodeOnly(benchmark::State& state) {
  auto config = qv::PlatformConfig::Load(QV_DEMO_DIR "/platform.ini");
  const qv::ServerKey key = qv::LoadServerKey(config.SessionServer().KeyFile);
  const std::string plain = config.Companies().at(0).ConnectionString;
  auto filler = qv::RandomFillerBits();
  for (auto _ : state) benchmark::DoNotOptimize(qv::EncodeConnectionString(plain, key, filler));
}
BENCHMARK(BM_EncodeOnly);

// The same request bytes echoed back by a bare TCP server.
void BM_TcpEcho(benchmark::State& state) {
  Session& s = TheSession();
  std::string request;
  {
    kit::remote::VariantWriter out(request, qv::RecordsetCodec(), nullptr);
    out.WriteVariant(kit::Variant(1));
    out.WriteVariant(kit::Variant("GetCompanyConnectionString"));
    out.WriteInteger(2);
    out.WriteInteger(0);
    out.WriteVariant(kit::Variant(s.installation));
    out.WriteInteger(1);
    out.WriteVariant(kit::Variant(1));
  }
  const std::string frame =
      kit::remote::EncodeBlock({kit::remote::CallSig | kit::remote::asInvoke, request});
  kit::remote::Socket listener(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener.Fd(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  ::listen(listener.Fd(), 1);
  socklen_t len = sizeof(addr);
  ::getsockname(listener.Fd(), reinterpret_cast<sockaddr*>(&addr), &len);
  std::thread echo([&] {
    kit::remote::Socket peer(::accept(listener.Fd(), nullptr, nullptr));
    std::string buffer(frame.size(), '\0');
    while (kit::remote::RecvAll(peer.Fd(), buffer.data(), buffer.size()))
      kit::remote::SendAll(peer.Fd(), buffer);
  });
  {
    kit::remote::Socket client = kit::remote::ConnectTcp("127.0.0.1", ntohs(addr.sin_port), 2000);
    std::string answer(frame.size(), '\0');
    for (auto _ : state) {
      kit::remote::SendAll(client.Fd(), frame);
      kit::remote::RecvAll(client.Fd(), answer.data(), answer.size());
    }
  }
  echo.join();
}
BENCHMARK(BM_TcpEcho)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return qvbench::RunWithRatio(argc, argv, "BM_GetCompanyConnectionString", "BM_TcpEcho", 3.0,
                               /*real_time=*/true);
}
