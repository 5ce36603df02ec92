#include "log/uLogFile.h"

#include <cxxabi.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "kit/os/CurrentEnv.h"
#include "kit/os/Env.h"
#include "kit/sys/Classes.h"
#include "kit/sys/Exceptions.h"
#include "kit/sys/Hex.h"
#include "kit/sys/SysUtils.h"
#include "log/uLogIni.h"
#include "log/uQvPaths.h"
#include "log/uVersionInfo.h"

namespace qv {

namespace {

// One row per log type: the name accepted in text, the tag printed in the line and the level bits
// the type needs.
struct LogTypeInfo {
  const char* name;
  const char* tag;
  int mask;
};

// Indexed directly by TLogType, so the rows must keep the order of the enum. Types that open and
// close the same thing share a bit: ltStart and ltDown both need 2, so a level shows both or
// neither.
constexpr std::array<LogTypeInfo, kLogTypeCount> kLogTypes = {{
    {"ltForced", "FORZADO", 0},     {"ltFail", "#FALLA", 1},
    {"ltError", "#EXCEP", 1},       {"ltStart", "INICIO", 2},
    {"ltDown", "SALIDA", 2},        {"ltAudit", "T_AUDI", 4},
    {"ltMsg", "T_MNSJ", 8},         {"ltTCPIP", "TCP/IP", 16},
    {"ltTech", "T_TECH", 32},       {"ltTime", "T_TIME", 64},
    {"ltTermLogIn", "E_TERM", 128}, {"ltAppIn", "E_APLC", 256},
    {"ltUserLogin", "E_USUA", 512}, {"ltCoLogin", "E_EMPR", 1024},
    {"ltCoLogOff", "S_EMPR", 1024}, {"ltUserLogOff", "S_USUA", 512},
    {"ltAppOff", "S_APLC", 256},    {"ltTermLogOff", "S_TERM", 128},
    {"ltEventViewer", "", 2048},
}};

const char kCRLF[] = "\r\n";
const char kKeyLevel[] = "Archivo_Texto_Nivel";
const char kKeyShowUser[] = "Archivo_Texto_Mostrar_Usuario";
const char kKeyMaxSize[] = "Archivo_Texto_Tamaño_Maximo";
const char kKeyDirectory[] = "Archivo_Texto_Directorio";
const char kKeyFileName[] = "Archivo_Texto_Nombre";
const char kKeyIndent[] = "Archivo_Texto_Identacion";
const char kKeyThreadID[] = "ThreadID";

// Each attempt waits a little for the lock (kit::os::Env::OpenLockedAppend).
constexpr int kAttempts = 4;

int IntegerOr(const std::string& value, int fallback) {
  int result;
  return kit::TryStrToInt(value, result) ? result : fallback;
}

// Any number but 0 is true, so the "-1" that GetText writes reads back as true. Other text is true
// only when it is "true" in any letter case; an empty value is false.
bool BooleanOf(const std::string& value) {
  int64_t number;
  if (kit::TryStrToInt64(value, number)) return number != 0;
  return kit::SameText(value, "true");
}

// An executable "/opt/app/server" gives "server.log".
std::string DefaultLogFileName() {
  return kit::ChangeFileExt(kit::ExtractFileName(kit::os::CurrentEnv().ExecutablePath()), ".log");
}

std::string TimeStamp(const kit::os::Env& env) {
  kit::os::LocalTime t = env.Now();
  return kit::Format("%.4d/%.2d/%.2d %.2d:%.2d:%.2d:%.3d", t.year, t.month, t.day, t.hour, t.minute,
                     t.second, t.millisecond);
}

}  // namespace

// The enum's byte can hold values beyond the table, so this and the two lookups below check the
// range first and give a neutral answer outside it.
const char* LogTypeTag(TLogType LogType) {
  return LogType < kLogTypeCount ? kLogTypes[LogType].tag : "";
}

int LogTypeMask(TLogType LogType) {
  return LogType < kLogTypeCount ? kLogTypes[LogType].mask : 0;
}

const char* LogTypeName(TLogType LogType) {
  return LogType < kLogTypeCount ? kLogTypes[LogType].name : "";
}

// A text that reads as a number is taken only as a number: "2" gives ltError, while "19" is
// refused without trying the names. LogType is left untouched when the result is false.
bool LogTypeFromText(const std::string& Text, TLogType& LogType) {
  int number;
  if (kit::TryStrToInt(Text, number)) {
    if (number < 0 || number >= kLogTypeCount) return false;
    LogType = static_cast<TLogType>(number);
    return true;
  }
  for (int i = 0; i < kLogTypeCount; ++i) {
    if (kit::SameText(Text, kLogTypes[i].name)) {
      LogType = static_cast<TLogType>(i);
      return true;
    }
  }
  return false;
}

// Every bit of the mask must be in the level. Level 3 passes ltFail (1) and ltStart (2) but not
// ltAudit (4). A mask of 0, as ltForced has, passes at any level, even 0.
bool IsLevelEnabled(int Level, TLogType LogType) {
  int mask = LogTypeMask(LogType);
  return (Level & mask) == mask;
}

std::string FilteredOutText(TLogType LogType, int Level) {
  return kit::Format("filtered out: %s needs the bit %d of %s=%d", LogTypeName(LogType),
                     LogTypeMask(LogType), kKeyLevel, Level);
}

std::string NewThreadID() {
  // One unit is 86.4 ms, so threads that start close together would share a tag: hand out
  // the next free number instead.
  static std::mutex mutex;
  // Shared by all threads of the process and touched only under the mutex.
  static int last_day = -1;
  static int64_t last_value = -1;
  kit::os::LocalTime t = kit::os::CurrentEnv().Now();
  int64_t ms = ((t.hour * 60 + t.minute) * 60 + t.second) * 1000LL + t.millisecond;
  // Noon is 43200000 ms into the day and gives 500000. The product needs 64 bits.
  int64_t value = ms * 1000000 / 86400000;
  // Only compared for equality, so it need not be a true day count; with 31 days to every month,
  // no two dates share a number.
  int day = (t.year * 12 + t.month) * 31 + t.day;
  std::lock_guard<std::mutex> lock(mutex);
  // The clock is read before the lock is taken, so a thread can arrive here with an older time
  // than the last one served. Comparing with <= covers that, equal times and a clock set back
  // within the day.
  if (day == last_day && value <= last_value) value = last_value + 1;
  last_day = day;
  last_value = value;
  return std::to_string(value);
}

std::string ExceptionLineText(const std::string& Text, const std::exception& E) {
  std::string class_name;
  // The library's own exceptions name their class themselves; for others the name comes from the
  // run-time type.
  if (auto* e = dynamic_cast<const kit::Exception*>(&E)) {
    class_name = e->ClassName();
  } else {
    int status = 0;
    // The demangled name is allocated with malloc, so it must be released with free. If demangling
    // fails, the raw type name is used.
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(typeid(E).name(), nullptr, nullptr, &status), std::free);
    class_name = status == 0 && name ? name.get() : typeid(E).name();
  }
  return Text + "(Excepción: " + class_name + " - " + E.what() + ")";
}

