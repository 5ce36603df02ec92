// sirto-server: the platform's session server over TCP data blocks and HTTP.
//   sirto-server [--config FILE] [--bind ADDRESS] [--port N] [--http-port N] [--weak]
// Settings come from the platform configuration; the options override them (port 0: any free
// port). With Certificate and CertificateKey both listeners run inside TLS; without them it
// listens on loopback only, and ends with status 2 when told to bind elsewhere. A key file
// others may read, a certificate it cannot use, or a session key of fewer than 2048 bits (unless
// --weak, for tests only) ends it with status 2 too. Prints "sirto-server tcp PORT http PORT"
// once both listen, then serves until SIGINT or SIGTERM. It writes the diagnostic log of its
// family (<program>.log): start and stop, calls, failed calls, refused peers and connections
// closed by a limit.
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>

#include "connection/RecordsetDispatch.h"
#include "errors/UExceptionDriver_Client.h"
#include "kit/remote/Connections.h"
#include "kit/remote/Tls.h"
#include "kit/sys/Exceptions.h"
#include "kit/sys/SysUtils.h"
#include "log/uManagedLogFile.h"
#include "platform/ProgramOptions.h"
#include "platform/SessionServer.h"

namespace {

// Every client holds a descriptor: the server takes all the system lets it have, and its own
// limits on connections decide the rest.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

int Milliseconds(int seconds) {
  return std::min(seconds, 7 * 24 * 3600) * 1000;
}

struct Options {
  std::string config, bind;
  std::optional<int> port, http_port;
  bool weak = false;
};

// Why the settings may not be served as they are; empty when they may.
std::string Unservable(const qv::SessionServerConfig& settings, const std::string& bind) {
  if (settings.Certificate.empty() != settings.CertificateKey.empty())
    return "Certificate y CertificateKey de [SessionServer] van juntos: falta " +
           std::string(settings.Certificate.empty() ? "Certificate" : "CertificateKey");
  if (settings.Certificate.empty() && !kit::remote::IsLoopbackAddress(bind))
    return kit::Format(
        "no escucha sin TLS en %s, que no es una dirección de loopback: los datos viajarían en "
        "claro por la red. Configure Certificate y CertificateKey en [SessionServer], o use "
        "--bind 127.0.0.1",
        bind.empty() ? "todas las direcciones" : bind);
  return {};
}

int Run(const Options& o) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Blocked before any thread starts, so only sigwait below sees them.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  RaiseDescriptorLimit();

  auto config = std::make_shared<const qv::PlatformConfig>(
      o.config.empty() ? qv::PlatformConfig::LoadCurrent() : qv::PlatformConfig::Load(o.config));
  const qv::SessionServerConfig settings = config->SessionServer();
  const std::string bind = o.bind.empty() ? settings.BindAddress : o.bind;
  const std::string unservable = Unservable(settings, bind);
  if (!unservable.empty()) {
    std::fprintf(stderr, "sirto-server: %s\n", unservable.c_str());
    return qv::kUsageError;
  }
  std::shared_ptr<const kit::remote::TlsServerContext> tls;
  try {
    if (!settings.Certificate.empty())
      tls = std::make_shared<kit::remote::TlsServerContext>(settings.Certificate,
                                                            settings.CertificateKey);
  } catch (const kit::remote::ETlsError& e) {
    std::fprintf(stderr, "sirto-server: %s\n", e.Message().c_str());
    return qv::kUsageError;
  }
  qv::RegisterRecordsetClass();
  qv::RegisterSirtoSession(config, qv::LoadServerKey(settings.KeyFile, o.weak));

  kit::remote::ServerOptions limits;
  limits.BindAddress = bind;
  limits.Tls = tls;
  // A frame is its block's header and data.
  limits.MaxBlockSize = std::min(
      static_cast<size_t>(std::max(settings.MaxFrameBytes, 64)) - kit::remote::kBlockHeaderSize,
      kit::remote::kMaxBlockSize);
  limits.MaxConnections = settings.MaxConnections;
  limits.ReadDeadlineMs = Milliseconds(settings.ReadDeadlineSeconds);
  limits.IdleTimeoutMs = Milliseconds(settings.IdleTimeoutSeconds);
  limits.SessionIdleMs = Milliseconds(settings.SessionIdleSeconds);
  limits.MaxObjectsPerSession = static_cast<size_t>(settings.MaxObjectsPerSession);
  limits.DecodeFactor = static_cast<size_t>(settings.DecodeBudgetFactor);
  kit::remote::ReadServerLimits(config->Ini(), "SessionServer", limits);
  kit::remote::ServerOptions tcp = limits, http = limits;
  tcp.Port = o.port.value_or(settings.Port);
  http.Port = o.http_port.value_or(settings.HttpPort);
  // The log's settings (and Log.Ini, made on first use) are read here, before the server's
  // threads first log at the same time.
  qv::TManagedLogFile::LogFilePath();
  qv::SessionServerHost host(tcp, http);
  host.Start();
  qv::TManagedLogFile::Log(
      qv::ltAudit,
      kit::Format("sirto-server started: tcp %s:%d, http %s:%d%s", tcp.BindAddress, host.TcpPort(),
                  http.BindAddress, host.HttpPort(), tls ? ", TLS" : ""));
  std::printf("sirto-server tcp %d http %d\n", host.TcpPort(), host.HttpPort());
  std::fflush(stdout);
  int received = 0;
  sigwait(&signals, &received);
  host.Stop();
  qv::TManagedLogFile::Log(qv::ltAudit, kit::Format("sirto-server stopped (signal %d)", received));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  qv::InstallExceptionDriverHooks();
  CLI::App app(
      "The platform's session server over TCP data blocks and HTTP, on the settings of "
      "the platform configuration.",
      "sirto-server");
  qv::AddVersionFlag(app);
  Options options;
  app.add_option("--config", options.config,
                 "the platform configuration (default: the one the registry names)")
      ->type_name("FILE");
  app.add_option("--bind", options.bind, "the address to listen on")->type_name("ADDRESS");
  app.add_option("--port", options.port, "the TCP data-block port (0: any free port)")
      ->type_name("N")
      ->check(CLI::Range(0, 65535));
  app.add_option("--http-port", options.http_port, "the HTTP port (0: any free port)")
      ->type_name("N")
      ->check(CLI::Range(0, 65535));
  app.add_flag("--weak", options.weak,
               "accept a key of fewer than 2048 bits (for tests only: such a key can be broken)");
  if (auto status = qv::ParseCommandLine(app, argc, argv)) return *status;
  try {
    return Run(options);
  } catch (const qv::EWeakServerKey& e) {
    qv::TManagedLogFile::LogException(qv::ltError, "sirto-server", e);
    std::fprintf(stderr, "sirto-server: %s\n", e.Message().c_str());
    return 2;
  } catch (const kit::Exception& e) {
    qv::TManagedLogFile::LogException(qv::ltError, "sirto-server", e);
    std::fprintf(stderr, "sirto-server: %s\n", e.Message().c_str());
    return 1;
  }
}
