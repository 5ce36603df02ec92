// qvdiag connstr COMPANY [--transport dcom|rds|socket] [--host H] [--port P]: asks the session
// server for a company's connection string as the wizard does, decodes it and prints it with
// its secrets masked. Transport, host and port default to the platform configuration.
#include <cstdio>

#include "connection/UControlesMix.h"
#include "connection/uDecodeConnStr.h"
#include "kit/ado/ConnectionString.h"
#include "kit/com/Dispatch.h"
#include "kit/sys/Exceptions.h"
#include "kit/sys/SysUtils.h"
#include "platform/PlatformConfig.h"
#include "platform/SessionServer.h"
#include "qvdiag/Commands.h"

namespace {

bool ParseTransport(const std::string& text, qv::TConnectionTypeSx& type) {
  if (kit::SameText(text, "dcom"))
    type = qv::ctDCOM;
  else if (kit::SameText(text, "rds"))
    type = qv::ctRDS;
  else if (kit::SameText(text, "socket"))
    type = qv::ctSocket;
  else
    return false;
  return true;
}

// Never the clear text: the password and its kin become "****".
std::string Masked(const std::string& connection_string) {
  try {
    return kit::ado::ConnectionString::Parse(connection_string).Redacted();
  } catch (const kit::Exception&) {
    return kit::Format("(not a connection string; %d bytes)",
                       static_cast<int>(connection_string.size()));
  }
}

int RunConnStr(const std::vector<std::string>& args) {
  int company = 0;
  if (args.empty() || !kit::TryStrToInt(args[0], company)) return qvdiag::Usage("connstr");
  auto config = std::make_shared<const qv::PlatformConfig>(qv::PlatformConfig::LoadCurrent());
  const qv::SessionServerConfig settings = config->SessionServer();
  auto type = static_cast<qv::TConnectionTypeSx>(settings.ConnectionType);
  std::string host = settings.ComputerName;
  int port = settings.Port;
  bool port_given = false;
  for (size_t i = 1; i < args.size(); i += 2) {
    if (i + 1 >= args.size()) return qvdiag::Usage("connstr");
    const std::string& value = args[i + 1];
    if (args[i] == "--transport" && ParseTransport(value, type)) continue;
    if (args[i] == "--host") {
      host = value;
      continue;
    }
    if (args[i] == "--port" && kit::TryStrToInt(value, port)) {
      port_given = true;
      continue;
    }
    return qvdiag::Usage("connstr");
  }
  if (type == qv::ctRDS && !port_given && host.find(':') == std::string::npos)
    host += ":" + kit::IntToStr(settings.HttpPort);
  else if (type == qv::ctRDS && port_given)
    host += ":" + kit::IntToStr(port);
  // Local activation finds the platform's session server in this process.
  if (type == qv::ctDCOM) qv::RegisterSirtoSession(config, qv::LoadServerKey(settings.KeyFile));

  qv::TComponentConnectionSX connection;
  connection.SetConnectionType(type);
  connection.SetComputerName(host);
  connection.SetPort(port);
  connection.SetInternetTimeOut(settings.InternetTimeOut);
  connection.SetServerName(qv::kSirtoSessionProgID);
  connection.SetServerGUID(qv::kSirtoSessionClassID);
  connection.ConnectWithTimeOut(settings.InternetTimeOut > 0 ? settings.InternetTimeOut : 10000);
  kit::Variant number(company);
  kit::Variant answer =
      kit::OleInvoke(connection.AppServer().AsDispatch(), "GetCompanyConnectionString",
                     config->InstallationValue(), kit::Variant::ByRef(&number));
  connection.SetConnected(false);
  const std::string encoded = answer.ToString();
  std::printf("company: %d\nencoded: %d hexadecimal digits\nconnection string: %s\n",
              number.ToInt32(), static_cast<int>(encoded.size()),
              Masked(qv::DecryptConnectionString(qv::HexDecode(encoded))).c_str());
  return 0;
}

int RunConnStrSafely(const std::vector<std::string>& args) {
  try {
    return RunConnStr(args);
  } catch (const qv::TNoSocketServerConectionSx& e) {
    std::fprintf(stderr, "qvdiag connstr: %s (%s)\n", e.Message().c_str(),
                 e.OriginalMessage.c_str());
  } catch (const kit::Exception& e) {
    std::fprintf(stderr, "qvdiag connstr: %s: %s\n", e.ClassName(), e.Message().c_str());
  }
  return 1;
}

const qvdiag::Registrar registrar({"connstr",
                                   "COMPANY [--transport dcom|rds|socket --host H --port P]",
                                   "ask the session server for a company's connection string "
                                   "(password masked)",
                                   RunConnStrSafely});

}  // namespace
