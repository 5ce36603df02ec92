/*
 * Turns the password a user supplies into the parameter the log-on controller expects, and drives
 * that controller without a window. LogOnAsTheWizard gets the parameter from ReadLogonPassword,
 * places it in the process-wide TCommandLine, builds the controller while it is there, and clears
 * it before activating the log-on. Failures to obtain a password leave as kit::Exception, before
 * the command line is touched.
 */
#include "qvdiag/LogonPassword.h"

#include <CLI/CLI.hpp>

#include <algorithm>

#include "kit/com/ClassRegistry.h"
#include "kit/os/CurrentEnv.h"
#include "kit/os/Env.h"
#include "kit/os/PasswordPipe.h"
#include "kit/os/SecretGuard.h"
#include "kit/os/SecretWipe.h"
#include "kit/sys/Exceptions.h"
#include "logon/CommandLine.h"
#include "logon/ILogOn.h"
#include "logon/ULogueo.h"
#include "platform/LogOnObject.h"
#include "platform/SessionServer.h"

namespace qvdiag {

const char kPasswordHelp[] =
    "The password is never an argument (every user of the computer reads those in the process "
    "table): type it at the prompt (no echo), give it on standard input (echo PASSWORD | qvdiag "
    "logon USER COMPANY), or hand it on a pipe as the platform's menu does "
    "(QUVIX_PASSWORD_PIPE=stdin and \"(PASSWORD)\" on standard input). --sso logs on by single "
    "sign-on, without a password.";

void AddLogonOptions(CLI::App& command, LogonOptions& options) {
  command.add_flag("--sso", options.single_sign_on,
                   "log on by single sign-on (SIN_CLV), without a password");
}

std::string ReadLogonPassword(const LogonOptions& options, const std::string& user) {
  if (options.single_sign_on) return qv::kSinClave;
  kit::os::Env& env = kit::os::CurrentEnv();
  std::string text;
  // An empty result means no pipe was announced, so the next source is tried. Piped text is
  // returned as it came, since it already carries its parentheses; it skips the trimming and the
  // ")" check below.
  if (const auto read = kit::os::ReadPipedPassword(env, text)) {
    if (!read->Ok()) throw kit::Exception("the password pipe could not be read: " + read->Text);
    return text;
  }
  if (kit::os::StandardInputIsTerminal()) {
    const kit::os::IoResult read = kit::os::ReadSecretFromTerminal(
        "Password of " + user + ": ", text, kit::os::kPasswordPipeLimit);
    if (!read.Ok()) throw kit::Exception("the password could not be read: " + read.Text);
  } else {
    const kit::os::IoResult read = env.ReadStandardInput(text, kit::os::kPasswordPipeLimit);
    if (!read.Ok())
      throw kit::Exception("the password could not be read from standard input: " + read.Text);
    // Only input with no bytes at all is refused here: a lone line end passes and becomes "()".
    if (text.empty())
      throw kit::Exception("no password on standard input (--sso logs on without one)");
    const size_t end = text.find('\n');
    // For "ab\r\n", end is 3 and cut is 2, so "ab" remains. Without a line end cut stays npos,
    // nothing is wiped, and the min below keeps the whole text.
    const size_t cut = end != std::string::npos && end > 0 && text[end - 1] == '\r' ? end - 1 : end;
    // Wiped before the resize, which only shortens the string and would leave the old bytes in its
    // buffer.
    if (cut != std::string::npos) kit::os::WipeSecret(text.data() + cut, text.size() - cut);
    text.resize(std::min(cut, text.size()));
  }
  // The controller takes the password between parentheses, up to the first ")".
  if (text.find(')') != std::string::npos) {
    kit::os::WipeSecret(text);
    throw kit::Exception("a password with \")\" cannot be handed to the log-on controller");
  }
  std::string param = "(" + text + ")";
  kit::os::WipeSecret(text);
  return param;
}

std::unique_ptr<qv::TLogueo> LogOnAsTheWizard(const LogonOptions& options, const std::string& user,
                                              const std::string& company, bool& logged_on,
                                              std::optional<qv::SessionServerConfig> server) {
  // The controller reads the wizard's command line: user 3, company 4, "(password)" 6.
  std::string sixth = ReadLogonPassword(options, user);
  qv::TCommandLine::SetParams({qv::TCommandLine::ParamStr(0), "", "", user, company, "", sixth});
  kit::os::WipeSecret(sixth);
  qv::RegisterLogOnObject(std::move(server));
  // A platform file of both sides serves local activation in this process.
  if (!kit::IsClassRegistered(qv::kSirtoSessionProgID)) qv::RegisterLocalSirtoSession();
  auto logueo = std::make_unique<qv::TLogueo>(qv::TCommandLine::ParamStr(0), "qvdiag", nullptr);
  // The controller is built between the two SetParams calls, so it must take its parameters in its
  // constructor; ActivateLogon already runs with them cleared.
  qv::TCommandLine::SetParams({});
  logged_on = logueo->ActivateLogon(0, 0, false);
  return logueo;
}

}  // namespace qvdiag
