#include "data/UTFixAdoShape.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <string_view>

#include "kit/sys/Ascii.h"

namespace qv {

namespace {

// Appends `text` with every single quote doubled.
void AppendDoublingQuotes(std::string& out, std::string_view text) {
  for (size_t quote = text.find('\''); quote != std::string_view::npos; quote = text.find('\'')) {
    out.append(text.substr(0, quote + 1)).append(1, '\'');
    text.remove_prefix(quote + 1);
  }
  out.append(text);
}

// Raised inside the walk when the command cannot be rewritten; FixShape turns it into "".
struct RewriteFailure {};

[[noreturn]] void Fail() {
  throw RewriteFailure{};
}

constexpr int kEnd = 0;

// Each filter carries its parent's FROM part, nested ones their parents' filters too, so the
// inserted text can grow with the square of the command. Past this much the rewrite gives up
// rather than exhaust the memory.
constexpr size_t kMaxInserted = size_t{64} << 20;

bool IsEnd(const TTokenView& t) {
  return t.Kind == TTokenKind::tkEndOfText;
}

bool MatchesNoCase(const std::string& s, size_t at, std::string_view pattern) {
  if (s.size() - at < pattern.size()) return false;
  for (size_t i = 0; i < pattern.size(); ++i)
    if (kit::Upper(s[at + i]) != kit::Upper(pattern[i])) return false;
  return true;
}

// Every marker starts with "<<%", so the search jumps from one "<<%" to the next.
void ReplaceNoCase(std::string& s, const std::string& pattern, const std::string& replacement) {
  std::string out;
  size_t done = 0;
  for (size_t at = s.find("<<%"); at != std::string::npos; at = s.find("<<%", at)) {
    if (!MatchesNoCase(s, at, pattern)) {
      ++at;
      continue;
    }
    out.append(s, done, at - done).append(replacement);
    at += pattern.size();
    done = at;
  }
  if (done == 0) return;
  out.append(s, done, std::string::npos);
  s = std::move(out);
}

std::string Marker(int32_t numero, const char* kind) {
  return "<<%" + std::to_string(numero) + kind + "%>>";
}

}  // namespace

TFixAdoShape::TFixAdoShape() = default;
TFixAdoShape::~TFixAdoShape() = default;

std::string TFixAdoShape::FixShape(const std::string& text) {
  std::string result;
  try {
    FScanner = std::make_unique<TScannerSQL>(text);
    FTokens = FScanner->ScanViews();
    FNivel = 0;
    cursor_ = 0;
    inserted_ = 0;
    Walk();
    result = BuildText();
  } catch (...) {
    result.clear();
  }
  FTokens = {};
  FScanner.reset();
  FPila.clear();
  FReemplazos.clear();
  FTags.clear();
  return result;
}

// ---- reading tokens

inline bool TFixAdoShape::IsBlank(const TTokenView& t) const {
  return t.Kind == TTokenKind::tkSymbol && t.TextLength == 1 && kit::IsBlank(Text(t)[0]);
}

inline bool TFixAdoShape::IsSymbol(const TTokenView& t, char c) const {
  return t.Kind == TTokenKind::tkSymbol && t.TextLength == 1 && Text(t)[0] == c;
}

inline bool TFixAdoShape::IsKeyword(const TTokenView& t, std::string_view word) const {
  return t.Kind == TTokenKind::tkKeyword && Text(t) == word;
}

// A blank, ")" or ",": what ends a child column of a RELATE.
bool TFixAdoShape::EndsChildColumn(const TTokenView& t) const {
  return IsBlank(t) || IsSymbol(t, ')') || IsSymbol(t, ',');
}

const TTokenView* TFixAdoShape::Token(int index) const {
  return index >= 0 && static_cast<size_t>(index) < FTokens.size()
             ? &FTokens[static_cast<size_t>(index)]
             : nullptr;
}

inline const TTokenView& TFixAdoShape::Read() {
  if (cursor_ < 0 || static_cast<size_t>(cursor_) >= FTokens.size()) Fail();
  return FTokens[static_cast<size_t>(cursor_++)];
}

const TTokenView& TFixAdoShape::ReadPastBlanks() {
  const TTokenView* t = &Read();
  while (IsBlank(*t)) t = &Read();
  return *t;
}

void TFixAdoShape::RecordInsertion(int index, std::string text) {
  FReemplazos.push_back({index, std::move(text), true});
}

void TFixAdoShape::Charge(size_t size) {
  inserted_ += size;
  if (inserted_ > kMaxInserted) Fail();
}

void TFixAdoShape::RecordDeletion(int index) {
  FReemplazos.push_back({index, {}, false});
}

TFixAdoShape::TItemPila& TFixAdoShape::Top() {
  if (FPila.empty()) Fail();
  return FPila.back();
}

void TFixAdoShape::PopTop() {
  Top();
  FPila.pop_back();
}

TFixAdoShape::TTagNumeroReemplazo& TFixAdoShape::LastTag() {
  if (FTags.empty()) Fail();
  return FTags.back();
}

TFixAdoShape::TTagNumeroReemplazo& TFixAdoShape::InnermostOpenTag() {
  for (auto it = FTags.rbegin(); it != FTags.rend(); ++it)
    if (!it->Cerrado) return *it;
  Fail();
}

// ---- the walk

void TFixAdoShape::Walk() {
  int step = 1;
  while (step != kEnd) {
    if (step <= 8)
      step = ParentSteps(step);
    else if (step <= 11)
      step = ChildSteps(step);
    else
      step = RelateSteps(step);
  }
}

int TFixAdoShape::ParentSteps(int step) {
  switch (step) {
    case 1:
      return IsKeyword(ReadPastBlanks(), "SHAPE") ? 2 : kEnd;
    case 2:
      FPila.emplace_back();
      return IsSymbol(ReadPastBlanks(), '{') ? 3 : kEnd;
    case 3:
      return IsKeyword(ReadPastBlanks(), "SELECT") ? 4 : kEnd;
    case 4:
      for (;;) {
        const TTokenView& t = Read();
        if (t.Kind != TTokenKind::tkKeyword) continue;
        if (IsKeyword(t, "TOP")) return 5;
        if (IsKeyword(t, "FROM")) break;
      }
      if (FPila.size() > 1) CaptureAlias();
      Top().TextoFrom = "FROM";
      FNivel = 0;
      return 6;
    case 5: {
      const TTokenView& t = ReadPastBlanks();
      if (t.Kind != TTokenKind::tkInteger) return kEnd;
      int32_t top = 0;
      const std::string_view digits = Text(t);
      const char* end = digits.data() + digits.size();
      auto [ptr, ec] = std::from_chars(digits.data(), end, top);
      if (ec != std::errc() || ptr != end) Fail();
      Top().Top = top;
      return 4;
    }
    case 6:
      return ParentFrom();
    case 7:
      for (;;) {
        const TTokenView& t = Read();
        if (IsSymbol(t, '}')) return 8;
        AppendFrom(t, '"');
      }
    case 8:
      for (;;) {
        const TTokenView& t = Read();
        if (IsKeyword(t, "APPEND")) return 9;
        if (IsKeyword(t, "COMPUTE")) return 17;
      }
  }
  Fail();
}

// Step 6, the parent's FROM part up to its end.
int TFixAdoShape::ParentFrom() {
  for (;;) {
    const TTokenView& t = Read();
    if (IsSymbol(t, '(') && FNivel >= 0) ++FNivel;
    if (IsSymbol(t, ')') && FNivel >= 0) --FNivel;
    bool ends_nested_parent = IsKeyword(t, "ORDER") || IsKeyword(t, "GROUP") || IsSymbol(t, '}');
    if (FPila.size() >= 2 && FNivel == 0 && ends_nested_parent) {
      // The parent of a nested SHAPE is itself the child of the enclosing relation.
      std::string filter = BuildFilter(LastTag(), FPila[FPila.size() - 2]);
      Charge(2 * filter.size());
      RecordInsertion(cursor_ - 1, filter);
      Top().TextoFrom += " " + filter;
      --cursor_;
      return 7;
    }
    if (IsSymbol(t, '}')) return 8;
    AppendFrom(t, '\'');
    if (IsKeyword(t, "WHERE") && FPila.size() > 1 && FNivel == 0) LastTag().SinWhere = false;
  }
}

int TFixAdoShape::ChildSteps(int step) {
  switch (step) {
    case 9: {
      const TTokenView* t = &Read();
      while (!IsKeyword(*t, "SHAPE") && !IsSymbol(*t, '{')) t = &Read();
      int32_t numero = FTags.empty() ? 0 : FTags.back().Numero + 1;
      FTags.emplace_back().Numero = numero;
      if (IsKeyword(*t, "SHAPE")) return 2;
      FNivel = 0;
      return 10;
    }
    case 10: {
      for (;;) {
        // Only parentheses, "}" and keywords at depth 0 matter in the child command.
        const TTokenView& t = Read();
        if (t.Kind == TTokenKind::tkSymbol) {
          if (IsSymbol(t, '(')) ++FNivel;
          if (IsSymbol(t, ')')) --FNivel;
          if (IsSymbol(t, '}')) break;
        } else if (t.Kind == TTokenKind::tkKeyword && FNivel == 0 && EndsChildAt(t)) {
          break;
        }
      }
      std::string filter = BuildFilter(LastTag(), Top());
      Charge(filter.size());
      RecordInsertion(cursor_ - 1, std::move(filter));
      return 11;
    }
    case 11:
      while (!IsKeyword(Read(), "RELATE")) {
      }
      return 12;
  }
  Fail();
}

// Whether keyword `t`, read at depth 0 of the child command, ends the part the filter goes into
// (ORDER BY or GROUP BY). Notes a WHERE and the alias on the way.
bool TFixAdoShape::EndsChildAt(const TTokenView& t) {
  const std::string_view word = Text(t);
  if (word == "WHERE") {
    LastTag().SinWhere = false;
    return false;
  }
  if (word == "FROM") {
    CaptureAlias();
    return false;
  }
  return word == "ORDER" || word == "GROUP";
}

int TFixAdoShape::RelateSteps(int step) {
  switch (step) {
    case 12: {
      const TTokenView& c = ReadPastBlanks();
      TTagNumeroReemplazo& tag = InnermostOpenTag();
      std::string name(Text(c));
      std::string full(Text(c));
      // A qualified parent column keeps only its last part in the command.
      for (const TTokenView* t = &Read(); !IsBlank(*t); t = &Read()) {
        RecordDeletion(cursor_ - 2);
        name = Text(*t);
        full += Text(*t);
      }
      auto add = [](std::string& list, const char* separator, const std::string& item) {
        if (!list.empty()) list += separator;
        list += item;
      };
      add(tag.ColumnasTrick, ",", "TRICK." + name);
      add(tag.ColumnasPadre, ",", full);
      add(tag.Relacion, " AND ", "TRICK." + name);
      return 13;
    }
    case 13:
      return IsKeyword(ReadPastBlanks(), "TO") ? 14 : kEnd;
    case 14: {
      const TTokenView& c = ReadPastBlanks();
      TTagNumeroReemplazo& tag = InnermostOpenTag();
      const TTokenView* next = Token(cursor_);
      bool qualified = next && IsSymbol(*next, '.');
      tag.Relacion += '=';
      if (!qualified) tag.Relacion.append(tag.Alias).append(1, '.');
      tag.Relacion += Text(c);
      const TTokenView* t = &Read();
      if (EndsChildColumn(*t)) return --cursor_, 15;
      for (;;) {
        RecordDeletion(cursor_ - 2);
        tag.Relacion += Text(*t);
        t = &Read();
        if (IsEnd(*t)) return kEnd;
        if (EndsChildColumn(*t)) return --cursor_, 15;
      }
    }
    case 15: {
      const TTokenView& t = ReadPastBlanks();
      if (IsEnd(t)) return kEnd;
      if (IsSymbol(t, ',')) return 12;
      InnermostOpenTag().Cerrado = true;
      return 16;
    }
    case 16:
      for (;;) {
        const TTokenView& t = Read();
        if (IsKeyword(t, "RELATE")) return PopTop(), 12;
        if (IsSymbol(t, ',')) return 9;
        if (IsEnd(t)) return kEnd;
      }
    case 17:
      for (;;) {
        const TTokenView& t = ReadPastBlanks();
        if (IsEnd(t)) return kEnd;
        if (IsKeyword(t, "RELATE")) return PopTop(), 12;
      }
  }
  Fail();
}

// The first identifier after FROM, past blanks and balanced parentheses: the table or its alias.
void TFixAdoShape::CaptureAlias() {
  int saved = cursor_;
  int n = 0;
  const TTokenView* t = &Read();
  while (n != 0 || IsBlank(*t) || IsSymbol(*t, '(') || IsSymbol(*t, ')')) {
    if (IsSymbol(*t, '(') && FNivel >= 0)
      ++n;
    else if (IsSymbol(*t, ')') && FNivel >= 0)
      --n;
    t = &Read();
  }
  if (t->Kind == TTokenKind::tkIdentifier) {
    LastTag().Alias = Text(*t);
    t = &Read();
  }
  if (IsKeyword(*t, "AS")) t = &ReadPastBlanks();
  if (t->Kind == TTokenKind::tkIdentifier) LastTag().Alias = Text(*t);
  cursor_ = saved;
}

// ---- building the text

// A token as it goes back into a command. Strings come back single-quoted: the single quotes of
// a double-quoted string are doubled so the literal keeps its content. An unknown token comes
// back as the bytes it was read from, so an unterminated string or a malformed hex number keeps
// the quote or "0x" the scanner left out of its text.
void TFixAdoShape::AppendToken(std::string& out, int index) const {
  const TTokenView& t = FTokens[static_cast<size_t>(index)];
  const std::string& source = FScanner->Text();
  switch (t.Kind) {
    case TTokenKind::tkString:
      out += '\'';
      if (t.Position >= 1 && static_cast<size_t>(t.Position) <= source.size() &&
          source[static_cast<size_t>(t.Position) - 1] == '"') {
        AppendDoublingQuotes(out, Text(t));
      } else {
        out += Text(t);
      }
      out += '\'';
      return;
    case TTokenKind::tkHexNumber:
      out.append("0x").append(Text(t));
      return;
    case TTokenKind::tkUnknown: {
      const TTokenView* next = Token(index + 1);
      auto from = static_cast<size_t>(t.Position) - 1;
      if (next && t.Position >= 1 && next->Position > t.Position &&
          static_cast<size_t>(next->Position) - 1 <= source.size()) {
        out.append(source, from, static_cast<size_t>(next->Position - t.Position));
        return;
      }
      out += Text(t);
      return;
    }
    default:
      out += Text(t);
  }
}

// Copies a token of the parent command into its FROM part; `string_quote` wraps strings.
void TFixAdoShape::AppendFrom(const TTokenView& t, char string_quote) {
  std::string& from = Top().TextoFrom;
  if (t.Kind == TTokenKind::tkString && string_quote != '\'') {
    from.append(1, string_quote).append(Text(t)).append(1, string_quote);
    return;
  }
  AppendToken(from, cursor_ - 1);
}

std::string TFixAdoShape::BuildFilter(const TTagNumeroReemplazo& tag,
                                      const TItemPila& entry) const {
  std::string n = std::to_string(tag.Numero);
  std::string filter = tag.SinWhere ? "WHERE " : "AND ";
  filter += "EXISTS (Select <<%" + n + "CP%>> FROM (SELECT ";
  filter += entry.Top <= 0 ? std::string("TOP 100 PERCENT") : "TOP " + std::to_string(entry.Top);
  filter += " <<%" + n + "P%>> ";
  filter += entry.TextoFrom;
  filter += ")TRICK ";
  filter += "WHERE <<%" + n + "R%>>)";
  return filter;
}

// Whether token `t` comes back as the very bytes it was read from, so that runs of such tokens
// are copied from the source in one piece: symbols, words, numbers and unknown bytes always do, a
// keyword written in capitals, a single-quoted string and a number written "0x..." too.
inline bool TFixAdoShape::AsInSource(const TTokenView& t) const {
  constexpr unsigned kAlways = 1u << static_cast<int>(TTokenKind::tkSymbol) |
                               1u << static_cast<int>(TTokenKind::tkIdentifier) |
                               1u << static_cast<int>(TTokenKind::tkInteger) |
                               1u << static_cast<int>(TTokenKind::tkReal) |
                               1u << static_cast<int>(TTokenKind::tkUnknown);
  if (kAlways >> static_cast<int>(t.Kind) & 1) return true;
  const std::string& source = FScanner->Text();
  const auto at = static_cast<size_t>(t.Position) - 1;
  switch (t.Kind) {
    case TTokenKind::tkKeyword:
      return source.compare(at, t.TextLength, Text(t)) == 0;
    case TTokenKind::tkString:
      return source[at] == '\'';
    case TTokenKind::tkHexNumber:
      return source.compare(at, 2, "0x") == 0;
    default:
      return false;
  }
}

std::string TFixAdoShape::BuildText() const {
  // Only the tokens a change touches get a string of their own.
  std::map<int, std::string> changed;
  for (auto it = FReemplazos.rbegin(); it != FReemplazos.rend(); ++it) {
    auto [slot, fresh] = changed.try_emplace(it->Indice);
    if (fresh) AppendToken(slot->second, it->Indice);
    slot->second = it->Insertar ? " " + it->Texto + " " + slot->second : it->Texto;
  }
  const std::string& source = FScanner->Text();
  const std::span<const TTokenView> tokens = FTokens;
  const int count = static_cast<int>(tokens.size());
  std::string result;
  result.reserve(source.size() + source.size() / 8);
  size_t run = std::string::npos;  // where the pending run of source bytes starts
  auto end_run = [&](const TTokenView& t) {
    if (run != std::string::npos) result.append(source, run, t.Position - 1 - run);
    run = std::string::npos;
  };
  int i = 0;
  for (auto next_change = changed.begin();; ++next_change) {
    // The tokens up to the next change come back as they are.
    const int stop = next_change == changed.end() ? count : std::min(next_change->first, count);
    for (; i < stop; ++i) {
      const TTokenView& t = tokens[static_cast<size_t>(i)];
      if (AsInSource(t)) {
        if (run == std::string::npos) run = static_cast<size_t>(t.Position) - 1;
        continue;
      }
      end_run(t);
      AppendToken(result, i);
    }
    if (i == count) break;
    end_run(tokens[static_cast<size_t>(i)]);
    result += next_change->second;
    ++i;
  }
  return ReplaceMarkers(std::move(result));
}

// Tag by tag, every "<<%nP%>>", then "<<%nCP%>>", then "<<%nR%>>" gives way to the tag's columns
// and relation. One pass over the text does the same unless a replacement brings in or
// completes a marker; then what is left of "<<%" shows it, and the passes run one by one.
std::string TFixAdoShape::ReplaceMarkers(std::string text) const {
  if (text.find("<<%") == std::string::npos) return text;
  std::string once = ReplaceMarkersOnce(text);
  if (once.find("<<%") == std::string::npos) return once;
  for (const auto& tag : FTags) {
    ReplaceNoCase(text, Marker(tag.Numero, "P"), tag.ColumnasPadre);
    ReplaceNoCase(text, Marker(tag.Numero, "CP"), tag.ColumnasTrick);
    ReplaceNoCase(text, Marker(tag.Numero, "R"), tag.Relacion);
  }
  return text;
}

// The value of the tag marker at `at` of `text` and, in `end`, where the marker ends; null when
// no marker of an existing tag stands there.
const std::string* TFixAdoShape::MarkerValue(const std::string& text, size_t at,
                                             size_t& end) const {
  const size_t digits = at + 3;
  size_t p = digits;
  while (p < text.size() && p - digits < 10 && text[p] >= '0' && text[p] <= '9') ++p;
  if (p == digits || p - digits >= 10 || (text[digits] == '0' && p - digits > 1)) return nullptr;
  const size_t n = std::stoul(text.substr(digits, p - digits));
  if (n >= FTags.size() || FTags[n].Numero != static_cast<int32_t>(n)) return nullptr;
  const auto& tag = FTags[n];
  if (MatchesNoCase(text, p, "P%>>")) return end = p + 4, &tag.ColumnasPadre;
  if (MatchesNoCase(text, p, "CP%>>")) return end = p + 5, &tag.ColumnasTrick;
  if (MatchesNoCase(text, p, "R%>>")) return end = p + 4, &tag.Relacion;
  return nullptr;
}

// The markers are found first, so that the text is built once at its final size.
std::string TFixAdoShape::ReplaceMarkersOnce(const std::string& text) const {
  struct Found {
    size_t at, end;
    const std::string* value;
  };
  std::vector<Found> found;
  size_t size = text.size();
  for (size_t at = text.find("<<%"); at != std::string::npos; at = text.find("<<%", at)) {
    size_t end = 0;
    const std::string* value = MarkerValue(text, at, end);
    if (!value) {
      ++at;
      continue;
    }
    found.push_back({at, end, value});
    size = size - (end - at) + value->size();
    at = end;
  }
  std::string out;
  out.reserve(size);
  size_t done = 0;
  for (const Found& f : found) {
    out.append(text, done, f.at - done).append(*f.value);
    done = f.end;
  }
  out.append(text, done, std::string::npos);
  return out;
}

}  // namespace qv
