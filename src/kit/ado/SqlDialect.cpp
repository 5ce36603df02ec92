/*
 * Cuts SQL text into tokens that together cover it completely, then either reads a leading exec as
 * a procedure call or copies the text with INTO added where an INSERT lacks it. The call parser
 * works on tokens without spaces and comments, while the INSERT rewrite needs them all to
 * reproduce the text. Tokens are views, so the source text must outlive them. Apart from this, a
 * parse and format pair converts date-times between TDateTime and their stored text.
 */
#include "kit/ado/SqlDialect.h"

#include <cctype>
#include <cmath>
#include <cstdio>

#include "kit/ado/AdoTypes.h"
#include "kit/sys/Exceptions.h"

namespace kit::ado {
namespace {

// Bytes from 0x80 up count as letters, so a UTF-8 name such as "año" stays one word.
bool IsWordStart(unsigned char c) {
  return std::isalpha(c) || c == '_' || c == '@' || c == '#' || c >= 0x80;
}
bool IsWordChar(unsigned char c) {
  return IsWordStart(c) || std::isdigit(c) || c == '$';
}

// Length of a quoted run starting at `i` that ends with `close`, a doubled `close` standing for
// itself; to the end of the text when it never closes.
size_t QuotedLength(std::string_view s, size_t i, char close) {
  // Starting past the opening quote keeps it from being taken for the closing one. For 'it''s' the
  // inner pair is skipped together and the length is 7.
  size_t j = i + 1;
  while (j < s.size()) {
    if (s[j] == close) {
      if (j + 1 < s.size() && s[j + 1] == close) {
        j += 2;
        continue;
      }
      return j + 1 - i;
    }
    ++j;
  }
  return s.size() - i;
}

// Digits and dots are taken loosely, leaving the check to NumberArg. An exponent counts only when
// a digit follows: "1e5" has length 3, but "1e" has length 1 and the e becomes a word.
size_t NumberLength(std::string_view s, size_t i) {
  size_t j = i;
  while (j < s.size() && (std::isdigit(static_cast<unsigned char>(s[j])) || s[j] == '.')) ++j;
  if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
    size_t k = j + 1;
    if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
    if (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k]))) {
      j = k;
      while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
    }
  }
  return j - i;
}

// Needs `i` inside the text. Each branch returns at least one character, without which the loop in
// TokenizeSql would not end.
SqlToken NextToken(std::string_view s, size_t i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  auto token = [&](SqlToken::Kind kind, size_t length) {
    return SqlToken{kind, s.substr(i, length)};
  };
  if (std::isspace(c)) {
    size_t j = i;
    while (j < s.size() && std::isspace(static_cast<unsigned char>(s[j]))) ++j;
    return token(SqlToken::Space, j - i);
  }
  if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
    // The line break stays out of the comment and falls into the next space token.
    const size_t end = s.find('\n', i);
    return token(SqlToken::Comment, (end == std::string_view::npos ? s.size() : end) - i);
  }
  if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
    const size_t end = s.find("*/", i + 2);
    return token(SqlToken::Comment, (end == std::string_view::npos ? s.size() : end + 2) - i);
  }
  if (c == '\'') return token(SqlToken::String, QuotedLength(s, i, '\''));
  if (c == '"') return token(SqlToken::QuotedName, QuotedLength(s, i, '"'));
  if (c == '`') return token(SqlToken::QuotedName, QuotedLength(s, i, '`'));
  if (c == '[') return token(SqlToken::QuotedName, QuotedLength(s, i, ']'));
  if (std::isdigit(c) || (c == '.' && i + 1 < s.size() && std::isdigit((unsigned char)s[i + 1])))
    return token(SqlToken::Number, NumberLength(s, i));
  if (IsWordStart(c)) {
    size_t j = i;
    while (j < s.size() && IsWordChar(static_cast<unsigned char>(s[j]))) ++j;
    return token(SqlToken::Word, j - i);
  }
  return token(SqlToken::Symbol, 1);
}

// `word` must be in upper case, since only the token's letters are raised. Quoted names fail the
// kind test, so [INSERT] is never the keyword.
bool IsWord(const SqlToken& t, std::string_view word) {
  if (t.kind != SqlToken::Word || t.text.size() != word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(t.text[i])) != word[i]) return false;
  return true;
}

bool IsSymbol(const SqlToken& t, char c) {
  return t.kind == SqlToken::Symbol && t.text.size() == 1 && t.text[0] == c;
}

bool Significant(const SqlToken& t) {
  return t.kind != SqlToken::Space && t.kind != SqlToken::Comment;
}

// The tokens that matter, in order.
std::vector<SqlToken> SignificantTokens(const std::vector<SqlToken>& tokens) {
  std::vector<SqlToken> out;
  for (const auto& t : tokens)
    if (Significant(t)) out.push_back(t);
  return out;
}

[[noreturn]] void ExecSyntax(std::string_view detail) {
  throw EOleException(
      "Sintaxis incorrecta en la llamada a un procedimiento: " + std::string(detail) + ".",
      DB_E_ERRORSINCOMMAND, "SQLite");
}

