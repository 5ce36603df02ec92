// A character-level tokenizer: identifiers, keywords, numbers, quoted strings, one-character
// symbols and line comments. Every character of the text lands in some token when the blanks are
// delimiters, so a caller can rebuild the text from the token list.
#pragma once

#include <bitset>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

enum class TTokenKind : uint8_t {
  tkComment,
  tkEndOfText,
  tkUnknown,
  tkHexNumber,
  tkIdentifier,
  tkInteger,
  tkKeyword,
  tkReal,
  tkSymbol,
  tkString
};

// The kind's name as the code spells it ("tkKeyword").
const char* TokenKindName(TTokenKind kind);

struct TToken {
  TTokenKind Kind = TTokenKind::tkEndOfText;
  std::string Text;
  int32_t Line = 1;
  int32_t Position = 1;
};

// A string list that keeps itself sorted when asked to, ignoring duplicates (compared without
// regard to ASCII case), and that takes over an already sorted list without sorting it again.
class TMyStringList {
 public:
  TMyStringList() = default;
  TMyStringList(std::initializer_list<std::string> strings);
  virtual ~TMyStringList() = default;

  // Appends, or inserts at the sorted place while Sorted (a duplicate is dropped); returns the
  // index of the string, or -1 when it was dropped.
  int Add(const std::string& s);
  void Clear() { strings_.clear(); }
  int Count() const { return static_cast<int>(strings_.size()); }
  const std::string& Strings(int index) const { return strings_.at(static_cast<size_t>(index)); }
  const std::vector<std::string>& Items() const { return strings_; }

  bool Sorted() const { return sorted_; }
  void SetSorted(bool sorted);

  virtual void Assign(const TMyStringList& source);
  virtual void Sort();

  bool SortSuppressed = false;

 private:
  int Find(const std::string& s, bool& found) const;

  std::vector<std::string> strings_;
  bool sorted_ = false;
};

// A token as `ScanViews` gives it: where its text lies instead of a copy, in a third of the size
// of a TToken, as a long text has hundreds of thousands of tokens. The text lies in the scanned
// text or, for a keyword, in the scanner's upper-cased keywords; TScanner::TextOf reads it.
// Plain data, so that a list of them is filled without being cleared first.
struct TTokenView {
  TTokenKind Kind;
  int32_t Position;
  uint32_t TextStart;
  uint32_t TextLength;
};

class TScanner {
 public:
  using TTokenEvent = std::function<void(TScanner& sender, TToken& token)>;

  TScanner(std::string text, std::string_view delimiters, const TMyStringList& keywords);
  virtual ~TScanner() = default;
  TScanner(const TScanner&) = delete;
  TScanner& operator=(const TScanner&) = delete;

  virtual bool IsKeyword(const std::string& word) const;
  virtual void SetKeywords(const TMyStringList& keywords);
  virtual void Scan();

  // The tokens Scan makes, as views instead of a string each: for a caller that walks a long
  // text and needs no token of its own. They follow the keyword list and AllowIdentifiers;
  // OnToken and an overridden IsKeyword apply to Scan only. Valid until the next call.
  std::span<const TTokenView> ScanViews();
  // The text of a view from ScanViews, valid while the keywords stay the same.
  std::string_view TextOf(const TTokenView& view) const {
    const std::string& base = view.Kind == TTokenKind::tkKeyword ? keyword_text_ : text_;
    return {base.data() + view.TextStart, view.TextLength};
  }

  int TokenCount() const { return static_cast<int>(tokens_.size()); }
  // Null when the index is out of range.
  const TToken* Tokens(int index) const {
    return index >= 0 && index < TokenCount() ? &tokens_[static_cast<size_t>(index)] : nullptr;
  }
  const std::string& Text() const { return text_; }
  const TMyStringList& Keywords() const { return keywords_; }

  bool AllowIdentifiers = true;
  bool CaseSensitive = false;
  std::string CommentStart;
  TTokenEvent OnToken;

 protected:
  void SetDelimiters(std::string_view delimiters);

 private:
  // What the first character of a token makes of it.
  enum class Start : uint8_t {
    Other,  // a comment start, a blank to skip or an unknown character
    Letter,
    Zero,
    Digit,
    Dollar,
    Quote,
    DoubleQuote,
    Symbol
  };

  // Fills `view` with the token that starts at 0-based `from`, or after the blanks there, and
  // returns where the next token starts; words come as identifiers.
  size_t NextView(size_t from, TTokenView& view) const;
  size_t Number(size_t from, TTokenView& view) const;
  size_t HexDigits(size_t from, size_t digits, TTokenView& view) const;
  size_t Dollar(size_t from, TTokenView& view) const;
  size_t Quoted(size_t from, char quote, TTokenView& view) const;
  size_t Comment(size_t from, TTokenView& view) const;
  // `view` := the token from `from` (0-based) whose text is [begin, end), a range of the text.
  void SetView(TTokenView& view, TTokenKind kind, size_t from, size_t begin, size_t end) const {
    view.Kind = kind;
    view.Position = static_cast<int32_t>(from + 1);
    view.TextStart = static_cast<uint32_t>(begin);
    view.TextLength = static_cast<uint32_t>(end - begin);
  }
  bool IsDelimiter(char c) const { return delimiters_[static_cast<unsigned char>(c)]; }
  struct KeywordSlot {
    uint32_t signature = 0;  // length, first and last character of the keyword
    uint32_t start = 0;      // of its upper-cased text in keyword_text_
    uint32_t length = 0;
    bool used = false;
  };
  // The keyword `word` is by IsKeyword's own rule; null when it is none.
  const KeywordSlot* KeywordOf(std::string_view word) const;
  // The keyword equal to `word` regardless of case; null when there is none.
  const KeywordSlot* FindKeyword(std::string_view word) const;

  std::vector<TToken> tokens_;
  // Room for the most tokens a text makes: one per character, and the end.
  std::unique_ptr<TTokenView[]> views_;
  size_t views_room_ = 0;
  std::bitset<256> delimiters_;
  Start starts_[256] = {};
  TMyStringList keywords_;
  // The keywords upper-cased one after another, and an open-addressed hash table of them whose
  // size is a power of two.
  std::string keyword_text_;
  std::vector<KeywordSlot> keyword_slots_;
  int32_t current_line_ = 1;
  std::string text_;
};

}  // namespace qv
