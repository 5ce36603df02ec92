#include "kit/ado/RecordsetFilter.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <string>

#include "kit/sys/DateUtils.h"
#include "kit/sys/Exceptions.h"
#include "kit/sys/SysUtils.h"

namespace kit::ado {

enum class Op { Eq, Ne, Lt, Gt, Le, Ge, Like };
// How a clause compares: the literal is converted once to the field's kind of value.
enum class Kind { Null, Number, Exact, Boolean, Date, Text };

struct Clause {
  int field = 0;
  Op op = Op::Eq;
  Kind kind = Kind::Text;
  double number = 0;         // Number, Boolean (0 or 1), Date
  Decimal exact;             // Exact
  std::string text;          // Text (upper case); LIKE: the pattern without its wildcards
  bool like_prefix = false;  // LIKE '*x': any text before
  bool like_suffix = false;  // LIKE 'x*': any text after
};

struct FilterCriteria {
  std::vector<std::vector<Clause>> groups;  // OR of AND groups
};

namespace {

// --- tokens -------------------------------------------------------------------------------

enum class Tok { End, Name, Text, Number, Date, Op, LParen, RParen, And, Or, Like, Null };

struct Token {
  Tok kind = Tok::End;
  std::string text;
  Op op = Op::Eq;
};

class Lexer {
 public:
  explicit Lexer(std::string_view s) : s_(s) {}

  Token Next() {
    while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
    Token t;
    if (i_ >= s_.size()) return t;
    const char c = s_[i_];
    if (c == '(' || c == ')') {
      ++i_;
      t.kind = c == '(' ? Tok::LParen : Tok::RParen;
      return t;
    }
    if (c == '\'') return Quoted();
    if (c == '#') {
      const size_t end = s_.find('#', i_ + 1);
      if (end == std::string_view::npos) RaiseInvalidArgument();
      t.kind = Tok::Date;
      t.text = std::string(s_.substr(i_ + 1, end - i_ - 1));
      i_ = end + 1;
      return t;
    }
    if (c == '[') {
      const size_t end = s_.find(']', i_ + 1);
      if (end == std::string_view::npos || end == i_ + 1) RaiseInvalidArgument();
      t.kind = Tok::Name;
      t.text = std::string(s_.substr(i_ + 1, end - i_ - 1));
      i_ = end + 1;
      return t;
    }
    if (c == '=' || c == '<' || c == '>') return Operator();
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '+' || c == '.' || c == '$')
      return Number();
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_' ||
        static_cast<unsigned char>(c) >= 0x80) {
      size_t end = i_;
      while (end < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[end])) ||
                                 s_[end] == '_' || static_cast<unsigned char>(s_[end]) >= 0x80))
        ++end;
      t.text = std::string(s_.substr(i_, end - i_));
      i_ = end;
      t.kind = SameText(t.text, "AND")    ? Tok::And
               : SameText(t.text, "OR")   ? Tok::Or
               : SameText(t.text, "LIKE") ? Tok::Like
               : SameText(t.text, "NULL") ? Tok::Null
                                          : Tok::Name;
      return t;
    }
    RaiseInvalidArgument();
  }

 private:
  Token Quoted() {
    Token t;
    t.kind = Tok::Text;
    for (size_t j = i_ + 1; j < s_.size(); ++j) {
      if (s_[j] != '\'') {
        t.text += s_[j];
      } else if (j + 1 < s_.size() && s_[j + 1] == '\'') {
        t.text += '\'';
        ++j;
      } else {
        i_ = j + 1;
        return t;
      }
    }
    RaiseInvalidArgument();
  }

  Token Operator() {
    Token t;
    t.kind = Tok::Op;
    const char c = s_[i_];
    const char d = i_ + 1 < s_.size() ? s_[i_ + 1] : '\0';
    i_ += 1;
    if (c == '=') {
      t.op = Op::Eq;
    } else if (c == '<' && d == '>') {
      t.op = Op::Ne, ++i_;
    } else if (c == '<' && d == '=') {
      t.op = Op::Le, ++i_;
    } else if (c == '>' && d == '=') {
      t.op = Op::Ge, ++i_;
    } else {
      t.op = c == '<' ? Op::Lt : Op::Gt;
    }
    return t;
  }

  Token Number() {
    Token t;
    t.kind = Tok::Number;
    size_t j = i_;
    if (s_[j] == '-' || s_[j] == '+') t.text += s_[j++];
    if (j < s_.size() && s_[j] == '$') ++j;
    while (j < s_.size() &&
           (std::isalnum(static_cast<unsigned char>(s_[j])) || s_[j] == '.' ||
            ((s_[j] == '-' || s_[j] == '+') && (s_[j - 1] == 'e' || s_[j - 1] == 'E'))))
      t.text += s_[j++];
    i_ = j;
    return t;
  }

  std::string_view s_;
  size_t i_ = 0;
};

