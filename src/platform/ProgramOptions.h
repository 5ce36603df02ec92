// The command-line convention of our programs, over CLI11: "-h"/"--help" prints the help to
// standard output and "--version" prints "<program> <version>", both ending with status 0; a
// usage error goes to standard error with its reason and ends with status 2.
#pragma once

#include <CLI/CLI.hpp>

#include <optional>

namespace qv {

inline constexpr int kUsageError = 2;

// Adds "--version", which answers from the running executable's version resource.
void AddVersionFlag(CLI::App& app);

// Parses the command line; nullopt when the program goes on, else the status to end with.
std::optional<int> ParseCommandLine(CLI::App& app, int argc, const char* const* argv);

// Prints "<program>: <reason>" and the hint to ask for help to standard error; kUsageError.
int UsageError(const std::string& program, const std::string& reason);

}  // namespace qv
