// The SHAPE rewriter over arbitrary command texts: it must end and never throw; only a SHAPE
// command can come back empty, and the same text always gives the same answer.
#include <cstddef>
#include <cstdint>
#include <string>

#include "data/UTFixAdoShape.h"

namespace {

bool StartsWithShape(const std::string& text) {
  qv::TScannerSQL s(text);
  s.Scan();
  for (int i = 0; i < s.TokenCount(); ++i) {
    const qv::TToken* t = s.Tokens(i);
    if (t->Kind == qv::TTokenKind::tkSymbol && t->Text.find_first_of(" \t\r\n") == 0) continue;
    return t->Kind == qv::TTokenKind::tkKeyword && t->Text == "SHAPE";
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  qv::TFixAdoShape rewriter;
  std::string fixed = rewriter.FixShape(text);
  if (fixed.empty() && !text.empty() && !StartsWithShape(text)) __builtin_trap();
  if (rewriter.FixShape(text) != fixed) __builtin_trap();
  return 0;
}
