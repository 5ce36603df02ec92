#include "platform/LogOnObject.h"

#include <utility>

#include "connection/UControlesMix.h"
#include "kit/com/ClassRegistry.h"
#include "kit/os/CurrentEnv.h"
#include "kit/remote/Connections.h"
#include "kit/sys/SysUtils.h"

namespace qv {

namespace {

std::map<std::string, std::string> PairsOf(const kit::Variant& pairs) {
  std::map<std::string, std::string> values;
  if (!pairs.IsArray()) return values;
  for (size_t i = 0; i + 1 < pairs.ArrayElementCount(); i += 2)
    values[kit::UpperCase(pairs.GetElementAt(i).ToString())] = pairs.GetElementAt(i + 1).ToString();
  return values;
}

class SessionCompany : public ICompany {
 public:
  SessionCompany(std::string number, std::string name, std::string key)
      : number_(std::move(number)), name_(std::move(name)), key_(std::move(key)) {}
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

TLogOnObject::TLogOnObject(const PlatformConfig& Config, SessionServerConnector Connector,
                           const SessionServerConfig* Server)
    : kit::DispatchObject(kLogOnProgID),
      installation_(Config.InstallationValue()),
      connector_(std::move(Connector)) {
  const SessionServerConfig server = Server ? *Server : Config.SessionServer();
  session_ = {server.ClientComputerName(), server.ConnectionType, server.InternetTimeOut,
              server.Port};
  server2_ = server3_ = session_;
  Method("LogOnStatus", [this](std::vector<kit::Variant>&) { return kit::Variant(status_); });
  Method("InstallationValue",
         [this](std::vector<kit::Variant>&) { return kit::Variant(installation_); });
}

SessionServerLink TLogOnObject::Connect() const {
  if (connector_) return connector_();
  // The way the wizard reaches the session server, over the workstation's own settings.
  auto connection = std::make_shared<TComponentConnectionSX>();
  connection->SetConnectionType(static_cast<TConnectionTypeSx>(session_.ConnectionType));
  connection->SetComputerName(session_.ComputerName);
  connection->SetInternetTimeOut(session_.InternetTimeOut);
  connection->SetPort(session_.Port);
  connection->SetServerName(kSirtoSessionProgID);
  connection->SetServerGUID(kSirtoSessionClassID);
  connection->ConnectWithTimeOut(session_.InternetTimeOut > 0
                                     ? session_.InternetTimeOut
                                     : kit::remote::kDefaultInternetTimeout);
  return {connection->AppServer().AsDispatch(), connection->Endpoint(), connection};
}

kit::Variant TLogOnObject::Answer::Value(const std::string& Name) const {
  if (!Values.IsArray()) return {};
  for (size_t i = 0; i + 1 < Values.ArrayElementCount(); i += 2)
    if (kit::SameText(Values.GetElementAt(i).ToString(), Name)) return Values.GetElementAt(i + 1);
  return {};
}

TLogOnObject::Answer TLogOnObject::Ask(const std::string& UserId, const std::string& Password,
                                       const std::string& CompanyId, int ProcessNumber,
                                       const std::string& Token, std::string& Endpoint) const {
  SessionServerLink link = Connect();
  Answer answer;
  answer.Values = kit::OleInvoke(link.Server, "LogOn", installation_, UserId, Password, CompanyId,
                                 ProcessNumber, kit::os::CurrentEnv().UserName(), Token);
  answer.Status = answer.Value("Status").ToInt32();
  answer.Text = answer.Value("Text").ToString();
  answer.NeedsPassword = answer.Value("NeedsPassword").ToBool();
  Endpoint = link.Endpoint;
  return answer;
}

std::vector<LogOnPromptCompany> TLogOnObject::Companies() const {
  std::vector<LogOnPromptCompany> companies;
  try {
    SessionServerLink link = Connect();
    const kit::Variant list = kit::OleInvoke(link.Server, "LogOnCompanies", installation_);
    if (list.IsArray())
      for (size_t i = 0; i + 1 < list.ArrayElementCount(); i += 2)
        companies.push_back({list.GetElementAt(i).ToString(), list.GetElementAt(i + 1).ToString()});
  } catch (const std::exception&) {
    // The dialog still asks; the user types the company.
  }
  return companies;
}

void TLogOnObject::Take(const Answer& Logged, const std::string& UserId,
                        const std::string& Endpoint, bool WithPassword) {
  const std::string key = Logged.Value("SessionKey").ToString();
  company_ = std::make_shared<SessionCompany>(Logged.Value("CompanyNumber").ToString(),
                                              Logged.Value("CompanyName").ToString(), key);
  user_ = std::make_shared<SessionUser>(Logged.Value("UserName").ToString());
  const std::string master = Logged.Value("MasterLogicalComponent").ToString();
  if (!master.empty()) process_ = std::make_shared<MetaInfo>(master);
  data_server_ = Logged.Value("DataServerComputerName").ToString();
  for (auto [name, group] : {std::pair{"Server2", &server2_}, std::pair{"Server3", &server3_}}) {
    const kit::Variant values = Logged.Value(name);
    if (values.IsArray() && values.ArrayElementCount() == 4) {
      *group = {values.GetElementAt(0).ToString(), values.GetElementAt(1).ToInt32(),
                values.GetElementAt(2).ToInt32(), values.GetElementAt(3).ToInt32()};
    } else {
      *group = session_;
    }
  }
  config_ = LogOnConfig::FromRegistry(PairsOf(Logged.Value("Components")),
                                      PairsOf(Logged.Value("ComponentServers")),
                                      PairsOf(Logged.Value("Versions")));
  // Every later connection of this process to the server carries the session.
  endpoint_ = Endpoint;
  kit::remote::SetSessionKey(endpoint_, key);
  const std::string token = Logged.Value("Token").ToString();
  if (WithPassword && !token.empty()) WritePlatformToken({token, UserId});
}

void TLogOnObject::LogOn(const std::string&, int Flag, const std::string& UserId,
                         const std::string& Password, const std::string& CompanyId,
                         const std::string& Title, TWindowHandle, int, int ProcessNumber,
                         std::string& ErrorText, bool& Success) {
  kit::CallAcrossInterface(kLogOnProgID, [&] {
    Success = false;
    LogOff();
    std::string endpoint;
    const bool single_sign_on = Password == kSinClave;
    std::string user = UserId;
    std::string token;
    if (single_sign_on) {
      const PlatformToken kept = ReadPlatformToken();
      // Without a user, single sign-on is the desktop user's own platform session.
      if (kit::Trim(user).empty()) user = kept.UserId;
      token = kept.Token;
    }
    Answer answer = Ask(user, Password, CompanyId, ProcessNumber, token, endpoint);
    bool with_password = !single_sign_on;
    // A password that was needed and not given: the platform's dialog asks, unless told not to.
    if (answer.Status != kStatusLoggedOn && answer.NeedsPassword && Flag != 1) {
      LogOnPromptRequest request{Title, user, CompanyId, Companies()};
      std::string last_error;
      AskPlatformLogOn(
          request,
          [&](const std::string& typed_user, const std::string& password,
              const std::string& company) {
            answer = Ask(typed_user, password, company, ProcessNumber, {}, endpoint);
            user = typed_user;
            with_password = true;
            if (answer.Status == kStatusLoggedOn) return std::string();
            return answer.Text.empty()
                       ? kit::Format("No fue posible ingresar (estado %d).", answer.Status)
                       : answer.Text;
          },
          last_error);
    }
    status_ = answer.Status;
    if (status_ != kStatusLoggedOn) {
      if (!answer.Text.empty()) ErrorText = answer.Text;
      return;
    }
    Take(answer, user, endpoint, with_password);
    Success = true;
  });
}

void TLogOnObject::LogOff() {
  if (!endpoint_.empty()) {
    // Best effort: the server forgets the session; a server gone meanwhile has forgotten it.
    try {
      SessionServerLink link = Connect();
      kit::OleInvoke(link.Server, "LogOff", installation_);
    } catch (const std::exception&) {
    }
    kit::remote::SetSessionKey(endpoint_, {});
    endpoint_.clear();
  }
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

void RegisterLogOnObject(std::optional<SessionServerConfig> Server) {
  kit::RegisterClass(kLogOnProgID, CLASS_LogOn, [Server]() -> std::shared_ptr<kit::IDispatch> {
    return std::make_shared<TLogOnObject>(PlatformConfig::LoadCurrent(), SessionServerConnector(),
                                          Server ? &*Server : nullptr);
  });
}

}  // namespace qv
