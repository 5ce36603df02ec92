#include "platform/PlatformConfig.h"

#include <map>
#include <mutex>

#include "kit/ado/ConnectionString.h"
#include "kit/os/FileUtils.h"
#include "kit/os/Registry.h"
#include "kit/sys/Exceptions.h"
#include "kit/sys/SysUtils.h"

namespace qv {

namespace {

bool IsAbsolute(const std::string& path) {
  return !path.empty() && path[0] == '/';
}

}  // namespace

PlatformConfig PlatformConfig::Load(const std::string& path) {
  // Absolute, so relative settings stay right whatever the working folder becomes.
  const std::string full =
      IsAbsolute(path) ? path : kit::IncludeTrailingPathDelimiter(kit::GetCurrentDir()) + path;
  const kit::FileStamp stamp = kit::FileStamp::Of(full);
  if (!stamp.Known() || stamp.Directory)
    throw kit::EFOpenError(kit::Format("Cannot open file \"%s\". No such file or directory", path));
  struct Reading {
    kit::FileStamp stamp;
    std::shared_ptr<const kit::MemIniFile> ini;
  };
  static std::mutex mutex;
  static std::map<std::string, Reading> readings;
  {
    std::lock_guard lock(mutex);
    auto it = readings.find(full);
    if (it != readings.end() && it->second.stamp == stamp) return PlatformConfig(it->second.ini);
  }
  auto ini = std::make_shared<const kit::MemIniFile>(full);
  std::lock_guard lock(mutex);
  readings[full] = Reading{stamp, ini};
  return PlatformConfig(std::move(ini));
}

std::string PlatformConfig::ConfigPath() {
  auto& registry = kit::os::CurrentRegistry();
  std::string path =
      kit::Trim(registry.ReadString("HKEY_LOCAL_MACHINE", kPlatformKey, "ConfigFile").value_or(""));
  if (path.empty() || IsAbsolute(path)) return path;
  // A relative setting is relative to the registry file that holds it.
  if (auto* file = dynamic_cast<kit::os::IniFileRegistry*>(&registry))
    return kit::ExtractFilePath(file->FileName()) + path;
  return path;
}

PlatformConfig PlatformConfig::LoadCurrent() {
  const std::string path = ConfigPath();
  if (path.empty()) {
    // Name the file that was read, so whoever deploys the workstation knows what to write.
    std::string where;
    if (auto* file = dynamic_cast<kit::os::IniFileRegistry*>(&kit::os::CurrentRegistry())) {
      if (!file->ReadError().empty())
        throw EPlatformConfigError(kit::Format("No se puede leer el archivo de registro %s: %s",
                                               file->FileName(), file->ReadError()));
      where = kit::Format(" en el archivo de registro %s", file->FileName());
      if (!kit::FileExists(file->FileName())) where += ", que no existe";
      where += " (QUVIX_REGISTRY, si no /etc/quvix/registry.ini)";
    }
    throw EPlatformConfigError(kit::Format(
        "No está configurada la plataforma: falta el valor ConfigFile de HKEY_LOCAL_MACHINE%s%s",
        kPlatformKey, where));
  }
  return Load(path);
}

std::string PlatformConfig::Folder() const {
  const std::string folder = kit::ExtractFilePath(FileName());
  return folder.empty() ? "./" : folder;
}

std::string PlatformConfig::ResolvePath(const std::string& path) const {
  if (path.empty() || IsAbsolute(path)) return path;
  return Folder() + path;
}

std::string PlatformConfig::InstallationValue() const {
  return ini_->ReadString("Platform", "InstallationValue", "");
}

std::string PlatformConfig::DataServerComputerName() const {
  return ini_->ReadString("Platform", "DataServerComputerName", "");
}

std::string SessionServerConfig::ClientComputerName() const {
  if (ConnectionType != kHttpTransport) return ComputerName;
  // The web server's address carries its port unless it names one already.
  const std::string host = kit::Trim(ComputerName).empty() ? "localhost" : kit::Trim(ComputerName);
  const size_t authority = host.find("://") == std::string::npos ? 0 : host.find("://") + 3;
  const std::string rest = host.substr(authority);
  const std::string hostport = rest.substr(0, rest.find('/'));
  if (hostport.find(':') != std::string::npos || hostport.find(']') != std::string::npos)
    return host;
  return host.substr(0, authority) + hostport + ":" + kit::IntToStr(HttpPort) +
         rest.substr(hostport.size());
}

SessionServerConfig PlatformConfig::SessionServer() const {
  SessionServerConfig c;
  c.ComputerName = ini_->ReadString("SessionServer", "ComputerName", "");
  c.ConnectionType = static_cast<uint8_t>(ini_->ReadInteger("SessionServer", "ConnectionType", 0));
  c.InternetTimeOut = ini_->ReadInteger("SessionServer", "InternetTimeOut", 0);
  c.Port = ini_->ReadInteger("SessionServer", "Port", c.Port);
  c.HttpPort = ini_->ReadInteger("SessionServer", "HttpPort", c.HttpPort);
  c.BindAddress = ini_->ReadString("SessionServer", "BindAddress", c.BindAddress);
  c.KeyFile = ResolvePath(ini_->ReadString("SessionServer", "KeyFile", ""));
  c.Certificate = ResolvePath(kit::Trim(ini_->ReadString("SessionServer", "Certificate", "")));
  c.CertificateKey =
      ResolvePath(kit::Trim(ini_->ReadString("SessionServer", "CertificateKey", "")));
  auto limit = [this](const char* name, int& value) {
    const int read = ini_->ReadInteger("SessionServer", name, value);
    if (read > 0) value = read;
  };
  limit("ReadDeadlineSeconds", c.ReadDeadlineSeconds);
  limit("IdleTimeoutSeconds", c.IdleTimeoutSeconds);
  limit("MaxConnections", c.MaxConnections);
  limit("MaxFrameBytes", c.MaxFrameBytes);
  limit("SessionIdleSeconds", c.SessionIdleSeconds);
  limit("MaxObjectsPerSession", c.MaxObjectsPerSession);
  limit("DecodeBudgetFactor", c.DecodeBudgetFactor);
  limit("TokenLifetimeMinutes", c.TokenLifetimeMinutes);
  c.ClockOffsetSeconds = ini_->ReadInteger("SessionServer", "ClockOffsetSeconds", 0);
  return c;
}

CompanyConfig PlatformConfig::ReadCompany(const std::string& section, int number) const {
  CompanyConfig c;
  c.Number = number;
  c.Name = ini_->ReadString(section, "Name", "");
  c.ConnectionString = ini_->ReadString(section, "ConnectionString", "");
  // An embedded database named relative to this file is found next to it.
  try {
    auto cs = kit::ado::ConnectionString::Parse(c.ConnectionString);
    if (cs.Kind() == kit::ado::ProviderKind::Sqlite) {
      const std::string source = cs.ValueOr("Data Source", "");
      if (!source.empty() && !IsAbsolute(source) && source != ":memory:") {
        cs.SetValue("Data Source", ResolvePath(source));
        c.ConnectionString = cs.Text();
      }
    }
  } catch (const kit::Exception&) {
    // Left as written: opening it will say what is wrong.
  }
  return c;
}

std::vector<CompanyConfig> PlatformConfig::Companies() const {
  std::vector<CompanyConfig> companies;
  for (const std::string& section : ini_->ReadSections()) {
    if (section.size() <= 8 || !kit::SameText(section.substr(0, 8), "Company.")) continue;
    int number = 0;
    if (!kit::TryStrToInt(section.substr(8), number)) continue;
    companies.push_back(ReadCompany(section, number));
  }
  return companies;
}

bool PlatformConfig::FindCompany(int number, CompanyConfig& company) const {
  for (auto& c : Companies())
    if (c.Number == number) {
      company = std::move(c);
      return true;
    }
  return false;
}

}  // namespace qv
