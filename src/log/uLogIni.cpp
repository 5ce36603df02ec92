#include "log/uLogIni.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>

#include "kit/os/CurrentEnv.h"
#include "kit/os/Env.h"
#include "kit/os/IniFiles.h"
#include "kit/sys/Exceptions.h"
#include "kit/sys/NoDestructor.h"
#include "kit/sys/SysUtils.h"
#include "kit/sys/TextFile.h"
#include "log/LogIniBanner.h"
#include "log/uQvPaths.h"

namespace qv {

namespace {

const char kCRLF[] = "\r\n";
constexpr unsigned kLogIniMode = 0644;

// The file's text, when it is a regular file within the size limit.
kit::os::IoResult Load(const std::string& path, std::string& text,
                       std::unique_ptr<kit::os::FileLock>* lock = nullptr) {
  std::string bytes;
  const kit::os::IoResult read =
      kit::os::CurrentEnv().ReadRegularFile(path, bytes, kMaxLogIniSize, lock);
  text = kit::DecodeText(bytes);
  return read;
}

// One line on standard error per file and process, however many threads read it.
void ReportIgnored(const std::string& path, const std::string& why) {
  static kit::NoDestructor<std::mutex> mutex;
  static kit::NoDestructor<std::set<std::string>> reported;
  {
    std::lock_guard lock(*mutex);
    if (!reported->insert(path).second) return;
  }
  std::fprintf(stderr, "%s: %s; ignored, the log keeps its built-in settings\n", path.c_str(),
               why.c_str());
}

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
  std::string text;
  kit::os::IoResult loaded = Load(IniFileName, text);
  if (loaded.Status == kit::os::IoStatus::NotFound) {
    CreateDefaultFile();
    loaded = Load(IniFileName, text);
  }
  if (loaded.Status == kit::os::IoStatus::NotFound) return;
  if (loaded.Status == kit::os::IoStatus::NotRegular) {
    ReportIgnored(IniFileName, loaded.Text);
    return;
  }
  if (!loaded.Ok())
    throw kit::EFOpenError(kit::Format("Cannot open file \"%s\". %s", IniFileName, loaded.Text));

  const kit::MemIniFile ini = kit::MemIniFile::FromText(text);
  // Sections added now take effect from the next reading: this one goes on with the copy above.
  if (!ini.SectionExists("LogFileHelp") || !ini.SectionExists("GLOBAL")) EnsureSections();

  Settings += SectionText(ini, "GLOBAL");
  if (!ProcessName.empty()) {
    Settings += SectionText(ini, ProcessName);
    if (!ProcessID.empty()) Settings += SectionText(ini, ProcessName + "_" + ProcessID);
  }
}

// Made whole beside the file and put in its place only while there is still none, so programs
// that start together make it once and none replaces a file another made meanwhile. Not
// writable by the group: the administrator edits the settings, the users read them.
void TLogIni::CreateDefaultFile() {
  static std::atomic<unsigned> counter{0};
  kit::os::Env& env = kit::os::CurrentEnv();
  const std::string temp =
      IniFileName + ".new-" + std::to_string(env.ProcessId()) + "-" + std::to_string(++counter);
  // Any failure leaves no file: the writer keeps its built-in defaults.
  if (!env.WriteFileAtomic(temp, HelpText() + GlobalDefaultText(), kLogIniMode).Ok()) return;
  if (!env.RenameFile(temp, IniFileName, false).Ok()) env.DeleteFile(temp);
}

// Under the file's lock, on the file as it is once the lock is taken: programs that find the
// sections missing together add them once.
void TLogIni::EnsureSections() {
  std::unique_ptr<kit::os::FileLock> lock;
  std::string text;
  if (!Load(IniFileName, text, &lock).Ok()) return;  // busy: another program is adding them
  const kit::MemIniFile ini = kit::MemIniFile::FromText(text);
  AddTextToFile(ini.SectionExists("LogFileHelp") ? "" : HelpText(),
                ini.SectionExists("GLOBAL") ? "" : GlobalDefaultText());
}

// One write for both texts: a second one would replace the file the lock is on.
bool TLogIni::AddTextToFile(const std::string& AtStart, const std::string& AtEnd) {
  if (AtStart.empty() && AtEnd.empty()) return true;
  std::string old_text;
  if (!Load(IniFileName, old_text).Ok()) return false;
  old_text = kit::JoinLines(kit::SplitLines(old_text));
  return kit::os::CurrentEnv().WriteFileAtomic(IniFileName, AtStart + old_text + AtEnd).Ok();
}

}  // namespace qv
