/*
 * Supplies the base scanner with two fixed tables, the characters that split SQL text and the
 * words it takes as keywords, and passes both to its constructor with the text to scan.
 */
#include "data/UTScannerSQL.h"

namespace qv {

const std::string& TScannerSQL::SqlDelimiters() {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // for every scanner.
  static const std::string delimiters = " /:!%#$()*+,.-;<=>@[]^{}\t\n\r";
  return delimiters;
}

const TMyStringList& TScannerSQL::SqlKeywords() {
  static const TMyStringList keywords{
      "Select", "From",   "Where",     "Order",      "By",        "Group",    "Having",  "Union",
      "All",    "Except", "Intersect", "Minus",      "Plan",      "Join",     "On",      "Inner",
      "Left",   "Right",  "Full",      "Outer",      "Into",      "For",      "Option",  "Compute",
      "Insert", "Update", "Delete",    "Execute",    "Go",        "Create",   "Declare", "Alter",
      "Close",  "Commit", "Connect",   "Disconnect", "Drop",      "Rollback", "Set",     "And",
      "Or",     "In",     "Not",       "Exists",     "Upper",     "Convert",  "Shape",   "Append",
      "As",     "Relate", "To",        "Compute",    "Parameter", "Sum",      "Avg",     "Min",
      "Max",    "Count",  "Sdev",      "Any",        "Calc",      "Top"};
  return keywords;
}

TScannerSQL::TScannerSQL(std::string text)
    : TScanner(std::move(text), SqlDelimiters(), SqlKeywords()) {}

}  // namespace qv
