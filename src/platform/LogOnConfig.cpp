#include "platform/LogOnConfig.h"

#include "kit/sys/SysUtils.h"

namespace qv {

namespace {

const char kUserPrefix[] = "USER.";

std::map<std::string, std::string> ReadMap(const kit::MemIniFile& ini, const std::string& section) {
  std::map<std::string, std::string> values;
  for (const std::string& key : ini.ReadSection(section)) {
    if (key.empty()) continue;
    values.emplace(kit::UpperCase(kit::Trim(key)), kit::Trim(ini.ReadString(section, key, "")));
  }
  return values;
}

// "*" (every one) or numbers separated by commas; what else there is, is skipped.
void ReadNumbers(const std::string& text, bool& all, std::set<int>& numbers) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    std::string item = kit::Trim(text.substr(start, end - start));
    int number = 0;
    if (item == "*") {
      all = true;
    } else if (kit::TryStrToInt(item, number)) {
      numbers.insert(number);
    }
    start = end + 1;
  }
}

LogOnUser ReadUser(const kit::MemIniFile& ini, const std::string& section) {
  LogOnUser user;
  user.Id = section.substr(sizeof(kUserPrefix) - 1);
  user.Name = ini.ReadString(section, "Name", user.Id);
  user.PasswordHash = kit::Trim(ini.ReadString(section, "Password", ""));
  user.SingleSignOn = ini.ReadBool(section, "SingleSignOn", false);
  ReadNumbers(ini.ReadString(section, "Processes", ""), user.AllProcesses, user.Processes);
  // Without a list of its own a user may open every company of the platform.
  const std::string companies = ini.ReadString(section, "Companies", "*");
  ReadNumbers(companies, user.AllCompanies, user.Companies);
  user.ForcedStatus = ini.ReadInteger(section, "Status", 0);
  return user;
}

std::string Lookup(const std::map<std::string, std::string>& values, const std::string& key) {
  auto it = values.find(kit::UpperCase(key));
  return it == values.end() ? std::string() : it->second;
}

}  // namespace

bool LogOnUser::MayRun(int ProcessNumber) const {
  return ProcessNumber == 0 || AllProcesses || Processes.count(ProcessNumber) != 0;
}

bool LogOnUser::MayOpen(int CompanyNumber) const {
  return AllCompanies || Companies.count(CompanyNumber) != 0;
}

LogOnConfig LogOnConfig::Read(const kit::MemIniFile& Ini) {
  LogOnConfig config;
  for (const std::string& section : Ini.ReadSections()) {
    if (kit::UpperCase(section).rfind(kUserPrefix, 0) != 0) continue;
    LogOnUser user = ReadUser(Ini, section);
    if (!user.Id.empty()) config.users_.emplace(kit::UpperCase(user.Id), std::move(user));
  }
  config.components_ = ReadMap(Ini, "Components");
  config.servers_ = ReadMap(Ini, "ComponentServers");
  config.versions_ = ReadMap(Ini, "Versions");
  for (const auto& [key, value] : ReadMap(Ini, "Processes")) {
    int number = 0;
    if (kit::TryStrToInt(key, number)) config.processes_[number] = value;
  }
  return config;
}

LogOnConfig LogOnConfig::FromRegistry(std::map<std::string, std::string> Components,
                                      std::map<std::string, std::string> ComponentServers,
                                      std::map<std::string, std::string> Versions) {
  LogOnConfig config;
  config.components_ = std::move(Components);
  config.servers_ = std::move(ComponentServers);
  config.versions_ = std::move(Versions);
  return config;
}

const LogOnUser* LogOnConfig::FindUser(const std::string& Id) const {
  auto it = users_.find(kit::UpperCase(Id));
  return it == users_.end() ? nullptr : &it->second;
}

std::string LogOnConfig::ComponentServerGUID(const std::string& Name, int CallKind) const {
  std::string guid = Lookup(components_, Name + "." + std::to_string(CallKind));
  return guid.empty() ? Lookup(components_, Name) : guid;
}

std::string LogOnConfig::ComponentServerName(const std::string& ServerGUID) const {
  return Lookup(servers_, kit::Trim(ServerGUID));
}

std::string LogOnConfig::ExecutableVersion(const std::string& ExecutableName) const {
  return Lookup(versions_, ExecutableName);
}

std::string LogOnConfig::MasterLogicalComponent(int ProcessNumber) const {
  auto it = processes_.find(ProcessNumber);
  return it == processes_.end() ? std::string() : it->second;
}

}  // namespace qv
