#pragma once

#include <array>

namespace qv {

// The lines under "[LogFileHelp]", without line ends. UTF-8.
extern const std::array<const char*, 98> kLogIniBanner;

}  // namespace qv
