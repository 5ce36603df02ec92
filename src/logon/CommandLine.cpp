#include "logon/CommandLine.h"

#include <cstring>
#include <mutex>

#include "kit/os/CurrentEnv.h"
#include "kit/os/Env.h"
#include "kit/os/SecretGuard.h"
#include "kit/os/SecretWipe.h"

namespace qv {

namespace {

struct State {
  std::mutex mutex;
  std::vector<std::string> params;
  std::vector<char*> memory;  // where each of main's arguments lives
  // The parameters came from the process's argument memory through the environment, which
  // wipes them there.
  bool from_env = false;
};

State& Current() {
  // Lives to the end of the process: it may be used from static destructors too. Without
  // Initialize, the arguments are the process's own, so ParamStr works before main hands over.
  static State* state = [] {
    auto* s = new State();
    s->params = kit::os::CurrentEnv().Arguments();
    s->from_env = true;
    return s;
  }();
  return *state;
}

}  // namespace

void TCommandLine::Initialize(int argc, char** argv) {
  State& state = Current();
  std::lock_guard lock(state.mutex);
  state.params.clear();
  state.memory.clear();
  state.from_env = false;
  for (int i = 0; i < argc && argv[i]; ++i) {
    state.params.emplace_back(argv[i]);
    state.memory.push_back(argv[i]);
  }
}

void TCommandLine::InitializeHidingPassword(int argc, char** argv, int Index) {
  // Taken out before anything else, even the first look at this process's /proc files.
  std::string password;
  if (Index > 0 && Index < argc && argv[Index]) {
    password = argv[Index];
    kit::os::WipeSecret(argv[Index], password.size());
  }
  kit::os::KeepMemoryPrivate();
  Initialize(argc, argv);
  State& state = Current();
  std::lock_guard lock(state.mutex);
  if (Index > 0 && Index < static_cast<int>(state.params.size()))
    state.params[Index] = std::move(password);
}

void TCommandLine::SetParams(std::vector<std::string> params) {
  State& state = Current();
  std::lock_guard lock(state.mutex);
  state.params = std::move(params);
  state.memory.clear();
  state.from_env = false;
}

std::string TCommandLine::ParamStr(int Index) {
  State& state = Current();
  std::lock_guard lock(state.mutex);
  if (Index < 0 || Index >= static_cast<int>(state.params.size())) return {};
  return state.params[Index];
}

int TCommandLine::ParamCount() {
  State& state = Current();
  std::lock_guard lock(state.mutex);
  return state.params.empty() ? 0 : static_cast<int>(state.params.size()) - 1;
}

bool TCommandLine::WipeParam(int Index) {
  State& state = Current();
  std::lock_guard lock(state.mutex);
  if (state.from_env) return kit::os::CurrentEnv().WipeArgument(Index);
  if (Index < 0 || Index >= static_cast<int>(state.memory.size())) return false;
  kit::os::WipeSecret(state.memory[Index], std::strlen(state.memory[Index]));
  return true;
}

}  // namespace qv
