// The system's own log-on object: it holds the platform's log-on object inside, passes every
// operation through to it, and performs the five data operations itself against the server of
// the logical component concerned, with the framework's log lines and error texts.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "kit/com/Variant.h"
#include "logon/ILogOn.h"

namespace qv {

class TComponentConnectionSX;

class TLogOnWrapper : public ILogOn {
 public:
  // Creates the platform's log-on object from the class registry.
  TLogOnWrapper();
  // Over a given inner object (tests, and callers that already hold one).
  explicit TLogOnWrapper(std::shared_ptr<ILogOn> Inner);
  // Logs the inner object off.
  ~TLogOnWrapper() override;
  TLogOnWrapper(const TLogOnWrapper&) = delete;
  TLogOnWrapper& operator=(const TLogOnWrapper&) = delete;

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
  using TServerCall = std::function<kit::Variant(const kit::Variant& AppServer)>;

  std::string SessionKey();
  // A new connection to the server of component N for call kind K, connected.
  std::unique_ptr<TComponentConnectionSX> ConnectComponent(const std::string& N, int K);
  // Steps 3 to 9 of every data operation.
  kit::Variant DataCall(const std::string& Operation, const std::string& ExitLine,
                        const char* ErrorPrefix, const std::function<std::string()>& ServerName,
                        int CallKind, bool CheckAfterSaving, const TServerCall& Call);
  void CheckAfterSaving(const std::string& N);
  std::string MasterComponentName();

  std::shared_ptr<ILogOn> FInner;
  std::string FSessionKey;
};

// The part of a component name that chooses its server: up to the first "\", and for the XML
// page request also up to the first "%".
std::string ServerComponentName(const std::string& ComponentName, bool CutAtPercent);

}  // namespace qv
