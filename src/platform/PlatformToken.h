// The desktop user's single sign-on token: "quvix-platform.token" in $XDG_RUNTIME_DIR, the
// token the session server issued at a password log-on and the platform user it names, a line
// each. The file is outside input: any program of the user may have written it.
#pragma once

#include <string>
#include <string_view>

namespace qv {

struct PlatformToken {
  std::string Token, UserId;
};

// The most the file may hold; a longer one is no token.
inline constexpr size_t kMaxTokenFile = 2048;

// Empty when there is no runtime folder.
std::string PlatformTokenPath();
// The token and its user from the file's text; empty when the text is not two lines of
// printable characters within kMaxTokenFile.
PlatformToken ParsePlatformToken(std::string_view content);
// The file's token; empty when there is none, or the file is not the user's own and private.
PlatformToken ReadPlatformToken();
// Written whole, mode 0600; nothing is kept without a runtime folder.
void WritePlatformToken(const PlatformToken& token);

}  // namespace qv
