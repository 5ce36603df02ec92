// Secrets (passwords, the text that carries one) are overwritten before their memory is given
// back or reused, so they do not stay behind where a later read or a core file finds them.
#pragma once

#include <cstddef>
#include <string>

namespace kit::os {

// volatile: the stores must happen although nothing in this program reads them back.
inline void WipeSecret(char* bytes, size_t size) {
  volatile char* p = bytes;
  for (size_t i = 0; i < size; ++i) p[i] = '\0';
}

// Overwrites the text and empties it.
inline void WipeSecret(std::string& secret) {
  WipeSecret(secret.data(), secret.size());
  secret.clear();
}

}  // namespace kit::os
