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
  // The first statement of a program that may be given a password as parameter `Index`:
  // Initialize, then that parameter leaves the argument memory at once (every user of the
  // computer reads it in the process table, for as long as it is there), and the process, which
  // holds the password from then on, cannot be dumped or traced for the rest of its run.
  static void InitializeHidingPassword(int argc, char** argv, int Index);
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
