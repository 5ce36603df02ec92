// Stored passwords of the local platform: salted PBKDF2-HMAC-SHA256, kept as
// "pbkdf2-sha256$ITERATIONS$SALT$HASH" (salt and hash in hexadecimal).
#pragma once

#include <string>

namespace qv {

inline constexpr int kPasswordIterations = 600000;

// A fresh random salt for every call.
std::string HashPassword(const std::string& Password, int Iterations = kPasswordIterations);
// Constant-time comparison; false for a stored text that is not of the form above.
bool VerifyPassword(const std::string& Password, const std::string& Stored);
// Random bytes from the system's generator, as upper-case hexadecimal text.
std::string RandomHex(size_t Bytes);

}  // namespace qv
