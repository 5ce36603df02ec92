/*
 * Answers questions about the installed clients and servers by looking them up in the platform
 * file's sections and writing what it finds as text. A call arrives at the handler given to the
 * sealed server, which logs its start and end and passes it to the answering object, where the
 * operation's name picks the lookup. The lookups share one atomic pointer to the configuration and
 * load it once per answer, so a configuration swapped in meanwhile affects later calls only. The
 * listener's settings come from the same file but are fixed when the host is built.
 */
#include "platform/QvSysInfoService.h"

#include <algorithm>

#include "kit/sys/SysUtils.h"
#include "log/uManagedLogFile.h"

namespace qv {

namespace {

constexpr const char* kLineBreak = "\r\n";

// Zero and negative values become one second. The ceiling of a week gives 604,800,000 ms, which
// fits an int; from 2,147,484 seconds on, the product would overflow.
int Milliseconds(int seconds) {
  return std::clamp(seconds, 1, 7 * 24 * 3600) * 1000;
}

bool IsBooleanText(const std::string& value) {
  return kit::SameText(value, "True") || kit::SameText(value, "False");
}

// name=value with the value's marker.
std::string Line(const std::string& name, const std::string& value) {
  // A value True of UpdateAutomatico becomes "UpdateAutomatico=<B>True<B>"; a value 1 is marked as
  // text.
  const char* marker = IsBooleanText(value) ? "<B>" : "<S>";
  return name + "=" + marker + value + marker;
}

void AppendSection(const kit::MemIniFile& ini, const std::string& section, std::string& out) {
  for (const std::string& name : ini.ReadSection(section)) {
    // The break goes before a line, not after it, so an answer has no trailing break and `out` may
    // already hold a first line.
    if (!out.empty()) out += kLineBreak;
    out += Line(name, ini.ReadString(section, name, ""));
  }
}

// A client's or server's installation of section "PREFIX.KEY" (`kind` names it in the refusal):
// its number under `number_name` and its section, or for a data option that option's section.
std::string Installation(const kit::MemIniFile& ini, const std::string& prefix, const char* kind,
                         const char* number_name, const std::string& key, int option) {
  const std::string section = prefix + "." + key;
  if (key.empty() || !ini.SectionExists(section))
    throw kit::Exception(kit::Format("No existe una instalación %s \"%s\".", kind, key));
  // Only the installation's own section was checked above, not the option's. An option's answer
  // leaves out the number line.
  if (option != 0) {
    std::string out;
    AppendSection(ini, section + "." + std::to_string(option), out);
    return out;
  }
  std::string out = Line(number_name, key);
  AppendSection(ini, section, out);
  return out;
}

// An option outside those the operation knows is sent as 0, as the client does.
int Option(const kit::remote::SealedCall& call, int highest) {
  const int option = call.Param("DataOption").ToInt32();
  // With `highest` 2, option 3 becomes 0 and the answer is the installation's own section.
  return option >= 1 && option <= highest ? option : 0;
}

}  // namespace

SysInfoServiceConfig SysInfoServiceConfig::From(const PlatformConfig& config) {
  const kit::MemIniFile& ini = config.Ini();
  const char* section = "SysInfoService";
  SysInfoServiceConfig c;
  c.BindAddress = ini.ReadString(section, "BindAddress", c.BindAddress);
  c.Port = ini.ReadInteger(section, "Port", c.Port);
  auto limit = [&](const char* name, int& value) {
    const int read = ini.ReadInteger(section, name, value);
    // Zero or a negative number in the file leaves the default standing.
    if (read > 0) value = read;
  };
  limit("MaxConnections", c.MaxConnections);
  limit("MaxMessageBytes", c.MaxMessageBytes);
  limit("ReadDeadlineSeconds", c.ReadDeadlineSeconds);
  limit("IdleTimeoutSeconds", c.IdleTimeoutSeconds);
  kit::remote::ReadServerLimits(ini, section, c.PeerLimits);
  return c;
}

// Answers ------------------------------------------------------------------------------------

std::string SysInfoAnswers::Answer(const kit::remote::SealedCall& call) const {
  if (call.Operation == "GetClient") {
    call.Param("UserName");  // part of the interface, not of the answer
    return Client(VarToStr(call.Param("HLNumber")), Option(call, 4));
  }
  if (call.Operation == "GetServer")
    return Server(VarToStr(call.Param("HLNumber")), Option(call, 2));
  if (call.Operation == "GetServers") return Servers(call.Param("TypeSystem").ToInt32());
  if (call.Operation == "GetPlatformClient") return PlatformClient();
  // Names are compared exactly, so "getclient" ends here too.
  throw kit::Exception(kit::Format("Operación desconocida: %s", call.Operation));
}

std::string SysInfoAnswers::Client(const std::string& key, int option) const {
  // The pointer load() returns lives until the whole statement ends, which keeps the file's data
  // alive during the lookup even if Serve replaces the configuration.
  return Installation(config_.load()->Ini(), "SysInfo.Client", "cliente", "HLNumber", key, option);
}

std::string SysInfoAnswers::Server(const std::string& key, int option) const {
  return Installation(config_.load()->Ini(), "SysInfo.Server", "servidor", "HlNumber", key, option);
}

std::string SysInfoAnswers::Servers(int type_system) const {
  // Held in a variable because `ini` is used over several statements; a temporary would be gone
  // after the first.
  const std::shared_ptr<const PlatformConfig> config = config_.load();
  const kit::MemIniFile& ini = config->Ini();
  const std::string prefix = "SysInfo.Server.";
  std::string out;
  for (const std::string& section : ini.ReadSections()) {
    if (section.size() <= prefix.size() || !kit::SameText(section.substr(0, prefix.size()), prefix))
      continue;
    // "SysInfo.Server.12" gives "12"; "SysInfo.Server.12.1" gives "12.1", which the next test
    // drops.
    const std::string key = section.substr(prefix.size());
    if (key.find('.') != std::string::npos) continue;  // a data option's section
    // A server without TypeSystem counts as type 0.
    if (ini.ReadInteger(section, "TypeSystem", 0) != type_system) continue;
    if (!out.empty()) out += kLineBreak;
    // Keys go out bare, without a name or marker.
    out += key;
  }
  return out;
}

std::string SysInfoAnswers::PlatformClient() const {
  std::string out;
  AppendSection(config_.load()->Ini(), "SysInfo.PlatformClient", out);
  return out;
}

// The service -------------------------------------------------------------------------------

namespace {

kit::remote::ServerOptions Limits(const SysInfoServiceConfig& s) {
  // Copied first, so that the settings assigned below win over the same fields in PeerLimits.
  kit::remote::ServerOptions o = s.PeerLimits;
  o.BindAddress = s.BindAddress;
  o.Port = s.Port;
  o.MaxConnections = s.MaxConnections;
  o.MaxBlockSize = static_cast<size_t>(s.MaxMessageBytes);
  o.ReadDeadlineMs = Milliseconds(s.ReadDeadlineSeconds);
  o.IdleTimeoutMs = Milliseconds(s.IdleTimeoutSeconds);
  o.OnRefused = [](const std::string& peer, const std::string& reason) {
    TManagedLogFile::Log(ltError,
                         kit::Format("%s: refused %s: %s", kSysInfoServiceName, peer, reason));
  };
  return o;
}

}  // namespace

// The handler uses answers_ through `this`, so answers_ must stay declared before server_: it is
// then built first and destroyed last.
SysInfoServiceHost::SysInfoServiceHost(std::shared_ptr<const PlatformConfig> config,
                                       const kit::remote::SealKey& key,
                                       const SysInfoServiceConfig& settings)
    : answers_(std::move(config)),
      server_(
          key,
          [this](const kit::remote::SealedCall& call) {
            const std::string line = std::string(kSysInfoServiceName) + "." + call.Operation;
            TManagedLogFile::Log(ltStart, line);
            try {
              std::string answer = answers_.Answer(call);
              TManagedLogFile::Log(ltDown, line);
              return answer;
            } catch (const std::exception& e) {
              TManagedLogFile::LogException(ltError, line, e);
              TManagedLogFile::Log(ltDown, line);
              // Rethrown after logging, so that the failure still reaches the server and the
              // client gets its reason instead of an answer.
              throw;
            }
          },
          Limits(settings)) {}

}  // namespace qv
