// Text of files, written in UTF-8 with CR LF lines (kit/os/FileUtils.h reads and writes them);
// bytes that are not UTF-8 are read as Windows-1252.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kit {

bool IsValidUtf8(std::string_view bytes);
std::string Cp1252ToUtf8(std::string_view bytes);
// Drops a UTF-8 byte-order mark; keeps UTF-8, otherwise reads the bytes as Windows-1252.
std::string DecodeText(std::string_view bytes);

// Splits on CR LF, LF or a lone CR; a final line break adds no empty line.
std::vector<std::string> SplitLines(std::string_view text);
// Every line ended by CR LF.
std::string JoinLines(const std::vector<std::string>& lines);

}  // namespace kit
