// qvdiag's commands: each cmd_*.cpp defines one and registers it with a static QvdiagRegistrar.
#pragma once

#include <string>
#include <vector>

namespace qvdiag {

struct Command {
  std::string name;   // first word on the command line, e.g. "log"
  std::string usage;  // arguments, e.g. "LEVEL TEXT"
  std::string help;   // one line
  // Receives the words after the command's name; returns the process exit code.
  int (*run)(const std::vector<std::string>& args);
};

const std::vector<Command>& Commands();

struct Registrar {
  explicit Registrar(Command command);
};

// Prints "usage: qvdiag NAME USAGE" to stderr and returns 2.
int Usage(const std::string& name);

}  // namespace qvdiag
