// The SQL scanner over arbitrary bytes: it must end, put every byte in a token (the blanks are
// delimiters in the SQL preset) and always close the list with one end-of-text token.
#include <cstddef>
#include <cstdint>
#include <string>

#include "data/UTScannerSQL.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

void ScanSql(const std::string& text) {
  qv::TScannerSQL s(text);
  s.Scan();
  Check(s.TokenCount() >= 1 && s.TokenCount() <= static_cast<int>(text.size()) + 1);
  Check(s.Tokens(s.TokenCount() - 1)->Kind == qv::TTokenKind::tkEndOfText);
  Check(s.Tokens(s.TokenCount()) == nullptr && s.Tokens(-1) == nullptr);
  int last = 0;
  for (int i = 0; i < s.TokenCount(); ++i) {
    const qv::TToken* t = s.Tokens(i);
    Check(t->Position > last);
    Check(t->Text.size() <= text.size());
    Check(i + 1 == s.TokenCount() || t->Kind != qv::TTokenKind::tkEndOfText);
    last = t->Position;
  }
}

// The general scanner with a comment start and blanks outside the delimiters.
void ScanPlain(const std::string& text) {
  qv::TMyStringList keywords{"select", "from", "x"};
  qv::TScanner s(text, ";,()", keywords);
  s.CommentStart = "--";
  s.Scan();
  Check(s.Tokens(s.TokenCount() - 1)->Kind == qv::TTokenKind::tkEndOfText);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  ScanSql(text);
  ScanPlain(text);
  return 0;
}
