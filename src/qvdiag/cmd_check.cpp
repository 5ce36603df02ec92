// qvdiag check [--user USER [--company N] [--sso]]: the workstation as the wizard would use it,
// one line per check: "OK", "FAIL" with the reason and the fix, or "SKIP" with how to run it.
// Status 0 when no check failed.
#include <CLI/CLI.hpp>

#include <gmpxx.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "app/uConexionEmpresa.h"
#include "connection/UControlesMix.h"
#include "connection/uDecodeConnStr.h"
#include "errors/uMsgCatalogue.h"
#include "errors/uMsgCatalogueFile.h"
#include "host/SysInfoChannel.h"
#include "host/uQvSysInfoGW.h"
#include "kit/ado/Connection.h"
#include "kit/ado/Recordset.h"
#include "kit/com/Variant.h"
#include "kit/os/CurrentEnv.h"
#include "kit/os/Env.h"
#include "kit/os/FileUtils.h"
#include "kit/os/Registry.h"
#include "kit/sys/Exceptions.h"
#include "kit/sys/SysUtils.h"
#include "log/uManagedLogFile.h"
#include "log/uQvPaths.h"
#include "logon/ULogueo.h"
#include "platform/ConnectionStringEncoder.h"
#include "platform/PlatformConfig.h"
#include "platform/SessionServer.h"
#include "qvdiag/Commands.h"
#include "qvdiag/LogonPassword.h"

