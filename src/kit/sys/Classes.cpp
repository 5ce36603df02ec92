#include "kit/sys/Classes.h"

#include "kit/sys/Exceptions.h"
#include "kit/sys/SysUtils.h"
#include "kit/sys/TextFile.h"

namespace kit {

void StringList::CheckIndex(int index, int limit) const {
  if (index < 0 || index >= limit) {
    throw EStringListError(Format("List index out of bounds (%d)", index));
  }
}

int StringList::Add(const std::string& s) {
  lines_.push_back(s);
  return Count() - 1;
}

void StringList::Insert(int index, const std::string& s) {
  CheckIndex(index, Count() + 1);
  lines_.insert(lines_.begin() + index, s);
}

void StringList::Delete(int index) {
  CheckIndex(index, Count());
  lines_.erase(lines_.begin() + index);
}

std::string& StringList::operator[](int index) {
  CheckIndex(index, Count());
  return lines_[index];
}

const std::string& StringList::Strings(int index) const {
  CheckIndex(index, Count());
  return lines_[index];
}

void StringList::Put(int index, const std::string& s) {
  (*this)[index] = s;
}

std::string StringList::Text() const {
  return JoinLines(lines_);
}

void StringList::SetText(std::string_view text) {
  lines_ = SplitLines(text);
}

std::string StringList::Names(int index) const {
  const std::string& line = Strings(index);
  size_t eq = line.find('=');
  return eq == std::string::npos ? std::string() : line.substr(0, eq);
}

std::string StringList::ValueFromIndex(int index) const {
  const std::string& line = Strings(index);
  size_t eq = line.find('=');
  return eq == std::string::npos ? std::string() : line.substr(eq + 1);
}

int StringList::IndexOf(std::string_view s) const {
  for (int i = 0; i < Count(); ++i) {
    if (AnsiSameText(lines_[i], s)) return i;
  }
  return -1;
}

int StringList::IndexOfName(std::string_view name) const {
  for (int i = 0; i < Count(); ++i) {
    size_t eq = lines_[i].find('=');
    if (eq != std::string::npos && AnsiSameText(std::string_view(lines_[i]).substr(0, eq), name)) {
      return i;
    }
  }
  return -1;
}

std::string StringList::Values(std::string_view name) const {
  int i = IndexOfName(name);
  return i < 0 ? std::string() : ValueFromIndex(i);
}

void StringList::SetValue(const std::string& name, const std::string& value) {
  int i = IndexOfName(name);
  if (value.empty()) {
    if (i >= 0) Delete(i);
    return;
  }
  if (i < 0) i = Add(std::string());
  lines_[i] = name + "=" + value;
}

std::string StringList::CommaText() const {
  std::string out;
  for (int i = 0; i < Count(); ++i) {
    if (i > 0) out += ',';
    const std::string& s = lines_[i];
    bool quote = s.empty() || s.find_first_of(",\" ") != std::string::npos;
    for (char c : s) quote = quote || static_cast<unsigned char>(c) < ' ';
    out += quote ? QuotedStr(s, '"') : s;
  }
  return out;
}

void StringList::SetCommaText(std::string_view text) {
  lines_.clear();
  size_t i = 0;
  auto skip_blanks = [&] {
    while (i < text.size() && static_cast<unsigned char>(text[i]) <= ' ') ++i;
  };
  skip_blanks();
  while (i < text.size()) {
    std::string item;
    if (text[i] == '"') {
      ++i;
      while (i < text.size()) {
        if (text[i] == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            item += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item += text[i++];
      }
    } else {
      while (i < text.size() && text[i] != ',' && static_cast<unsigned char>(text[i]) > ' ') {
        item += text[i++];
      }
    }
    lines_.push_back(item);
    skip_blanks();
    if (i < text.size() && text[i] == ',') {
      ++i;
      skip_blanks();
      if (i >= text.size()) lines_.emplace_back();
    }
  }
}

}  // namespace kit
