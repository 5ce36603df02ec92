// qvdiag host: whether this program runs as the desktop's interactive user, as the framework
// decides it before starting the platform's update program: the branch that decided, the report
// lines the log gets, and whether the session is remote.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>

#include "host/uQvWinUser.h"
#include "kit/os/CurrentEnv.h"
#include "kit/os/Env.h"
#include "qvdiag/Commands.h"

namespace {

int RunHost() {
  qv::TQvWinUser::Initialize();
  qv::TQvWinUser::SetLineListener([](const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  });
  struct End {
    ~End() {
      qv::TQvWinUser::SetLineListener(nullptr);
      qv::TQvWinUser::Finalize();
    }
  } end;
  qv::TQvWinUser::isUserInteractive();
  std::printf("Remote Session       : %s\n",
              kit::os::CurrentEnv().IsRemoteSession() ? "True" : "False");
  return 0;
}

qvdiag::Runner Define(CLI::App&) {
  return RunHost;
}

const qvdiag::Registrar registrar(
    {"host", "tell whether this program runs as the desktop's interactive user, and its shell",
     Define});

}  // namespace
