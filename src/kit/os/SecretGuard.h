// What a process does while it holds a secret (a password): it cannot be dumped, so no core file
// of it is written and no other process of its user may trace it or read its memory (its /proc
// files then belong to root); and a secret typed at the terminal is not echoed.
#pragma once

#include <cstddef>
#include <string>

#include "kit/os/Env.h"

namespace kit::os {

// prctl(PR_SET_DUMPABLE, 0). Lasts until the program ends or executes another one.
bool KeepMemoryPrivate();
// Whether KeepMemoryPrivate (or a set-uid start) holds for this process.
bool MemoryIsPrivate();

bool StandardInputIsTerminal();

// Writes `prompt` to the controlling terminal (/dev/tty) and reads one line there without echo,
// at most `limit` bytes, into `text` (without its end of line). NotFound without a terminal.
IoResult ReadSecretFromTerminal(const std::string& prompt, std::string& text, size_t limit);

}  // namespace kit::os
