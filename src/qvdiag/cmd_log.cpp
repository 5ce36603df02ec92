// qvdiag log LEVEL TEXT: writes one line through the process logger, as a program would.
#include <cstdio>

#include "log/uManagedLogFile.h"
#include "qvdiag/Commands.h"

namespace {

int RunLog(const std::vector<std::string>& args) {
  if (args.size() < 2) return qvdiag::Usage("log");
  qv::TLogType level;
  if (!qv::LogTypeFromText(args[0], level)) {
    std::fprintf(stderr, "qvdiag log: unknown level '%s' (a name such as ltError, or 0 to 18)\n",
                 args[0].c_str());
    return 2;
  }
  std::string text = args[1];
  for (size_t i = 2; i < args.size(); ++i) text += " " + args[i];
  bool written = qv::TManagedLogFile::Log(level, text);
  std::printf("%s: %s\n", written ? "written" : "not written (filtered out or lost)",
              qv::TManagedLogFile::LogFilePath().c_str());
  return written ? 0 : 1;
}

const qvdiag::Registrar registrar({"log", "LEVEL TEXT",
                                   "write one line to the diagnostic log and show its file",
                                   RunLog});

}  // namespace
