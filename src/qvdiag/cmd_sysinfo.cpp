// qvdiag sysinfo client KEY | server KEY | servers TYPE | platform [--option N]: asks the
// system information service what the programs ask it, as they ask it (the service's state
// first, then the call over the sealed channel), and prints the answer's lines, or the error
// entry a program would get. Nothing is cached between runs.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>

#include "host/uQvSysInfoStub.h"
#include "kit/sys/Classes.h"
#include "kit/sys/SysUtils.h"
#include "qvdiag/Commands.h"

namespace {

struct Args {
  std::string what, key;
  int option = 0;
};

int RunSysInfo(const Args& args) {
  std::string answer;
  if (args.what == "client") {
    answer = qv::TQvSysInfoStub::GetClient(args.key, args.option);
  } else if (args.what == "server") {
    answer = qv::TQvSysInfoStub::GetServer(args.key, args.option);
  } else if (args.what == "servers") {
    int type = 0;
    if (!kit::TryStrToInt(args.key, type)) {
      std::fprintf(stderr, "qvdiag sysinfo: servers needs a system type (0, 1 or 2)\n");
      return 2;
    }
    answer = qv::TQvSysInfoStub::GetServers(type == 0 || type == 1 ? type : 2);
  } else {
    answer = qv::TQvSysInfoStub::GetPlatformClient();
  }
  kit::StringList lines;
  lines.SetText(answer);
  const bool failed = lines.IndexOfName("SysInfoException") >= 0 && lines.Count() == 1;
  for (const std::string& line : lines) std::printf("%s\n", line.c_str());
  return failed ? 1 : 0;
}

qvdiag::Runner Define(CLI::App& command) {
  auto args = std::make_shared<Args>();
  command.add_option("WHAT", args->what, "client, server, servers or platform")
      ->required()
      ->check(CLI::IsMember({"client", "server", "servers", "platform"}));
  command.add_option("KEY", args->key,
                     "the installation's key (client, server) or the system type (servers)");
  command.add_option("--option", args->option, "the data option (client 0 to 4, server 0 to 2)")
      ->type_name("N");
  return [args]() -> int {
    if (args->what != "platform" && args->key.empty()) {
      std::fprintf(stderr, "qvdiag sysinfo: %s needs KEY\n", args->what.c_str());
      return 2;
    }
    return RunSysInfo(*args);
  };
}

const qvdiag::Registrar registrar({"sysinfo",
                                   "ask the system information service about the platform's "
                                   "installations",
                                   Define});

}  // namespace
