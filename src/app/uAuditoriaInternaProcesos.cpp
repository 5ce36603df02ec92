#include "app/uAuditoriaInternaProcesos.h"

#include <memory>

#include "data/UCommandSX.h"
#include "kit/ado/Connection.h"
#include "kit/os/CurrentEnv.h"
#include "kit/os/Env.h"
#include "kit/sys/Exceptions.h"
#include "kit/sys/SysUtils.h"

namespace qv {

namespace {

constexpr size_t kComputerNameBuffer = 50;
constexpr size_t kSessionNameBuffer = 254;

std::string SessionVariable(const std::string& name) {
  return kit::os::GetEnvironmentVariable(name).substr(0, kSessionNameBuffer);
}

// The terminal-server variables first; a log-in over SSH names its client instead, which is
// what an audit reader needs to find the terminal.
std::string SessionName() {
  std::string name = SessionVariable("SESSIONNAME");
  if (name.empty()) name = SessionVariable("WINSTATIONNAME");
  if (name.empty()) {
    const std::string ssh = SessionVariable("SSH_CONNECTION");
    if (!ssh.empty()) name = "SSH-" + ssh.substr(0, ssh.find(' '));
  }
  return name;
}

}  // namespace

std::string TActualizarDatosAuditoriaInternaProcesos::SentenciaInsert(
    const std::string& NombreProceso, const std::string& Terminal, const std::string& Usuario,
    const std::string& Detalle) {
  return " INSERT AUDITORIA_INTERNA_PROCESO (NOMBRE_PROCESO, FECHA_PROCESO, TERMINAL, USUARIO, "
         "DETALLE_PROCESO)  VALUES (" +
         kit::QuotedStr(NombreProceso) + ", GetDate(), " + kit::QuotedStr(Terminal) + ", " +
         kit::QuotedStr(Usuario) + ", " + kit::QuotedStr(Detalle) + " )";
}

void TActualizarDatosAuditoriaInternaProcesos::InsertarDatosAuditoria(
    const std::string& ConnectionString, const std::string& NombreProceso,
    const std::string& Terminal, const std::string& Usuario, const std::string& Detalle) {
  auto conexion = std::make_unique<kit::ado::Connection>();
  try {
    conexion->SetConnectionString(ConnectionString);
    conexion->Open();
  } catch (const kit::Exception& e) {
    throw kit::Exception(
        "TActualizarDatosAuditoriaProcesos.InsertarDatosAuditoria - No se pudo conectar a la base "
        "(" +
        e.Message() + ")");
  }
  auto comando = std::make_unique<TCommandSX>(conexion.get());
  comando->SetCommandText(SentenciaInsert(NombreProceso, Terminal, Usuario, Detalle));
  try {
    comando->Execute();
  } catch (const kit::Exception& e) {
    throw kit::Exception(
        "TActualizarDatosAuditoriaProcesos.InsertarDatosAuditoria - INSERT "
        "AUDITORIA_INTERNA_PROCESO(" +
        e.Message() + ")");
  }
}

std::string GetTerminalName() {
  std::string terminal = kit::os::CurrentEnv().ComputerName().substr(0, kComputerNameBuffer - 1);
  const std::string session = SessionName();
  if (!session.empty() && kit::UpperCase(session) != "CONSOLE") {
    terminal += "{" + session + "}";
  }
  return terminal;
}

}  // namespace qv