// ---- TPropertyWriter -------------------------------------------------------------------

void TPropertyWriter::GetText(std::string& Text) const {
  // ThreadID is not part of this text; whoever feeds the text back to SetText has to add it, as
  // LoadConfiguration does.
  kit::StringList list;
  list.SetValue(kKeyLevel, kit::IntToStr(Level));
  list.SetValue(kKeyShowUser, ShowUser ? "-1" : "0");
  Text = list.Text();
}

void TPropertyWriter::SetText(const std::string& Text) {
  kit::StringList list;
  list.SetText(Text);
  SetValues(list);
}

void TPropertyWriter::SetValues(const kit::StringList& Values) {
  // All three fields are overwritten on each call, also when their keys are missing: the level
  // falls back to 1, ShowUser to false and ThreadID to empty.
  Level = IntegerOr(Values.Values(kKeyLevel), 1);
  ShowUser = BooleanOf(Values.Values(kKeyShowUser));
  ThreadID = Values.Values(kKeyThreadID);
}

// ---- TPropertyTextWriter ---------------------------------------------------------------

TPropertyTextWriter::TPropertyTextWriter() {
  // A blank name selects the one derived from the executable, so FileName is filled from the
  // start.
  SetFileName("");
}

const std::string& TPropertyTextWriter::Directory() const {
  if (default_directory_pending_) {
    // Looked up once and then kept until SetDirectory changes it. The members are mutable so that
    // this const getter can do so.
    directory_ = TQvPaths::MakerDataFolder("Logs");
    default_directory_pending_ = false;
  }
  return directory_;
}

