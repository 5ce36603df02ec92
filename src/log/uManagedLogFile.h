// The process logger: the one entry point through which framework and program code write to
// the diagnostic log. Settings are gathered once per thread, on its first log call.
#pragma once

#include <exception>
#include <string>

#include "log/uLogFile.h"

namespace qv {

class TManagedLogFile {
 public:
  TManagedLogFile() = delete;

  // True when the line was written; false when it was filtered out or lost. Never raises:
  // a failure to read the settings loses the line and is tried again on the next call.
  static bool Log(TLogType LogType, const std::string& Text);
  static bool LogException(TLogType LogType, const std::string& Text, const std::exception& E);
  static bool LogLine(const std::string& Text);
  // LogLine's line whatever "Archivo_Texto_Nivel" lets through: for an audit trail that no
  // setting turns off.
  static bool LogAuditTrail(const std::string& Text);
  // Why this thread's last line was not written: filtered out by the level, or the system's
  // reason for refusing the file; empty after a line that was written.
  static std::string LastFailure();

  // Where this thread's lines go (gathers the thread's settings when needed).
  static std::string LogFilePath();

 private:
  static void InitializeThreadLog();
  static bool Write(TLogType LogType, const std::string& Text, bool Filtered);
  // The thread's parameters, and the level its settings give ("Archivo_Texto_Nivel").
  static const RParamLogFile& ThreadParams(int* Level = nullptr);
};

// The calling thread's logger parameters: name=value pairs, names without regard to case, an
// empty value removes the pair.
std::string GetLogParam(const std::string& Name);
void SetLogParam(const std::string& Name, const std::string& Value);

std::string GetCurrentUserName();
std::string GetFileName();
std::string GetIDProceso();
std::string GetPath();
std::string GetThreadID();
void SetThreadID(const std::string& Value);
// The settings text, stored with every CR LF turned into ";" and given back with CR LF.
std::string GetTextWriter();
void SetTextWriter(const std::string& Value);

}  // namespace qv
