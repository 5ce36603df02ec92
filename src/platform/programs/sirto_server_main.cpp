// sirto-server: the platform's session server over TCP data blocks and HTTP.
//   sirto-server [--config FILE] [--bind ADDRESS] [--port N] [--http-port N] [--weak]
// Settings come from the platform configuration; the options override them (port 0: any free
// port). With Certificate and CertificateKey both listeners run inside TLS; without them it
// listens on loopback only, and ends with status 2 when told to bind elsewhere. A key file
// others may read, a certificate it cannot use, or a session key of fewer than 2048 bits (unless
// --weak, for tests only) ends it with status 2 too. Prints "sirto-server tcp PORT http PORT"
// once both listen, then serves until SIGINT or SIGTERM; SIGHUP re-reads the configuration (one
// that cannot be served leaves the running one). It writes the diagnostic log of its family
// (<program>.log): start, stop and reload (these and its failures also to standard error),
// calls, failed calls, refused peers and connections closed by a limit.
#include <sys/resource.h>

#include <algorithm>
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
#include "platform/ServiceRunner.h"
#include "platform/SessionServer.h"

namespace {

constexpr const char* kProgram = "sirto-server";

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

// Settings that may not be served: a start ends with status 2, a reload keeps the old ones.
class EUnservable : public kit::Exception {
 public:
  using kit::Exception::Exception;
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

// The configuration a start or a reload serves, or why it cannot be served.
struct Served {
  std::shared_ptr<const qv::PlatformConfig> config;
  qv::SessionServerConfig settings;
};

Served Read(const Options& o) {
  Served s;
  s.config = std::make_shared<const qv::PlatformConfig>(
      o.config.empty() ? qv::PlatformConfig::LoadCurrent() : qv::PlatformConfig::Load(o.config));
  s.settings = s.config->SessionServer();
  return s;
}

class SirtoServer : public qv::RunningService {
 public:
  explicit SirtoServer(const Options& o) : options_(o) {
    RaiseDescriptorLimit();
    Served served = Read(o);
    const qv::SessionServerConfig& settings = served.settings;
    bind_ = o.bind.empty() ? settings.BindAddress : o.bind;
    const std::string unservable = Unservable(settings, bind_);
    if (!unservable.empty()) throw EUnservable(unservable);
    try {
      if (!settings.Certificate.empty())
        tls_ = std::make_shared<kit::remote::TlsServerContext>(settings.Certificate,
                                                               settings.CertificateKey);
    } catch (const kit::remote::ETlsError& e) {
      throw EUnservable(e.Message());
    }
    qv::RegisterRecordsetClass();
    Register(served);

    kit::remote::ServerOptions limits;
    limits.BindAddress = bind_;
    limits.Tls = tls_;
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
    kit::remote::ReadServerLimits(served.config->Ini(), "SessionServer", limits);
    kit::remote::ServerOptions tcp = limits, http = limits;
    tcp.Port = o.port.value_or(settings.Port);
    http.Port = o.http_port.value_or(settings.HttpPort);
    host_ = std::make_unique<qv::SessionServerHost>(tcp, http);
    host_->Start();
    qv::ServiceLine(
        kProgram, kit::Format("started: tcp %s:%d, http %s:%d%s", tcp.BindAddress, host_->TcpPort(),
                              http.BindAddress, host_->HttpPort(), tls_ ? ", TLS" : ""));
    std::printf("sirto-server tcp %d http %d\n", host_->TcpPort(), host_->HttpPort());
    std::fflush(stdout);
  }

  // Companies, users, versions, the key and the token settings are served anew to every call
  // from now on; the listeners (address, ports, certificate, limits) stay until a restart.
  void Reload() override {
    Served served = Read(options_);
    const std::string unservable = Unservable(served.settings, bind_);
    if (!unservable.empty()) throw EUnservable(unservable);
    Register(served);
  }

  void Stop() override { host_->Stop(); }

 private:
  // The sessions logged on and the tokens issued outlive a reload: a workstation logged on
  // before it goes on, and its single sign-on still holds. Tokens stay sealed with the key the
  // server started with until it restarts.
  void Register(const Served& served) {
    qv::ServerKey key = qv::LoadServerKey(served.settings.KeyFile, options_.weak);
    if (!sessions_)
      sessions_ = std::make_shared<qv::SessionTable>(
          served.settings.TokenLifetimeMinutes, qv::SessionTable::Clock(), qv::TokenSecret(key));
    qv::RegisterSirtoSession(served.config, std::move(key), qv::RandomFillerBits(), sessions_);
  }

  Options options_;
  std::string bind_;
  std::shared_ptr<const kit::remote::TlsServerContext> tls_;
  std::shared_ptr<qv::SessionTable> sessions_;
  std::unique_ptr<qv::SessionServerHost> host_;
};

}  // namespace

int main(int argc, char** argv) {
  qv::InstallExceptionDriverResultHook();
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
    return qv::RunService(kProgram, [&] { return std::make_unique<SirtoServer>(options); });
  } catch (const qv::EWeakServerKey& e) {
    return qv::ServiceStartFailed(kProgram, e, qv::kUsageError);
  } catch (const EUnservable& e) {
    qv::ServiceError(kProgram, e.Message());
    return qv::kUsageError;
  } catch (const kit::Exception& e) {
    return qv::ServiceStartFailed(kProgram, e);
  }
}
