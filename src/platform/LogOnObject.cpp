#include "platform/LogOnObject.h"

#include <algorithm>
#include <type_traits>

#include "kit/com/ClassRegistry.h"
#include "kit/sys/SysUtils.h"
#include "platform/PasswordHash.h"

namespace qv {

namespace {

const char kBadCredentials[] = "Usuario o contraseña incorrectos.";
const char kNoSingleSignOn[] = "El usuario no está habilitado para ingresar sin contraseña.";

class SessionCompany : public ICompany {
 public:
  SessionCompany(const CompanyConfig& config, std::string key)
      : number_(std::to_string(config.Number)), name_(config.Name), key_(std::move(key)) {}
  std::string CompanyNumber() override { return number_; }
  std::string CompanyName() override { return name_; }
  std::string SessionKey() override { return key_; }

 private:
  std::string number_, name_, key_;
};

class SessionUser : public IUser {
 public:
  explicit SessionUser(std::string name) : name_(std::move(name)) {}
  std::string UserName() override { return name_; }

 private:
  std::string name_;
};

class LogicalComponent : public ILogicalComponent {
 public:
  explicit LogicalComponent(std::string name) : name_(std::move(name)) {}
  std::string Name() override { return name_; }

 private:
  std::string name_;
};

// The platform keeps no component data on this computer: nothing is ever found in the cache.
class EmptyCache : public IComponentCache {
 public:
  kit::Variant Find(const std::string&) override { return {}; }
  void Invalidate(const kit::Variant&) override {}
  void NotifyChanges() override {}
};

class MetaInfo : public IProcessMetaInfo {
 public:
  explicit MetaInfo(std::string master)
      : master_(std::make_shared<LogicalComponent>(std::move(master))),
        cache_(std::make_shared<EmptyCache>()) {}
  std::shared_ptr<ILogicalComponent> MasterLogicalComponent() override { return master_; }
  std::shared_ptr<IComponentCache> ComponentCache() override { return cache_; }

