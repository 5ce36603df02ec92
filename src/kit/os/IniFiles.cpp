#include "kit/os/IniFiles.h"

#include "kit/os/FileUtils.h"
#include "kit/sys/SysUtils.h"
#include "kit/sys/TextFile.h"

namespace kit {

MemIniFile::MemIniFile(const std::string& file_name) : file_name_(file_name) {
  if (FileExists(file_name)) SetText(ReadTextFile(file_name));
}

MemIniFile MemIniFile::FromText(const std::string& text) {
  MemIniFile ini(std::string{});
  ini.SetText(text);
  return ini;
}

// A repeated section header opens a second section of the same name, which lookups never reach
// (they find the first): the platform's reader behaves so, and files rely on the first winning.
void MemIniFile::SetText(const std::string& text) {
  sections_.clear();
  Section* current = nullptr;
  for (const std::string& raw : SplitLines(text)) {
    std::string line = Trim(raw);
    if (line.empty() || line[0] == ';') continue;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      sections_.push_back(Section{Trim(line.substr(1, line.size() - 2)), {}});
      current = &sections_.back();
      continue;
    }
    if (current == nullptr) continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) {
      current->entries.Add(line);
    } else {
      current->entries.Add(Trim(line.substr(0, eq)) + "=" + Trim(line.substr(eq + 1)));
    }
  }
}

const MemIniFile::Section* MemIniFile::FindSection(const std::string& name) const {
  for (const Section& section : sections_) {
    if (AnsiSameText(section.name, name)) return &section;
  }
  return nullptr;
}

bool MemIniFile::SectionExists(const std::string& section) const {
  return FindSection(section) != nullptr;
}

bool MemIniFile::ValueExists(const std::string& section, const std::string& ident) const {
  const Section* s = FindSection(section);
  return s != nullptr && s->entries.IndexOfName(ident) >= 0;
}

std::string MemIniFile::ReadString(const std::string& section, const std::string& ident,
                                   const std::string& default_value) const {
  const Section* s = FindSection(section);
  if (s == nullptr) return default_value;
  int i = s->entries.IndexOfName(ident);
  return i < 0 ? default_value : s->entries.ValueFromIndex(i);
}

int MemIniFile::ReadInteger(const std::string& section, const std::string& ident,
                            int default_value) const {
  return StrToIntDef(ReadString(section, ident, std::string()), default_value);
}

bool MemIniFile::ReadBool(const std::string& section, const std::string& ident,
                          bool default_value) const {
  return ReadInteger(section, ident, default_value ? 1 : 0) != 0;
}

std::vector<std::string> MemIniFile::ReadSection(const std::string& section) const {
  std::vector<std::string> names;
  if (const Section* s = FindSection(section)) {
    for (int i = 0; i < s->entries.Count(); ++i) names.push_back(s->entries.Names(i));
  }
  return names;
}

std::vector<std::string> MemIniFile::ReadSections() const {
  std::vector<std::string> names;
  for (const Section& section : sections_) names.push_back(section.name);
  return names;
}

std::vector<std::string> MemIniFile::ReadSectionValues(const std::string& section) const {
  const Section* s = FindSection(section);
  return s == nullptr ? std::vector<std::string>{} : s->entries.Lines();
}

}  // namespace kit
