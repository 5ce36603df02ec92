// The platform's update administrator: replaces an installed client program with the build the
// platform expects of it and starts it again.
//
// Command line: MODE "EXECUTABLE" PARAMETERS... Instalacion=VALUE. For the mode
// "EjecutableCliente" it takes the version that [Versions] of the platform configuration expects
// of EXECUTABLE, the build FOLDER/VERSION/EXECUTABLE of the distribution ([Distribution] Folder),
// and installs it as SystemDir/EXECUTABLE of the client installation VALUE
// ([SysInfo.Client.VALUE]), but only when VERSION is four groups of digits, and the build's
// SHA-256 is the one [Distribution.EXECUTABLE] publishes for VERSION and it carries that version:
// a build that does not match changes nothing. The bytes checked are the bytes installed and
// started: read once from one descriptor, written to the new file, which is started from its own
// descriptor, never again by its name. The installed file is replaced atomically; the old one
// stays beside it as EXECUTABLE.anterior until the new one has started, and comes back when it
// cannot start. The client starts again with PARAMETERS; a password text that arrived on standard
// input is handed on the same way, never on a command line.
//
// A client installation its user may not write (a packaged workstation's, root's) is replaced
// by the update service instead (UpdateService.h), which makes the same checks again as root;
// the client is then started from the descriptor of the file the service installed.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kit/os/PinnedFile.h"
#include "kit/sys/Exceptions.h"
#include "platform/PlatformConfig.h"

namespace qv {

// A refusal: the message says why, and nothing was changed.
KIT_DECLARE_EXCEPTION(EUpdateRefused, kit::Exception)

struct UpdateRequest {
  std::string Mode;
  std::string ExeName;
  // The client's parameters from the first, as received (the named installation one included).
  std::vector<std::string> ClientArguments;
  std::string Installation;  // the value of the last "Instalacion=" parameter
  std::optional<std::string> PasswordText;
};

// Raises EUpdateRefused when the mode or the executable name is missing.
UpdateRequest ParseUpdateArguments(const std::vector<std::string>& arguments);

// The SHA-256 of `bytes` in lower-case hexadecimal.
std::string Sha256Hex(std::string_view bytes);

// A build that passed every check, held open on the descriptor its bytes were read from.
struct VerifiedBuild {
  std::string Version;    // the expected version, four groups of digits
  std::string SystemDir;  // the client installation's folder
  std::string Installed;  // SystemDir/EXECUTABLE
  kit::os::PinnedFile Build;
};

// Where the update service's answer comes from: asks it to install `request`'s build, and then
// tells it whether the client started. The default asks the service at its socket.
class UpdateServiceClient {
 public:
  virtual ~UpdateServiceClient() = default;
  // The installed file, open read-only; raises EUpdateRefused with the service's reason.
  virtual kit::os::PinnedFile Install(const UpdateRequest& request, const VerifiedBuild& build) = 0;
  // `started`: the client runs (the service drops the backup), else it puts the backup back;
  // the service's answer, for the log.
  virtual std::string Outcome(bool started, const std::string& detail) = 0;
};

class TUpdateAdministrator {
 public:
  using LogLine = std::function<void(const std::string& line)>;
  TUpdateAdministrator(PlatformConfig config, LogLine log);
  // Checks, replaces and restarts; the restarted client's process id. Raises EUpdateRefused.
  // A client installation this user may not write is replaced through `service` (nullptr: the
  // update service at its socket).
  int Run(const UpdateRequest& request, UpdateServiceClient* service = nullptr);
  // Every check of the build the platform expects, before anything changes. Raises
  // EUpdateRefused.
  VerifiedBuild Verify(const UpdateRequest& request);

 private:
  std::string Setting(const std::string& section, const std::string& name) const;
  int Restart(const UpdateRequest& request, const VerifiedBuild& build,
              const kit::os::PinnedFile& installed, const std::function<void()>& restore);
  PlatformConfig config_;
  LogLine log_;
};

}  // namespace qv
