// A file of one user's own: a secret kept in the user's runtime folder. Read only when it is a
// regular file, reached without following a link, owned by this process's user and open to no
// one else, all checked on the descriptor read from.
#pragma once

#include <string>
#include <string_view>

#include "kit/os/Env.h"

namespace kit::os {

// PermissionDenied for a file of another owner or one others may read or write; NotRegular for
// a link, a FIFO or a device; at most `limit` bytes.
IoResult ReadPrivateFile(const std::string& path, std::string& content, size_t limit);
// Written whole (Env::WriteFileAtomic) with mode 0600.
IoResult WritePrivateFile(const std::string& path, std::string_view content);

}  // namespace kit::os
