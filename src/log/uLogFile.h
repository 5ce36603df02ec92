// The log file writer: one log call, a level and a text, becomes one line appended to a text
// file when the level passes the configured mask. Files are kept under a size limit by moving
// them aside to ".bak", and every new file starts with a header naming the program.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "kit/sys/Classes.h"

namespace kit::os {
class Env;
}

namespace qv {

enum TLogType : uint8_t {
  ltForced = 0,
  ltFail,
  ltError,
  ltStart,
  ltDown,
  ltAudit,
  ltMsg,
  ltTCPIP,
  ltTech,
  ltTime,
  ltTermLogIn,
  ltAppIn,
  ltUserLogin,
  ltCoLogin,
  ltCoLogOff,
  ltUserLogOff,
  ltAppOff,
  ltTermLogOff,
  ltEventViewer,
};
constexpr int kLogTypeCount = 19;

const char* LogTypeTag(TLogType LogType);
int LogTypeMask(TLogType LogType);
const char* LogTypeName(TLogType LogType);
// Accepts a member name ("ltError", any letter case) or its number; false when neither.
bool LogTypeFromText(const std::string& Text, TLogType& LogType);
bool IsLevelEnabled(int Level, TLogType LogType);
// Why a line of `LogType` is not written at `Level` (a writer's LastFailure).
std::string FilteredOutText(TLogType LogType, int Level);

// The tag that tells the lines of one thread apart: the fraction of the local day that has
// passed, in millionths. Never the same twice in one process on one day.
std::string NewThreadID();

// The line text of an exception: Text(Excepción: Class - message).
std::string ExceptionLineText(const std::string& Text, const std::exception& E);

class TPropertyWriter {
 public:
  virtual ~TPropertyWriter() = default;

  bool ShowUser = false;
  int Level = 1;
  std::string ThreadID;

  virtual void GetText(std::string& Text) const;
  virtual void SetText(const std::string& Text);

 protected:
  void SetValues(const kit::StringList& Values);
};

class TPropertyTextWriter : public TPropertyWriter {
 public:
  TPropertyTextWriter();

  // The log folder. The default one, the maker's "Logs" folder, is looked up (and made) only
  // when it is needed, so a writer whose settings name a folder never touches it.
  const std::string& Directory() const;
  int MaxSizeKB = 1024;
  std::string FileName;
  std::string Indent = " ";
  int IndentDepth = -1;

  void GetText(std::string& Text) const override;
  void SetText(const std::string& Text) override;
  void SetDirectory(const std::string& Value);
  void SetFileName(const std::string& Value);

 private:
  mutable std::string directory_;
  mutable bool default_directory_pending_ = true;
};

class TWriterLog {
 public:
  virtual ~TWriterLog() = default;
  std::string UserName;
  virtual bool Write(TLogType LogType, const std::string& Text) = 0;
};

class TTextWriter : public TWriterLog {
 public:
  // Writes through the Env current at each line.
  TTextWriter();
  // Writes through `env`, which outlives the writer.
  explicit TTextWriter(kit::os::Env& env);
  // Never raises: a line that cannot be written is lost and the result is false.
  bool Write(TLogType LogType, const std::string& Text) override;

  std::unique_ptr<TPropertyTextWriter> Properties;

  std::string LogFilePath() const { return Properties->Directory() + Properties->FileName; }
  // Why the last line was not written (the system's words where it refused); empty after one
  // that was.
  std::string LastFailure;

 private:
  std::string FormatLine(TLogType LogType, const std::string& Text);
  std::string HeaderText();
  std::string IndentText(TLogType LogType);
  bool AppendToFile(const std::string& Path, bool WithLine, const std::string& Line);
  kit::os::Env& Environment() const;

  kit::os::Env* env_ = nullptr;  // none: the current one
};

class TLogFile {
 public:
  TLogFile();
  virtual ~TLogFile() = default;
  TLogFile(const TLogFile&) = delete;
  TLogFile& operator=(const TLogFile&) = delete;

  bool Log(TLogType LogType, const std::string& Text);
  bool LogException(TLogType LogType, const std::string& Text, const std::exception& E);

  std::string FileName() const { return Writer->Properties->FileName; }
  void SetFileName(const std::string& Value);
  void SetPath(const std::string& Value);
  void SetUserName(const std::string& Value) { Writer->UserName = Value; }
  void GetDefaultValues(std::string& Text) const;

  bool Active = true;
  std::string ProcessID;
  bool NeedsConfiguration = true;
  std::string ThreadID;
  std::unique_ptr<TTextWriter> Writer;

 protected:
  void LoadConfiguration();
};

struct RParamLogFile {
  std::string Path;
  std::string FileName;
  std::string IDProceso;
  std::string CurrentUserName;
  std::string TextWriter;
  std::string ThreadID;
};

// A TLogFile configured from ready-made parameters; it never reads "Log.Ini" itself.
class TParametrizedLogFile : public TLogFile {
 public:
  explicit TParametrizedLogFile(const RParamLogFile& Params);
};

}  // namespace qv
