// The scanner preset for SQL: blanks are delimiters, so each one is a symbol token of its own and
// a statement can be rebuilt from its tokens.
#pragma once

#include <string>

#include "data/Scanner.h"

namespace qv {

class TScannerSQL : public TScanner {
 public:
  explicit TScannerSQL(std::string text);
  ~TScannerSQL() override = default;

  // The 27 delimiter characters, in the preset's order.
  static const std::string& SqlDelimiters();
  // The keywords as the preset adds them (Compute twice; the sorted list keeps it once).
  static const TMyStringList& SqlKeywords();
};

}  // namespace qv
