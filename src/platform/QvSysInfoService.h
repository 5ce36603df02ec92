// The platform's system information service, "QvSysInfoService": it answers, from the platform
// configuration, which installations of the platform this computer has, their folders and
// their settings. Clients reach it on loopback through the sealed channel, under the key of the
// registry value HKEY_LOCAL_MACHINE "\SOFTWARE\Quvix\SysInfoService" "ChannelKey" (32
// hexadecimal digits, the same at both ends).
//
// The platform file describes the installations:
//   [SysInfo.Client.KEY]       a client installation: SystemDir and any further values
//   [SysInfo.Client.KEY.N]     what data option N (1 to 4) of that client adds; 3 holds its
//                              settings (UpdateAutomatico, ...)
//   [SysInfo.Server.KEY]       a server installation: ServerSystemDir, TypeSystem (0, 1, 2)
//   [SysInfo.Server.KEY.N]     data options 1 and 2 of that server
//   [SysInfo.PlatformClient]   CommonFilesQuvixClient
// Answers are name=value lines joined by CR LF; texts are marked "<S>" and Boolean values
// (True, False) "<B>" on both sides, as the platform's readers expect.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "host/SysInfoChannel.h"
#include "kit/remote/SealedMessages.h"
#include "platform/PlatformConfig.h"

namespace qv {

struct SysInfoServiceConfig {
  static kit::remote::ServerOptions DefaultPeerLimits() {
    kit::remote::ServerOptions o;
    o.MaxConnectionsPerPeer = 8;  // one call a connection, a few programs a user
    return o;
  }

  std::string BindAddress = "127.0.0.1";
  int Port = kSysInfoPort;
  int MaxConnections = 32;
  int MaxMessageBytes = 64 * 1024;
  int ReadDeadlineSeconds = 10;
  int IdleTimeoutSeconds = 60;
  // The further limits on peers (header deadline, rates, connections per peer user, calls per
  // connection), read from the same section by kit::remote::ReadServerLimits.
  kit::remote::ServerOptions PeerLimits = DefaultPeerLimits();

  // The section [SysInfoService] of the platform file; defaults where it is silent.
  static SysInfoServiceConfig From(const PlatformConfig& config);
};

// The service's answers to the operations of its interface: GetServers ("TypeSystem"),
// GetServer ("HLNumber", "DataOption"), GetClient ("HLNumber", "UserName", "DataOption") and
// GetPlatformClient. An installation it does not know, or an operation it does not have,
// raises Exception with the reason, which the client receives as the service's error.
class SysInfoAnswers {
 public:
  explicit SysInfoAnswers(std::shared_ptr<const PlatformConfig> config)
      : config_(std::move(config)) {}
  std::string Answer(const kit::remote::SealedCall& call) const;
  // Calls that begin from now on are answered from `config`.
  void Serve(std::shared_ptr<const PlatformConfig> config) { config_.store(std::move(config)); }

 private:
  std::string Client(const std::string& key, int option) const;
  std::string Server(const std::string& key, int option) const;
  std::string Servers(int type_system) const;
  std::string PlatformClient() const;

  std::atomic<std::shared_ptr<const PlatformConfig>> config_;
};

// The service on its listener; every call, failure and refusal goes to the diagnostic log.
class SysInfoServiceHost {
 public:
  SysInfoServiceHost(std::shared_ptr<const PlatformConfig> config, const kit::remote::SealKey& key,
                     const SysInfoServiceConfig& settings);
  void Start() { server_.Start(); }
  void Stop() { server_.Stop(); }
  int Port() const { return server_.Port(); }
  void Serve(std::shared_ptr<const PlatformConfig> config) { answers_.Serve(std::move(config)); }

 private:
  SysInfoAnswers answers_;
  kit::remote::SealedServer server_;
};

}  // namespace qv
