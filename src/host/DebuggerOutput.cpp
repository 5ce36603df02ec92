#include "host/DebuggerOutput.h"

#include <cstdio>
#include <fstream>
#include <string>

namespace qv {

bool TracerAttached() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("TracerPid:", 0) == 0) return std::stoi(line.substr(10)) != 0;
  return false;
}

void OutputDebugString(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
}

}  // namespace qv
