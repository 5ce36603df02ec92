// Reading a file named by someone else: only a regular file is read, and only up to a size, so
// a FIFO, a device or an endless file named in its place is refused at once instead of holding
// the reader or filling its memory.
#pragma once

#include <cstddef>
#include <string>

#include "kit/os/Env.h"

namespace kit::os {

// The whole of `path` into `content`. The file is opened without waiting (a FIFO with no writer
// does not hold the call) and checked on that descriptor: anything but a regular file is
// refused with "not a regular file", one larger than `max_size` (or growing past it while
// read) with "file too large (at most N bytes)"; both as IoStatus::Failed.
IoResult ReadRegularFile(const std::string& path, std::string& content, size_t max_size);

}  // namespace kit::os
