/*
 * Runs CLI11's parse and turns its outcome into either permission to go on or an exit status.
 * CLI11 reports help, version and errors as exceptions; ParseCommandLine prints the first two to
 * standard output and sends the last through UsageError. AddVersionFlag must come before the parse
 * for "--version" to be known.
 */
#include "platform/ProgramOptions.h"

#include <cstdio>

#include "kit/os/ProgramVersion.h"

namespace qv {

namespace {

// "qvdiag scan" when the error came from a command's own arguments.
std::string CommandPath(const CLI::App& app) {
  std::string path = app.get_name();
  // Goes down through the first chosen subcommand of each level, so the "--help" hint names the
  // command that failed.
  for (const CLI::App* sub = &app;;) {
    auto chosen = sub->get_subcommands();
    if (chosen.empty()) return path;
    sub = chosen.front();
    path += " " + sub->get_name();
  }
}

}  // namespace

void AddVersionFlag(CLI::App& app) {
  const std::string program = app.get_name();
  app.set_version_flag(
      "--version", [program] { return kit::os::ProgramVersionLine(program); },
      "Print the program's version and exit");
}

std::optional<int> ParseCommandLine(CLI::App& app, int argc, const char* const* argv) {
  try {
    // The help and version exceptions also derive from CLI::ParseError, so its handler must stay
    // last.
    app.parse(argc, argv);
    return std::nullopt;
  } catch (const CLI::CallForHelp&) {
    std::fputs(app.help().c_str(), stdout);
  } catch (const CLI::CallForAllHelp&) {
    std::fputs(app.help("", CLI::AppFormatMode::All).c_str(), stdout);
  } catch (const CLI::CallForVersion& e) {
    std::printf("%s\n", e.what());
  } catch (const CLI::ParseError& e) {
    return UsageError(CommandPath(app), e.what());
  }
  return 0;
}

int UsageError(const std::string& program, const std::string& reason) {
  std::fprintf(stderr, "%s: %s\nRun '%s --help' for more information.\n", program.c_str(),
               reason.c_str(), program.c_str());
  return kUsageError;
}

}  // namespace qv
