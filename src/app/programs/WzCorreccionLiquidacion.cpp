// The correction wizard's entry: the application object, the platform's components on this
// computer, the main form, and the message loop until the form closes. The exit status tells
// whatever started the wizard how it ended (TWizardExitStatus).
#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

#include "app/programs/WizardStartup.h"
#include "app/ufrmWzCorreccionLiquidacion.h"
#include "host/HostStartup.h"
#include "kit/com/ClassRegistry.h"
#include "kit/os/ProgramVersion.h"
#include "kit/ui/Fonts.h"
#include "kit/ui/Forms.h"
#include "kit/ui/MessageLoop.h"
#include "logon/CommandLine.h"
#include "logon/uUpdate.h"
#include "platform/LogOnObject.h"
#include "platform/SessionServer.h"

namespace {

const char kProgram[] = "WzCorreccionLiquidacion";
const char kDescription[] =
    "Corrects the payroll concepts of a December 2012 payroll run (income-tax resolution "
    "3413/2012) in one audited transaction.";
const char kFooter[] =
    "Usage as the platform starts it: WzCorreccionLiquidacion P1 P2 USER COMPANY P5 (PASSWORD)\n"
    "The log-on values are positional parameters:\n"
    "  1  not read\n"
    "  2  \"N\": log on without asking for a password\n"
    "  3  the user\n"
    "  4  the company number\n"
    "  5  not read\n"
    "  6  the password between parentheses, \"(password)\"; anything else logs on by single "
    "sign-on\n"
    "A launcher keeps the password off the command line (every user of the computer reads that "
    "in the process table): parameter 6 empty, QUVIX_PASSWORD_PIPE=stdin in the environment and "
    "\"(password)\" on the standard input, a pipe.\n\n"
    "Exit status: 0 done or cancelled by the user, 3 log-on refused, 4 platform not configured "
    "on this computer, 5 start-up failed (session server or company database), 6 handed over to "
    "the platform's update administrator, which starts the new version.";

// --help and --version are recognised only as the whole first argument: everything else is the
// platform's positional parameters, passed on untouched.
bool IsProgramOption(int argc, char** argv) {
  if (argc < 2) return false;
  for (const char* option : {"--help", "-h", "--version"})
    if (std::strcmp(argv[1], option) == 0) return true;
  return false;
}

int AnswerProgramOption(int argc, char** argv) {
  CLI::App app(kDescription, kProgram);
  app.footer(kFooter);
  bool version = false;
  app.add_flag("--version", version, "print the version and exit");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }
  if (version) std::printf("%s\n", kit::os::ProgramVersionLine(kProgram).c_str());
  return 0;
}

// The platform's log-on object and session server are reached by local activation. The session
// server reads its configuration and key when it is first asked for, so a missing setting shows
// as that call's error.
void RegisterLocalPlatform() {
  qv::RegisterLogOnObject();
  qv::RegisterLocalSirtoSession();
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything else runs: the password parameter leaves the process table, and the process
  // that holds it is never dumped or traced.
  qv::TCommandLine::InitializeHidingPassword(argc, argv, qv::kPasswordParamIndex);
  if (IsProgramOption(argc, argv)) return AnswerProgramOption(argc, argv);
  // The resize-loop guard is in place before the first window, and goes with the program.
  qv::THostStartup host;
  qv::WizardUnitsStartup();
  try {
    kit::ui::Application().Initialize();
    kit::ui::Application().SetMainFormOnTaskBar(true);
    kit::ui::RegisterDesignFonts();
    RegisterLocalPlatform();
    qv::TfrmWzCorreccionLiquidacion form;
    return kit::ui::RunApplication(form);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
    return qv::esStartUpFailed;
  }
}
