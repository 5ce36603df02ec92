// The platform's log-on object on the workstation: it reads only the client settings, logs on
// through the session server over the transport they name (ConnectionType 0 = local activation
// in this process) and answers ILogOn from the session values the server sent. A password
// log-on leaves the server's single sign-on token in the user's runtime folder; "SIN_CLV"
// presents it. When a password is needed and was not given it asks through the platform's
// log-on dialog, unless told not to (flag 1). Registered in the class registry under the log-on
// class identifier by RegisterLogOnObject.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/com/Dispatch.h"
#include "logon/ILogOn.h"
#include "platform/LogOnConfig.h"
#include "platform/LogOnDialog.h"
#include "platform/PlatformConfig.h"
#include "platform/PlatformToken.h"
#include "platform/SessionServer.h"

namespace qv {

inline constexpr const char* kLogOnProgID = "QuvixPlatform.LogOn";

// The session server for one call: its object, the endpoint whose session key later
// connections carry (kit::remote::SetSessionKey), and what keeps the connection open.
struct SessionServerLink {
  std::shared_ptr<kit::IDispatch> Server;
  std::string Endpoint;
  std::shared_ptr<void> Connection;
};
using SessionServerConnector = std::function<SessionServerLink()>;

class TLogOnObject : public kit::DispatchObject, public ILogOn {
 public:
  // `Connector`: unset, the transport of the client settings (or of `Server` when given).
  explicit TLogOnObject(const PlatformConfig& Config, SessionServerConnector Connector = {},
                        const SessionServerConfig* Server = nullptr);
  // Its methods are bound to this object.
  TLogOnObject(const TLogOnObject&) = delete;
  TLogOnObject& operator=(const TLogOnObject&) = delete;

  void LogOn(const std::string& Installation, int Flag, const std::string& UserId,
             const std::string& Password, const std::string& CompanyId, const std::string& Title,
             TWindowHandle Handle, int Activation, int ProcessNumber, std::string& ErrorText,
             bool& Success) override;
  void LogOff() override;
  std::string ComponentServerGUID(const std::string& LogicalComponentName, int CallKind) override;
  std::string ComponentServerName(const std::string& ServerGUID) override;
  std::string ExecutableVersion(const std::string& ExecutableName) override;
  kit::Variant GetData(const std::string& XMLRequest, kit::Variant& OwnerData) override;
  kit::Variant Apply(const std::string& ComponentName, const kit::Variant& Delta, int Flag,
                     int& ErrorCount) override;
  kit::Variant GetDataPageEx(const std::string& ComponentName, kit::Variant& OwnerData,
                             int& RecordCount, int PageSize, const kit::Variant& Param1,
                             const kit::Variant& Param2) override;
  kit::Variant GetDataPageXML(std::string& XMLRequest, kit::Variant& OwnerData) override;
  std::string InstallationValue() override;
  std::string DataServerComputerName() override;
  int LogOnStatus() override;
  std::shared_ptr<IUser> User() override;
  std::string SessionComputerName() override;
  int SessionConnectionType() override;
  int SessionInternetTimeOut() override;
  std::string Server2ComputerName() override;
  int Server2ConnectionType() override;
  int Server2InternetTimeOut() override;
  std::string Server3ComputerName() override;
  int Server3ConnectionType() override;
  int Server3InternetTimeOut() override;
  std::shared_ptr<IProcessMetaInfo> ProcessMetaInfo() override;
  kit::Variant Execute(const std::string& ComponentName, const kit::Variant& Params,
                       kit::Variant& OwnerData) override;
  std::shared_ptr<ICompany> Company() override;
  int SessionPort() override;
  int Server2Port() override;
  int Server3Port() override;

 private:
  struct ServerGroup {
    std::string ComputerName;
    int ConnectionType = 0;
    int InternetTimeOut = 0;
    int Port = 0;
  };
  // The server's answer to one log-on, by name.
  struct Answer {
    int Status = 1;
    std::string Text;
    bool NeedsPassword = false;
    kit::Variant Values;
    kit::Variant Value(const std::string& Name) const;
  };
  SessionServerLink Connect() const;
  Answer Ask(const std::string& UserId, const std::string& Password, const std::string& CompanyId,
             int ProcessNumber, const std::string& Token, std::string& Endpoint) const;
  std::vector<LogOnPromptCompany> Companies() const;
  void Take(const Answer& Logged, const std::string& UserId, const std::string& Endpoint,
            bool WithPassword);

  std::string installation_;
  ServerGroup session_;
  SessionServerConnector connector_;
  std::string data_server_;
  ServerGroup server2_, server3_;
  LogOnConfig config_;
  std::string endpoint_;

  int status_ = 1;
  std::shared_ptr<ICompany> company_;
  std::shared_ptr<IUser> user_;
  std::shared_ptr<IProcessMetaInfo> process_;
};

// Registers the log-on object, created over PlatformConfig::LoadCurrent(), in the class
// registry; `Server`, when given, is the session server it reaches instead of the settings'.
// Repeated calls do no harm.
void RegisterLogOnObject(std::optional<SessionServerConfig> Server = std::nullopt);

}  // namespace qv
