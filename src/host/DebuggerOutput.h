// Debugger output: on Linux, standard error while a tracer is attached.
#pragma once

#include <string>

namespace qv {

bool TracerAttached();
void OutputDebugString(const std::string& text);

}  // namespace qv
