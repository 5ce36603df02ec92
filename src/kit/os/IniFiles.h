// The in-memory INI reader of the class library.
#pragma once

#include <string>
#include <vector>

#include "kit/sys/Classes.h"

namespace kit {

// Reads the whole file once. Section names and keys compare without regard to case; within a
// section the first line with a key gives its value.
class MemIniFile {
 public:
  // Loads the file when it exists; an existing file that cannot be read raises EFOpenError.
  explicit MemIniFile(const std::string& file_name);
  static MemIniFile FromText(const std::string& text);

  const std::string& FileName() const { return file_name_; }

  bool SectionExists(const std::string& section) const;
  bool ValueExists(const std::string& section, const std::string& ident) const;
  std::string ReadString(const std::string& section, const std::string& ident,
                         const std::string& default_value) const;
  int ReadInteger(const std::string& section, const std::string& ident, int default_value) const;
  bool ReadBool(const std::string& section, const std::string& ident, bool default_value) const;
  // Entry names in file order; "" for an entry without a key.
  std::vector<std::string> ReadSection(const std::string& section) const;
  std::vector<std::string> ReadSections() const;
  // Entry lines as stored: "key=value", or the bare line of an entry without a key.
  std::vector<std::string> ReadSectionValues(const std::string& section) const;

  void SetText(const std::string& text);

 private:
  struct Section {
    std::string name;
    StringList entries;
  };
  const Section* FindSection(const std::string& name) const;

  std::string file_name_;
  std::vector<Section> sections_;
};

}  // namespace kit
