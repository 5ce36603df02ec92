// Tests that ask the session server for a connection string log on first, as a workstation
// does: a platform user of their own files and the log-on call on the server's object.
#pragma once

#include <string>

#include "connection/UControlesMix.h"
#include "kit/com/Dispatch.h"
#include "kit/remote/Connections.h"
#include "platform/PasswordHash.h"
#include "platform/SessionServer.h"

namespace qv::testing {

inline constexpr const char* kTestUser = "PRUEBA";
inline constexpr const char* kTestPassword = "prueba";

// The [User.PRUEBA] section of a platform file: every process, no single sign-on.
inline std::string TestUserSection() {
  return std::string("\n[User.") + kTestUser +
         "]\nName=Usuario de prueba\nProcesses=*\nPassword=" + HashPassword(kTestPassword, 1000) +
         "\n";
}

// Logs the transport session of `server` (the session server's object over a connection) on to
// `company`; the session key it got, empty when refused.
inline std::string LogOnSession(const std::shared_ptr<kit::IDispatch>& server,
                                const std::string& installation, int company) {
  const kit::Variant answer = kit::OleInvoke(server, "LogOn", installation, std::string(kTestUser),
                                             std::string(kTestPassword), std::to_string(company), 0,
                                             std::string(), std::string());
  std::string status, key;
  for (size_t i = 0; i + 1 < answer.ArrayElementCount(); i += 2) {
    const std::string name = answer.GetElementAt(i).ToString();
    if (name == "Status") status = answer.GetElementAt(i + 1).ToString();
    if (name == "SessionKey") key = answer.GetElementAt(i + 1).ToString();
  }
  return status == "0" ? key : std::string();
}

// Logs this process on at the session server it reaches over that transport, as the log-on
// object does, so the wizard's later connections there carry the session. False when refused
// or unreachable.
inline bool LogOnProcessAt(TConnectionTypeSx type, const std::string& computer, int port,
                           int timeout_ms, const std::string& installation, int company) {
  try {
    TComponentConnectionSX c;
    c.SetConnectionType(type);
    c.SetComputerName(computer);
    c.SetPort(port);
    c.SetInternetTimeOut(timeout_ms);
    c.SetServerName(kSirtoSessionProgID);
    c.SetServerGUID(kSirtoSessionClassID);
    c.ConnectWithTimeOut(timeout_ms);
    const std::string key = LogOnSession(c.AppServer().AsDispatch(), installation, company);
    kit::remote::SetSessionKey(c.Endpoint(), key);
    c.SetConnected(false);
    return !key.empty();
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace qv::testing
