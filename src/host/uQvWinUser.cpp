#include "host/uQvWinUser.h"

#include <memory>
#include <utility>
#include <vector>

#include "host/DesktopShell.h"
#include "kit/os/CurrentEnv.h"
#include "kit/os/Env.h"
#include "kit/os/Registry.h"
#include "kit/sys/Exceptions.h"
#include "kit/sys/SysUtils.h"
#include "log/uManagedLogFile.h"

namespace qv {

namespace {

const char kWinLogonKey[] = "Software\\Microsoft\\Windows NT\\CurrentVersion\\WinLogon";
const char kExplorer[] = "explorer.exe";
const char kRdpShell[] = "rdpshell.exe";
const char kUnknownOwner[] = "UnknownDomain\\UnknownUser";
const char kLineBreak[] = "\r\n";
constexpr size_t kMaxUserNameLength = 250;

struct TState {
  bool Determined = false;
  bool IsInteractive = false;
  std::string CurrentUserName;
  std::string InteractiveUserName;
  std::string ShellName;
  // While a determination runs its steps share one process table, so they agree. It is read
  // by the first step that needs it, so a failed read is reported by that step.
  bool Determining = false;
  std::optional<std::vector<kit::os::ProcessInfo>> Snapshot;
};

std::unique_ptr<TState>& StateSlot() {
  static std::unique_ptr<TState> state;
  return state;
}

TState& State() {
  auto& slot = StateSlot();
  if (!slot) slot = std::make_unique<TState>();
  return *slot;
}

TQvWinUser::TLineListener& Listener() {
  static TQvWinUser::TLineListener listener;
  return listener;
}

void Write(const std::string& text) {
  TManagedLogFile::Log(ltTech, text);
  if (const auto& listener = Listener()) listener(text);
}

// Runs `body`; an exception of the Exception family is written with `prefix` and replaced by
// one with `message`.
template <typename Body>
auto Guarded(const char* prefix, const std::string& message, Body body) -> decltype(body()) {
  try {
    return body();
  } catch (const kit::Exception& e) {
    Write(std::string(prefix) + e.Message());
    throw kit::Exception(message);
  }
}

// The determination's process table, or a fresh one when an operation runs on its own.
class TProcessTable {
 public:
  TProcessTable() {
    TState& state = State();
    if (state.Determining) {
      if (!state.Snapshot) state.Snapshot = kit::os::CurrentEnv().Processes();
      table_ = &*state.Snapshot;
    } else {
      own_ = kit::os::CurrentEnv().Processes();
      table_ = &own_;
    }
  }
  const std::vector<kit::os::ProcessInfo>& Rows() const { return *table_; }
  auto begin() const { return table_->begin(); }
  auto end() const { return table_->end(); }

