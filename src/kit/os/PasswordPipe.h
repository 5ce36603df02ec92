// A password handed to a started program on a pipe that becomes its standard input, never on
// its command line (where every user of the computer reads it in the process table). The
// environment variable QUVIX_PASSWORD_PIPE=stdin tells the program to read it there.
#pragma once

#include <optional>
#include <string>

#include "kit/os/Env.h"

namespace kit::os {

inline constexpr const char* kPasswordPipeVariable = "QUVIX_PASSWORD_PIPE";
inline constexpr const char* kPasswordPipeStdin = "stdin";
// The most a password text on the pipe may hold.
inline constexpr size_t kPasswordPipeLimit = 4096;

// The program of `request` gets `text` on its standard input, and the mark to read it.
inline void HandPasswordOnPipe(LaunchRequest& request, const std::string& text) {
  request.Input = text;
  request.Environment.push_back(std::string(kPasswordPipeVariable) + "=" + kPasswordPipeStdin);
}

// The password text of a program started with HandPasswordOnPipe, read into `text`; nullopt
// when this program was not started so.
inline std::optional<IoResult> ReadPipedPassword(Env& env, std::string& text) {
  if (env.GetVariable(kPasswordPipeVariable) != kPasswordPipeStdin) return std::nullopt;
  return env.ReadStandardInput(text, kPasswordPipeLimit);
}

}  // namespace kit::os
