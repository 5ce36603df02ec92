/*
 * Routes connecting, disconnecting and server lookup to one of three owned transports, picked by
 * ConnectionType() at each call. The setters only store values; they reach a transport when
 * SetConnected runs ApplyConnected, which copies the stored or event-supplied parameters before
 * switching the state. ConnectWithTimeOut puts a TCP probe in front of that path for sockets.
 */
#include "connection/UControlesMix.h"

#include "connection/uRSetTranf.h"
#include "kit/os/Registry.h"
#include "kit/remote/Socket.h"
#include "kit/sys/SysUtils.h"

namespace qv {

// Reads the registry at each call, so a changed setting applies to the next connection without a
// restart. A missing value reads as empty, and TLS is on only when the trimmed text is exactly
// "1": " 1 " enables it, "true" does not.
kit::remote::TlsClientSettings ClientTlsSettings() {
  const auto& registry = kit::os::CurrentRegistry();
  const auto read = [&](const char* name) {
    return kit::Trim(
        registry.ReadString("HKEY_LOCAL_MACHINE", kClientSettingsKey, name).value_or(""));
  };
  kit::remote::TlsClientSettings tls;
  tls.Enabled = read("Tls") == "1";
  tls.TrustAnchor = read("TrustAnchor");
  return tls;
}

TComponentConnectionSX::TComponentConnectionSX()
    : FDCOMConnection(std::make_unique<kit::remote::TDCOMConnection>()),
      FRDSConnection(std::make_unique<kit::remote::TRDSConnection>(RecordsetCodec())),
      FSocketConnection(std::make_unique<kit::remote::TSocketConnection>(RecordsetCodec())) {
  FSocketConnection->SetSupportCallbacks(false);
}

TComponentConnectionSX::~TComponentConnectionSX() = default;

TConnectionTypeSx TComponentConnectionSX::ConnectionType() {
  if (!_OnGetConnectionType) return FConnectionType;
  // Starts as ctDCOM (0), so a handler that leaves Data untouched yields ctDCOM, not the stored
  // field. The other getters start from an empty string or 0 in the same way.
  TConnectionTypeSx data{};
  _OnGetConnectionType(this, data);
  return data;
}

std::string TComponentConnectionSX::ComputerName() {
  if (!_OnGetComputerName) return FComputerName;
  std::string data;
  _OnGetComputerName(this, data);
  return data;
}

int TComponentConnectionSX::InternetTimeOut() {
  if (!_OnGetInternetTimeout) return FInternetTimeOut;
  int data = 0;
  _OnGetInternetTimeout(this, data);
  return data;
}

int TComponentConnectionSX::Port() {
  if (!_OnGetPort) return FPort;
  int data = 0;
  _OnGetPort(this, data);
  return data;
}

bool TComponentConnectionSX::Connected() {
  switch (ConnectionType()) {
    case ctDCOM:
      return FDCOMConnection && FDCOMConnection->Connected();
    case ctRDS:
      return FRDSConnection && FRDSConnection->Connected();
    case ctSocket:
      return FSocketConnection && FSocketConnection->Connected();
    default:
      return false;
  }
}

void TComponentConnectionSX::SetConnected(bool value) {
  if (component_state_ & csReading) return;
  try {
    ApplyConnected(value);
  } catch (kit::Exception& e) {
    // The exception is extended in place and rethrown with a bare throw, so callers can still
    // catch the transport's own type, such as ESocketError. ComputerName() runs its event again
    // here.
    std::string message = e.Message() + " - " + ComputerName() + " : " + FServerName;
    if (ConnectionType() == ctDCOM) message += "\r" + FServerGUID;
    e.SetMessage(message);
    throw;
  }
}

void TComponentConnectionSX::ApplyConnected(bool value) {
  switch (ConnectionType()) {
    case ctDCOM:
      if (!FDCOMConnection) return;
      FDCOMConnection->SetComputerName(ComputerName());
      FDCOMConnection->SetServerName(FServerName);
      FDCOMConnection->SetServerGUID(FServerGUID);
      FDCOMConnection->SetConnected(value);
      return;
    case ctRDS:
      if (!FRDSConnection) return;
      FRDSConnection->SetComputerName(ComputerName());
      FRDSConnection->SetServerName(FServerName);
      FRDSConnection->SetInternetTimeout(InternetTimeOut());
      FRDSConnection->SetTls(ClientTlsSettings());
      FRDSConnection->SetConnected(value);
      return;
    case ctSocket:
      // Asking for the state the socket is already in ends here, so a second connect applies no
      // changed host or port.
      if (!FSocketConnection || FSocketConnection->Connected() == value) return;
      if (value) {
        FSocketConnection->SetHost(ComputerName());
        FSocketConnection->SetServerName(FServerName);
        FSocketConnection->SetServerGUID(FServerGUID);
        FSocketConnection->SetPort(Port());
        // Connecting and every call are bounded: a silent server cannot hang the caller.
        FSocketConnection->SetInternetTimeout(InternetTimeOut());
        FSocketConnection->SetTls(ClientTlsSettings());
      }
      FSocketConnection->SetConnected(value);
      return;
    default:
      return;
  }
}

kit::Variant TComponentConnectionSX::AppServer() {
  if (component_state_ & csDesigning) return kit::Variant::Null();
  switch (ConnectionType()) {
    case ctDCOM:
      return FDCOMConnection ? FDCOMConnection->AppServer() : kit::Variant();
    case ctRDS:
      return FRDSConnection ? kit::Variant(FRDSConnection->AppServer()) : kit::Variant();
    case ctSocket:
      return FSocketConnection ? FSocketConnection->AppServer() : kit::Variant();
    default:
      return kit::Variant();
  }
}

std::string TComponentConnectionSX::Endpoint() {
  switch (ConnectionType()) {
    case ctRDS:
      return kit::remote::HttpEndpoint(ComputerName(), ClientTlsSettings().Enabled);
    case ctSocket:
      return kit::remote::TcpEndpoint(ComputerName(), Port());
    default:
      return kit::remote::kLocalEndpoint;
  }
}

void TComponentConnectionSX::ConnectWithTimeOut(int time_out) {
  // Looks at the stored type, not the event's answer: with ctDCOM stored and an event answering
  // ctSocket, the probe is skipped and time_out goes unused.
  if (FConnectionType == ctSocket) {
    try {
      kit::remote::Socket probe = kit::remote::ConnectTcp(ComputerName(), Port(), time_out);
    } catch (const kit::Exception& e) {
      throw TNoSocketServerConectionSx(
          kit::Format("Ocurrió un error accediendo al servidor de sockets. Verfique que el "
                      "servicio se encuentre funcionando en el servidor %s.",
                      ComputerName()),
          e.Message());
    }
  }
  // Stays outside the try so that a failure of the real connection keeps its own type instead of
  // becoming TNoSocketServerConectionSx. It is bounded by InternetTimeOut(), not by time_out.
  SetConnected(true);
}

}  // namespace qv