 private:
  std::vector<kit::os::ProcessInfo> own_;
  const std::vector<kit::os::ProcessInfo>* table_;
};

// The image name without a trailing ".exe", in capitals.
std::string ImageKey(const std::string& name) {
  std::string key = kit::UpperCase(name);
  if (key.size() >= 4 && key.compare(key.size() - 4, 4, ".EXE") == 0) key.resize(key.size() - 4);
  return key;
}

bool MatchesImage(const kit::os::ProcessInfo& p, const std::string& key) {
  return ImageKey(p.ImageName) == key;
}

// The system's SAM-compatible name of the program's user: "COMPUTER\user" of the effective user.
std::string SamUserName() {
  const auto& env = kit::os::CurrentEnv();
  const std::string login = env.CurrentUser().Login;
  if (login.empty()) return {};
  return (env.ComputerName() + "\\" + login).substr(0, kMaxUserNameLength);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(kLineBreak, start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// The "Shell" value of the WinLogon key; where the registry is silent, the process serving the
// program's display.
std::optional<std::string> ShellValue() {
  auto value = kit::os::CurrentRegistry().ReadString("HKEY_LOCAL_MACHINE", kWinLogonKey, "Shell");
  if (value) return value;
  return DesktopShellImage(TProcessTable().Rows());
}

bool EndsWithDollarOnly(const std::string& name) {
  const size_t dollar = name.find('$');
  return dollar != std::string::npos && dollar == name.size() - 1;
}

}  // namespace

bool SameImageName(const std::string& a, const std::string& b) {
  return ImageKey(a) == ImageKey(b);
}

std::string ShellNameFromValue(const std::optional<std::string>& value) {
  std::string shell = value.value_or("");
  if (shell.empty() || kit::UpperCase(shell).find("EXPLORER.EXE") != std::string::npos)
    shell = kExplorer;
  const size_t delimiter = shell.find_last_of("/\\");
  return delimiter == std::string::npos ? shell : shell.substr(delimiter + 1);
}

void TQvWinUser::Initialize() {
  StateSlot() = std::make_unique<TState>();
}

void TQvWinUser::Finalize() {
  StateSlot().reset();
}

void TQvWinUser::SetLineListener(TLineListener listener) {
  Listener() = std::move(listener);
}

std::string TQvWinUser::getCurrentUserName() {
  Internal_isUserInteractive();
  TState& state = State();
  if (state.CurrentUserName.empty()) state.CurrentUserName = SamUserName();
  return state.CurrentUserName;
}

std::string TQvWinUser::getCurrentUserNameWithoutDomain() {
  const std::string name = getCurrentUserName();
  const size_t slash = name.find('\\');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::string TQvWinUser::getInteractiveUserName() {
  Internal_isUserInteractive();
  if (State().InteractiveUserName.empty()) Internal_getInteractiveUserName();
  return State().InteractiveUserName;
}

bool TQvWinUser::isUserInteractive() {
  return Internal_isUserInteractive();
}

std::string TQvWinUser::getShellName() {
  Internal_isUserInteractive();
  return State().ShellName;
}

int64_t TQvWinUser::Internal_GetSessionIdfromProccessId() {
  return Guarded(
      "Internal_GetSessionIdfromProccessId: ", "error en Internal_GetSessionIdfromProccessId", [] {
        int64_t session = 0;
        if (!Internal_getSessionIdfromProccessId(kit::os::CurrentEnv().ProcessId(), session))
          session = 0;
        return session;
      });
}

bool TQvWinUser::Internal_getSessionIdfromProccessId(int ProcessId, int64_t& SessionId) {
  return Guarded(
      "Internal_getSessionIdfromProccessId: ", "error en Internal_getSessionIdfromProccessId", [&] {
        for (const auto& p : TProcessTable()) {
          if (p.Pid != ProcessId) continue;
          if (p.SessionId < 0) return false;
          SessionId = p.SessionId;
          return true;
        }
        return false;
      });
}

bool TQvWinUser::Internal_getUserAndDomainFromPID(int ProcessId, std::string& UserName,
                                                  std::string& DomainName) {
  return Guarded("Internal_getUserAndDomainFromPID: ", "error en Internal_getUserAndDomainFromPID",
                 [&] {
                   UserName.clear();
                   DomainName.clear();
                   for (const auto& p : TProcessTable()) {
                     if (p.Pid != ProcessId) continue;
                     if (!p.OwnerKnown || p.OwnerName.empty()) return false;
                     UserName = p.OwnerName;
                     DomainName = kit::os::CurrentEnv().ComputerName();
                     if (DomainName.empty()) UserName.clear();
                     return !DomainName.empty();
                   }
                   return false;
                 });
}

std::string TQvWinUser::Internal_getOwnersFromProcessName(const std::string& ProcessName) {
  // The message carries the list only once it is complete: a failure on the way gives none.
  std::string owners;
  try {
    std::string gathered;
    const std::string key = ImageKey(ProcessName);
    for (const auto& p : TProcessTable()) {
      if (!MatchesImage(p, key)) continue;
      std::string user, domain;
      Internal_getUserAndDomainFromPID(p.Pid, user, domain);
      if (!kit::Trim(user).empty() || !kit::Trim(domain).empty())
        gathered += domain + "\\" + user + kLineBreak;
      else
        gathered += std::string(kUnknownOwner) + kLineBreak;
    }
    owners = std::move(gathered);
    return owners;
  } catch (const kit::Exception& e) {
    Write(std::string("Internal_getOwnersFromProcessName: ") + e.Message());
    throw kit::Exception("error en Internal_getOwnersFromProcessName('" + ProcessName +
                         "'): " + owners);
  }
}

std::string TQvWinUser::Internal_getSessionsIdsFromProcessName(const std::string& ProcessName) {
  return Guarded("Internal_getSessionsIdsFromProcessName: ",
                 "error en Internal_getSessionsIdsFromProcessName", [&] {
                   std::string sessions;
                   const std::string key = ImageKey(ProcessName);
                   for (const auto& p : TProcessTable()) {
                     if (!MatchesImage(p, key)) continue;
                     int64_t session = 0;
                     Internal_getSessionIdfromProccessId(p.Pid, session);
                     sessions += kit::IntToStr(session) + kLineBreak;
                   }
                   return sessions;
                 });
}

bool TQvWinUser::Internal_isProcessExists(const std::string& ProcessName) {
  return Guarded("Internal_isProcessExists: ", "error en Internal_isProcessExists", [&] {
    const std::string key = ImageKey(ProcessName);
    for (const auto& p : TProcessTable())
      if (MatchesImage(p, key) || ImageKey(p.ImagePath) == key) return true;
    return false;
  });
}

bool TQvWinUser::Internal_isProcessOwner(const std::string& ProcessName,
                                         const std::string& UserName) {
  return Guarded("Internal_isProcessOwner: ", "error en Internal_isProcessOwner", [&] {
    const std::string owners = Internal_getOwnersFromProcessName(ProcessName);
    for (const std::string& line : Lines(owners))
      if (line == UserName) return true;
    return false;
  });
}

std::string TQvWinUser::Internal_getInteractiveUserName() {
  return Guarded("Internal_getInteractiveUserName: ",
                 "error en TQvWinUser.Internal_getInteractiveUserName", [] {
                   TState& state = State();
                   const auto owners = Lines(Internal_getOwnersFromProcessName(state.ShellName));
                   if (!owners.empty()) {
                     state.InteractiveUserName = owners.front();
                     for (const std::string& line : owners) {
                       if (kit::SameText(line, state.CurrentUserName)) {
                         state.InteractiveUserName = line;
                         break;
                       }
                     }
                   }
                   return state.InteractiveUserName;
                 });
}

bool TQvWinUser::Internal_isRunningAsDiferentUser(const std::string& ShellName) {
  return Guarded(
      "Internal_isRunningAsDiferentUser: ", "error en Internal_isRunningAsDiferentUser", [&] {
        const std::string own = kit::IntToStr(Internal_GetSessionIdfromProccessId());
        bool in_shell_session = false;
        for (const std::string& line : Lines(Internal_getSessionsIdsFromProcessName(ShellName)))
          if (line == own) in_shell_session = true;
        const bool a = !in_shell_session;
        const bool b = State().CurrentUserName == Internal_getInteractiveUserName();
        return a == b;
      });
}

bool TQvWinUser::Internal_isUserInteractive() {
  TState& state = State();
  if (state.Determined) return state.IsInteractive;
  try {
    state.Determining = true;
    struct Release {
      TState& s;
      ~Release() {
        s.Determining = false;
        s.Snapshot.reset();
      }
    } release{state};

    state.CurrentUserName = SamUserName();
    state.ShellName = ShellNameFromValue(ShellValue());
    const std::string& user = state.CurrentUserName;
    if (!kit::os::CurrentEnv().IsRemoteSession()) {
      if (user.empty() || EndsWithDollarOnly(user)) {
        Write("//Run As System or Diferent User");
        state.IsInteractive = false;
      } else if (Internal_isRunningAsDiferentUser(state.ShellName)) {
        Write("//Run As System or Diferent User");
        state.IsInteractive = false;
      } else {
        Write("//Normal");
        state.IsInteractive = Internal_isProcessExists(state.ShellName);
      }
    } else if (Internal_isProcessOwner(kRdpShell, user)) {
      Write("//Is remote application");
      state.ShellName = kRdpShell;
      state.IsInteractive = true;
    } else {
      Write("//Is remote desktop");
      state.IsInteractive = Internal_isProcessExists(state.ShellName) && !EndsWithDollarOnly(user);
    }
    state.Determined = true;
    Write("Shell Name           : " + state.ShellName);
    Write("Current User Name    : " + state.CurrentUserName);
    Write("Interactive User Name: " + getInteractiveUserName());
    Write(std::string("Is Interactive User  : ") + (state.IsInteractive ? "True" : "False"));
    return state.IsInteractive;
  } catch (const kit::Exception& e) {
    // The report comes after Determined is set; its failure fails the determination too.
    state.Determined = false;
    Write(std::string("Internal_isUserInteractive: ") + e.Message());
    throw kit::Exception("error en Internal_isUserInteractive: " + e.Message());
  }
}

}  // namespace qv
