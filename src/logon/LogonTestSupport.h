// Test doubles of the log-on tests: a platform log-on object registered in the class registry
// under the log-on class, a component server answering the five data methods, and a fixture
// that gives each test its own log folder and a scripted dialog service.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kit/com/ClassRegistry.h"
#include "kit/com/Dispatch.h"
#include "kit/sys/SysUtils.h"
#include "kit/ui/DialogService.h"
#include "kit/ui/Forms.h"
#include "log/LogTestSupport.h"
#include "log/uManagedLogFile.h"
#include "logon/ILogOn.h"

namespace qv::testing {

class FakeCompany : public ICompany {
 public:
  std::string number = "1", name = "Empresa de prueba", key = "CLAVE-1";
  std::string CompanyNumber() override { return number; }
  std::string CompanyName() override { return name; }
  std::string SessionKey() override { return key; }
};

class FakeUser : public IUser {
 public:
  std::string UserName() override { return "Usuario de prueba"; }
};

class FakeComponent : public ILogicalComponent {
 public:
  explicit FakeComponent(std::string name) : name_(std::move(name)) {}
  std::string Name() override { return name_; }

 private:
  std::string name_;
};

// Records the calls it receives, in order: "Find NAME", "Invalidate NAME", "NotifyChanges".
class FakeCache : public IComponentCache {
 public:
  std::vector<std::string> calls;
  std::map<std::string, kit::Variant> cached;
  kit::Variant Find(const std::string& Name) override {
    calls.push_back("Find " + Name);
    auto it = cached.find(Name);
    return it == cached.end() ? kit::Variant() : it->second;
  }
  void Invalidate(const kit::Variant& Name) override {
    calls.push_back("Invalidate " + Name.ToString());
  }
  void NotifyChanges() override { calls.push_back("NotifyChanges"); }
};

class FakeProcessMetaInfo : public IProcessMetaInfo {
 public:
  std::shared_ptr<ILogicalComponent> master;
  std::shared_ptr<FakeCache> cache = std::make_shared<FakeCache>();
  std::shared_ptr<ILogicalComponent> MasterLogicalComponent() override { return master; }
  std::shared_ptr<IComponentCache> ComponentCache() override { return cache; }
};

struct LogOnArgs {
  std::string installation;
  int flag = -1;
  std::string user, password, company, title;
  int activation = -1, process = -1;
};

// The platform's log-on object as the tests script it.
class FakeLogOn : public kit::DispatchObject, public ILogOn {
 public:
  FakeLogOn() : kit::DispatchObject("Fake.LogOn") {}

  // LogOn raises these messages on its first calls, then answers.
  std::deque<std::string> raises;
  bool success = true;
  int status = 0;
  std::string platform_text;  // error text given back on a refusal
  bool status_raises = false;
  std::shared_ptr<FakeCompany> company = std::make_shared<FakeCompany>();
  std::shared_ptr<FakeProcessMetaInfo> process = std::make_shared<FakeProcessMetaInfo>();
  std::map<std::string, std::string> guids;  // "NAME|KIND" -> class identifier
  std::map<std::string, std::string> prog_ids;
  int connection_type = 0;

  int logon_calls = 0, logoff_calls = 0, company_calls = 0, process_calls = 0;
  LogOnArgs args;