 private:
  std::shared_ptr<ILogicalComponent> master_;
  std::shared_ptr<IComponentCache> cache_;
};

[[noreturn]] void NotHere(const std::string& operation) {
  throw kit::Exception("La operación " + operation +
                       " se atiende en el servidor del componente, no en el objeto de logueo");
}

}  // namespace

TLogOnObject::TLogOnObject(const PlatformConfig& Config)
    : kit::DispatchObject(kLogOnProgID),
      installation_(Config.InstallationValue()),
      data_server_(Config.DataServerComputerName()),
      companies_(Config.Companies()),
      config_(LogOnConfig::Read(Config.Ini())) {
  SessionServerConfig server = Config.SessionServer();
  session_ = {server.ClientComputerName(), server.ConnectionType, server.InternetTimeOut,
              server.Port};
  // The second and third server groups follow the session server unless set apart.
  const kit::MemIniFile& ini = Config.Ini();
  for (auto [section, group] : {std::pair{"Server2", &server2_}, std::pair{"Server3", &server3_}}) {
    *group = {ini.ReadString(section, "ComputerName", session_.ComputerName),
              ini.ReadInteger(section, "ConnectionType", session_.ConnectionType),
              ini.ReadInteger(section, "InternetTimeOut", session_.InternetTimeOut),
              ini.ReadInteger(section, "Port", session_.Port)};
  }
  Method("LogOnStatus", [this](std::vector<kit::Variant>&) { return kit::Variant(status_); });
  Method("InstallationValue",
         [this](std::vector<kit::Variant>&) { return kit::Variant(installation_); });
}

int TLogOnObject::Check(const std::string& UserId, const std::string& Password,
                        const std::string& CompanyId, int ProcessNumber, std::string& Text,
                        const LogOnUser*& Found, CompanyConfig& Chosen) const {
  Found = config_.FindUser(kit::Trim(UserId));
  bool single_sign_on = Password == kSinClave;
  if (!Found || (!single_sign_on && !VerifyPassword(Password, Found->PasswordHash))) {
    Text = kBadCredentials;
    return kStatusBadCredentials;
  }
  if (single_sign_on && !Found->SingleSignOn) {
    Text = kNoSingleSignOn;
    return kStatusBadCredentials;
  }
  if (Found->ForcedStatus != 0) return Found->ForcedStatus;
  int number = 0;
  auto found = [&](const CompanyConfig& c) { return c.Number == number; };
  auto it = companies_.end();
  if (kit::TryStrToInt(kit::Trim(CompanyId), number)) {
    it = std::find_if(companies_.begin(), companies_.end(), found);
  }
  if (it == companies_.end()) {
    Text = "La empresa " + CompanyId + " no existe.";
    return kStatusNoSuchCompany;
  }
  Chosen = *it;
  if (!Found->MayRun(ProcessNumber)) return 14;
  return kStatusLoggedOn;
}

void TLogOnObject::LogOn(const std::string&, int, const std::string& UserId,
                         const std::string& Password, const std::string& CompanyId,
                         const std::string&, TWindowHandle, int, int ProcessNumber,
                         std::string& ErrorText, bool& Success) {
  kit::CallAcrossInterface(kLogOnProgID, [&] {
    Success = false;
    company_.reset();
    user_.reset();
    process_.reset();
    const LogOnUser* user = nullptr;
    CompanyConfig company;
    std::string text;
    status_ = Check(UserId, Password, CompanyId, ProcessNumber, text, user, company);
    if (status_ != kStatusLoggedOn) {
      if (!text.empty()) ErrorText = text;
      return;
    }
    company_ = std::make_shared<SessionCompany>(company, RandomHex(16));
    user_ = std::make_shared<SessionUser>(user->Name);
    std::string master = config_.MasterLogicalComponent(ProcessNumber);
    if (!master.empty()) process_ = std::make_shared<MetaInfo>(master);
    Success = true;
  });
}

void TLogOnObject::LogOff() {
  company_.reset();
  user_.reset();
  process_.reset();
  status_ = 1;
}

std::string TLogOnObject::ComponentServerGUID(const std::string& LogicalComponentName,
                                              int CallKind) {
  return config_.ComponentServerGUID(LogicalComponentName, CallKind);
}

std::string TLogOnObject::ComponentServerName(const std::string& ServerGUID) {
  return config_.ComponentServerName(ServerGUID);
}

std::string TLogOnObject::ExecutableVersion(const std::string& ExecutableName) {
  return config_.ExecutableVersion(ExecutableName);
}

kit::Variant TLogOnObject::GetData(const std::string&, kit::Variant&) {
  return kit::CallAcrossInterface(kLogOnProgID, []() -> kit::Variant { NotHere("GetData"); });
}

kit::Variant TLogOnObject::Apply(const std::string&, const kit::Variant&, int, int&) {
  return kit::CallAcrossInterface(kLogOnProgID, []() -> kit::Variant { NotHere("Apply"); });
}

kit::Variant TLogOnObject::GetDataPageEx(const std::string&, kit::Variant&, int&, int,
                                         const kit::Variant&, const kit::Variant&) {
  return kit::CallAcrossInterface(kLogOnProgID, []() -> kit::Variant { NotHere("GetDataPageEx"); });
}

kit::Variant TLogOnObject::GetDataPageXML(std::string&, kit::Variant&) {
  return kit::CallAcrossInterface(kLogOnProgID,
                                  []() -> kit::Variant { NotHere("GetDataPageXML"); });
}

kit::Variant TLogOnObject::Execute(const std::string&, const kit::Variant&, kit::Variant&) {
  return kit::CallAcrossInterface(kLogOnProgID, []() -> kit::Variant { NotHere("Execute"); });
}

std::string TLogOnObject::InstallationValue() {
  return installation_;
}
std::string TLogOnObject::DataServerComputerName() {
  return data_server_;
}
int TLogOnObject::LogOnStatus() {
  return status_;
}
std::shared_ptr<IUser> TLogOnObject::User() {
  return user_;
}
std::shared_ptr<ICompany> TLogOnObject::Company() {
  return company_;
}
std::shared_ptr<IProcessMetaInfo> TLogOnObject::ProcessMetaInfo() {
  return process_;
}
std::string TLogOnObject::SessionComputerName() {
  return session_.ComputerName;
}
int TLogOnObject::SessionConnectionType() {
  return session_.ConnectionType;
}
int TLogOnObject::SessionInternetTimeOut() {
  return session_.InternetTimeOut;
}
int TLogOnObject::SessionPort() {
  return session_.Port;
}
std::string TLogOnObject::Server2ComputerName() {
  return server2_.ComputerName;
}
int TLogOnObject::Server2ConnectionType() {
  return server2_.ConnectionType;
}
int TLogOnObject::Server2InternetTimeOut() {
  return server2_.InternetTimeOut;
}
int TLogOnObject::Server2Port() {
  return server2_.Port;
}
std::string TLogOnObject::Server3ComputerName() {
  return server3_.ComputerName;
}
int TLogOnObject::Server3ConnectionType() {
  return server3_.ConnectionType;
}
int TLogOnObject::Server3InternetTimeOut() {
  return server3_.InternetTimeOut;
}
int TLogOnObject::Server3Port() {
  return server3_.Port;
}

void RegisterLogOnObject() {
  kit::RegisterClass(kLogOnProgID, CLASS_LogOn, []() -> std::shared_ptr<kit::IDispatch> {
    return std::make_shared<TLogOnObject>(PlatformConfig::LoadCurrent());
  });
}

}  // namespace qv
