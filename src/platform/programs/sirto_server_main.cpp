// sirto-server: the platform's session server over TCP data blocks and HTTP.
//   sirto-server [--config FILE] [--bind ADDRESS] [--port N] [--http-port N]
// Settings come from the platform configuration; the options override them (port 0: any free
// port). Prints "sirto-server tcp PORT http PORT" once both listen, then serves until SIGINT or
// SIGTERM.
#include <csignal>
#include <cstdio>
#include <string>

#include "connection/RecordsetDispatch.h"
#include "kit/sys/Exceptions.h"
#include "kit/sys/SysUtils.h"
#include "platform/SessionServer.h"

namespace {

struct Options {
  std::string config, bind;
  int port = -1, http_port = -1;
};

bool ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return false;
    const std::string v = argv[++i];
    if (a == "--config")
      o.config = v;
    else if (a == "--bind")
      o.bind = v;
    else if (a == "--port" && kit::TryStrToInt(v, o.port))
      continue;
    else if (a == "--http-port" && kit::TryStrToInt(v, o.http_port))
      continue;
    else
      return false;
  }
  return true;
}

int Run(const Options& o) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Blocked before any thread starts, so only sigwait below sees them.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  auto config = std::make_shared<const qv::PlatformConfig>(
      o.config.empty() ? qv::PlatformConfig::LoadCurrent() : qv::PlatformConfig::Load(o.config));
  const qv::SessionServerConfig settings = config->SessionServer();
  qv::RegisterRecordsetClass();
  qv::RegisterSirtoSession(config, qv::LoadServerKey(settings.KeyFile));

  kit::remote::ServerOptions tcp, http;
  tcp.BindAddress = http.BindAddress = o.bind.empty() ? settings.BindAddress : o.bind;
  tcp.Port = o.port >= 0 ? o.port : settings.Port;
  http.Port = o.http_port >= 0 ? o.http_port : settings.HttpPort;
  qv::SessionServerHost host(tcp, http);
  host.Start();
  std::printf("sirto-server tcp %d http %d\n", host.TcpPort(), host.HttpPort());
  std::fflush(stdout);
  int received = 0;
  sigwait(&signals, &received);
  host.Stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(
        stderr,
        "usage: sirto-server [--config FILE] [--bind ADDRESS] [--port N] [--http-port N]\n");
    return 2;
  }
  try {
    return Run(options);
  } catch (const kit::Exception& e) {
    std::fprintf(stderr, "sirto-server: %s\n", e.Message().c_str());
    return 1;
  }
}