  void LogOn(const std::string& Installation, int Flag, const std::string& UserId,
             const std::string& Password, const std::string& CompanyId, const std::string& Title,
             TWindowHandle, int Activation, int ProcessNumber, std::string& ErrorText,
             bool& Success) override {
    ++logon_calls;
    args = {Installation, Flag, UserId, Password, CompanyId, Title, Activation, ProcessNumber};
    if (!raises.empty()) {
      std::string message = raises.front();
      raises.pop_front();
      throw kit::EOleException(message, kit::E_FAIL, "Fake.LogOn");
    }
    Success = success;
    if (!success) ErrorText = platform_text;
  }
  void LogOff() override { ++logoff_calls; }
  std::string ComponentServerGUID(const std::string& Name, int Kind) override {
    auto it = guids.find(Name + "|" + std::to_string(Kind));
    return it == guids.end() ? std::string() : it->second;
  }
  std::string ComponentServerName(const std::string& Guid) override {
    auto it = prog_ids.find(Guid);
    return it == prog_ids.end() ? std::string() : it->second;
  }
  std::string executable_version = "1.0.0.0";
  std::string ExecutableVersion(const std::string&) override { return executable_version; }
  kit::Variant GetData(const std::string&, kit::Variant&) override { return Inner("GetData"); }
  kit::Variant Apply(const std::string&, const kit::Variant&, int, int&) override {
    return Inner("Apply");
  }
  kit::Variant GetDataPageEx(const std::string&, kit::Variant&, int&, int, const kit::Variant&,
                             const kit::Variant&) override {
    return Inner("GetDataPageEx");
  }
  kit::Variant GetDataPageXML(std::string&, kit::Variant&) override {
    return Inner("GetDataPageXML");
  }
  std::string installation_value = "INST-1";
  std::string InstallationValue() override { return installation_value; }
  std::string DataServerComputerName() override { return "localhost"; }
  int LogOnStatus() override {
    if (status_raises) throw kit::EOleException("Catastrophic failure", kit::E_FAIL, "Fake");
    return status;
  }
  std::shared_ptr<IUser> User() override { return std::make_shared<FakeUser>(); }
  std::string SessionComputerName() override { return "SESION"; }
  int SessionConnectionType() override { return connection_type; }
  int SessionInternetTimeOut() override { return 0; }
  std::string Server2ComputerName() override { return "SERVIDOR2"; }
  int Server2ConnectionType() override { return 1; }
  int Server2InternetTimeOut() override { return 20; }
  std::string Server3ComputerName() override { return "SERVIDOR3"; }
  int Server3ConnectionType() override { return 2; }
  int Server3InternetTimeOut() override { return 30; }
  std::shared_ptr<IProcessMetaInfo> ProcessMetaInfo() override {
    ++process_calls;
    return process;
  }
  kit::Variant Execute(const std::string&, const kit::Variant&, kit::Variant&) override {
    return Inner("Execute");
  }
  std::shared_ptr<ICompany> Company() override {
    ++company_calls;
    return company;
  }
  int SessionPort() override { return 211; }
  int Server2Port() override { return 212; }
  int Server3Port() override { return 213; }

 private:
  static kit::Variant Inner(const std::string& name) {
    throw kit::Exception("the wrapper must not pass " + name + " through");
  }
};

// Registers `object` as the platform's log-on object while in scope.
class ScopedClass {
 public:
  ScopedClass(const std::string& prog_id, const std::string& class_id,
              std::shared_ptr<kit::IDispatch> object)
      : class_id_(class_id) {
    kit::RegisterClass(prog_id, class_id, [object] { return object; });
  }
  ~ScopedClass() { kit::UnregisterClass(class_id_); }

 private:
  std::string class_id_;
};

// Each test: its own log folder with enter, exit and error lines switched on, a scripted dialog
// service, and the application object the message dialog needs.
class LogonTest : public LogFolderTest {
 protected:
  void SetUp() override {
    LogFolderTest::SetUp();
    WriteBytes(IniPath(), "[LogFileHelp]\r\n[GLOBAL]\r\nArchivo_Texto_Nivel=3\r\n");
    // The logger keeps its settings per thread: start this thread afresh in the new folder.
    SetLogParam("Initialized", "");
    SetLogParam("FileName", "logon.log");
    kit::ui::Application().Initialize();
  }

  // The log lines of the given tag ("#EXCEP", "INICIO", "SALIDA").
  std::vector<std::string> LinesTagged(const std::string& tag) {
    std::vector<std::string> found;
    std::string path = TManagedLogFile::LogFilePath();
    for (const std::string& line : CrLfLines(ReadBytes(path))) {
      if (line.find(" | " + tag + " | ") != std::string::npos) found.push_back(line);
    }
    return found;
  }
  std::string LogText() { return ReadBytes(TManagedLogFile::LogFilePath()); }

  kit::ui::ScriptedDialogService dialogs_;
  kit::ui::ScopedDialogService use_dialogs_{dialogs_};
};

}  // namespace qv::testing