void TPropertyTextWriter::GetText(std::string& Text) const {
  kit::StringList list;
  std::string inherited;
  TPropertyWriter::GetText(inherited);
  // The base class's keys are parsed back into the list, so that one text carries both sets.
  list.SetText(inherited);
  list.SetValue(kKeyMaxSize, kit::IntToStr(MaxSizeKB));
  list.SetValue(kKeyDirectory, Directory());
  list.SetValue(kKeyFileName, FileName);
  // The quotes mark where the indentation begins and ends, as it usually consists of blanks;
  // SetText takes them off again.
  list.SetValue(kKeyIndent, "\"" + Indent + "\"");
  Text = list.Text();
}

void TPropertyTextWriter::SetText(const std::string& Text) {
  kit::StringList list;
  list.SetText(Text);
  // A missing or unreadable size gives 1024 KB. A size of 0 or less is kept and switches rotation
  // off in AppendToFile.
  MaxSizeKB = IntegerOr(list.Values(kKeyMaxSize), 1024);
  // An empty value keeps the current folder and file name.
  std::string directory = list.Values(kKeyDirectory);
  if (!directory.empty()) SetDirectory(directory);
  std::string file_name = list.Values(kKeyFileName);
  if (!file_name.empty()) SetFileName(file_name);
  std::string indent = list.Values(kKeyIndent);
  if (indent.size() >= 2 && indent.front() == '"' && indent.back() == '"')
    indent = indent.substr(1, indent.size() - 2);
  // Unlike the folder and the file name, an empty value is taken as it is: lines are then not
  // indented at all.
  Indent = indent;
  SetValues(list);
}

void TPropertyTextWriter::SetDirectory(const std::string& Value) {
  default_directory_pending_ = kit::Trim(Value).empty();
  directory_ = default_directory_pending_ ? std::string() : Value;
}

void TPropertyTextWriter::SetFileName(const std::string& Value) {
  FileName = kit::Trim(Value).empty() ? DefaultLogFileName() : Value;
}

// ---- TTextWriter -----------------------------------------------------------------------

TTextWriter::TTextWriter() : Properties(std::make_unique<TPropertyTextWriter>()) {}

TTextWriter::TTextWriter(kit::os::Env& env) : TTextWriter() {
  env_ = &env;
}

kit::os::Env& TTextWriter::Environment() const {
  return env_ ? *env_ : kit::os::CurrentEnv();
}

bool TTextWriter::Write(TLogType LogType, const std::string& Text) {
  LastFailure.clear();
  try {
    bool with_line = !kit::Trim(Text).empty();
    if (!AppendToFile(LogFilePath(), with_line, with_line ? FormatLine(LogType, Text) : ""))
      return false;
    if (!with_line) LastFailure = "blank text";
    return with_line;
  } catch (const std::exception& e) {
    LastFailure = e.what();
    return false;
  }
}