// --- literals -------------------------------------------------------------------------------

bool ParseDouble(std::string_view text, double& out) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && std::isfinite(out);
}

bool ReadInt(std::string_view& s, int& out, size_t max_digits) {
  size_t n = 0;
  out = 0;
  while (n < s.size() && n < max_digits && std::isdigit(static_cast<unsigned char>(s[n])))
    out = out * 10 + (s[n++] - '0');
  s.remove_prefix(n);
  return n > 0;
}

bool Skip(std::string_view& s, char c) {
  if (s.empty() || s[0] != c) return false;
  s.remove_prefix(1);
  return true;
}

// yyyy-mm-dd or m/d/yyyy, then optionally [ |T]hh:nn[:ss]; or a time alone.
bool ParseDate(std::string_view s, TDateTime& out) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  int y = 0, m = 0, d = 0, h = 0, n = 0, sec = 0;
  TDateTime date = 0, time = 0;
  std::string_view rest = s;
  int first = 0;
  if (!ReadInt(rest, first, 4)) return false;
  bool has_date = true;
  if (Skip(rest, '-')) {
    y = first;
    if (!ReadInt(rest, m, 2) || !Skip(rest, '-') || !ReadInt(rest, d, 2)) return false;
  } else if (Skip(rest, '/')) {
    m = first;
    if (!ReadInt(rest, d, 2) || !Skip(rest, '/') || !ReadInt(rest, y, 4)) return false;
  } else if (Skip(rest, ':')) {
    has_date = false;
    h = first;
    if (!ReadInt(rest, n, 2)) return false;
    if (Skip(rest, ':') && !ReadInt(rest, sec, 2)) return false;
  } else {
    return false;
  }
  if (has_date) {
    if (!TryEncodeDate(y, m, d, date)) return false;
    if (Skip(rest, ' ') || Skip(rest, 'T')) {
      if (!ReadInt(rest, h, 2) || !Skip(rest, ':') || !ReadInt(rest, n, 2)) return false;
      if (Skip(rest, ':') && !ReadInt(rest, sec, 2)) return false;
    }
  }
  if (!rest.empty() || !TryEncodeTime(h, n, sec, 0, time)) return false;
  out = date + (date < 0 ? -time : time);
  return true;
}

Kind KindOf(DataTypeEnum type) {
  switch (FactsOf(type).kind) {
    case TypeKind::kInteger:
    case TypeKind::kReal:
      return Kind::Number;
    case TypeKind::kCurrency:
    case TypeKind::kExact:
      return Kind::Exact;
    case TypeKind::kBoolean:
      return Kind::Boolean;
    case TypeKind::kDate:
      return Kind::Date;
    case TypeKind::kChapter:
    case TypeKind::kBinary:
    case TypeKind::kObject:
      RaiseInvalidArgument();
    case TypeKind::kOther:
    case TypeKind::kGuid:
    case TypeKind::kText:
      break;
  }
  return Kind::Text;
}

