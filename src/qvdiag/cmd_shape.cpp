// qvdiag shape TEXT: the command text as the framework's command sends it to the database.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>
#include <iterator>
#include <memory>

#include "data/UTFixAdoShape.h"
#include "qvdiag/Commands.h"

namespace {

int RunShape(const std::vector<std::string>& args) {
  std::string text;
  if (args.size() == 1 && args[0] == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    for (size_t i = 0; i < args.size(); ++i) text += (i ? " " : "") + args[i];
  }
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
  auto words = std::make_shared<std::vector<std::string>>();
  command
      .add_option("TEXT", *words,
                  "the command text, or - to read it from standard input (a text that begins "
                  "with '-' goes after --)")
      ->required();
  return [words] { return RunShape(*words); };
}

const qvdiag::Registrar registrar({"shape", "show a command text as rewritten before execution",
                                   Define});

}  // namespace
