// Pieces of PosixEnv's file handling that the other files of the OS boundary share.
#pragma once

#include <cstddef>

#include "kit/os/Env.h"

namespace kit::os::posix {

// What stands where a plain file was expected (a stat mode), in the words of a refusal.
IoResult NotRegularFile(unsigned mode);
// Writes all of `data`; false with errno set on failure (ENOSPC for a write of nothing).
bool WriteAll(int fd, const char* data, size_t size);

}  // namespace kit::os::posix