// Converts the literal token to what the clause compares the field's values with.
void SetLiteral(Clause& c, DataTypeEnum type, const Token& value) {
  if (value.kind == Tok::Null) {
    if (c.op != Op::Eq && c.op != Op::Ne) RaiseInvalidArgument();
    c.kind = Kind::Null;
    return;
  }
  c.kind = KindOf(type);
  if (c.op == Op::Like) {
    if (value.kind != Tok::Text) RaiseInvalidArgument();
    c.kind = Kind::Text;
    std::string_view p = value.text;
    auto wild = [](char ch) { return ch == '*' || ch == '%'; };
    if (!p.empty() && wild(p.back())) c.like_suffix = true, p.remove_suffix(1);
    if (!p.empty() && wild(p.front())) {
      if (!c.like_suffix) RaiseInvalidArgument();  // a wildcard only at the start
      c.like_prefix = true, p.remove_prefix(1);
    }
    for (char ch : p)
      if (wild(ch)) RaiseInvalidArgument();
    c.text = AnsiUpperCase(p);
    return;
  }
  const std::string& t = value.text;
  switch (c.kind) {
    case Kind::Number:
    case Kind::Boolean: {
      double v = 0;
      if (value.kind == Tok::Date) RaiseInvalidArgument();
      if (c.kind == Kind::Boolean && value.kind == Tok::Text &&
          (SameText(t, "true") || SameText(t, "false"))) {
        v = SameText(t, "true") ? 1 : 0;
      } else if (!ParseDouble(t, v)) {
        RaiseInvalidArgument();
      }
      c.number = c.kind == Kind::Boolean ? (v != 0 ? 1 : 0) : v;
      return;
    }
    case Kind::Exact: {
      if (value.kind == Tok::Date || !Decimal::TryParse(t, c.exact)) RaiseInvalidArgument();
      return;
    }
    case Kind::Date: {
      TDateTime d = 0;
      if (value.kind == Tok::Number) {
        if (!ParseDouble(t, d)) RaiseInvalidArgument();
      } else if (!ParseDate(t, d)) {
        RaiseInvalidArgument();
      }
      c.number = d;
      return;
    }
    default:
      if (value.kind == Tok::Number) {
        double v = 0;
        if (!ParseDouble(t, v)) RaiseInvalidArgument();
      }
      c.text = AnsiUpperCase(t);
      return;
  }
}

// --- parser -----------------------------------------------------------------------------------

constexpr int kMaxDepth = 64;

class Parser {
 public:
  Parser(std::string_view text, const std::vector<FieldDef>& fields)
      : lexer_(text), fields_(fields) {
    Advance();
  }

  FilterCriteria Parse() {
    FilterCriteria c;
    c.groups = Or(0);
    if (tok_.kind != Tok::End) RaiseInvalidArgument();
    return c;
  }

 private:
  using Groups = std::vector<std::vector<Clause>>;

  void Advance() { tok_ = lexer_.Next(); }

  Groups Or(int depth) {
    Groups groups = And(depth);
    while (tok_.kind == Tok::Or) {
      Advance();
      Groups more = And(depth);
      for (auto& g : more) groups.push_back(std::move(g));
    }
    return groups;
  }

  // An AND group; a lone parenthesis may hold several groups, which then stand as they are.
  Groups And(int depth) {
    Groups first = Operand(depth);
    if (tok_.kind != Tok::And) return first;
    if (first.size() != 1) RaiseInvalidArgument();  // (a OR b) AND c
    std::vector<Clause> group = std::move(first[0]);
    while (tok_.kind == Tok::And) {
      Advance();
      Groups next = Operand(depth);
      if (next.size() != 1) RaiseInvalidArgument();  // a AND (b OR c)
      for (auto& c : next[0]) group.push_back(std::move(c));
    }
    return Groups{std::move(group)};
  }

  Groups Operand(int depth) {
    if (tok_.kind == Tok::LParen) {
      if (depth >= kMaxDepth) RaiseInvalidArgument();
      Advance();
      Groups inner = Or(depth + 1);
      if (tok_.kind != Tok::RParen) RaiseInvalidArgument();
      Advance();
      return inner;
    }
    return Groups{{Comparison()}};
  }

