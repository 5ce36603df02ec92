#include "log/uLogIni.h"

#include "kit/sys/IniFiles.h"
#include "kit/sys/SysUtils.h"
#include "kit/sys/TextFile.h"
#include "log/LogIniBanner.h"
#include "log/uQvPaths.h"

namespace qv {

namespace {

const char kCRLF[] = "\r\n";

std::string SectionText(const kit::MemIniFile& ini, const std::string& name) {
  std::string text;
  if (!ini.SectionExists(name)) return text;
  for (const std::string& key : ini.ReadSection(name))
    text += key + "=" + ini.ReadString(name, key, "") + kCRLF;
  return text;
}

}  // namespace

TLogIni::TLogIni(const std::string& ProcessName, const std::string& ProcessID)
    : ProcessName(ProcessName),
      ProcessID(ProcessID),
      IniFileName(TQvPaths::MakerDataFolder("") + "Log.Ini") {}

std::string TLogIni::HelpText() {
  std::string text = std::string("[LogFileHelp]") + kCRLF;
  for (const char* line : kLogIniBanner) text += std::string(line) + kCRLF;
  return text;
}

std::string TLogIni::GlobalDefaultText() const {
  std::string text = std::string("[GLOBAL]") + kCRLF + "Debug_Activo=1" + kCRLF;
  if (OnGetDefaultValues) {
    std::string defaults;
    OnGetDefaultValues(defaults);
    text += defaults;
  }
  return text;
}

void TLogIni::ReadSettings(std::string& Settings) {
  Settings.clear();
  if (!kit::FileExists(IniFileName)) CreateDefaultFile();
  if (!kit::FileExists(IniFileName)) return;

  kit::MemIniFile ini(IniFileName);
  // Sections added now take effect from the next reading: this one goes on with the copy above.
  if (!ini.SectionExists("LogFileHelp")) AddTextToFile(HelpText(), true);
  if (!ini.SectionExists("GLOBAL")) AddTextToFile(GlobalDefaultText(), false);

  Settings += SectionText(ini, "GLOBAL");
  if (!ProcessName.empty()) {
    Settings += SectionText(ini, ProcessName);
    if (!ProcessID.empty()) Settings += SectionText(ini, ProcessName + "_" + ProcessID);
  }
}

void TLogIni::CreateDefaultFile() {
  try {
    kit::WriteTextFile(IniFileName, HelpText() + GlobalDefaultText(), true);
  } catch (const std::exception&) {
    // Without a file the writer keeps its built-in defaults.
  }
}

bool TLogIni::AddTextToFile(const std::string& Text, bool AtStart) {
  if (!kit::FileExists(IniFileName)) return false;
  try {
    std::string old_text = kit::JoinLines(kit::SplitLines(kit::ReadTextFile(IniFileName)));
    kit::WriteTextFile(IniFileName, AtStart ? Text + old_text : old_text + Text, true);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace qv
