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
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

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

class TUpdateAdministrator {
 public:
  using LogLine = std::function<void(const std::string& line)>;
  TUpdateAdministrator(PlatformConfig config, LogLine log);
  // Checks, replaces and restarts; the restarted client's process id. Raises EUpdateRefused.
  int Run(const UpdateRequest& request);

 private:
  std::string Setting(const std::string& section, const std::string& name) const;
  PlatformConfig config_;
  LogLine log_;
};

}  // namespace qv
