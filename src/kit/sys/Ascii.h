// Character classes of ASCII text that the parsers share; bytes above 127 belong to none.
#pragma once

namespace kit {

// The blanks a command or a connection string may have between its words.
constexpr bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// 'a'..'z' as 'A'..'Z'; every other byte as it is.
constexpr char Upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace kit
