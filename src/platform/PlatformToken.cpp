#include "platform/PlatformToken.h"

#include <algorithm>

#include "kit/os/CurrentEnv.h"
#include "kit/os/PrivateFile.h"
#include "kit/sys/SysUtils.h"

namespace qv {

namespace {

// A token and a user id are printable ASCII: anything else did not come from the server.
bool Printable(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

}  // namespace

std::string PlatformTokenPath() {
  const std::string folder =
      kit::Trim(kit::os::CurrentEnv().GetVariable("XDG_RUNTIME_DIR").value_or(""));
  if (folder.empty()) return {};
  return kit::IncludeTrailingPathDelimiter(folder) + "quvix-platform.token";
}

PlatformToken ParsePlatformToken(std::string_view content) {
  if (content.size() > kMaxTokenFile) return {};
  const size_t line = content.find('\n');
  if (line == std::string_view::npos) return {};
  std::string_view user = content.substr(line + 1);
  if (!user.empty() && user.back() == '\n') user.remove_suffix(1);
  PlatformToken token{kit::Trim(std::string(content.substr(0, line))),
                      kit::Trim(std::string(user))};
  if (token.Token.empty() || !Printable(token.Token) || !Printable(token.UserId)) return {};
  return token;
}

PlatformToken ReadPlatformToken() {
  const std::string path = PlatformTokenPath();
  std::string content;
  if (path.empty() || !kit::os::ReadPrivateFile(path, content, kMaxTokenFile).Ok()) return {};
  return ParsePlatformToken(content);
}

void WritePlatformToken(const PlatformToken& token) {
  const std::string path = PlatformTokenPath();
  // Without a runtime folder single sign-on is not offered: the token is not kept elsewhere.
  if (!path.empty()) kit::os::WritePrivateFile(path, token.Token + "\n" + token.UserId + "\n");
}

}  // namespace qv
