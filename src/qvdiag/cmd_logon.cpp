// qvdiag logon [--sso] USER COMPANY: logs on through the log-on controller, as the wizard does
// but without a window, and prints the status and the session values, or the refusal. The
// password comes as ReadLogonPassword says, never from the arguments.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "kit/sys/Exceptions.h"
#include "logon/CommandLine.h"
#include "logon/ULogueo.h"
#include "platform/ProgramOptions.h"
#include "qvdiag/Commands.h"
#include "qvdiag/LogonPassword.h"

namespace {

void PrintSession(qv::TLogueo& logueo) {
  qv::ILogOn& logon = *logueo.LogOnObject();
  std::shared_ptr<qv::ICompany> company = logon.Company();
  std::shared_ptr<qv::IUser> user = logon.User();
  std::printf("company: %s - %s\n", company ? company->CompanyNumber().c_str() : "",
              company ? company->CompanyName().c_str() : "");
  std::printf("user: %s\n", user ? user->UserName().c_str() : "");
  std::printf("installation: %s\n", logon.InstallationValue().c_str());
  std::printf("data server: %s\n", logon.DataServerComputerName().c_str());
  std::printf("session server: %s, connection type %d, time-out %d, port %d\n",
              logueo.SessionComputerName().c_str(), logueo.SessionConnectionType(),
              logueo.SessionInternetTimeOut(), logueo.SessionPort());
}

struct Args {
  std::string user, company;
  std::vector<std::string> extra;  // a password given as an argument, refused unread
  qvdiag::LogonOptions logon;
};

int RunLogon(const Args& args) {
  if (!args.extra.empty()) {
    // Too late to keep it from the process table, but not to take it out of it now.
    for (int i = 2; i <= qv::TCommandLine::ParamCount(); ++i) qv::TCommandLine::WipeParam(i);
    std::fprintf(stderr, "qvdiag logon: USER COMPANY only, no other argument.\n%s\n",
                 qvdiag::kPasswordHelp);
    return qv::kUsageError;
  }
  bool logged_on = false;
  const std::unique_ptr<qv::TLogueo> logged =
      qvdiag::LogOnAsTheWizard(args.logon, args.user, args.company, logged_on);
  qv::TLogueo& logueo = *logged;
  int status = logueo.LogOnStatus();
  std::string text = qv::TAbstractLogueo::StatusText(status);
  std::printf("status: %d%s%s\n", status, text.empty() ? "" : " ", text.c_str());
  if (!logged_on) {
    std::string reason = logueo.LastError().empty() ? text : logueo.LastError();
    std::printf("refused: %s\n", reason.c_str());
    return 1;
  }
  PrintSession(logueo);
  return 0;
}

qvdiag::Runner Define(CLI::App& command) {
  auto args = std::make_shared<Args>();
  command.add_option("USER", args->user, "the platform user")->required();
  command.add_option("COMPANY", args->company, "the company number")->required();
  qvdiag::AddLogonOptions(command, args->logon);
  command.footer(qvdiag::kPasswordHelp);
  // A third argument is told apart from the others, never echoed: it is most likely a password.
  command.allow_extras();
  return [args, &command] {
    args->extra = command.remaining();
    return RunLogon(*args);
  };
}

const qvdiag::Registrar registrar({"logon",
                                   "log on to the platform as the wizard does and show the session",
                                   Define});

}  // namespace
