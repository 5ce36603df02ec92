// The platform's session server "Sirto_ServerManager.SirtoSession": hands out a company's
// connection string, encoded with the server's half of the key pair, to callers that present
// this installation's value. Reachable by local activation and from sirto-server.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kit/com/Dispatch.h"
#include "kit/remote/Servers.h"
#include "platform/ConnectionStringEncoder.h"
#include "platform/PlatformConfig.h"

namespace qv {

inline constexpr const char* kSirtoSessionProgID = "Sirto_ServerManager.SirtoSession";
inline constexpr const char* kSirtoSessionClassID = "{EADB0C4A-DAA8-4D7D-99D9-DE8339F6AF5B}";

class TSirtoSession : public kit::DispatchObject, public kit::remote::CallGate {
 public:
  TSirtoSession(std::shared_ptr<const PlatformConfig> config, ServerKey key, FillerBits filler);

  // installation value by value, company number by reference; the encoded connection string.
  std::string GetCompanyConnectionString(const std::string& installation_value, int& company);

  // A remote call is admitted on its method, its count of arguments and the installation value
  // it leads with, before the rest of it is read.
  void AdmitCall(const std::string& method, size_t count,
                 const std::vector<kit::Variant>& leading) override;

 private:
  void CheckInstallationValue(const std::string& installation_value) const;

  std::shared_ptr<const PlatformConfig> config_;
  std::map<int, std::string> connection_strings_;  // read once: the configuration is fixed
  ServerKey key_;
  FillerBits filler_;
};

// Registers the session server for local activation over this configuration and key.
void RegisterSirtoSession(std::shared_ptr<const PlatformConfig> config, ServerKey key,
                          FillerBits filler = RandomFillerBits());

// The classes sirto-server lets remote clients create.
kit::remote::ObjectFactory SirtoServerClasses();

// The objects the factory makes, each call on them logged through the process logger: an enter
// and an exit line naming the class and method ("TSirtoSession.GetCompanyConnectionString"),
// and the exception of a call that fails. Arguments and answers are never logged.
kit::remote::ObjectFactory LoggedClasses(kit::remote::ObjectFactory factory);

// sirto-server's two listeners over one configuration. Calls (see LoggedClasses) and refused
// peers go to the process logger.
class SessionServerHost {
 public:
  // Port 0 in the options: ephemeral ports, read back from TcpPort() and HttpPort().
  SessionServerHost(kit::remote::ServerOptions tcp, kit::remote::ServerOptions http);
  void Start();
  void Stop();
  int TcpPort() const { return tcp_.Port(); }
  int HttpPort() const { return http_.Port(); }

 private:
  // Where each listens, named by a failure to listen.
  std::string tcp_address_, http_address_;
  int tcp_port_, http_port_;
  kit::remote::SocketServer tcp_;
  kit::remote::HttpServer http_;
};

}  // namespace qv
