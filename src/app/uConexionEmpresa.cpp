/*
 * Opens the session server connection with the log-on session's settings, then asks it for a
 * company's connection string. ConectarSesion has to run before PedirConnectionString, which uses
 * the connected server.
 */
#include "app/uConexionEmpresa.h"

#include <vector>

#include "connection/uDecodeConnStr.h"
#include "kit/com/Dispatch.h"

namespace qv {

void ConectarSesion(TComponentConnectionSX& connection, ILogOn& session) {
  // Closed first and opened last, so the new settings are in place when it connects.
  connection.SetConnected(false);
  connection.SetComputerName(session.SessionComputerName());
  connection.SetConnectionType(static_cast<TConnectionTypeSx>(session.SessionConnectionType()));
  connection.SetInternetTimeOut(session.SessionInternetTimeOut());
  connection.SetPort(session.SessionPort());
  connection.SetConnected(true);
}

std::string PedirConnectionString(TComponentConnectionSX& connection, ILogOn& session,
                                  int NroEmpresa) {
  const std::string installation = session.InstallationValue();
  kit::Variant empresa(static_cast<int32_t>(NroEmpresa));
  std::vector<kit::Variant> args{kit::Variant(installation), kit::Variant::ByRef(&empresa)};
  const kit::Variant answer =
      kit::OleInvokeArgs(connection.AppServer().AsDispatch(), "GetCompanyConnectionString", args);
  // Hexadecimal text is turned into bytes before decryption.
  return DecryptConnectionString(HexDecode(kit::VarToStr(answer)));
}

}  // namespace qv
