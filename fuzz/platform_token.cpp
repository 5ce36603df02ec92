// The desktop user's token file, as any program of the user may have written it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/PlatformToken.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  const qv::PlatformToken token = qv::ParsePlatformToken(content);
  if (token.Token.empty()) {
    if (!token.UserId.empty()) __builtin_trap();  // no user without a token
    return 0;
  }
  // What was read writes again, as WritePlatformToken does, and reads back the same.
  const qv::PlatformToken again = qv::ParsePlatformToken(token.Token + "\n" + token.UserId + "\n");
  if (again.Token != token.Token || again.UserId != token.UserId) __builtin_trap();
  return 0;
}
