#include "log/uManagedLogFile.h"

#include "kit/sys/Classes.h"
#include "kit/sys/SysUtils.h"
#include "log/uLogIni.h"

namespace qv {

namespace {

thread_local std::string thread_params;
thread_local std::string last_failure;

}  // namespace

std::string GetLogParam(const std::string& Name) {
  kit::StringList list;
  list.SetText(thread_params);
  return list.Values(Name);
}

void SetLogParam(const std::string& Name, const std::string& Value) {
  kit::StringList list;
  list.SetText(thread_params);
  list.SetValue(Name, Value);
  thread_params = list.Text();
}

std::string GetCurrentUserName() {
  return GetLogParam("CurrentUserName");
}
std::string GetFileName() {
  return GetLogParam("FileName");
}
std::string GetIDProceso() {
  return GetLogParam("IDProceso");
}
std::string GetPath() {
  return GetLogParam("Path");
}
std::string GetThreadID() {
  return GetLogParam("ThreadID");
}
void SetThreadID(const std::string& Value) {
  SetLogParam("ThreadID", Value);
}

std::string GetTextWriter() {
  return kit::StringReplace(GetLogParam("TextWriter"), ";", "\r\n", kit::ReplaceFlags{true});
}

void SetTextWriter(const std::string& Value) {
  SetLogParam("TextWriter", kit::StringReplace(Value, "\r\n", ";", kit::ReplaceFlags{true}));
}

void TManagedLogFile::InitializeThreadLog() {
  if (GetLogParam("Initialized") == "S") return;
  std::string settings;
  {
    TLogFile defaults;
    // The log file's name without its extension names the program's sections ("qvdiag.log" reads
    // [qvdiag]), as the writer's own configuration does; a program that names no file reads only
    // [GLOBAL].
    TLogIni ini(kit::ChangeFileExt(GetFileName(), ""), GetIDProceso());
    ini.OnGetDefaultValues = [&defaults](std::string& Text) { defaults.GetDefaultValues(Text); };
    ini.ReadSettings(settings);
  }
  SetTextWriter(settings);
  SetThreadID(NewThreadID());
  SetLogParam("Initialized", "S");
}

const RParamLogFile& TManagedLogFile::ThreadParams(int* Level) {
  // Every line needs the parameters; they are read again only when they have changed.
  thread_local std::string read_from;
  thread_local RParamLogFile params;
  thread_local int level = 0;
  if (Level) *Level = level;
  if (read_from == thread_params && !read_from.empty()) return params;
  kit::StringList list;
  list.SetText(thread_params);
  if (list.Values("Initialized") != "S") {
    InitializeThreadLog();
    list.SetText(thread_params);
  }
  params = RParamLogFile{
      list.Values("Path"),
      list.Values("FileName"),
      list.Values("IDProceso"),
      list.Values("CurrentUserName"),
      kit::StringReplace(list.Values("TextWriter"), ";", "\r\n", kit::ReplaceFlags{true}),
      list.Values("ThreadID")};
  // As the writer made of them reads it.
  level = TParametrizedLogFile(params).Writer->Properties->Level;
  if (Level) *Level = level;
  read_from = thread_params;
  return params;
}

bool TManagedLogFile::Log(TLogType LogType, const std::string& Text) {
  return Write(LogType, Text, true);
}

bool TManagedLogFile::Write(TLogType LogType, const std::string& Text, bool Filtered) {
  try {
    int level = 0;
    const RParamLogFile& params = ThreadParams(&level);
    // A line the level filters out costs no writer.
    if (Filtered && !IsLevelEnabled(level, LogType)) {
      last_failure = FilteredOutText(LogType, level);
      return false;
    }
    TParametrizedLogFile log(params);
    const bool written = Filtered ? log.Log(LogType, Text) : log.Writer->Write(LogType, Text);
    last_failure = log.Writer->LastFailure;
    return written;
  } catch (const std::exception& e) {
    last_failure = e.what();
    return false;
  }
}

bool TManagedLogFile::LogException(TLogType LogType, const std::string& Text,
                                   const std::exception& E) {
  return Log(LogType, ExceptionLineText(Text, E));
}

std::string TManagedLogFile::LastFailure() {
  return last_failure;
}

bool TManagedLogFile::LogLine(const std::string& Text) {
  return Log(ltAudit, Text);
}

bool TManagedLogFile::LogAuditTrail(const std::string& Text) {
  return Write(ltAudit, Text, false);
}

std::string TManagedLogFile::LogFilePath() {
  TParametrizedLogFile log(ThreadParams());
  return log.Writer->LogFilePath();
}

}  // namespace qv
