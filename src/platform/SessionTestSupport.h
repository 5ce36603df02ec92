// Tests that ask the session server for a connection string log on first, as a workstation
// does: a platform user of their own files and the log-on call on the server's object.
#pragma once

#include <map>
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

// The server's answer to a log-on of the transport session of `server` (the session server's
// object over a connection), by name: "Status", "Text", "SessionKey", "Token", ...
inline std::map<std::string, std::string> LogOnAnswer(const std::shared_ptr<kit::IDispatch>& server,
                                                      const std::string& installation,
                                                      const std::string& user,
                                                      const std::string& password, int company,
                                                      const std::string& token = {}) {
  const kit::Variant answer = kit::OleInvoke(server, "LogOn", installation, user, password,
                                             std::to_string(company), 0, std::string(), token);
  std::map<std::string, std::string> values;
  for (size_t i = 0; i + 1 < answer.ArrayElementCount(); i += 2) {
    const kit::Variant value = answer.GetElementAt(i + 1);
    values[answer.GetElementAt(i).ToString()] = value.IsArray() ? "(array)" : value.ToString();
  }
  return values;
}

// Logs the transport session of `server` on to `company` as the test user; the session key it
// got, empty when refused.
inline std::string LogOnSession(const std::shared_ptr<kit::IDispatch>& server,
                                const std::string& installation, int company) {
  auto answer = LogOnAnswer(server, installation, kTestUser, kTestPassword, company);
  return answer["Status"] == "0" ? answer["SessionKey"] : std::string();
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