// The text's own line breaks (CR LF, LF or a lone CR) start lines of their own, each with the
// whole prefix, and other control characters are written as \xNN: whatever a text holds, every
// line of the file is one that this writer stamped, and none can pass for another's.
std::string TTextWriter::FormatLine(TLogType LogType, const std::string& Text) {
  std::string user = Properties->ShowUser && !UserName.empty() ? UserName + " | " : "";
  const std::string prefix = TimeStamp(Environment()) + " | " + user + Properties->ThreadID +
                             " | " + LogTypeTag(LogType) + " | " + IndentText(LogType);
  std::string out = prefix;
  out.reserve(prefix.size() + Text.size() + 2);
  for (size_t i = 0; i < Text.size(); ++i) {
    const auto c = static_cast<unsigned char>(Text[i]);
    if (c >= 0x20 && c != 0x7F) {
      out += static_cast<char>(c);
    } else if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < Text.size() && Text[i + 1] == '\n') ++i;
      if (i + 1 < Text.size()) out += kCRLF + prefix;  // a final break adds no empty line
    } else if (c == '\t') {
      out += '\t';
    } else {
      out += "\\x" + kit::HexEncode(std::string_view(Text).substr(i, 1));
    }
  }
  return out + kCRLF;
}

std::string TTextWriter::IndentText(TLogType LogType) {
  // The depth starts at -1, so the first ltStart brings it to 0 and is not indented; one nested
  // inside it gets one unit. ltDown lowers the depth only after its own indentation is built,
  // which lines it up with its ltStart.
  if (LogType == ltStart) ++Properties->IndentDepth;
  std::string indent;
  for (int i = 0; i < Properties->IndentDepth; ++i) indent += Properties->Indent;
  if (LogType == ltDown) --Properties->IndentDepth;
  return indent;
}

std::string TTextWriter::HeaderText() {
  kit::os::Env& env = Environment();
  std::string exe = env.ExecutablePath();
  const std::string stars(50, '*');
  std::string header;
  header += FormatLine(ltAudit, stars);
  header += FormatLine(ltAudit, kit::Format("%-15s %s", "File:", exe));
  header += FormatLine(ltAudit,
                       kit::Format("%-15s %s", "File Version:", TVersionInfo(exe).FileVersion()));
  header += FormatLine(ltAudit, kit::Format("%-15s %s", "OS Version:", env.OsVersionName()));
  header += FormatLine(ltAudit, stars);
  return header;
}

// Rotation, the header of a new file and the line all happen under the file's lock, so two
// writers never both rotate, never both write a header, and never interleave within a line.
// The lock is every writer's, of every process: the file is never renamed while in use
// (rotation copies it aside and empties it under the lock), so a lock once held is on the file
// at its path. Header and line go out in one append, which the file takes whole or not at all.
bool TTextWriter::AppendToFile(const std::string& Path, bool WithLine, const std::string& Line) {
  kit::os::Env& env = Environment();
  const std::string& folder = Properties->Directory();
  // A folder given without its final delimiter is not where the file goes, but it is made all
  // the same; otherwise the folder is made only when the file cannot be opened without it.
  bool folder_made = !folder.empty() && folder.back() != '/';
  auto make_folder = [&] {
    const kit::os::IoResult made = env.ForceDirectories(folder, true);
    if (!made.Ok()) LastFailure = "cannot create the folder " + folder + ": " + made.Text;
    return made.Ok();
  };
  if (folder_made && !make_folder()) return false;
  std::unique_ptr<kit::os::LockedAppendFile> file;
  for (int attempt = 0; attempt < kAttempts;) {
    const kit::os::IoResult opened = env.OpenLockedAppend(Path, file);
    if (opened.Status == kit::os::IoStatus::LockBusy) {
      ++attempt;
      continue;
    }
    if (!opened.Ok()) {
      if (folder_made || opened.Status != kit::os::IoStatus::NotFound) {
        LastFailure = "cannot open " + Path + ": " + opened.Text;
        return false;
      }
      if (!make_folder()) return false;
      folder_made = true;
      continue;
    }
    const int max_kb = Properties->MaxSizeKB;
    if (max_kb > 0 && file->Size() / 1024.0 > max_kb)
      file->MoveAside(kit::ChangeFileExt(Path, ".bak"));  // a failure leaves the file in place
    std::string text = file->Size() == 0 ? HeaderText() : std::string();
    if (WithLine) text += Line;
    if (text.empty()) return true;
    const kit::os::IoResult written = file->Append(text);
    if (written.Ok()) return true;
    LastFailure = "cannot write " + Path + ": " + written.Text;
    return false;
  }
  LastFailure = Path + " stayed locked by other writers";
  return false;
}

