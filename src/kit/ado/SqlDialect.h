// The SQL Server dialect of what the system sends, translated for SQLite.
//
// The translation is one pass over tokens, so text inside strings, quoted identifiers ("..",
// [..], `..`) and comments is never touched:
//  - "INSERT table (...)" gains "INTO" (SQLite requires it);
//  - "exec NAME a, b, ..." (or "execute") is not SQL for SQLite: it becomes a call of the
//    procedure stored in the database, with the arguments as values to bind, never as text;
//  - GetDate() and RAISERROR(msg) need no rewrite: the provider registers them as functions.
// Date-times are stored as text in the unseparated form "YYYYMMDD[ hh:mm:ss[.mmm]]".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/com/Variant.h"

namespace kit::ado {

struct SqlToken {
  enum Kind { Space, Comment, Word, Number, String, QuotedName, Symbol };
  Kind kind;
  std::string_view text;  // the token as written
};

// Never fails: an unclosed string or comment runs to the end of the text.
std::vector<SqlToken> TokenizeSql(std::string_view sql);

struct ProcedureCall {
  std::string name;  // without schema ("dbo.X" gives "X")
  std::vector<Variant> args;
};

struct TranslatedSql {
  std::string sql;                    // for SQLite, when not a procedure call
  std::optional<ProcedureCall> call;  // set for "exec"
};

// Raises EOleException (source "SQLite") for an "exec" whose arguments are not literals.
TranslatedSql TranslateSql(std::string_view sql);
// Only the INSERT rewrite (used for procedure bodies).
std::string AddInsertInto(std::string_view sql);

// "YYYYMMDD", "YYYYMMDD hh:mm[:ss[.mmm]]" and the ISO forms with "-" and "T".
bool TryParseStoredDateTime(std::string_view text, TDateTime& value);
// "YYYYMMDD" at midnight, else "YYYYMMDD hh:mm:ss.mmm".
std::string FormatStoredDateTime(TDateTime value);

}  // namespace kit::ado
