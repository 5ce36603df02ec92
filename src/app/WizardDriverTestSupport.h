// What drives the wizard without a screen, in its tests and in the test driver program: the
// platform's log-on object as a test scripts it, and choosing in a lookup by key.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "kit/com/Dispatch.h"
#include "kit/ui/LookupComboBox.h"
#include "logon/ILogOn.h"

namespace qv::testing {

// The platform's log-on object as a test scripts it.
class ScriptedLogOn : public kit::DispatchObject, public ILogOn {
 public:
  ScriptedLogOn() : kit::DispatchObject("Scripted.LogOn") {}

  bool success = true;
  int status = 0;
  std::string company_number = "1";
  std::string company_name = "Metalúrgica del Plata S.A.";
  std::string user_name = "O'Neil";
  std::string installation = "QVX-TEST-0001";
  std::string session_computer = "localhost";
  int connection_type = 0;
  int internet_timeout = 10000;
  int port = 0;
  // Run at a successful log-on: where the test logs the process on at the session server.
  std::function<void()> on_logon;

  void LogOn(const std::string&, int, const std::string&, const std::string&, const std::string&,
             const std::string&, TWindowHandle, int, int, std::string&, bool& Success) override {
    Success = success;
    if (success && on_logon) on_logon();
  }
  void LogOff() override {}
  std::string ComponentServerGUID(const std::string&, int) override { return {}; }
  std::string ComponentServerName(const std::string&) override { return {}; }
  std::string ExecutableVersion(const std::string&) override { return "1.0.0.0"; }
  kit::Variant GetData(const std::string&, kit::Variant&) override { return {}; }
  kit::Variant Apply(const std::string&, const kit::Variant&, int, int&) override { return {}; }
  kit::Variant GetDataPageEx(const std::string&, kit::Variant&, int&, int, const kit::Variant&,
                             const kit::Variant&) override {
    return {};
  }
  kit::Variant GetDataPageXML(std::string&, kit::Variant&) override { return {}; }
  std::string InstallationValue() override { return installation; }
  std::string DataServerComputerName() override { return "localhost"; }
  int LogOnStatus() override { return status; }
  std::shared_ptr<IUser> User() override { return std::make_shared<User_>(user_name); }
  std::string SessionComputerName() override { return session_computer; }
  int SessionConnectionType() override { return connection_type; }
  int SessionInternetTimeOut() override { return internet_timeout; }
  std::string Server2ComputerName() override { return {}; }
  int Server2ConnectionType() override { return 0; }
  int Server2InternetTimeOut() override { return 0; }
  std::string Server3ComputerName() override { return {}; }
  int Server3ConnectionType() override { return 0; }
  int Server3InternetTimeOut() override { return 0; }
  std::shared_ptr<IProcessMetaInfo> ProcessMetaInfo() override { return nullptr; }
  kit::Variant Execute(const std::string&, const kit::Variant&, kit::Variant&) override {
    return {};
  }
  std::shared_ptr<ICompany> Company() override {
    return std::make_shared<Company_>(company_number, company_name);
  }
  int SessionPort() override { return port; }
  int Server2Port() override { return 0; }
  int Server3Port() override { return 0; }

 private:
  struct User_ : IUser {
    explicit User_(std::string n) : name(std::move(n)) {}
    std::string UserName() override { return name; }
    std::string name;
  };
  struct Company_ : ICompany {
    Company_(std::string n, std::string d) : number(std::move(n)), name(std::move(d)) {}
    std::string CompanyNumber() override { return number; }
    std::string CompanyName() override { return name; }
    std::string SessionKey() override { return "CLAVE"; }
    std::string number, name;
  };
};

// Picks the row of `key`, as the user would in the drop-down; false when there is none.
inline bool ChooseKey(kit::ui::TDBLookupComboBox& lookup, int key) {
  for (int row = 0; row < lookup.ListCount(); ++row) {
    if (lookup.ListKey(row).ToInt32() != key) continue;
    lookup.Choose(row);
    return true;
  }
  return false;
}

}  // namespace qv::testing
