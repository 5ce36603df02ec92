// A file that did not exist before: made for this one writer, never through a link, never over
// another file.
#pragma once

#include <string>
#include <string_view>

#include "kit/os/Env.h"

namespace kit::os {

// Makes `path` with `content` and permissions `mode` (less the umask), flushed to the disk.
// AlreadyExists when anything has the name, a dangling link included; a file that could not be
// written whole is removed again.
IoResult CreateNewFile(const std::string& path, std::string_view content, unsigned mode = 0600);

}  // namespace kit::os
