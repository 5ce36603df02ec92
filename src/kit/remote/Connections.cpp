#include "kit/remote/Connections.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "kit/com/ClassRegistry.h"
#include "kit/os/CurrentEnv.h"
#include "kit/os/Env.h"
#include "kit/sys/SysUtils.h"

namespace kit::remote {

bool IsLoopbackAddress(const std::string& name) {
  if (SameText(Trim(name), "localhost")) return true;
  in_addr v4{};
  if (::inet_pton(AF_INET, name.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, name.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

namespace {

std::mutex session_keys_mutex;
std::map<std::string, std::string>& SessionKeys() {
  static auto* keys = new std::map<std::string, std::string>;
  return *keys;
}

// A server activated in this process: each call runs with the process's own log-on as its peer.
class LocalActivation : public IDispatch {
 public:
  explicit LocalActivation(std::shared_ptr<IDispatch> inner) : inner_(std::move(inner)) {}
  Variant Invoke(const std::string& name, std::vector<Variant>& args) override {
    const std::string key = SessionKeyOf(kLocalEndpoint);
    CallPeer peer{"local activation", {}, static_cast<int>(::getuid()), key};
    CallPeerScope scope(peer);
    Variant result = inner_->Invoke(name, args);
    // A log-on (or log-off) of this process.
    if (peer.SessionKey != key) SetSessionKey(kLocalEndpoint, peer.SessionKey);
    return result;
  }

 private:
  std::shared_ptr<IDispatch> inner_;
};

void Disconnect(std::shared_ptr<ClientChannel>& channel, std::shared_ptr<IDispatch>& server) {
  server.reset();  // frees the server's object while the channel is still open
  if (channel) channel->Close();
  channel.reset();
}

}  // namespace

void SetSessionKey(const std::string& endpoint, const std::string& key) {
  std::lock_guard lock(session_keys_mutex);
  if (key.empty())
    SessionKeys().erase(endpoint);
  else
    SessionKeys()[endpoint] = key;
}

std::string SessionKeyOf(const std::string& endpoint) {
  std::lock_guard lock(session_keys_mutex);
  auto it = SessionKeys().find(endpoint);
  return it == SessionKeys().end() ? std::string() : it->second;
}

std::string TcpEndpoint(const std::string& host, int port) {
  return Format("tcp:%s:%d", LowerCase(Trim(host)), port);
}

bool IsLocalComputer(const std::string& computer_name) {
  const std::string name = Trim(computer_name);
  if (name.empty() || SameText(name, "localhost") || IsLoopbackAddress(name)) return true;
  const std::string self = kit::os::CurrentEnv().ComputerName();
  return SameText(name, self) || SameText(kit::os::NetBiosName(name), self);
}

// Local activation ------------------------------------------------------------------------

void TDCOMConnection::SetServerName(const std::string& value) {
  server_name_ = value;
  const std::string class_id = ProgIDToClassID(value);
  if (!class_id.empty()) server_guid_ = class_id;
}

void TDCOMConnection::SetConnected(bool value) {
  if (!value) {
    app_server_.reset();
    return;
  }
  if (app_server_) return;
  if (!IsLocalComputer(computer_name_))
    throw EOleSysError(
        Format("No se puede crear el servidor %s en el equipo %s: la conexión DCOM sólo activa "
               "servidores de este equipo. Use una conexión RDS o por sockets.",
               server_name_.empty() ? server_guid_ : server_name_, computer_name_),
        REGDB_E_CLASSNOTREG);
  app_server_ = std::make_shared<LocalActivation>(
      !server_guid_.empty() ? CreateComObject(server_guid_) : CreateOleObject(server_name_));
}

Variant TDCOMConnection::AppServer() {
  SetConnected(true);
  return Variant::FromDispatch(app_server_);
}

// HTTP ------------------------------------------------------------------------------------

void TRDSConnection::SetConnected(bool value) {
  if (!value) return Disconnect(channel_, app_server_);
  if (app_server_) return;
  auto channel = std::make_shared<ClientChannel>(
      MakeHttpTransport(computer_name_, internet_timeout_, tls_), codec_);
  app_server_ = channel->CreateObject(server_name_);
  channel_ = std::move(channel);
}

// TCP data blocks -------------------------------------------------------------------------

void TSocketConnection::SetConnected(bool value) {
  if (!value) return Disconnect(channel_, app_server_);
  if (app_server_) return;
  const std::string& host = address_.empty() ? host_ : address_;
  if (host.empty()) throw ESocketError("Host or Address must be specified");
  const int timeout = internet_timeout_ > 0 ? internet_timeout_ : kDefaultInternetTimeout;
  const std::string peer = Format("%s:%d", host, port_);
  std::unique_ptr<TcpTransport> transport;
  if (tls_.Enabled) {
    // The handshake keeps to the same time-out as a call.
    const Deadline deadline(timeout, peer);
    transport = std::make_unique<TcpTransport>(
        std::make_unique<TlsClient>(ConnectTcp(host, port_, timeout), tls_, host, peer, deadline),
        timeout, peer);
  } else {
    transport = std::make_unique<TcpTransport>(ConnectTcp(host, port_, timeout), timeout, peer);
  }
  auto channel = std::make_shared<ClientChannel>(std::move(transport), codec_);
  const std::string key = SessionKeyOf(Endpoint());
  if (!key.empty()) channel->PresentSession(key);
  app_server_ = channel->CreateObject(server_guid_.empty() ? server_name_ : server_guid_);
  channel_ = std::move(channel);
}

Variant TSocketConnection::AppServer() {
  SetConnected(true);
  return Variant::FromDispatch(app_server_);
}

}  // namespace kit::remote
