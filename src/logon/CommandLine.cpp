#include "logon/CommandLine.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

namespace qv {

namespace {

struct State {
  std::mutex mutex;
  std::vector<std::string> params;
  std::vector<char*> memory;  // where each parameter lives; empty for a test's parameters
};

// The argument area of this process as the kernel shows it in /proc/self/cmdline: fields 48
// and 49 of /proc/self/stat. It lies in our own memory, so it can be read and cleared even
// when main's argv was never handed over.
bool ArgumentArea(uintptr_t& start, uintptr_t& end) {
  std::ifstream in("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  for (int number = 3; number <= 49 && fields >> field; ++number) {
    if (number == 48) start = std::stoull(field);
    if (number == 49) end = std::stoull(field);
  }
  return start != 0 && end > start;
}

void ReadOwnArguments(State& state) {
  uintptr_t start = 0, end = 0;
  if (!ArgumentArea(start, end)) return;
  char* p = reinterpret_cast<char*>(start);
  char* last = reinterpret_cast<char*>(end);
  while (p < last) {
    size_t n = strnlen(p, last - p);
    state.params.emplace_back(p, n);
    state.memory.push_back(p);
    p += n + 1;
  }
}

State& Current() {
  // Lives to the end of the process: it may be used from static destructors too.
  static State* state = [] {
    auto* s = new State();
    ReadOwnArguments(*s);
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
  for (int i = 0; i < argc && argv[i]; ++i) {
    state.params.emplace_back(argv[i]);
    state.memory.push_back(argv[i]);
  }
}

void TCommandLine::SetParams(std::vector<std::string> params) {
  State& state = Current();
  std::lock_guard lock(state.mutex);
  state.params = std::move(params);
  state.memory.clear();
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
  if (Index < 0 || Index >= static_cast<int>(state.memory.size())) return false;
  char* arg = state.memory[Index];
  // volatile: the stores must happen although nothing in this program reads them back.
  volatile char* p = arg;
  for (size_t i = 0, n = std::strlen(arg); i < n; ++i) p[i] = '\0';
  return true;
}

}  // namespace qv
