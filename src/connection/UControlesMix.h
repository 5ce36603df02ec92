// TComponentConnectionSX: one component over the three transports to an application server
// (local activation, HTTP, TCP data blocks), chosen at run time, with events that may override
// each connection parameter and the connected server as a late-bound AppServer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kit/com/Variant.h"
#include "kit/remote/Connections.h"
#include "kit/sys/Exceptions.h"

namespace qv {

enum TConnectionTypeSx : uint8_t { ctDCOM = 0, ctRDS = 1, ctSocket = 2 };

class TComponentConnectionSX;

// The workstation's client settings of the platform in the registry stand-in; its TLS values:
// "Tls" (1: TCP data blocks inside TLS, HTTP as HTTPS) and "TrustAnchor" (the PEM file of the
// authority the servers' certificates must lead to; empty: the system's). An "https://"
// ComputerName is HTTPS whatever "Tls" says.
inline constexpr const char* kClientSettingsKey = "\\SOFTWARE\\Quvix\\Platform";
kit::remote::TlsClientSettings ClientTlsSettings();

using TGetStringNotifyEvent =
    std::function<void(TComponentConnectionSX* Sender, std::string& Data)>;
using TGetIntegerNotifyEvent = std::function<void(TComponentConnectionSX* Sender, int& Data)>;
using TGetConnectionTypeNotifyEvent =
    std::function<void(TComponentConnectionSX* Sender, TConnectionTypeSx& Data)>;

// The socket server did not answer the probe of ConnectWithTimeOut.
class TNoSocketServerConectionSx : public kit::Exception {
 public:
  TNoSocketServerConectionSx(std::string message, std::string original_message)
      : kit::Exception(std::move(message)), OriginalMessage(std::move(original_message)) {}
  KIT_EXCEPTION_BODY(TNoSocketServerConectionSx, kit::Exception)

  std::string OriginalMessage;
};

// Component states that change what Connected and AppServer do.
enum : uint32_t { csReading = 1, csDesigning = 2 };

class TComponentConnectionSX {
 public:
  TComponentConnectionSX();
  ~TComponentConnectionSX();
  TComponentConnectionSX(const TComponentConnectionSX&) = delete;
  TComponentConnectionSX& operator=(const TComponentConnectionSX&) = delete;

  // Effective values: the event's answer when assigned, the stored field otherwise.
  // InternetTimeOut bounds, in milliseconds, connecting and each call over HTTP and sockets
  // (0: the transport's default).
  TConnectionTypeSx ConnectionType();
  std::string ComputerName();
  int InternetTimeOut();
  int Port();
  void SetConnectionType(TConnectionTypeSx value) { FConnectionType = value; }
  void SetComputerName(const std::string& value) { FComputerName = value; }
  void SetInternetTimeOut(int value) { FInternetTimeOut = value; }
  void SetPort(int value) { FPort = value; }

  const std::string& ServerName() const { return FServerName; }
  void SetServerName(const std::string& value) { FServerName = value; }
  const std::string& ServerGUID() const { return FServerGUID; }
  void SetServerGUID(const std::string& value) { FServerGUID = value; }

  bool Connected();
  void SetConnected(bool value);
  kit::Variant AppServer();
  void ConnectWithTimeOut(int time_out);
  // The server as the platform session of this process is kept for (kit::remote::SetSessionKey).
  std::string Endpoint();

  uint32_t ComponentState() const { return component_state_; }
  void SetComponentState(uint32_t state) { component_state_ = state; }

  // The transports, for tests and diagnostics.
  kit::remote::TDCOMConnection* DCOMConnection() { return FDCOMConnection.get(); }
  kit::remote::TRDSConnection* RDSConnection() { return FRDSConnection.get(); }
  kit::remote::TSocketConnection* SocketConnection() { return FSocketConnection.get(); }

  TGetConnectionTypeNotifyEvent _OnGetConnectionType;
  TGetStringNotifyEvent _OnGetComputerName;
  TGetIntegerNotifyEvent _OnGetInternetTimeout;
  TGetIntegerNotifyEvent _OnGetPort;

 private:
  void ApplyConnected(bool value);

  std::unique_ptr<kit::remote::TDCOMConnection> FDCOMConnection;
  std::unique_ptr<kit::remote::TRDSConnection> FRDSConnection;
  std::unique_ptr<kit::remote::TSocketConnection> FSocketConnection;
  std::string FServerName;
  std::string FServerGUID;
  int FInternetTimeOut = 0;
  TConnectionTypeSx FConnectionType = ctDCOM;
  std::string FComputerName;
  int FPort = 0;
  uint32_t component_state_ = 0;
};

}  // namespace qv