// Drops the quotes and stops at the first closer that is not doubled: 'it''s' gives it's.
std::string Unquote(std::string_view text, char close) {
  std::string out;
  for (size_t i = 1; i < text.size(); ++i) {
    if (text[i] == close) {
      if (i + 1 < text.size() && text[i + 1] == close) {
        out += close;
        ++i;
        continue;
      }
      break;
    }
    out += text[i];
  }
  return out;
}

std::string NameOf(const SqlToken& t) {
  if (t.kind == SqlToken::Word) return std::string(t.text);
  const char open = t.text.empty() ? '"' : t.text[0];
  return Unquote(t.text, open == '[' ? ']' : open);
}

// Tries int32, int64, Decimal and double in that order: 57 is an int32 and 3000000000 an int64. An
// integer beyond int64 sets errno and goes on to the Decimal; a number with an exponent goes
// straight to double.
Variant NumberArg(std::string_view text, bool negative) {
  // The sign is joined before converting because -9223372036854775808 fits an int64 while its
  // digits alone do not.
  std::string digits = (negative ? "-" : "") + std::string(text);
  if (text.find_first_of(".eE") == std::string_view::npos) {
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(digits.c_str(), &end, 10);
    if (errno == 0 && end && *end == 0) {
      if (v >= INT32_MIN && v <= INT32_MAX) return Variant(static_cast<int32_t>(v));
      return Variant(static_cast<int64_t>(v));
    }
  }
  Decimal d;
  if (text.find_first_of("eE") == std::string_view::npos && Decimal::TryParse(digits, d))
    return Variant::FromDecimal(d);
  char* end = nullptr;
  const double v = std::strtod(digits.c_str(), &end);
  // strtod returns infinity for a number such as 1e999, so reaching the end of the text is not
  // enough.
  if (!end || *end != 0 || !std::isfinite(v)) ExecSyntax("número no válido");
  return Variant(v);
}

// One literal argument starting at tokens[i]; `i` ends after it.
Variant ReadArg(const std::vector<SqlToken>& tokens, size_t& i) {
  bool negative = false;
  // The tokenizer makes a sign a symbol of its own, so -1.5 arrives as two tokens.
  if (i < tokens.size() && (IsSymbol(tokens[i], '-') || IsSymbol(tokens[i], '+'))) {
    negative = tokens[i].text[0] == '-';
    ++i;
    if (i >= tokens.size() || tokens[i].kind != SqlToken::Number) ExecSyntax("falta un número");
  }
  if (i >= tokens.size()) ExecSyntax("falta un argumento");
  const SqlToken& t = tokens[i++];
  if (t.kind == SqlToken::Number) return NumberArg(t.text, negative);
  if (t.kind == SqlToken::String) {
    // A lone quote is also its own last character, hence the length test.
    if (t.text.size() < 2 || t.text.back() != '\'') ExecSyntax("texto sin cerrar");
    return Variant(Unquote(t.text, '\''));
  }
  if (IsWord(t, "NULL")) return Variant::Null();
  // N'text' is SQL Server's Unicode literal.
  if ((IsWord(t, "N")) && i < tokens.size() && tokens[i].kind == SqlToken::String &&
      tokens[i - 1].text.end() == tokens[i].text.begin()) {
    // The two views must touch in the source, so N 'a' with a space between is refused below.
    const SqlToken& s = tokens[i++];
    if (s.text.size() < 2 || s.text.back() != '\'') ExecSyntax("texto sin cerrar");
    return Variant(Unquote(s.text, '\''));
  }
  ExecSyntax("los argumentos deben ser valores literales");
}

// Expects significant tokens only: name parts joined by dots, then literals separated by commas,
// then at most one semicolon at the very end. That is why "exec P 1; delete from T" is refused.
ProcedureCall ParseExec(const std::vector<SqlToken>& tokens) {
  // tokens[0] is EXEC or EXECUTE.
  size_t i = 1;
  ProcedureCall call;
  for (;;) {
    if (i >= tokens.size() ||
        (tokens[i].kind != SqlToken::Word && tokens[i].kind != SqlToken::QuotedName))
      ExecSyntax("falta el nombre del procedimiento");
    // Each part replaces the one before, so dbo.Proc leaves Proc.
    call.name = NameOf(tokens[i++]);
    if (i < tokens.size() && IsSymbol(tokens[i], '.')) {
      ++i;
      continue;
    }
    break;
  }
  // The word rule lets a name start with @, so a variable in the form "exec @r = P" has to be
  // refused here.
  if (call.name.empty() || call.name[0] == '@') ExecSyntax("nombre de procedimiento no válido");
  auto at_end = [&] {
    return i == tokens.size() || (i + 1 == tokens.size() && IsSymbol(tokens[i], ';'));
  };
  if (at_end()) return call;
  for (;;) {
    call.args.push_back(ReadArg(tokens, i));
    if (at_end()) break;
    // tokens[i] exists here: ReadArg never moves `i` past the end, and at_end() has just ruled out
    // the end itself.
    if (!IsSymbol(tokens[i], ',')) ExecSyntax("se esperaba \",\" entre los argumentos");
    ++i;
  }
  return call;
}

