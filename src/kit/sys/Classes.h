// The class library's string list with its name=value rules.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace kit {

// Lines of text; a line "name=value" is an entry. Names and IndexOf compare without regard to
// case, and the first line with a name gives its value.
class StringList {
 public:
  StringList() = default;
  StringList(std::initializer_list<std::string> lines) : lines_(lines) {}

  int Add(const std::string& s);
  void Insert(int index, const std::string& s);
  void Delete(int index);
  void Clear() { lines_.clear(); }
  int Count() const { return static_cast<int>(lines_.size()); }

  const std::string& operator[](int index) const { return Strings(index); }
  std::string& operator[](int index);
  const std::string& Strings(int index) const;
  void Put(int index, const std::string& s);

  // Every line ended by CR LF.
  std::string Text() const;
  // Splits on CR LF, LF or a lone CR.
  void SetText(std::string_view text);

  std::string Names(int index) const;
  std::string ValueFromIndex(int index) const;
  int IndexOf(std::string_view s) const;
  int IndexOfName(std::string_view name) const;
  std::string Values(std::string_view name) const;
  // An empty value removes the line.
  void SetValue(const std::string& name, const std::string& value);

  std::string CommaText() const;
  void SetCommaText(std::string_view text);

  const std::vector<std::string>& Lines() const { return lines_; }
  auto begin() const { return lines_.begin(); }
  auto end() const { return lines_.end(); }

 private:
  void CheckIndex(int index, int limit) const;

  std::vector<std::string> lines_;
};

}  // namespace kit
