// How qvdiag's commands that log on to the platform get the password: never from their
// arguments, which every user of the computer reads in the process table.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/PlatformConfig.h"

namespace CLI {
class App;
}
namespace qv {
class TLogueo;
}

namespace qvdiag {

struct LogonOptions {
  bool single_sign_on = false;
};

// Adds --sso to `command`.
void AddLogonOptions(CLI::App& command, LogonOptions& options);

// How to give the password, for a usage error and the commands' help.
extern const char kPasswordHelp[];

// The password parameter for the log-on controller (the wizard's sixth: "(password)", or
// "SIN_CLV" for single sign-on), from the first of: --sso; the pipe a launcher hands it on
// (QUVIX_PASSWORD_PIPE=stdin, the text "(password)" on standard input, as the platform hands it
// to the wizard); the terminal, without echo, when standard input is one; the first line of
// standard input. Raises kit::Exception with the reason when it cannot be read.
std::string ReadLogonPassword(const LogonOptions& options, const std::string& user);

// Logs `user` on to `company` through the log-on controller, as the wizard does but without a
// window, the password read by ReadLogonPassword. The controller, logged on (`logged_on`) or
// refused: its LogOnStatus and LastError say why. `server`: the session server to log on at
// instead of the client settings'.
std::unique_ptr<qv::TLogueo> LogOnAsTheWizard(
    const LogonOptions& options, const std::string& user, const std::string& company,
    bool& logged_on, std::optional<qv::SessionServerConfig> server = std::nullopt);

}  // namespace qvdiag
