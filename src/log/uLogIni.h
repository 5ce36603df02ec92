// "Log.Ini": the configuration of the diagnostic log shared by every program of the family.
#pragma once

#include <functional>
#include <string>

namespace qv {

class TLogIni {
 public:
  // Supplies the key=value lines (each ended by CR LF) of a default [GLOBAL] section.
  using TGetDefaultValuesEvent = std::function<void(std::string& Text)>;

  // Fixes IniFileName in the maker's common data folder, creating that folder when missing.
  TLogIni(const std::string& ProcessName, const std::string& ProcessID);

  std::string ProcessName;
  std::string ProcessID;
  std::string IniFileName;
  TGetDefaultValuesEvent OnGetDefaultValues;

  // Creates or completes the file and returns the settings of [GLOBAL], then of the program's
  // section, then of the program-and-process section, as key=value lines ended by CR LF.
  // An existing file that cannot be read raises EFOpenError.
  void ReadSettings(std::string& Settings);

  static std::string HelpText();
  std::string GlobalDefaultText() const;

 private:
  void CreateDefaultFile();
  bool AddTextToFile(const std::string& Text, bool AtStart);
};

}  // namespace qv
