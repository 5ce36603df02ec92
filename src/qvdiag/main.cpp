// qvdiag: a thin front over the libraries, for support engineers.
#include <algorithm>
#include <cstdio>
#include <exception>

#include "qvdiag/Commands.h"

namespace qvdiag {

static std::vector<Command>& Table() {
  static std::vector<Command> table;
  return table;
}

const std::vector<Command>& Commands() {
  return Table();
}

Registrar::Registrar(Command command) {
  Table().push_back(std::move(command));
}

int Usage(const std::string& name) {
  for (const auto& c : Commands())
    if (c.name == name)
      std::fprintf(stderr, "usage: qvdiag %s %s\n", c.name.c_str(), c.usage.c_str());
  return 2;
}

}  // namespace qvdiag

static int PrintHelp() {
  auto commands = qvdiag::Commands();
  std::sort(commands.begin(), commands.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  std::fprintf(stderr, "usage: qvdiag COMMAND [ARGS...]\n\ncommands:\n");
  for (const auto& c : commands)
    std::fprintf(stderr, "  %-10s %-24s %s\n", c.name.c_str(), c.usage.c_str(), c.help.c_str());
  return 2;
}

int main(int argc, char** argv) {
  if (argc < 2) return PrintHelp();
  std::string name = argv[1];
  for (const auto& c : qvdiag::Commands()) {
    if (c.name != name) continue;
    try {
      return c.run(std::vector<std::string>(argv + 2, argv + argc));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "qvdiag %s: %s\n", name.c_str(), e.what());
      return 1;
    }
  }
  return PrintHelp();
}
