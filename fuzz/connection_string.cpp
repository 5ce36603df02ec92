// The OLE DB connection-string parser and the translations that follow it take outside text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "kit/ado/ConnectionString.h"
#include "kit/sys/Exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    auto cs = kit::ado::ConnectionString::Parse(text);
    // What is written back must read back to the same pairs.
    if (kit::ado::ConnectionString::Parse(cs.Text()).Items() != cs.Items()) __builtin_trap();
    (void)cs.Redacted();
    (void)kit::ado::ToMsdasqlOdbc(cs);
    (void)kit::ado::ToFreeTdsOdbc(cs, "FreeTDS");
  } catch (const kit::Exception&) {
    // Refusing malformed text is the parser's job.
  }
  return 0;
}
