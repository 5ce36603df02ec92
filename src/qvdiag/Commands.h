// qvdiag's commands: each cmd_*.cpp defines one and registers it with a static Registrar.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace qvdiag {

// Runs the command once its arguments are parsed; returns the process exit code.
using Runner = std::function<int()>;

struct Command {
  std::string name;  // first word on the command line, e.g. "log"
  std::string help;  // one line
  // Declares the command's options and arguments on its own subcommand and returns the runner
  // that reads them.
  std::function<Runner(CLI::App&)> define;
};

const std::vector<Command>& Commands();

struct Registrar {
  explicit Registrar(Command command);
};

// Declares the argument TEXT of a command that works on a command text (its words joined by
// blanks, or standard input for "-") and returns the runner that hands the text to `run`.
Runner DefineCommandText(CLI::App& command, std::function<int(const std::string& text)> run);

// A BLOB as hexadecimal, "0x0A1B...": whole up to 32 bytes, else their start and its size.
std::string BlobText(const std::string& bytes);

}  // namespace qvdiag
