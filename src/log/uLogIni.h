// "Log.Ini": the configuration of the diagnostic log shared by every program of the family.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace qv {

// The largest "Log.Ini" that is read: settings are a few lines, anything beyond is no settings
// file and is ignored.
constexpr size_t kMaxLogIniSize = 1 << 20;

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
  // An existing file that cannot be read raises EFOpenError. Only a regular file of at most
  // kMaxLogIniSize bytes is read, never through a link or waiting on a FIFO or a device:
  // anything else is ignored, with one line on standard error, and gives no settings.
  void ReadSettings(std::string& Settings);

  static std::string HelpText();
  std::string GlobalDefaultText() const;

 private:
  void CreateDefaultFile();
  void EnsureSections();
  bool AddTextToFile(const std::string& AtStart, const std::string& AtEnd);
};

}  // namespace qv
