// The three connections to a remote application server: local activation (DCOM's place), HTTP
// calls (RDS's place) and TCP data blocks (the socket connection). Each gives the server's
// object as AppServer once connected; calls on it are late-bound.
#pragma once

#include <memory>
#include <string>

#include "kit/com/Variant.h"
#include "kit/remote/Interpreter.h"
#include "kit/remote/Socket.h"
#include "kit/remote/Tls.h"

namespace kit::remote {

// Milliseconds a client waits for connecting and for each answer when given 0.
inline constexpr int kDefaultInternetTimeout = 30000;

// True for "", "localhost", a loopback address or this computer's name.
bool IsLocalComputer(const std::string& computer_name);
// True for "localhost" and the addresses of 127.0.0.0/8 and ::1 only.
bool IsLoopbackAddress(const std::string& name);

// The platform session a log-on left for a server ("" when none), kept for the process and
// carried by every later connection to that server: the session block of a TCP connection, a
// header of each HTTP call, the call's peer for local activation. Endpoints name the server as
// each connection's Endpoint() does.
void SetSessionKey(const std::string& endpoint, const std::string& key);
std::string SessionKeyOf(const std::string& endpoint);
std::string TcpEndpoint(const std::string& host, int port);
std::string HttpEndpoint(const std::string& computer_name, bool tls);
inline constexpr const char* kLocalEndpoint = "local";

class TDCOMConnection {
 public:
  std::string Endpoint() const { return kLocalEndpoint; }
  const std::string& ComputerName() const { return computer_name_; }
  void SetComputerName(const std::string& value) { computer_name_ = value; }
  const std::string& ServerName() const { return server_name_; }
  // Also takes the class identifier registered for that name.
  void SetServerName(const std::string& value);
  const std::string& ServerGUID() const { return server_guid_; }
  void SetServerGUID(const std::string& value) { server_guid_ = value; }

  bool Connected() const { return app_server_ != nullptr; }
  // Creates the server from the class registry, by class identifier when there is one.
  void SetConnected(bool value);
  // Connects first when needed.
  Variant AppServer();

 private:
  std::string computer_name_, server_name_, server_guid_;
  std::shared_ptr<IDispatch> app_server_;
};

class TRDSConnection {
 public:
  explicit TRDSConnection(const DispatchCodec& codec = DispatchCodec::NilOnly()) : codec_(codec) {}
  ~TRDSConnection() { SetConnected(false); }

  // The web server: "host", "host:port" or "http://host:port".
  const std::string& ComputerName() const { return computer_name_; }
  void SetComputerName(const std::string& value) { computer_name_ = value; }
  const std::string& ServerName() const { return server_name_; }
  void SetServerName(const std::string& value) { server_name_ = value; }
  // Milliseconds for connecting and for each answer; 0 takes the default.
  int InternetTimeout() const { return internet_timeout_; }
  void SetInternetTimeout(int value) { internet_timeout_ = value; }
  // HTTPS when enabled (or the address is "https://..."), the server verified against them.
  const TlsClientSettings& Tls() const { return tls_; }
  void SetTls(const TlsClientSettings& value) { tls_ = value; }

  std::string Endpoint() const { return HttpEndpoint(computer_name_, tls_.Enabled); }

  bool Connected() const { return app_server_ != nullptr; }
  void SetConnected(bool value);
  Variant AppServer() const { return Variant::FromDispatch(app_server_); }

 private:
  const DispatchCodec& codec_;
  std::string computer_name_, server_name_;
  int internet_timeout_ = 0;
  TlsClientSettings tls_;
  std::shared_ptr<ClientChannel> channel_;
  std::shared_ptr<IDispatch> app_server_;
};

class TSocketConnection {
 public:
  explicit TSocketConnection(const DispatchCodec& codec = DispatchCodec::NilOnly())
      : codec_(codec) {}
  ~TSocketConnection() { SetConnected(false); }

  const std::string& Host() const { return host_; }
  void SetHost(const std::string& value) { host_ = value; }
  // An address wins over the host name. Nothing in this system sets one: its connections name
  // their server by host.
  const std::string& Address() const { return address_; }
  void SetAddress(const std::string& value) { address_ = value; }
  int Port() const { return port_; }
  void SetPort(int value) { port_ = value; }
  const std::string& ServerName() const { return server_name_; }
  void SetServerName(const std::string& value) { server_name_ = value; }
  const std::string& ServerGUID() const { return server_guid_; }
  void SetServerGUID(const std::string& value) { server_guid_ = value; }
  // The original's data interceptor; nothing in this system sets one, and none runs here.
  const std::string& InterceptGUID() const { return intercept_guid_; }
  void SetInterceptGUID(const std::string& value) { intercept_guid_ = value; }
  const std::string& InterceptName() const { return intercept_name_; }
  void SetInterceptName(const std::string& value) { intercept_name_ = value; }
  // Milliseconds for connecting and for each call's answer; 0 takes the default.
  int InternetTimeout() const { return internet_timeout_; }
  void SetInternetTimeout(int value) { internet_timeout_ = value; }
  // Without callbacks the transport runs on the calling thread (the only mode we have).
  bool SupportCallbacks() const { return support_callbacks_; }
  void SetSupportCallbacks(bool value) { support_callbacks_ = value; }
  // Inside TLS when enabled, the server verified against them.
  const TlsClientSettings& Tls() const { return tls_; }
  void SetTls(const TlsClientSettings& value) { tls_ = value; }
  std::string Endpoint() const { return TcpEndpoint(address_.empty() ? host_ : address_, port_); }

  bool Connected() const { return app_server_ != nullptr; }
  void SetConnected(bool value);
  Variant AppServer();

 private:
  const DispatchCodec& codec_;
  std::string host_, address_, server_name_, server_guid_, intercept_guid_, intercept_name_;
  int port_ = kDefaultSocketPort;
  int internet_timeout_ = 0;
  bool support_callbacks_ = true;
  TlsClientSettings tls_;
  std::shared_ptr<ClientChannel> channel_;
  std::shared_ptr<IDispatch> app_server_;
};

// The HTTP transport: each frame is one POST to kRemotePath of the server.
inline constexpr const char* kRemotePath = "/quvix/remote";
// HTTPS when `computer_name` is "https://..." or `tls` is enabled.
std::unique_ptr<Transport> MakeHttpTransport(const std::string& computer_name, int timeout_ms,
                                             const TlsClientSettings& tls = {});

}  // namespace kit::remote
