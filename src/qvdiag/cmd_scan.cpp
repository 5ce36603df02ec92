// qvdiag scan TEXT: the tokens the SQL scanner makes of a command, one a line.
#include <CLI/CLI.hpp>

#include <cstdio>

#include "data/UTScannerSQL.h"
#include "kit/sys/Hex.h"
#include "qvdiag/Commands.h"

namespace {

// Blanks and control bytes are escaped so every token is visible on its line.
std::string Escaped(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == '\t')
      out += "\\t";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\\' || c == '"')
      out += std::string("\\") + static_cast<char>(c);
    else if (c < 0x20 || c == 0x7f) {
      out += "\\x" + kit::HexEncode(std::string(1, static_cast<char>(c)));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

int RunScan(const std::string& text) {
  qv::TScannerSQL scanner(text);
  scanner.Scan();
  for (int i = 0; i < scanner.TokenCount(); ++i) {
    const qv::TToken* t = scanner.Tokens(i);
    std::printf("%-12s \"%s\" %d\n", qv::TokenKindName(t->Kind), Escaped(t->Text).c_str(),
                t->Position);
  }
  return 0;
}

qvdiag::Runner Define(CLI::App& command) {
  return qvdiag::DefineCommandText(command, RunScan);
}

const qvdiag::Registrar registrar({"scan",
                                   "list the SQL tokens of a command (kind, text, position)",
                                   Define});

}  // namespace
