// qvdiag connstr [--user USER | --sso] COMPANY [--transport local|http|socket] [--host H]
// [--port P]: logs on to the company at the session server as the wizard does (the password as
// qvdiag logon takes it; --sso: the desktop user's platform session), asks for the company's
// connection string, decodes it and prints it with its secrets masked. Transport, host and port
// default to the client settings. Without a log-on the server refuses, and so does the command.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <optional>

#include "connection/UControlesMix.h"
#include "connection/uDecodeConnStr.h"
#include "kit/ado/ConnectionString.h"
#include "kit/com/Dispatch.h"
#include "kit/sys/Exceptions.h"
#include "kit/sys/SysUtils.h"
#include "logon/ULogueo.h"
#include "platform/PlatformConfig.h"
#include "platform/SessionServer.h"
#include "qvdiag/Commands.h"
#include "qvdiag/LogonPassword.h"

namespace {

// The transport names of the platform's configuration: local activation, HTTP, TCP data blocks;
// the older names of the original transports and the numbers stored in the configuration too.
std::optional<qv::TConnectionTypeSx> ParseTransport(const std::string& text) {
  static const std::pair<const char*, qv::TConnectionTypeSx> kNames[] = {
      {"local", qv::ctDCOM}, {"http", qv::ctRDS}, {"socket", qv::ctSocket}, {"dcom", qv::ctDCOM},
      {"rds", qv::ctRDS},    {"0", qv::ctDCOM},   {"1", qv::ctRDS},         {"2", qv::ctSocket}};
  for (const auto& [name, type] : kNames)
    if (kit::SameText(text, name)) return type;
  return std::nullopt;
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

struct Args {
  int company = 0;
  std::string transport, host, user;
  std::optional<int> port;
  qvdiag::LogonOptions logon;
};

int RunConnStr(const Args& args) {
  auto config = std::make_shared<const qv::PlatformConfig>(qv::PlatformConfig::LoadCurrent());
  const qv::SessionServerConfig settings = config->SessionServer();
  auto type = args.transport.empty() ? static_cast<qv::TConnectionTypeSx>(settings.ConnectionType)
                                     : *ParseTransport(args.transport);
  // The address as the platform hands it to the wizard, with the options' host and port.
  qv::SessionServerConfig server = settings;
  server.ConnectionType = static_cast<uint8_t>(type);
  if (!args.host.empty()) server.ComputerName = args.host;
  if (args.port && type == qv::ctRDS) server.HttpPort = *args.port;
  const std::string host = server.ClientComputerName();
  const int port = args.port.value_or(settings.Port);
  // Local activation finds the platform's session server in this process.
  if (type == qv::ctDCOM) qv::RegisterSirtoSession(config, qv::LoadServerKey(settings.KeyFile));
  // Logged on first, at the same server: the server answers a logged-on session only.
  std::unique_ptr<qv::TLogueo> logueo;
  if (!args.user.empty() || args.logon.single_sign_on) {
    qv::SessionServerConfig logon_server = server;
    logon_server.ComputerName = host;
    logon_server.Port = port;
    bool logged_on = false;
    logueo = qvdiag::LogOnAsTheWizard(args.logon, args.user, std::to_string(args.company),
                                      logged_on, logon_server);
    if (!logged_on) {
      std::fprintf(stderr, "qvdiag connstr: log-on refused (status %d): %s\n",
                   logueo->LogOnStatus(), logueo->LastError().c_str());
      return 1;
    }
  }

  qv::TComponentConnectionSX connection;
  connection.SetConnectionType(type);
  connection.SetComputerName(host);
  connection.SetPort(port);
  connection.SetInternetTimeOut(settings.InternetTimeOut);
  connection.SetServerName(qv::kSirtoSessionProgID);
  connection.SetServerGUID(qv::kSirtoSessionClassID);
  connection.ConnectWithTimeOut(settings.InternetTimeOut > 0 ? settings.InternetTimeOut : 10000);
  kit::Variant number(args.company);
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

int RunConnStrSafely(const Args& args) {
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

qvdiag::Runner Define(CLI::App& command) {
  auto args = std::make_shared<Args>();
  command.add_option("COMPANY", args->company, "the company number")->required();
  command
      .add_option("--user", args->user,
                  "log on first as USER (the password as qvdiag logon takes it)")
      ->type_name("USER");
  qvdiag::AddLogonOptions(command, args->logon);
  command
      .add_option("--transport", args->transport,
                  "local, http or socket (also dcom, rds, or 0 to 2); default: the platform's")
      ->type_name("NAME")
      ->check(CLI::Validator(
          [](std::string& text) {
            return ParseTransport(text)
                       ? std::string()
                       : "unknown transport '" + text + "' (local, http or socket)";
          },
          "", "transport"));
  command.add_option("--host", args->host, "the server's computer (http: may carry :PORT)")
      ->type_name("H");
  command.add_option("--port", args->port, "the server's port")
      ->type_name("P")
      ->check(CLI::Range(0, 65535));
  return [args] { return RunConnStrSafely(*args); };
}

const qvdiag::Registrar registrar({"connstr",
                                   "ask the session server for a company's connection string "
                                   "(password masked)",
                                   Define});

}  // namespace
