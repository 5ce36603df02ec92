// The program's command line as the class library's ParamStr gives it, read once from the
// arguments of main, and the wipe of a parameter from the process's argument memory, so a
// password given there no longer shows in the process list.
#pragma once

#include <string>
#include <vector>

namespace qv {

class TCommandLine {
 public:
  // Keeps a copy of the arguments and where they live, so WipeParam can clear them later.
  static void Initialize(int argc, char** argv);
  // Tests: arguments without process memory behind them (index 0 is the program).
  static void SetParams(std::vector<std::string> params);

  // ParamStr(0) is the program; an index past the last gives "".
  static std::string ParamStr(int Index);
  static int ParamCount();
  // Overwrites the parameter's bytes in the argument memory with zeros; the copy of
  // ParamStr stays. Returns false when that memory is not known.
  static bool WipeParam(int Index);
};

}  // namespace qv