  Clause Comparison() {
    if (tok_.kind != Tok::Name) RaiseInvalidArgument();
    Clause c;
    c.field = -1;
    for (size_t i = 0; i < fields_.size(); ++i)
      if (SameText(fields_[i].Name, tok_.text)) {
        c.field = static_cast<int>(i);
        break;
      }
    if (c.field < 0) RaiseInvalidArgument();
    Advance();
    if (tok_.kind == Tok::Op) {
      c.op = tok_.op;
    } else if (tok_.kind == Tok::Like) {
      c.op = Op::Like;
    } else {
      RaiseInvalidArgument();
    }
    Advance();
    if (tok_.kind == Tok::Name && (SameText(tok_.text, "True") || SameText(tok_.text, "False")))
      tok_.kind = Tok::Text;  // Boolean words stand for themselves
    if (tok_.kind != Tok::Text && tok_.kind != Tok::Number && tok_.kind != Tok::Date &&
        tok_.kind != Tok::Null)
      RaiseInvalidArgument();
    SetLiteral(c, fields_[c.field].Type, tok_);
    Advance();
    return c;
  }

  Lexer lexer_;
  const std::vector<FieldDef>& fields_;
  Token tok_;
};

// --- evaluation -------------------------------------------------------------------------------

bool Apply(Op op, int cmp) {
  switch (op) {
    case Op::Eq:
      return cmp == 0;
    case Op::Ne:
      return cmp != 0;
    case Op::Lt:
      return cmp < 0;
    case Op::Gt:
      return cmp > 0;
    case Op::Le:
      return cmp <= 0;
    case Op::Ge:
      return cmp >= 0;
    default:
      return false;
  }
}

int Sign(double a, double b) {
  return a < b ? -1 : a > b ? 1 : 0;
}

bool Like(const Clause& c, const std::string& value) {
  const std::string& p = c.text;
  if (c.like_prefix) return value.find(p) != std::string::npos;
  if (c.like_suffix) return value.compare(0, p.size(), p) == 0;
  return value == p;
}

bool Test(const Clause& c, const Variant& v) {
  if (c.kind == Kind::Null) return v.IsNull() == (c.op == Op::Eq);
  if (v.IsNull() || v.IsEmpty()) return false;
  try {
    switch (c.kind) {
      case Kind::Number:
        return Apply(c.op, Sign(v.ToDouble(), c.number));
      case Kind::Boolean:
        return Apply(c.op, Sign(v.ToBool() ? 1 : 0, c.number));
      case Kind::Exact:
        return Apply(c.op, v.ToDecimal().Compare(c.exact));
      case Kind::Date:
        return Apply(c.op, Sign(v.ToDate(), c.number));
      default: {
        const std::string text = AnsiUpperCase(VarToStr(v));
        if (c.op == Op::Like) return Like(c, text);
        const int cmp = text.compare(c.text);
        return Apply(c.op, cmp < 0 ? -1 : cmp > 0 ? 1 : 0);
      }
    }
  } catch (const kit::Exception&) {
    return false;  // a value the literal cannot compare with does not pass
  }
}

}  // namespace

std::shared_ptr<const FilterCriteria> ParseFilter(std::string_view text,
                                                  const std::vector<FieldDef>& fields) {
  return std::make_shared<const FilterCriteria>(Parser(text, fields).Parse());
}

bool Matches(const FilterCriteria& criteria, const Row& row) {
  for (const auto& group : criteria.groups) {
    bool all = true;
    for (const Clause& c : group) {
      if (!Test(c, row.Values[c.field])) {
        all = false;
        break;
      }
    }
    if (all) return true;
  }
  return false;
}

void FilterRows(const FilterCriteria& criteria, const std::vector<Row>& rows,
                std::vector<int32_t>& view) {
  for (size_t i = 0; i < rows.size(); ++i)
    if (!(rows[i].Status & adRecDeleted) && Matches(criteria, rows[i]))
      view.push_back(static_cast<int32_t>(i));
}

}  // namespace kit::ado
