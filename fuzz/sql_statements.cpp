// The SQL tokenizer of the providers and what reads its tokens take a caller's statement text:
// the dialect step of the embedded database and the read-only check of ODBC sessions.
#include <cstddef>
#include <cstdint>
#include <string>

#include "kit/ado/OdbcProvider.h"
#include "kit/ado/SqlDialect.h"
#include "kit/sys/Exceptions.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // The tokens cover the text, each one after the last, none empty.
  size_t at = 0;
  for (const auto& t : kit::ado::TokenizeSql(text)) {
    Check(!t.text.empty() && t.text.data() == text.data() + at);
    at += t.text.size();
  }
  Check(at == text.size());
  // What is refused is made of the text's own words.
  const std::string refused = kit::ado::TransactionControl(text);
  Check(refused.size() <= text.size() + 1);
  try {
    (void)kit::ado::TranslateSql(text);
  } catch (const kit::Exception&) {
    // An "exec" with arguments that are not literals is refused.
  }
  return 0;
}