namespace {

constexpr const char* kSysInfoServiceKey = "\\SOFTWARE\\Quvix\\SysInfoService";
// Base name of the log file that CheckLogFolder tests: the folder's path, this name and ".log" are
// joined, so it has to match the name the wizard logs under.
constexpr const char* kWizard = "WzCorreccionLiquidacion";
constexpr const char* kSetUp = "README, \"Setting up a workstation\"";

enum class State { kOk, kFail, kSkip };

// What one check found. RunCheck prints text on every line and fix only when it is not empty; Ok
// and the skipped database check leave fix empty, so a remedy appears only after a failure.
struct Outcome {
  State state = State::kOk;
  std::string text, fix;
};

Outcome Ok(std::string text) {
  return {State::kOk, std::move(text), {}};
}
Outcome Fail(std::string text, std::string fix) {
  return {State::kFail, std::move(text), std::move(fix)};
}

// The cast yields null when the current registry is not backed by an ini file; messages then say
// "the registry" in place of a file name.
std::string RegistryFileName() {
  const auto* file = dynamic_cast<const kit::os::IniFileRegistry*>(&kit::os::CurrentRegistry());
  return file ? file->FileName() : std::string("the registry");
}

// An absent value and one of blanks both come back as "", so callers need a single empty() test to
// find a setting that is missing.
std::string RegistryValue(const std::string& key, const std::string& name) {
  return kit::Trim(
      kit::os::CurrentRegistry().ReadString("HKEY_LOCAL_MACHINE", key, name).value_or(""));
}

Outcome CheckRegistry() {
  const std::string file = RegistryFileName();
  // Existence and readability can only be asked of a file-backed registry; any other kind goes
  // straight to the required values. Both tests come first because an absent or unreadable file
  // would otherwise be reported as lacking its first value, with the wrong remedy.
  if (const auto* registry =
          dynamic_cast<const kit::os::IniFileRegistry*>(&kit::os::CurrentRegistry())) {
    if (!kit::os::CurrentEnv().FileExists(file))
      return Fail(file + " does not exist",
                  "install quvix-workstation, or point QUVIX_REGISTRY at the registry file");
    if (!registry->ReadError().empty())
      return Fail("cannot read " + file + ": " + registry->ReadError(),
                  "as root: chmod 0644 " + file + " (it holds no secret)");
  }
  // Only presence is tested here. Whether InstallationValue agrees with the client settings, and
  // whether the key values are numbers, is left to the checks that follow. The first value found
  // missing ends the check, so several gaps show up one run at a time.
  const struct {
    const char* key;
    const char* name;
  } required[] = {{qv::kPlatformKey, "ConfigFile"},
                  {qv::kPlatformKey, "InstallationValue"},
                  {qv::kClientKeyKey, qv::kClientKeyExponent},
                  {qv::kClientKeyKey, qv::kClientKeyModulus},
                  {kSysInfoServiceKey, "ChannelKey"}};
  for (const auto& r : required)
    if (RegistryValue(r.key, r.name).empty())
      return Fail(kit::Format("%s lacks %s in [HKEY_LOCAL_MACHINE%s]", file, r.name, r.key),
                  kit::Format("as root, set it there (%s, step 1)", kSetUp));
  return Ok(file + ": the platform's values and the channel key are set");
}

// Besides its outcome, this hands the loaded settings to the later checks through config. The
// pointer is set before the values are judged, so it stays usable when a later test here fails; it
// is null only if loading threw.
Outcome CheckClientSettings(std::shared_ptr<const qv::PlatformConfig>& config) {
  try {
    config = std::make_shared<const qv::PlatformConfig>(qv::PlatformConfig::LoadCurrent());
  } catch (const kit::Exception& e) {
    return Fail(e.Message(),
                "ConfigFile in the registry names the client settings, "
                "/etc/quvix/client.ini, readable by every user");
  }
  const std::string file = config->FileName();
  const std::string installation = config->InstallationValue();
  const std::string registered = RegistryValue(qv::kPlatformKey, "InstallationValue");
  // A value still at CHANGE-ME counts as not set, the same as an empty one.
  if (installation.empty() || installation == "CHANGE-ME")
    return Fail(file + " has no InstallationValue in [Platform]",
                kit::Format("as root, set the platform server's value (%s, step 2)", kSetUp));
  if (installation != registered)
    return Fail(kit::Format("the InstallationValue of %s (%s) is not the registry's (%s)", file,
                            installation, registered),
                "as root, give both the platform server's value");
  // The section name carries the installation value: for an installation X, SystemDir is looked up
  // in [SysInfo.Client.X]. Changing InstallationValue without renaming the section therefore fails
  // here.
  if (config->Ini().ReadString("SysInfo.Client." + installation, "SystemDir", "").empty())
    return Fail(kit::Format("%s has no [SysInfo.Client.%s] with SystemDir", file, installation),
                kit::Format("as root, replace CHANGE-ME by %s in the section names", installation));
  const qv::SessionServerConfig server = config->SessionServer();
  if (server.ConnectionType > qv::ctSocket)
    return Fail(kit::Format("ConnectionType %d of [SessionServer] in %s is no transport",
                            server.ConnectionType, file),
                "1 (HTTP) or 2 (TCP data blocks)");
  // With ctDCOM the session server is activated in this process, so only the other transports need
  // a host name.
  if (server.ConnectionType != qv::ctDCOM && kit::Trim(server.ComputerName).empty())
    return Fail("[SessionServer] in " + file + " names no ComputerName",
                "as root, set the platform server's host name there");
  return Ok(kit::Format("%s: installation %s, session server %s", file, installation,
                        server.ConnectionType == qv::ctDCOM ? std::string("in this process")
                                                            : server.ClientComputerName()));
}

// Works at two depths. If the server's key file is named in the settings and exists here, a probe
// string is encoded with it and decoded again, which proves the halves match. Otherwise only the
// form and size of the client's half can be judged. A null config counts as no key file.
Outcome CheckKeyHalves(const qv::PlatformConfig* config) {
  const std::string exponent = RegistryValue(qv::kClientKeyKey, qv::kClientKeyExponent);
  const std::string modulus_text = RegistryValue(qv::kClientKeyKey, qv::kClientKeyModulus);
  mpz_class e, n;
  const std::string fix =
      "as root, copy SessionKeyExponent and SessionKeyModulus from the platform server's "
      "/etc/quvix/client-key.ini into the registry file";
  // GMP's set_str returns 0 only when the whole text is a number in base 10. The modulus first
  // goes through ModulusOfText, as its registry text need not be bare digits. A modulus of 0 or 1
  // parses but cannot serve as a key, hence the last test.
  if (exponent.empty() || modulus_text.empty() || e.set_str(exponent, 10) != 0 ||
      n.set_str(qv::ModulusOfText(modulus_text), 10) != 0 || n <= 1)
    return Fail("the client's half of the key is missing or not a number", fix);
  // Length of the modulus in binary digits, exact for base 2: 255 would give 8 and 256 would give
  // 9.
  const size_t bits = mpz_sizeinbase(n.get_mpz_t(), 2);
  // The server's half is on the platform server; a workstation that also holds it (a demo, or
  // both roles on one computer) can see whether the halves belong together.
  const std::string key_file = config ? config->SessionServer().KeyFile : std::string();
  if (!key_file.empty() && kit::os::CurrentEnv().FileExists(key_file)) {
    std::string why;
    try {
      const qv::ServerKey key = qv::LoadServerKey(key_file, true);
      // The probe is only encoded, decoded and compared; no data source is opened with it.
      const std::string probe = "Provider=SQLite;Data Source=qvdiag-check";
      if (qv::DecryptConnectionString(qv::HexDecode(
              qv::EncodeConnectionString(probe, key, qv::RandomFillerBits()))) == probe)
        return Ok(
            kit::Format("the client's half (%d bits) decodes what the server's half (%s) "
                        "encodes",
                        static_cast<int>(bits), key_file));
      // Decoding with the wrong half may yield other text without throwing, so a plain mismatch
      // needs its own reason. An exception, including one from loading the key file, supplies its
      // message instead, and both end in the same failure.
      why = "it decodes something else";
    } catch (const kit::Exception& e) {
      why = e.Message();
    }
    return Fail(kit::Format("the client's half does not decode what the server's half (%s) "
                            "encodes: %s",
                            key_file, why),
                fix);
  }
  if (bits < qv::kMinimumKeyBits)
    return Fail(kit::Format("the client's half has %d bits, fewer than %d", static_cast<int>(bits),
                            static_cast<int>(qv::kMinimumKeyBits)),
                "make a new pair on the platform server (sirto-keygen) and copy its client half");
  return Ok(
      kit::Format("the client's half is well formed (%d bits); the server's half is not "
                  "on this workstation, so whether they match shows when a log-on decodes "
                  "a connection string (--user)",
                  static_cast<int>(bits)));
}

Outcome CheckSysInfo(const qv::PlatformConfig* config) {
  try {
    // Called only for its exception, ahead of any request to the service, so that a bad channel
    // key gets the remedy for the key and not the one for a stopped service.
    qv::SysInfoChannelKey();
  } catch (const kit::Exception& e) {
    return Fail(e.Message(), kit::Format("as root, set ChannelKey (openssl rand -hex 16) in "
                                         "[HKEY_LOCAL_MACHINE%s] of the registry file, and "
                                         "restart qv-sysinfo-service",
                                         kSysInfoServiceKey));
  }
  const std::string start =
      "start it: systemctl restart QvSysInfoService, or by hand (qv-sysinfo-service(8)); its "
      "ChannelKey must be the registry's";
  try {
    const std::string common = qv::TQvSysInfoGateWay::GetPlatformClient()->CommonFilesQuvixClient();
    std::string system_dir = "(no installation value)";
    // Without client settings there is no installation value to ask with. The common files query
    // still runs and shows whether the service answers, and the line then carries the placeholder
    // for the folder.
    if (config)
      system_dir = qv::TQvSysInfoGateWay::GetClient(config->InstallationValue())->SystemDir();
    return Ok(
        kit::Format("answers: client installation in %s, common files in %s", system_dir, common));
  } catch (const kit::Exception& e) {
    return Fail(e.Message(), start);
  }
}

Outcome CheckSessionServer(const qv::PlatformConfig* config) {
  if (!config) return Fail("no client settings to find it by", "see the client settings line");
  const qv::SessionServerConfig server = config->SessionServer();
  const auto type = static_cast<qv::TConnectionTypeSx>(server.ConnectionType);
  // Local activation has no remote end to test, so this passes without connecting. Loading the
  // server key and activating the session are left to the database check.
  if (type == qv::ctDCOM) return Ok("reached by local activation, in this process");
  // Read before connecting because both the failure advice and the success text depend on whether
  // TLS is on.
  const kit::remote::TlsClientSettings tls = qv::ClientTlsSettings();
  const std::string host = server.ClientComputerName();
  qv::TComponentConnectionSX connection;
  connection.SetConnectionType(type);
  connection.SetComputerName(host);
  connection.SetPort(server.Port);
  connection.SetInternetTimeOut(server.InternetTimeOut);
  connection.SetServerName(qv::kSirtoSessionProgID);
  connection.SetServerGUID(qv::kSirtoSessionClassID);
  try {
    // A timeout of zero or less in the settings is replaced by 10000. Connecting and disconnecting
    // is the whole test; no log-on is made, so this line works without --user.
    connection.ConnectWithTimeOut(server.InternetTimeOut > 0 ? server.InternetTimeOut : 10000);
    // Handled apart from kit::Exception because this type also carries OriginalMessage, the
    // underlying socket error, which the general handler could not print.
    connection.SetConnected(false);
  } catch (const qv::TNoSocketServerConectionSx& e) {
    return Fail(e.Message() + " (" + e.OriginalMessage + ")",
                "is sirto-server running there? ComputerName and Port of [SessionServer]");
  } catch (const kit::Exception& e) {
    return Fail(e.Message(), tls.Enabled ? "is sirto-server running there? Its certificate must "
                                           "name the host and lead to TrustAnchor"
                                         : "is sirto-server running there? ComputerName, "
                                           "ConnectionType and ports of [SessionServer]; a "
                                           "server inside TLS needs Tls=1 and TrustAnchor in "
                                           "the registry");
  }
  // The port is named only for ctSocket, the one transport for which server.Port is reported;
  // otherwise the host stands alone.
  const std::string where =
      type == qv::ctSocket ? kit::Format("%s port %d", host, server.Port) : host;
  if (tls.Enabled)
    return Ok(kit::Format("%s answers inside TLS, its certificate verified against %s", where,
                          tls.TrustAnchor.empty() ? "the system's authorities" : tls.TrustAnchor));
  return Ok(where + " answers (no TLS: loopback only)");
}

Outcome CheckLogFolder() {
  // Asked first because an unreadable registry has its remedy on the registry line; the advice
  // about the folder would mislead.
  if (std::string why = qv::TQvPaths::RegistryUnreadable(); !why.empty())
    return Fail(why, "see the registry file line");
  const std::string folder = qv::TQvPaths::MakerDataFolder("Logs");
  if (folder.empty())
    return Fail("the log folder (Quvix/Logs under Common AppData) cannot be made",
                "as root, reinstall quvix-workstation, which makes /var/lib/Quvix/Logs");
  const std::string wizard_log = folder + kWizard + ".log";
  // A log that does not exist yet is no obstacle, as a writable folder lets it be created. One
  // that exists may belong to another user and refuse writing even though the folder allows it, so
  // it is tested separately.
  const bool file_ok =
      !kit::os::CurrentEnv().FileExists(wizard_log) || kit::IsWritableFile(wizard_log);
  // When the existing log is what refuses, the message names that file; otherwise it names the
  // folder.
  if (!kit::IsWritableFolder(folder) || !file_ok)
    return Fail(kit::Format("%s may not write %s", kit::os::CurrentEnv().UserName(),
                            file_ok ? folder : wizard_log),
                kit::Format("as root: adduser %s quvix (effective at the next log-in)",
                            kit::os::CurrentEnv().UserName()));
  return Ok(folder + " is writable");
}

Outcome CheckCatalogue(const qv::PlatformConfig* config) {
  // The copy beside the programs wins. The client installation is tried only if that one is absent
  // and the settings loaded, and the second existence test covers whichever path was left.
  std::string path = qv::ModuleFolder() + qv::kCatalogueFileName;
  if (!kit::os::CurrentEnv().FileExists(path) && config)
    path = qv::InstallationFolder(config->InstallationValue()) + qv::kCatalogueFileName;
  if (!kit::os::CurrentEnv().FileExists(path))
    return Fail(kit::Format("no %s beside the programs (%s) nor in the client installation",
                            qv::kCatalogueFileName, qv::ModuleFolder()),
                "reinstall quvix-workstation");
  // Existence is not enough: the file is opened and its rows read, so a damaged catalogue fails
  // here, and the row count goes into the line.
  try {
    kit::ado::Recordset rs;
    rs.Open(kit::Variant(path));
    return Ok(
        kit::Format("%s (%d messages)", path, static_cast<int>(qv::CatalogueRows(rs).size())));
  } catch (const kit::Exception& e) {
    return Fail(path + ": " + e.Message(), "reinstall quvix-workstation");
  }
}

struct Args {
  std::string user;
  std::string company = "1";
  qvdiag::LogonOptions logon;
};

// Goes the wizard's whole way: log on, connect to the session server, ask it for the company's
// connection string, open the database with it. Takes the shared pointer where other checks take a
// raw one, because RegisterSirtoSession is given the settings in that form.
Outcome CheckDatabase(const Args& args, const std::shared_ptr<const qv::PlatformConfig>& config) {
  if (args.user.empty())
    return {State::kSkip,
            "not checked: it needs a log-on; run qvdiag check --user USER [--company N] "
            "(the password as qvdiag logon takes it)",
            {}};
  bool logged_on = false;
  // Declared outside the try because session, taken from it further down, is a reference into this
  // object and is used until the end of the function.
  std::unique_ptr<qv::TLogueo> logueo;
  try {
    logueo = qvdiag::LogOnAsTheWizard(args.logon, args.user, args.company, logged_on);
  } catch (const kit::Exception& e) {
    return Fail("log-on: " + e.Message(), "see qvdiag logon");
  }
  // A refused log-on is reported through logged_on, not by an exception, and logueo is still there
  // to say why: its last error, or the text of its status when that is empty.
  if (!logged_on)
    return Fail(
        kit::Format("the log-on of %s to company %s was refused: %s", args.user, args.company,
                    logueo->LastError().empty()
                        ? qv::TAbstractLogueo::StatusText(logueo->LogOnStatus())
                        : logueo->LastError()),
        "see qvdiag logon");
  qv::ILogOn& session = *logueo->LogOnObject();
  // The number comes from the logged-on session, not from args.company; text that is no number
  // gives 0.
  const int company = kit::StrToIntDef(session.Company()->CompanyNumber(), 0);
  try {
    // Local activation finds the platform's session server in this process, as in the wizard.
    if (session.SessionConnectionType() == qv::ctDCOM && config)
      qv::RegisterSirtoSession(config, qv::LoadServerKey(config->SessionServer().KeyFile));
    qv::TComponentConnectionSX connection;
    connection.SetServerName(qv::kSirtoSessionProgID);
    connection.SetServerGUID(qv::kSirtoSessionClassID);
    qv::ConectarSesion(connection, session);
    const std::string connection_string = qv::PedirConnectionString(connection, session, company);
    // The session server is needed only for the string, so it is released before the database is
    // opened.
    connection.SetConnected(false);
    kit::ado::Connection database;
    database.SetConnectionString(connection_string);
    // Opening is the proof; no query is run.
    database.Open();
    database.Close();
  } catch (const kit::Exception& e) {
    return Fail(e.Message(),
                "the connection string comes from the platform server: if it did "
                "not decode, the key halves do not match; else check the "
                "company's ConnectionString and the database server");
  }
  // Names the company and the user but leaves out the connection string, which must not reach the
  // output; the command's test looks for "Data Source" there.
  return Ok(kit::Format("company %d (%s) opened after the log-on of %s", company,
                        session.Company()->CompanyName(), args.user));
}

// A message of several lines (a socket error's) on the one line of its check.
std::string OneLine(std::string text) {
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  // Keeps only the first of each run of spaces: "a\r\nb" has become "a", two spaces, "b", and ends
  // as "a b". The empty() test guards back(), which must not be called on an empty string; a
  // leading space let through by it is trimmed at the end.
  std::string squeezed;
  for (char c : text)
    if (c != ' ' || squeezed.empty() || squeezed.back() != ' ') squeezed += c;
  return kit::Trim(squeezed);
}

// Runs every check even after a failure, so one run shows all that is broken. Only kFail counts
// towards status 1; a skipped database check leaves the status at 0.
int RunCheck(const Args& args) {
  int failed = 0;
  auto line = [&](const char* name, const Outcome& o) {
    // All states are four characters wide, so the check's name starts in the same column on each
    // line; the test cuts its lines at those positions.
    const char* state = o.state == State::kOk ? "OK  " : o.state == State::kFail ? "FAIL" : "SKIP";
    std::printf("%s %s: %s", state, name, OneLine(o.text).c_str());
    if (!o.fix.empty()) std::printf(" - fix: %s", OneLine(o.fix).c_str());
    std::printf("\n");
    // Shows each line as soon as its check ends, since a later one may wait on the network, also
    // when the output is a pipe.
    std::fflush(stdout);
    failed += o.state == State::kFail ? 1 : 0;
  };
  std::shared_ptr<const qv::PlatformConfig> config;
  line("registry file", CheckRegistry());
  // Must run before the checks below it that take config, as it is what fills the pointer. They
  // accept null, so a failure to load does not stop them.
  line("client settings", CheckClientSettings(config));
  line("key halves", CheckKeyHalves(config.get()));
  line("system information service", CheckSysInfo(config.get()));
  line("session server", CheckSessionServer(config.get()));
  line("log folder", CheckLogFolder());
  line("catalogue", CheckCatalogue(config.get()));
  line("database", CheckDatabase(args, config));
  return failed == 0 ? 0 : 1;
}

qvdiag::Runner Define(CLI::App& command) {
  // Shared because the options write into this object when the command line is parsed, after
  // Define has returned; the returned runner keeps it alive until then.
  auto args = std::make_shared<Args>();
  command.add_option("--user", args->user, "log on as this platform user and open the database")
      ->type_name("USER");
  command.add_option("--company", args->company, "the company to log on to (default 1)")
      ->type_name("N");
  qvdiag::AddLogonOptions(command, args->logon);
  command.footer(qvdiag::kPasswordHelp);
  return [args] { return RunCheck(*args); };
}

// Constructed during static initialization, which is how the command gets registered without being
// called from here.
const qvdiag::Registrar registrar(
    {"check", "check this workstation as the wizard would use it, one line per check", Define});

}  // namespace