// Returns -1 when characters are missing or not digits, which keeps failure apart from a true 0.
int Digits(std::string_view s, size_t pos, size_t count) {
  if (pos + count > s.size()) return -1;
  int v = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

}  // namespace

std::vector<SqlToken> TokenizeSql(std::string_view sql) {
  std::vector<SqlToken> tokens;
  size_t i = 0;
  while (i < sql.size()) {
    SqlToken t = NextToken(sql, i);
    i += t.text.size();
    tokens.push_back(t);
  }
  return tokens;
}

// Looks at each INSERT and not just the first, as a procedure body may hold several statements.
std::string AddInsertInto(std::string_view sql) {
  const auto tokens = TokenizeSql(sql);
  std::string out;
  out.reserve(sql.size() + 8);
  for (size_t i = 0; i < tokens.size(); ++i) {
    out += tokens[i].text;
    if (!IsWord(tokens[i], "INSERT")) continue;
    size_t j = i + 1;
    while (j < tokens.size() && !Significant(tokens[j])) ++j;
    // "INSERT INTO" and SQLite's "INSERT OR ..." stay; a target name gains INTO.
    if (j < tokens.size() && !IsWord(tokens[j], "INTO") && !IsWord(tokens[j], "OR") &&
        (tokens[j].kind == SqlToken::Word || tokens[j].kind == SqlToken::QuotedName))
      out += " INTO";
  }
  return out;
}

// The first significant token decides, so a comment before exec does not hide it. Either `call` or
// `sql` is filled, not both.
TranslatedSql TranslateSql(std::string_view sql) {
  const auto tokens = TokenizeSql(sql);
  const auto significant = SignificantTokens(tokens);
  TranslatedSql result;
  if (!significant.empty() &&
      (IsWord(significant[0], "EXEC") || IsWord(significant[0], "EXECUTE"))) {
    result.call = ParseExec(significant);
    return result;
  }
  result.sql = AddInsertInto(sql);
  return result;
}

// `value` is written only on success, and `p` marks the end of what has been read. In "20121227
// 18:30:05.250" the date ends at 8, the minutes at 14 and the seconds at 17, where the fraction
// starts.
bool TryParseStoredDateTime(std::string_view text, TDateTime& value) {
  size_t p = 0;
  int year = Digits(text, 0, 4), month, day;
  if (year < 0) return false;
  if (text.size() > 4 && text[4] == '-') {
    month = Digits(text, 5, 2);
    day = text.size() > 7 && text[7] == '-' ? Digits(text, 8, 2) : -1;
    p = 10;
  } else {
    month = Digits(text, 4, 2);
    day = Digits(text, 6, 2);
    p = 8;
  }
  if (month < 0 || day < 0) return false;
  TDateTime date;
  if (!TryEncodeDate(year, month, day, date)) return false;
  int hour = 0, min = 0, sec = 0, msec = 0;
  if (p < text.size()) {
    if (text[p] != ' ' && text[p] != 'T') return false;
    hour = Digits(text, p + 1, 2);
    min = p + 3 < text.size() && text[p + 3] == ':' ? Digits(text, p + 4, 2) : -1;
    if (hour < 0 || min < 0) return false;
    p += 6;
    if (p < text.size() && text[p] == ':') {
      sec = Digits(text, p + 1, 2);
      if (sec < 0) return false;
      p += 3;
      if (p < text.size() && text[p] == '.') {
        size_t q = p + 1;
        // Each digit is worth a tenth of the one before, so ".25" gives 200 + 50 = 250. From the
        // fourth digit on the scale is 0, and further digits are accepted but add nothing.
        int scale = 1000;
        while (q < text.size() && std::isdigit(static_cast<unsigned char>(text[q]))) {
          scale /= 10;
          msec += (text[q] - '0') * scale;
          ++q;
        }
        if (q == p + 1) return false;
        p = q;
      }
    }
    if (p != text.size()) return false;
  }
  TDateTime time;
  if (!TryEncodeTime(hour, min, sec, msec, time)) return false;
  // The fraction of a TDateTime is the time of day even for negative dates, so it must grow away
  // from zero: day -2 at 06:00 is -2.25, not -1.75.
  value = date >= 0 ? date + time : date - time;
  return true;
}

// Fixed widths with leading zeros make the texts written here sort in time order for four-digit
// years.
std::string FormatStoredDateTime(TDateTime value) {
  int y, m, d, h, n, s, ms;
  DecodeDateTime(value, y, m, d, h, n, s, ms);
  char buf[40];
  if (h == 0 && n == 0 && s == 0 && ms == 0)
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, d);
  else
    std::snprintf(buf, sizeof buf, "%04d%02d%02d %02d:%02d:%02d.%03d", y, m, d, h, n, s, ms);
  return buf;
}

}  // namespace kit::ado
