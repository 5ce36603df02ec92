#include "logon/uLogonWrapper.h"

#include <type_traits>

#include "connection/UControlesMix.h"
#include "kit/com/ClassRegistry.h"
#include "kit/com/Dispatch.h"
#include "kit/sys/SysUtils.h"
#include "log/uManagedLogFile.h"
#include "logon/UXMLManager2.h"

namespace qv {

namespace {

const char kSource[] = "TLogOnWrapper";
const char kReadError[] = "Se produjo una excepción durante la obtención de datos (";
const char kWriteError[] = "Se produjo una excepción durante la grabación de datos (";
const char kNoProcessMetaInfo[] =
    "Se produjo una excepción durante la grabación de datos - El ProcessMetaInfo no está "
    "asignado.";
const char kNoMasterComponent[] =
    "Se produjo una excepción durante la grabación de datos - El "
    "ProcessMetaInfo.MasterLogicalComponent no está asignado. Es probable que en las opciones "
    "de menú el campo IdNombreCompLogico sea igual a NULL.";

enum TCallKind { ckRead = 0, ckApply = 1, ckCheck = 2, ckExecute = 3 };

std::shared_ptr<ILogOn> CreatePlatformLogOn() {
  std::shared_ptr<kit::IDispatch> object = kit::CreateComObject(CLASS_LogOn);
  auto logon = std::dynamic_pointer_cast<ILogOn>(object);
  if (!logon) throw kit::EOleSysError("Interface not supported", kit::E_NOINTERFACE);
  return logon;
}

// A connection is always left disconnected; on the way out of a failure nothing may hide the
// failure itself.
void Release(std::unique_ptr<TComponentConnectionSX>& connection, bool quiet) {
  if (!connection) return;
  try {
    connection->SetConnected(false);
  } catch (const kit::Exception&) {
    if (!quiet) {
      connection.reset();
      throw;
    }
  }
  connection.reset();
}

}  // namespace

std::string ServerComponentName(const std::string& ComponentName, bool CutAtPercent) {
  std::string name = ComponentName.substr(0, ComponentName.find('\\'));
  if (CutAtPercent) name = name.substr(0, name.find('%'));
  return name;
}

TLogOnWrapper::TLogOnWrapper() : FInner(CreatePlatformLogOn()) {}

TLogOnWrapper::TLogOnWrapper(std::shared_ptr<ILogOn> Inner) : FInner(std::move(Inner)) {}

TLogOnWrapper::~TLogOnWrapper() {
  if (!FInner) return;
  // A destructor cannot raise: a failed log-off is written to the log instead.
  try {
    FInner->LogOff();
  } catch (const kit::Exception& e) {
    TManagedLogFile::LogException(ltError, "TLogOnWrapper.Destroy", e);
  }
  FInner.reset();
}

std::string TLogOnWrapper::SessionKey() {
  if (FSessionKey.empty()) {
    if (std::shared_ptr<ICompany> company = FInner->Company()) FSessionKey = company->SessionKey();
  }
  return FSessionKey;
}

std::unique_ptr<TComponentConnectionSX> TLogOnWrapper::ConnectComponent(const std::string& N,
                                                                        int K) {
  auto connection = std::make_unique<TComponentConnectionSX>();
  connection->SetConnected(false);
  connection->SetComputerName(FInner->DataServerComputerName());
  connection->SetConnectionType(static_cast<TConnectionTypeSx>(FInner->SessionConnectionType()));
  connection->SetInternetTimeOut(FInner->SessionInternetTimeOut());
  connection->SetPort(FInner->SessionPort());
  connection->SetServerGUID(FInner->ComponentServerGUID(N, K));
  if (kit::Trim(connection->ServerGUID()).empty()) {
    throw kit::Exception("ServerGUID no encontrado para el componente: " + N);
  }
  connection->SetServerName(FInner->ComponentServerName(connection->ServerGUID()));
  connection->ConnectWithTimeOut(connection->InternetTimeOut());
  return connection;
}

kit::Variant TLogOnWrapper::DataCall(const std::string& Operation, const std::string& ExitLine,
                                     const char* ErrorPrefix,
                                     const std::function<std::string()>& ServerName, int CallKind,
                                     bool CheckAfter, const TServerCall& Call) {
  std::unique_ptr<TComponentConnectionSX> connection;
  kit::Variant result;
  try {
    std::string name = ServerName();
    connection = ConnectComponent(name, CallKind);
    result = Call(connection->AppServer());
    if (CheckAfter) CheckAfterSaving(name);
  } catch (const kit::Exception& e) {
    TManagedLogFile::LogException(ltError, Operation, e);
    Release(connection, true);
    throw kit::Exception(ErrorPrefix + e.Message() + ")");
  }
  Release(connection, false);
  TManagedLogFile::Log(ltDown, ExitLine);
  return result;
}

void TLogOnWrapper::CheckAfterSaving(const std::string& N) {
  std::shared_ptr<IProcessMetaInfo> process;
  std::shared_ptr<IComponentCache> cache;
  auto find_cache = [&] {
    if (!process) process = FInner->ProcessMetaInfo();
    if (process && !cache) cache = process->ComponentCache();
  };
  if (!kit::Trim(FInner->ComponentServerGUID(N, ckCheck)).empty()) {
    find_cache();
    if (cache) {
      kit::Variant cached = cache->Find(N);
      if (!cached.IsEmpty()) kit::OleInvoke(cached.AsDispatch(), "Refresh");
      cache->Invalidate(kit::Variant(N));
    }
  }
  find_cache();
  if (cache) cache->NotifyChanges();
}

std::string TLogOnWrapper::MasterComponentName() {
  std::shared_ptr<IProcessMetaInfo> process = FInner->ProcessMetaInfo();
  if (!process) throw kit::Exception(kNoProcessMetaInfo);
  std::shared_ptr<ILogicalComponent> master = process->MasterLogicalComponent();
  if (!master) throw kit::Exception(kNoMasterComponent);
  return master->Name();
}

kit::Variant TLogOnWrapper::GetData(const std::string& XMLRequest, kit::Variant& OwnerData) {
  return kit::CallAcrossInterface(kSource, [&] {
    const std::string op = "TLogOnWrapper.GetData";
    TManagedLogFile::Log(ltStart, op);
    TXMLGetData request;
    request.LoadXML(XMLRequest);
    std::string name = ServerComponentName(request.LogicalComponentName(), false);
    return DataCall(
        op, op, kReadError, [&] { return name; }, ckRead, false,
        [&](const kit::Variant& server) {
          return kit::OleInvoke(server.AsDispatch(), "GetData", SessionKey(), XMLRequest,
                                kit::Variant::ByRef(&OwnerData));
        });
  });
}

kit::Variant TLogOnWrapper::GetDataPageXML(std::string& XMLRequest, kit::Variant& OwnerData) {
  return kit::CallAcrossInterface(kSource, [&] {
    const std::string op = "TLogOnWrapper.GetDataPageXML";
    TManagedLogFile::Log(ltStart, op);
    TXMLGetDataPage request;
    request.LoadXML(XMLRequest);
    std::string name = ServerComponentName(request.LogicalComponentName(), true);
    return DataCall(
        op, op, kReadError, [&] { return name; }, ckRead, false,
        [&](const kit::Variant& server) {
          kit::Variant text(XMLRequest);
          kit::Variant result =
              kit::OleInvoke(server.AsDispatch(), "GetDataPageXML", SessionKey(),
                             kit::Variant::ByRef(&text), kit::Variant::ByRef(&OwnerData));
          XMLRequest = text.ToString();
          return result;
        });
  });
}

kit::Variant TLogOnWrapper::GetDataPageEx(const std::string& ComponentName, kit::Variant& OwnerData,
                                          int& RecordCount, int PageSize,
                                          const kit::Variant& Param1, const kit::Variant& Param2) {
  return kit::CallAcrossInterface(kSource, [&] {
    const std::string op = "TLogOnWrapper.GetDataPageEx";
    TManagedLogFile::Log(ltStart, op);
    return DataCall(
        op, op, kReadError, [&] { return ServerComponentName(ComponentName, false); }, ckRead,
        false,
        [&](const kit::Variant& server) {
          kit::Variant count(RecordCount);
          kit::Variant result =
              kit::OleInvoke(server.AsDispatch(), "GetDataPage", SessionKey(), ComponentName,
                             kit::Variant::ByRef(&OwnerData), kit::Variant::ByRef(&count), PageSize,
                             Param1, Param2);
          RecordCount = count.ToInt32();
          return result;
        });
  });
}

kit::Variant TLogOnWrapper::Apply(const std::string& ComponentName, const kit::Variant& Delta,
                                  int Flag, int& ErrorCount) {
  return kit::CallAcrossInterface(kSource, [&] {
    TManagedLogFile::Log(ltStart, "TLogOnWrapper.Apply LCN: " + ComponentName);
    auto server_name = [&] {
      return ServerComponentName(Flag != 0 ? "APPLYCOORDINATOR" : MasterComponentName(), false);
    };
    return DataCall("TLogOnWrapper.Apply", "TLogOnWrapper.Apply", kWriteError, server_name, ckApply,
                    true, [&](const kit::Variant& server) {
                      kit::Variant count(ErrorCount);
                      kit::Variant result =
                          kit::OleInvoke(server.AsDispatch(), "Apply", SessionKey(), ComponentName,
                                         Delta, Flag, kit::Variant::ByRef(&count));
                      ErrorCount = count.ToInt32();
                      return result;
                    });
  });
}

kit::Variant TLogOnWrapper::Execute(const std::string& ComponentName, const kit::Variant& Params,
                                    kit::Variant& OwnerData) {
  return kit::CallAcrossInterface(kSource, [&] {
    const std::string line = "TLogOnWrapper.Execute LCN:" + ComponentName;
    TManagedLogFile::Log(ltStart, line);
    return DataCall(
        "TLogOnWrapper.Execute", line, kWriteError,
        [&] { return ServerComponentName(ComponentName, false); }, ckExecute, true,
        [&](const kit::Variant& server) {
          return kit::OleInvoke(server.AsDispatch(), "Execute", SessionKey(), ComponentName, Params,
                                kit::Variant::ByRef(&OwnerData));
        });
  });
}

void TLogOnWrapper::LogOn(const std::string& Installation, int Flag, const std::string& UserId,
                          const std::string& Password, const std::string& CompanyId,
                          const std::string& Title, TWindowHandle Handle, int Activation,
                          int ProcessNumber, std::string& ErrorText, bool& Success) {
  kit::CallAcrossInterface(kSource, [&] {
    Success = false;
    FInner->LogOn(Installation, Flag, UserId, Password, CompanyId, Title, Handle, Activation,
                  ProcessNumber, ErrorText, Success);
  });
}

void TLogOnWrapper::LogOff() {
  kit::CallAcrossInterface(kSource, [&] { FInner->LogOff(); });
}

std::string TLogOnWrapper::ComponentServerGUID(const std::string& LogicalComponentName,
                                               int CallKind) {
  return kit::CallAcrossInterface(
      kSource, [&] { return FInner->ComponentServerGUID(LogicalComponentName, CallKind); });
}

std::string TLogOnWrapper::ComponentServerName(const std::string& ServerGUID) {
  return kit::CallAcrossInterface(kSource, [&] { return FInner->ComponentServerName(ServerGUID); });
}

std::string TLogOnWrapper::ExecutableVersion(const std::string& ExecutableName) {
  return kit::CallAcrossInterface(kSource,
                                  [&] { return FInner->ExecutableVersion(ExecutableName); });
}

#define QV_PASS_THROUGH(Type, Name)                                           \
  Type TLogOnWrapper::Name() {                                                \
    return kit::CallAcrossInterface(kSource, [&] { return FInner->Name(); }); \
  }

QV_PASS_THROUGH(std::string, InstallationValue)
QV_PASS_THROUGH(std::string, DataServerComputerName)
QV_PASS_THROUGH(int, LogOnStatus)
QV_PASS_THROUGH(std::shared_ptr<IUser>, User)
QV_PASS_THROUGH(std::string, SessionComputerName)
QV_PASS_THROUGH(int, SessionConnectionType)
QV_PASS_THROUGH(int, SessionInternetTimeOut)
QV_PASS_THROUGH(std::string, Server2ComputerName)
QV_PASS_THROUGH(int, Server2ConnectionType)
QV_PASS_THROUGH(int, Server2InternetTimeOut)
QV_PASS_THROUGH(std::string, Server3ComputerName)
QV_PASS_THROUGH(int, Server3ConnectionType)
QV_PASS_THROUGH(int, Server3InternetTimeOut)
QV_PASS_THROUGH(std::shared_ptr<IProcessMetaInfo>, ProcessMetaInfo)
QV_PASS_THROUGH(std::shared_ptr<ICompany>, Company)
QV_PASS_THROUGH(int, SessionPort)
QV_PASS_THROUGH(int, Server2Port)
QV_PASS_THROUGH(int, Server3Port)

#undef QV_PASS_THROUGH

}  // namespace qv
