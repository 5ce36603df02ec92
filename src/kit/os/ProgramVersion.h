// The "--version" line of our programs.
#pragma once

#include <string>

namespace kit::os {

// "<program> <FileVersion>" from the version resource of the running executable (the fixed file
// version numbers when it has no "FileVersion" text), or "<program> (no version resource)".
std::string ProgramVersionLine(const std::string& program);

}  // namespace kit::os
