#include "logon/ULogueo.h"

#include <QCoreApplication>

#include <map>
#include <mutex>

#include "errors/uMirelMessageBoxEx.h"
#include "host/uQvSysInfoGW.h"
#include "host/uQvWinUser.h"
#include "kit/os/CurrentEnv.h"
#include "kit/os/Env.h"
#include "kit/os/PasswordPipe.h"
#include "kit/os/SecretWipe.h"
#include "kit/sys/SysUtils.h"
#include "kit/ui/DialogService.h"
#include "log/uManagedLogFile.h"
#include "logon/CommandLine.h"
#include "logon/uLogonWrapper.h"
#include "logon/uQvVersionUtils.h"
#include "logon/uUpdate.h"

namespace qv {

namespace {

const char kActivateLogon[] = "TAbstractLogueo.ActivateLogon";
constexpr int kAttempts = 3;
constexpr int kStatusUpdate = 10;
constexpr unsigned kMB_ICONERROR = 0x10;

struct VersionCheck {
  std::mutex mutex;
  TClientVersionCheck check;
};

VersionCheck& CurrentVersionCheck() {
  static VersionCheck* current = new VersionCheck();
  return *current;
}

void ProcessMessages() {
  if (QCoreApplication::instance()) QCoreApplication::processEvents();
}

}  // namespace

unsigned RegisterWindowMessage(const std::string& Name) {
  static std::mutex mutex;
  static auto* messages = new std::map<std::string, unsigned>();
  std::lock_guard lock(mutex);
  auto [it, added] = messages->emplace(kit::UpperCase(Name), 0);
  if (added) it->second = 0xC000 + static_cast<unsigned>(messages->size()) - 1;
  return it->second;
}

TAbstractLogueo::TAbstractLogueo(const std::string& ExePath, const std::string& Title,
                                 kit::ui::HWND Handle)
    : FExePath(ExePath), FTitle(Title), FHandle(Handle) {}

TAbstractLogueo::~TAbstractLogueo() {
  if (FLogOnObject) {
    try {
      FLogOnObject->LogOff();
    } catch (const kit::Exception& e) {
      FLastError = e.Message();
    }
    FLogOnObject.reset();
  }
  FMessageBox.reset();
  FPlatformClient.reset();
  kit::os::WipeSecret(FPasswordParam);
}

void TAbstractLogueo::Create() {
  FWMRefreshConnection = RegisterWindowMessage("WM_REFRESHCONNECTION");
  FLogOnStatus = 1;
  FProcessNumber = 0;
  ReadCommandLine();
  FPasswordParam = TCommandLine::ParamStr(kPasswordParamIndex);
  TCommandLine::WipeParam(kPasswordParamIndex);
  // Started again by the update administrator: the password text arrives on standard input.
  if (FPasswordParam.empty()) {
    const auto read = kit::os::ReadPipedPassword(kit::os::CurrentEnv(), FPasswordParam);
    if (read && !read->Ok())
      TManagedLogFile::Log(ltError,
                           "TAbstractLogueo: la clave no pudo leerse (" + read->Text + ")");
  }
}

void TAbstractLogueo::SetClientVersionCheck(TClientVersionCheck Check) {
  VersionCheck& current = CurrentVersionCheck();
  std::lock_guard lock(current.mutex);
  current.check = std::move(Check);
}

std::string TAbstractLogueo::PasswordFromParam(const std::string& Param) {
  size_t close = Param.find(')');
  if (!Param.empty() && Param.front() == '(' && close == Param.size() - 1) {
    return Param.substr(1, close - 1);
  }
  return kSinClave;
}

std::string TAbstractLogueo::StatusText(int Status) {
  switch (Status) {
    case 1:
      return "Servidor no disponible.";
    case 2:
      return "El servidor se encuentra ocupado.";
    case 8:
      return "La conexión con el servidor está interrumpida.";
    case 10:
      return "Actualizar versión de plataforma cliente.";
    case 14:
      return "No posee acceso al proceso.";
    default:
      return {};
  }
}

bool TAbstractLogueo::IsQuietStatus(int Status) {
  return Status == 2 || Status == 10 || Status == 12;
}

bool TAbstractLogueo::ActivateLogon(int Activation, int ProcessNumber, bool ShowErrors) {
  TManagedLogFile::Log(ltStart, kActivateLogon);
  FLastError.clear();
  if (FProcessNumber == 0) FProcessNumber = ProcessNumber;
  if (Activation == -1 || FProcessNumber == -1) {
    Activation = 0;
    FProcessNumber = 0;
  }
  bool result = LogOnStep(Activation);
  if (result) {
    ProcessMessages();
    TClientVersionCheck check;
    {
      VersionCheck& current = CurrentVersionCheck();
      std::lock_guard lock(current.mutex);
      check = current.check;
    }
    if (check)
      check(*this, result);
    else
      ClientVersionCheck(result);
  }
  if (IsQuietStatus(FLogOnStatus)) {
    FLastError.clear();
  } else if (!result && ShowErrors) {
    ShowError();
  }
  TManagedLogFile::Log(ltDown, kActivateLogon);
  return result;
}

void TAbstractLogueo::ClientVersionCheck(bool& Result) {
  const std::string exe_name = kit::ExtractFileName(FExePath);
  const std::string own = TQvVersionUtils::NormalizeVersion(GetFileVersionText(FExePath), 4);
  const std::string expected =
      TQvVersionUtils::NormalizeVersion(FLogOnObject->ExecutableVersion(exe_name), 4);
  if (!(own < expected)) return;
  // The session's installation, not this computer's: the platform may have logged the user on to
  // another one, and its client settings and the update administrator must name that one.
  const std::string installation = FLogOnObject->InstallationValue();
  if (!TQvSysInfoGateWay::GetClient(installation)->Config().UpdateAutomatico()) return;
  if (TQvWinUser::isUserInteractive()) {
    const std::string arguments =
        QuotedParams(1) + " " + kInstallationArgument + "=" + installation;
    if (!FPlatformClient) FPlatformClient = TQvSysInfoGateWay::GetPlatformClient();
    ExecuteUpdateAdministrator(kUpdateClientMode, FPlatformClient->CommonFilesQuvixClient(),
                               exe_name, arguments, FPasswordParam);
  }
  FLogOnStatus = kStatusUpdate;
  Result = false;
}

void TAbstractLogueo::ReleaseLogOnObject() {
  FLogOnObject.reset();
}

bool TAbstractLogueo::LogOnStep(int Activation) {
  std::string error;
  bool result = false;
  FCreationFailed = false;
  try {
    FLogOnObject = std::make_shared<TLogOnWrapper>();
  } catch (const kit::Exception& e) {
    FLogOnObject.reset();
    FCreationFailed = true;
    error =
        "Se detectó una falla durante el acceso al sistema. \r\nNo fue posible crear instancia "
        "de logueo (" +
        e.Message() + ")";
  }
  int flag = FilterLogOnFlag(FUserId, FUserIdFlag == "N" ? 1 : 0);
  if (!FLogOnObject) {
    if (error.empty()) error = "No pudo obtenerse instancia del servidor";
  } else {
    std::string password = PasswordFromParam(FPasswordParam);
    try {
      bool success = false;
      for (int attempt = 1;; ++attempt) {
        try {
          FLogOnObject->LogOn(LocalInstallation(), flag, FUserId, password, FCompanyId, FTitle,
                              reinterpret_cast<TWindowHandle>(FHandle), Activation, FProcessNumber,
                              error, success);
          break;
        } catch (const kit::Exception&) {
          if (attempt == kAttempts) throw;
        }
      }
      try {
        FLogOnStatus = FLogOnObject->LogOnStatus();
      } catch (const kit::EOleError&) {
        FLogOnStatus = kStatusUpdate;
        success = false;
      }
      if (success) {
        FActivation = Activation;
        result = true;
      } else {
        ReleaseLogOnObject();
        if (error.empty()) error = StatusText(FLogOnStatus);
        if (error.empty()) error = "Servidor no disponible (" + std::to_string(FLogOnStatus) + ")";
      }
    } catch (const kit::Exception& e) {
      ReleaseLogOnObject();
      error = "Se detectó una anomalía en la conexión con el Servidor. \r\n(" + e.Message() + ")";
      result = false;
    }
    kit::os::WipeSecret(password);
  }
  if (!error.empty()) TManagedLogFile::Log(ltError, error);
  FLastError = error;
  return result;
}

void TAbstractLogueo::ShowError() {
  if (!FMessageBox) {
    try {
      FMessageBox = std::make_unique<TMirelMessageBoxEx>();
    } catch (const kit::Exception&) {
      FMessageBox.reset();
    }
  }
  if (FMessageBox) {
    FMessageBox->ShowBox(FHandle, FLastError, "Error", kMB_ICONERROR);
    return;
  }
  kit::ui::DialogRequest request;
  request.Kind = "MessageBox";
  request.Caption = "Error";
  request.Text = FLastError;
  request.Flags = kMB_ICONERROR;
  request.Buttons = {"Aceptar"};
  kit::ui::DialogService::Current().MessageBox(request);
}

#define QV_SESSION_GETTER(Type, Name)                                      \
  Type TAbstractLogueo::Name() {                                           \
    if (!FLogOnObject) throw kit::Exception("No hay una sesión iniciada"); \
    return static_cast<Type>(FLogOnObject->Name());                        \
  }

QV_SESSION_GETTER(std::string, SessionComputerName)
QV_SESSION_GETTER(uint8_t, SessionConnectionType)
QV_SESSION_GETTER(int, SessionInternetTimeOut)
QV_SESSION_GETTER(int, SessionPort)
QV_SESSION_GETTER(std::string, Server2ComputerName)
QV_SESSION_GETTER(uint8_t, Server2ConnectionType)
QV_SESSION_GETTER(int, Server2InternetTimeOut)
QV_SESSION_GETTER(int, Server2Port)
QV_SESSION_GETTER(std::string, Server3ComputerName)
QV_SESSION_GETTER(uint8_t, Server3ConnectionType)
QV_SESSION_GETTER(int, Server3InternetTimeOut)
QV_SESSION_GETTER(int, Server3Port)

#undef QV_SESSION_GETTER

TLogueo::TLogueo(const std::string& ExePath, const std::string& Title, kit::ui::HWND Handle)
    : TAbstractLogueo(ExePath, Title, Handle) {
  Create();
}

void TLogueo::ReadCommandLine() {
  FUserIdFlag = kit::AnsiUpperCase(TCommandLine::ParamStr(2));
  FUserId = TCommandLine::ParamStr(3);
  FCompanyId = TCommandLine::ParamStr(4);
}

int TLogueo::FilterLogOnFlag(const std::string&, int Flag) {
  return Flag;
}

}  // namespace qv
