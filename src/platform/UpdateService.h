// The update service (qv-update-service): the one privileged step of a client update on a
// workstation whose client installation is root's. It runs as root and listens on a unix socket
// of the services' folder (/run/quvix/QvUpdateService.sock), open to the platform's group alone;
// the kernel names each peer (SO_PEERCRED, SO_PEERGROUPS) and only root and members of that group
// are heard. A peer names an executable and an installation, nothing else: the version, the
// build, its SHA-256 and the folder all come from the service's own configuration (root's), and
// every check of the update administrator is made again here. The build is written into the
// installation it owns (and nowhere else: a SystemDir outside it is refused, every folder is
// opened without following a link, and a link in place of the program is refused), beside the
// old program, flushed and renamed over it; the old one stays as EXECUTABLE.anterior until the
// peer says whether the new one started.
//
// One request per connection, each message one packet:
//   peer:    ACTUALIZAR <TAB> EXECUTABLE <TAB> INSTALLATION
//   service: INSTALADO <TAB> VERSION <TAB> PATH, with the installed file's descriptor (read-only),
//            or ERROR <TAB> REASON
//   peer:    INICIADO <TAB> PID, or FALLO <TAB> REASON
//   service: CONFIRMADO (the backup is gone) or RESTAURADO (the old program is back)
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kit/remote/LocalSocket.h"
#include "platform/UpdateAdministrator.h"

namespace qv {

inline constexpr const char* kUpdateServiceName = "QvUpdateService";

struct UpdateServiceSettings {
  // The client installation the service owns: no file outside it is ever replaced.
  std::string InstallationRoot = "/usr/lib/quvix/client";
  // The platform's group, whose members may ask; root always may.
  uint32_t Group = 0;
  std::string GroupName = "quvix";
  // How long a peer may take to ask, and to say whether the new program started.
  std::chrono::milliseconds RequestWait{5000};
  std::chrono::milliseconds OutcomeWait{30000};
};

class TUpdateService {
 public:
  using LogLine = std::function<void(const std::string& line)>;
  // `config` gives the configuration to check each request against (read anew each time, so a
  // reload needs nothing more).
  TUpdateService(std::function<PlatformConfig()> config, UpdateServiceSettings settings,
                 LogLine log, LogLine error);
  // Serves the one request of `connection`, whatever the peer sends; never throws.
  void Serve(kit::remote::LocalConnection& connection);

 private:
  void Update(kit::remote::LocalConnection& connection, const std::string& who,
              const std::string& exe, const std::string& installation);

  std::function<PlatformConfig()> config_;
  UpdateServiceSettings settings_;
  LogLine log_, error_;
};

// The update service at its socket (Env::ServiceSocket of kUpdateServiceName).
std::unique_ptr<UpdateServiceClient> MakeUpdateServiceClient();
// The same at another socket.
std::unique_ptr<UpdateServiceClient> MakeUpdateServiceClient(const std::string& socket);

}  // namespace qv
