// The log-on controller: one call that logs this program on to the platform, with the log-on
// values of the command line, up to three attempts, the user's message on a refusal and the
// client version check; it keeps the log-on object for the rest of the program.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "kit/ui/Controls.h"
#include "logon/ILogOn.h"

namespace qv {

class TMirelMessageBoxEx;
class TAbstractLogueo;
class TSysPlatformClient;

// Runs after a successful log-on in place of the client version check; may set the status (10)
// and Result (false) to end the run.
using TClientVersionCheck = std::function<void(TAbstractLogueo& Logueo, bool& Result)>;

class TAbstractLogueo {
 public:
  TAbstractLogueo(const std::string& ExePath, const std::string& Title, kit::ui::HWND Handle);
  virtual ~TAbstractLogueo();
  TAbstractLogueo(const TAbstractLogueo&) = delete;
  TAbstractLogueo& operator=(const TAbstractLogueo&) = delete;

  // True when the program may go on with a live LogOnObject.
  bool ActivateLogon(int Activation, int ProcessNumber, bool ShowErrors);

  // The server settings of the session, unchanged.
  std::string SessionComputerName();
  uint8_t SessionConnectionType();
  int SessionInternetTimeOut();
  int SessionPort();
  std::string Server2ComputerName();
  uint8_t Server2ConnectionType();
  int Server2InternetTimeOut();
  int Server2Port();
  std::string Server3ComputerName();
  uint8_t Server3ConnectionType();
  int Server3InternetTimeOut();
  int Server3Port();

  const std::shared_ptr<ILogOn>& LogOnObject() const { return FLogOnObject; }
  int LogOnStatus() const { return FLogOnStatus; }
  void SetLogOnStatus(int Value) { FLogOnStatus = Value; }
  const std::string& LastError() const { return FLastError; }
  // True when the last activation could not even create the platform's log-on object (the
  // platform is not installed or configured on this computer).
  bool CreationFailed() const { return FCreationFailed; }
  int Activation() const { return FActivation; }
  int ProcessNumber() const { return FProcessNumber; }
  const std::string& ExePath() const { return FExePath; }
  const std::string& Title() const { return FTitle; }
  kit::ui::HWND Handle() const { return FHandle; }
  unsigned RefreshConnectionMessage() const { return FWMRefreshConnection; }
  // The platform-client object of the version check, created there on first use.
  const TSysPlatformClient* PlatformClient() const { return FPlatformClient.get(); }

  // Replaces the client version check that step 6 runs; empty gives it back.
  static void SetClientVersionCheck(TClientVersionCheck Check);

  // After a successful log-on: when this program is older than the platform expects and the
  // platform updates this client automatically, hands the run over to the update administrator
  // (when a user sits at the desktop) and ends it quietly: status 10, Result false. Raises what
  // the log-on object, the system information service or the launch raise.
  void ClientVersionCheck(bool& Result);

  // The password of a sixth parameter "(password)"; the marker "SIN_CLV" for anything else.
  static std::string PasswordFromParam(const std::string& Param);
  // The text of a status; "" for a status without one.
  static std::string StatusText(int Status);
  static bool IsQuietStatus(int Status);

 protected:
  // Fills the second, third and fourth parameters; called by Create.
  virtual void ReadCommandLine() = 0;
  virtual int FilterLogOnFlag(const std::string& UserId, int Flag) = 0;
  // What the derived class's constructor calls: reads the command line, and takes the password
  // parameter out of the process's argument memory.
  void Create();

  std::string FUserIdFlag;  // second parameter, upper case
  std::string FUserId;      // third parameter
  std::string FCompanyId;   // fourth parameter

 private:
  bool LogOnStep(int Activation);
  void ShowError();
  void ReleaseLogOnObject();

  std::shared_ptr<ILogOn> FLogOnObject;
  int FLogOnStatus = 1;
  std::string FPasswordParam;  // the sixth parameter as given
  int FActivation = 0;
  int FProcessNumber = 0;
  std::string FExePath;
  std::string FTitle;
  kit::ui::HWND FHandle = nullptr;
  std::string FLastError;
  bool FCreationFailed = false;
  std::unique_ptr<TMirelMessageBoxEx> FMessageBox;
  std::unique_ptr<TSysPlatformClient> FPlatformClient;
  unsigned FWMRefreshConnection = 0;
};

class TLogueo : public TAbstractLogueo {
 public:
  TLogueo(const std::string& ExePath, const std::string& Title, kit::ui::HWND Handle);

 protected:
  void ReadCommandLine() override;
  int FilterLogOnFlag(const std::string& UserId, int Flag) override;
};

// The identifier of a window message registered by name: the same name always gives the same
// number, from 0xC000 up.
unsigned RegisterWindowMessage(const std::string& Name);

}  // namespace qv
