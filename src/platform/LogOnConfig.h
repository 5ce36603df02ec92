// The log-on object's own sections of the platform configuration:
//   [User.ID]          Name, Password (a hash of PasswordHash.h), SingleSignOn (0/1),
//                      Processes ("*" or process numbers separated by ","), Status (a status
//                      to answer instead of logging on: 1, 2, 8, 10, 14; 0 or missing = none)
//   [Components]       NAME.KIND={class identifier}, or NAME={class identifier} for every kind
//   [ComponentServers] {class identifier}=programmatic identifier
//   [Versions]         executable file name=dotted version the platform expects
//   [Processes]        process number=master logical component of the process
#pragma once

#include <map>
#include <set>
#include <string>

#include "kit/os/IniFiles.h"

namespace qv {

struct LogOnUser {
  std::string Id;
  std::string Name;
  std::string PasswordHash;
  bool SingleSignOn = false;
  bool AllProcesses = false;
  std::set<int> Processes;
  bool AllCompanies = false;
  std::set<int> Companies;  // "Companies": the numbers of those it may open
  int ForcedStatus = 0;

  bool MayRun(int ProcessNumber) const;
  bool MayOpen(int CompanyNumber) const;
};

class LogOnConfig {
 public:
  static LogOnConfig Read(const kit::MemIniFile& Ini);

  // nullptr when there is no such user (names without regard to case).
  const LogOnUser* FindUser(const std::string& Id) const;
  // "" when the component has no server for that call kind.
  std::string ComponentServerGUID(const std::string& Name, int CallKind) const;
  std::string ComponentServerName(const std::string& ServerGUID) const;
  std::string ExecutableVersion(const std::string& ExecutableName) const;
  std::string MasterLogicalComponent(int ProcessNumber) const;

  // The component registry and the expected versions as the session server hands them to a
  // workstation (upper-case keys), and a configuration made of them there.
  const std::map<std::string, std::string>& Components() const { return components_; }
  const std::map<std::string, std::string>& ComponentServers() const { return servers_; }
  const std::map<std::string, std::string>& Versions() const { return versions_; }
  static LogOnConfig FromRegistry(std::map<std::string, std::string> Components,
                                  std::map<std::string, std::string> ComponentServers,
                                  std::map<std::string, std::string> Versions);

 private:
  std::map<std::string, LogOnUser> users_;  // upper-case id
  // Upper-case keys throughout.
  std::map<std::string, std::string> components_;
  std::map<std::string, std::string> servers_;
  std::map<std::string, std::string> versions_;
  std::map<int, std::string> processes_;
};

}  // namespace qv
