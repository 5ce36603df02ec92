// The platform's log-on object on the local platform: it logs users on against the platform
// configuration and answers the session's values. Registered in the class registry under the
// log-on class identifier by RegisterLogOnObject.
#pragma once

#include <memory>
#include <string>

#include "kit/com/Dispatch.h"
#include "logon/ILogOn.h"
#include "platform/LogOnConfig.h"
#include "platform/PlatformConfig.h"

namespace qv {

inline constexpr const char* kLogOnProgID = "QuvixPlatform.LogOn";

// Statuses besides those the controller knows by text.
inline constexpr int kStatusLoggedOn = 0;
inline constexpr int kStatusBadCredentials = 4;
inline constexpr int kStatusNoSuchCompany = 6;

class TLogOnObject : public kit::DispatchObject, public ILogOn {
 public:
  explicit TLogOnObject(const PlatformConfig& Config);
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
  ServerGroup ReadServerGroup(const std::string& Section) const;
  // The refusal as status and text; status kStatusLoggedOn when the user may log on.
  int Check(const std::string& UserId, const std::string& Password, const std::string& CompanyId,
            int ProcessNumber, std::string& Text, const LogOnUser*& Found,
            CompanyConfig& Chosen) const;

  std::string installation_;
  std::string data_server_;
  std::vector<CompanyConfig> companies_;
  ServerGroup session_, server2_, server3_;
  LogOnConfig config_;

  int status_ = 1;
  std::shared_ptr<ICompany> company_;
  std::shared_ptr<IUser> user_;
  std::shared_ptr<IProcessMetaInfo> process_;
};

// Registers the log-on object, created over PlatformConfig::LoadCurrent(), in the class
// registry. Repeated calls do no harm.
void RegisterLogOnObject();

}  // namespace qv
