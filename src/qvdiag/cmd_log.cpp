// qvdiag log LEVEL TEXT: writes one line through the process logger, as a program would.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>

#include "log/uManagedLogFile.h"
#include "platform/ProgramOptions.h"
#include "qvdiag/Commands.h"

namespace {

struct Args {
  std::string level;
  std::vector<std::string> words;
};

int RunLog(const Args& args) {
  qv::TLogType level;
  if (!qv::LogTypeFromText(args.level, level)) {
    std::fprintf(stderr, "qvdiag log: unknown level '%s' (a name such as ltError, or 0 to 18)\n",
                 args.level.c_str());
    return qv::kUsageError;
  }
  std::string text;
  for (size_t i = 0; i < args.words.size(); ++i) text += (i ? " " : "") + args.words[i];
  const bool written = qv::TManagedLogFile::Log(level, text);
  const std::string state =
      written ? "written" : "not written (" + qv::TManagedLogFile::LastFailure() + ")";
  std::printf("%s: %s\n", state.c_str(), qv::TManagedLogFile::LogFilePath().c_str());
  return written ? 0 : 1;
}

qvdiag::Runner Define(CLI::App& command) {
  auto args = std::make_shared<Args>();
  command.add_option("LEVEL", args->level, "a level name such as ltError, or its number 0 to 18")
      ->required();
  command.add_option("TEXT", args->words, "the line (a text that begins with '-' goes after --)")
      ->required();
  return [args] { return RunLog(*args); };
}

const qvdiag::Registrar registrar({"log", "write one line to the diagnostic log and show its file",
                                   Define});

}  // namespace
