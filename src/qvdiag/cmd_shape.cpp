// qvdiag shape TEXT: the command text as the framework's command sends it to the database.
#include <CLI/CLI.hpp>

#include <cstdio>

#include "data/UTFixAdoShape.h"
#include "qvdiag/Commands.h"

namespace {

int RunShape(const std::string& text) {
  std::string fixed = qv::TFixAdoShape().FixShape(text);
  std::fwrite(fixed.data(), 1, fixed.size(), stdout);
  std::fputc('\n', stdout);
  if (fixed.empty() && !text.empty()) {
    // The command would refuse an empty text: say so instead of printing a bare blank line.
    std::fprintf(stderr, "qvdiag shape: the command cannot be rewritten (empty text)\n");
    return 1;
  }
  return 0;
}

qvdiag::Runner Define(CLI::App& command) {
  return qvdiag::DefineCommandText(command, RunShape);
}

const qvdiag::Registrar registrar({"shape", "show a command text as rewritten before execution",
                                   Define});

}  // namespace
