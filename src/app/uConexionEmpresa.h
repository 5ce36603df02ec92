// The company's connection string as the wizard asks the platform's session server for it:
// the session server's transport from the log-on session, the call, the decoding.
#pragma once

#include <string>

#include "connection/UControlesMix.h"
#include "logon/ILogOn.h"

namespace qv {

// Points `connection` at the session server the log-on session names and connects.
void ConectarSesion(TComponentConnectionSX& connection, ILogOn& session);
// Calls GetCompanyConnectionString on the connected session server and decodes its answer.
std::string PedirConnectionString(TComponentConnectionSX& connection, ILogOn& session,
                                  int NroEmpresa);

}  // namespace qv
