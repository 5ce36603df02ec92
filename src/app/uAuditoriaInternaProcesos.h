// The audit of internal processes: one row of AUDITORIA_INTERNA_PROCESO per successful run, and
// the terminal name the row carries.
#pragma once

#include <string>

namespace qv {

class TActualizarDatosAuditoriaInternaProcesos {
 public:
  TActualizarDatosAuditoriaInternaProcesos() = delete;

  // Inserts the row on a connection of its own, stamped with the server's time. Raises with the
  // cause's message inside the operation's own.
  static void InsertarDatosAuditoria(const std::string& ConnectionString,
                                     const std::string& NombreProceso, const std::string& Terminal,
                                     const std::string& Usuario, const std::string& Detalle);
  // The INSERT text of one row.
  static std::string SentenciaInsert(const std::string& NombreProceso, const std::string& Terminal,
                                     const std::string& Usuario, const std::string& Detalle);
};

// The computer name, followed by the session name in braces when the program runs in a session
// other than the console's (a terminal-server session, or an SSH log-in here).
std::string GetTerminalName();

}  // namespace qv
