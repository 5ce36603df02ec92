// The platform's log-on object as the system sees it: the operations of ILogOn and
// IProcessMetaInfo that the system uses or intercepts. Objects are reference-counted
// (std::shared_ptr); a failure of a call reaches the caller as an exception (EOleException
// when it crosses an object's interface). Header only, so the platform's stand-in can
// implement it without linking the system.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "kit/com/Variant.h"

namespace qv {

inline constexpr const char* CLASS_LogOn = "{B5F86F1A-609D-11D3-8B43-0060672DAAA7}";
inline constexpr const char* IID_ILogOn = "{B5F86F0D-609D-11D3-8B43-0060672DAAA7}";
inline constexpr const char* LIBID_LogOn = "{7BCEBFD0-5FED-11D3-8B43-0060672DAAA7}";
inline constexpr const char* IID_IProcessMetaInfo = "{74B98A31-3AA2-4154-B08A-CA0FCE465EF2}";

// The password sent when the program was started from the platform's menu without one.
inline constexpr const char* kSinClave = "SIN_CLV";

// The window handle as the platform receives it: an opaque number.
using TWindowHandle = intptr_t;

class ICompany {
 public:
  virtual ~ICompany() = default;
  virtual std::string CompanyNumber() = 0;  // decimal text
  virtual std::string CompanyName() = 0;
  virtual std::string SessionKey() = 0;
};

class IUser {
 public:
  virtual ~IUser() = default;
  virtual std::string UserName() = 0;
};

class ILogicalComponent {
 public:
  virtual ~ILogicalComponent() = default;
  virtual std::string Name() = 0;
};

class IComponentCache {
 public:
  virtual ~IComponentCache() = default;
  // Empty when the component is not cached; otherwise an object with Refresh.
  virtual kit::Variant Find(const std::string& Name) = 0;
  virtual void Invalidate(const kit::Variant& Name) = 0;
  virtual void NotifyChanges() = 0;
};

class IProcessMetaInfo {
 public:
  virtual ~IProcessMetaInfo() = default;
  virtual std::shared_ptr<ILogicalComponent> MasterLogicalComponent() = 0;
  virtual std::shared_ptr<IComponentCache> ComponentCache() = 0;
};

class ILogOn {
 public:
  virtual ~ILogOn() = default;

  virtual void LogOn(const std::string& Installation, int Flag, const std::string& UserId,
                     const std::string& Password, const std::string& CompanyId,
                     const std::string& Title, TWindowHandle Handle, int Activation,
                     int ProcessNumber, std::string& ErrorText, bool& Success) = 0;
  virtual void LogOff() = 0;
  virtual std::string ComponentServerGUID(const std::string& LogicalComponentName,
                                          int CallKind) = 0;
  virtual std::string ComponentServerName(const std::string& ServerGUID) = 0;
  virtual std::string ExecutableVersion(const std::string& ExecutableName) = 0;
  virtual kit::Variant GetData(const std::string& XMLRequest, kit::Variant& OwnerData) = 0;
  virtual kit::Variant Apply(const std::string& ComponentName, const kit::Variant& Delta, int Flag,
                             int& ErrorCount) = 0;
  virtual kit::Variant GetDataPageEx(const std::string& ComponentName, kit::Variant& OwnerData,
                                     int& RecordCount, int PageSize, const kit::Variant& Param1,
                                     const kit::Variant& Param2) = 0;
  virtual kit::Variant GetDataPageXML(std::string& XMLRequest, kit::Variant& OwnerData) = 0;
  virtual std::string InstallationValue() = 0;
  virtual std::string DataServerComputerName() = 0;
  virtual int LogOnStatus() = 0;
  virtual std::shared_ptr<IUser> User() = 0;
  virtual std::string SessionComputerName() = 0;
  virtual int SessionConnectionType() = 0;
  virtual int SessionInternetTimeOut() = 0;
  virtual std::string Server2ComputerName() = 0;
  virtual int Server2ConnectionType() = 0;
  virtual int Server2InternetTimeOut() = 0;
  virtual std::string Server3ComputerName() = 0;
  virtual int Server3ConnectionType() = 0;
  virtual int Server3InternetTimeOut() = 0;
  virtual std::shared_ptr<IProcessMetaInfo> ProcessMetaInfo() = 0;
  virtual kit::Variant Execute(const std::string& ComponentName, const kit::Variant& Params,
                               kit::Variant& OwnerData) = 0;
  virtual std::shared_ptr<ICompany> Company() = 0;
  virtual int SessionPort() = 0;
  virtual int Server2Port() = 0;
  virtual int Server3Port() = 0;
};

}  // namespace qv
