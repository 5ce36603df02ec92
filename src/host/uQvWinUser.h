// Whether the program runs as the user who sits at the desktop, and the names of that user and of
// the program's own user. No instances: what the determination finds is kept process-wide, so it
// runs once per process (a later change of desktop user is not seen).
//
// On Linux the process table, owners and login sessions come from kit/os's Env; an owner reads
// "COMPUTER\user"; image names compare ignoring case and a trailing ".exe" on either side, so the
// names the platform uses ("explorer.exe", "rdpshell.exe") still compare. The shell is the
// registry value "Shell" of the WinLogon key; where the registry is silent, the process that
// serves the program's display (see DesktopShell.h).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace qv {

class TQvWinUser {
 public:
  TQvWinUser() = delete;

  static std::string getCurrentUserName();
  static std::string getCurrentUserNameWithoutDomain();
  static std::string getInteractiveUserName();
  static bool isUserInteractive();
  // The shell's image file name the determination settled on.
  static std::string getShellName();

  // Unit start-up and end: the process-wide state, empty until the first determination.
  static void Initialize();
  static void Finalize();

  // Every line the determination writes to the log at ltTech also goes to `listener` (qvdiag
  // shows them as they are written); empty: none.
  using TLineListener = std::function<void(const std::string& line)>;
  static void SetLineListener(TLineListener listener);

  static int64_t Internal_GetSessionIdfromProccessId();
  static bool Internal_getSessionIdfromProccessId(int ProcessId, int64_t& SessionId);
  static bool Internal_getUserAndDomainFromPID(int ProcessId, std::string& UserName,
                                               std::string& DomainName);
  static std::string Internal_getOwnersFromProcessName(const std::string& ProcessName);
  static std::string Internal_getSessionsIdsFromProcessName(const std::string& ProcessName);
  static bool Internal_isProcessExists(const std::string& ProcessName);
  static bool Internal_isProcessOwner(const std::string& ProcessName, const std::string& UserName);
  static std::string Internal_getInteractiveUserName();
  static bool Internal_isRunningAsDiferentUser(const std::string& ShellName);
  static bool Internal_isUserInteractive();
};

// Image names compare ignoring ASCII case and a trailing ".exe" on either side.
bool SameImageName(const std::string& a, const std::string& b);

// The shell's image file name from the WinLogon key's "Shell" value (nullopt: no value): none,
// empty or mentioning explorer.exe gives "explorer.exe"; the result is reduced to its file name.
std::string ShellNameFromValue(const std::optional<std::string>& value);

}  // namespace qv