// ---- TLogFile --------------------------------------------------------------------------

TLogFile::TLogFile() : Writer(std::make_unique<TTextWriter>()) {}

bool TLogFile::Log(TLogType LogType, const std::string& Text) {
  // Where the log goes is the registry's to say: unread, nothing is written anywhere else.
  if (std::string why = TQvPaths::RegistryUnreadable(); !why.empty()) {
    Writer->LastFailure = std::move(why);
    return false;
  }
  LoadConfiguration();
  if (Active && IsLevelEnabled(Writer->Properties->Level, LogType))
    return Writer->Write(LogType, Text);
  Writer->LastFailure = FilteredOutText(LogType, Writer->Properties->Level);
  return false;
}

bool TLogFile::LogException(TLogType LogType, const std::string& Text, const std::exception& E) {
  return Log(LogType, ExceptionLineText(Text, E));
}

void TLogFile::LoadConfiguration() {
  if (!NeedsConfiguration) return;
  // Cleared before the work, so the settings are read at most once, even if reading them raises an
  // exception.
  NeedsConfiguration = false;
  // The settings are looked up under the log file's name without its extension: "server.log" gives
  // "server".
  std::string program = kit::ChangeFileExt(Writer->Properties->FileName, "");
  ThreadID = NewThreadID();
  std::string settings;
  {
    TLogIni ini(program, ProcessID);
    // Offers the writer's present properties as the defaults. The callback holds this object,
    // which outlives the local reader.
    ini.OnGetDefaultValues = [this](std::string& Text) { GetDefaultValues(Text); };
    ini.ReadSettings(settings);
  }
  // SetText replaces ThreadID with what the text holds, so the new tag has to travel in the text;
  // without this line it would come out empty.
  Writer->Properties->SetText(settings + kCRLF + kKeyThreadID + "=" + ThreadID);
}

void TLogFile::GetDefaultValues(std::string& Text) const {
  std::string text;
  Writer->Properties->GetText(text);
  kit::StringList list;
  list.SetText(text);
  // Read back, a blank name makes SetFileName choose the executable's name, whereas an empty one
  // would keep the current name.
  list.SetValue(kKeyFileName, " ");  // the default [GLOBAL] never fixes a file name
  Text = list.Text();
}

void TLogFile::SetFileName(const std::string& Value) {
  // The settings are loaded first; loaded later, they could overwrite the name set here. SetPath
  // does the same for a folder that is not blank.
  LoadConfiguration();
  // Any folder in the value is dropped: "/tmp/a.log" sets "a.log", and the folder stays the one
  // SetPath or the settings gave.
  Writer->Properties->SetFileName(kit::ExtractFileName(Value));
}

void TLogFile::SetPath(const std::string& Value) {
  if (kit::Trim(Value).empty()) {
    Writer->Properties->SetDirectory("");
    return;
  }
  LoadConfiguration();
  Writer->Properties->SetDirectory(kit::IncludeTrailingPathDelimiter(Value));
}

// ---- TParametrizedLogFile --------------------------------------------------------------

TParametrizedLogFile::TParametrizedLogFile(const RParamLogFile& Params) {
  // Must come first: SetPath and SetFileName call LoadConfiguration, which would otherwise read
  // the settings file and make a new thread tag.
  NeedsConfiguration = false;
  SetPath(Params.Path);
  SetFileName(Params.FileName);
  ProcessID = Params.IDProceso;
  SetUserName(Params.CurrentUserName);
  ThreadID = Params.ThreadID;
  // Applied last, so a folder or file name inside the TextWriter text wins over Path and FileName,
  // while empty ones keep them. The thread tag is added for the same reason as in
  // LoadConfiguration.
  Writer->Properties->SetText(Params.TextWriter + kCRLF + kKeyThreadID + "=" + Params.ThreadID);
}

}  // namespace qv
