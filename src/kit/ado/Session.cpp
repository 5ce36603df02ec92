/*
 * Chooses how to open a session from the kind of the parsed connection string; the SQL Server and
 * ODBC kinds share one ODBC opener and differ in how the string is converted.
 */
#include "kit/ado/Session.h"

#include "kit/sys/Exceptions.h"

namespace kit::ado {

void RaiseProviderError(const std::string& message, int32_t code, const std::string& source) {
  throw EOleException(message, code, source);
}

std::unique_ptr<Session> OpenSession(const ConnectionString& cs, bool read_only) {
  const std::string provider = cs.Provider();
  switch (cs.Kind()) {
    case ProviderKind::Sqlite:
      return OpenSqliteSession(cs, read_only);
    case ProviderKind::SqlServer:
      return OpenOdbcSession(ToFreeTdsOdbc(cs, FreeTdsDriverName()), provider.c_str(), read_only);
    case ProviderKind::Odbc:
      return OpenOdbcSession(ToMsdasqlOdbc(cs), "MSDASQL", read_only);
    case ProviderKind::Unknown:
      break;
  }
  // An empty name gets its own message, since the next one would have nothing to show.
  if (provider.empty())
    throw EDatabaseError("La cadena de conexión no indica el proveedor (\"Provider\").");
  throw EDatabaseError("Proveedor no disponible en este sistema: " + provider + ".");
}

}  // namespace kit::ado
