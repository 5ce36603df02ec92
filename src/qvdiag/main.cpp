// qvdiag: a thin front over the libraries, for support engineers.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <string_view>

#include "errors/UExceptionDriver_Client.h"
#include "kit/os/SecretGuard.h"
#include "kit/sys/Hex.h"
#include "log/uManagedLogFile.h"
#include "platform/ProgramOptions.h"
#include "qvdiag/Commands.h"

namespace qvdiag {

static std::vector<Command>& Table() {
  static std::vector<Command> table;
  return table;
}

const std::vector<Command>& Commands() {
  return Table();
}

std::string BlobText(const std::string& bytes) {
  constexpr size_t kShown = 32;
  std::string text = "0x" + kit::HexEncode(std::string_view(bytes).substr(0, kShown));
  if (bytes.size() > kShown) text += "... (" + std::to_string(bytes.size()) + " bytes)";
  return text;
}

Runner DefineCommandText(CLI::App& command, std::function<int(const std::string& text)> run) {
  auto words = std::make_shared<std::vector<std::string>>();
  command
      .add_option("TEXT", *words,
                  "the command text, or - to read it from standard input (a text that begins "
                  "with '-' goes after --)")
      ->required();
  return [words, run = std::move(run)] {
    std::string text;
    if (words->size() == 1 && (*words)[0] == "-") {
      text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
      for (size_t i = 0; i < words->size(); ++i) text += (i ? " " : "") + (*words)[i];
    }
    return run(text);
  };
}

Registrar::Registrar(Command command) {
  Table().push_back(std::move(command));
}

}  // namespace qvdiag

namespace {

bool IsCommand(const CLI::App& app, const std::string& word) {
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
    if (sub->get_name() == word) return true;
  return false;
}

// The first word that is no option of qvdiag's own, which names the command.
const char* CommandWord(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (argv[i][0] != '-' || std::string(argv[i]) == "-") return argv[i];
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  // Some commands hold a password or a connection string that carries one: no command's process
  // is ever dumped or traced.
  kit::os::KeepMemoryPrivate();
  qv::InstallExceptionDriverHooks();
  CLI::App app("Diagnostics of the framework for support engineers.", "qvdiag");
  qv::AddVersionFlag(app);
  app.require_subcommand(0, 1);
  app.get_formatter()->label("SUBCOMMAND", "COMMAND");

  auto commands = qvdiag::Commands();
  std::sort(commands.begin(), commands.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  std::map<const CLI::App*, qvdiag::Runner> runners;
  for (const auto& c : commands) {
    CLI::App* sub = app.add_subcommand(c.name, c.help)->group("Commands");
    runners[sub] = c.define(*sub);
  }
  CLI::App* help =
      app.add_subcommand("help", "show the help of qvdiag or of one command")->group("Commands");
  std::string topic;
  help->add_option("COMMAND", topic, "the command to explain");
  app.footer("'qvdiag COMMAND --help' (or 'qvdiag help COMMAND') shows a command's arguments.");

  if (const char* word = CommandWord(argc, argv); word && !IsCommand(app, word)) {
    std::fprintf(stderr, "qvdiag: unknown command '%s'\nRun 'qvdiag --help' for the commands.\n",
                 word);
    return qv::kUsageError;
  }
  if (auto status = qv::ParseCommandLine(app, argc, argv)) return *status;

  auto chosen = app.get_subcommands();
  if (chosen.empty()) {
    // No command: the list of commands, as a usage error, since nothing was done.
    std::fputs(app.help().c_str(), stdout);
    return qv::kUsageError;
  }
  CLI::App* sub = chosen.front();
  if (sub == help) {
    if (topic.empty()) {
      std::fputs(app.get_formatter()->make_help(&app, "qvdiag", CLI::AppFormatMode::Normal).c_str(),
                 stdout);
      return 0;
    }
    if (!IsCommand(app, topic)) {
      std::fprintf(stderr, "qvdiag: unknown command '%s'\n", topic.c_str());
      return qv::kUsageError;
    }
    std::fputs(app.get_subcommand(topic)->help("qvdiag").c_str(), stdout);
    return 0;
  }
  // Named, so that a [qvdiag] section of Log.Ini applies to the tool (for the keys [GLOBAL] lacks).
  qv::SetLogParam("FileName", "qvdiag.log");
  try {
    return runners.at(sub)();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qvdiag %s: %s\n", sub->get_name().c_str(), e.what());
    return 1;
  }
}
