// The platform's session server "Sirto_ServerManager.SirtoSession", on the platform server:
// it logs workstations on against the platform file and hands a company's connection string,
// encoded with the server's half of the key pair, to a session logged on to that company.
// Reachable by local activation and from sirto-server. Every method leads with the installation
// value, which the call gate checks before the rest of the call is read:
//
//   LogOn(installation, user, password, company, process number, account, token) -> answer
//     password "SIN_CLV" with `token` is a single sign-on; `account` is the OS account the
//     workstation reports (trusted only across hosts: on loopback and in-process the kernel's
//     uid binds). The answer is an array of name/value pairs: "Status" (0 = logged on, else the
//     statuses of TLogOnObject), "Text", "NeedsPassword" (true when only a password may do), and
//     on success "CompanyNumber", "CompanyName", "UserName", "SessionKey",
//     "DataServerComputerName", "MasterLogicalComponent", "Server2" and "Server3" (arrays of
//     computer name, connection type, time-out and port; Empty: as the session server),
//     "Components", "ComponentServers", "Versions" (arrays of key/value texts) and, for a
//     password log-on, "Token" (the single sign-on token) with "TokenMinutes". The call's
//     transport session (TCP connection, HTTP client, the process for local activation) is
//     logged on from then on: the client carries "SessionKey" on its later connections.
//   LogOnCompanies(installation) -> array of company number, name pairs (the log-on dialog's).
//   LogOff(installation) -> ends the session the transport carries.
//   GetCompanyConnectionString(installation, company by reference) -> encoded text, only for
//     the company of the session the transport carries.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "kit/com/Dispatch.h"
#include "kit/remote/Servers.h"
#include "platform/ConnectionStringEncoder.h"
#include "platform/PlatformConfig.h"

namespace qv {

inline constexpr const char* kSirtoSessionProgID = "Sirto_ServerManager.SirtoSession";
inline constexpr const char* kSirtoSessionClassID = "{EADB0C4A-DAA8-4D7D-99D9-DE8339F6AF5B}";

// Statuses of a log-on besides those the controller knows by text.
inline constexpr int kStatusLoggedOn = 0;
inline constexpr int kStatusBadCredentials = 4;
inline constexpr int kStatusNoSuchCompany = 6;

// Who a session or a token belongs to: the peer's account on loopback and in-process (uid),
// else the peer's address and the account it reported.
struct PeerBinding {
  int Uid = -1;
  std::string Host, Account;
  bool Matches(const PeerBinding& other) const;
  // The binding of the call running now (kit::remote::CallPeer), with `account` as reported.
  static PeerBinding OfCurrentCall(const std::string& account);
};

// What a token says once its seal holds: whom it was issued to and until when (seconds).
struct TokenClaims {
  std::string UserId;
  PeerBinding Owner;
  int64_t Expires = 0;
};
// The claims of a token's payload, "USER|UID|HOST|ACCOUNT|EXPIRY"; false when it is not one.
bool ParseTokenClaims(std::string_view payload, TokenClaims& claims);

// What one session server remembers between calls: the sessions logged on, by key, and the
// single sign-on tokens it issued. Shared by all the server's objects; bounded in size.
class SessionTable {
 public:
  using Clock = std::function<int64_t()>;  // seconds
  static constexpr size_t kMaxEntries = 4096;
  // Sessions one holder keeps at once: the peer's account on loopback, its address across hosts.
  static constexpr size_t kMaxPerHolder = 64;
  struct Session {
    std::string UserId;
    int Company = 0;
    PeerBinding Owner;
  };
  // `clock`: unset, the wall clock. Tokens are sealed with `token_secret` (a secret of the
  // server's own, the same for every process of it: the server's key), so any process of the
  // server checks what another issued; unset, a random secret of this table's.
  explicit SessionTable(int token_lifetime_minutes = 480, Clock clock = {},
                        std::string token_secret = {});

  // The server's settings of single sign-on, taken anew on a reload: tokens issued from now on
  // serve `token_lifetime_minutes`; every expiry is judged on the clock plus `clock_offset`.
  // Sessions and tokens already issued stay.
  void Configure(int token_lifetime_minutes, int64_t clock_offset_seconds);

  std::string Open(Session session);
  bool Find(const std::string& key, Session& session) const;
  void Close(const std::string& key);
  std::string IssueToken(const std::string& user_id, const PeerBinding& owner);
  // True when the token was issued to this user and account and has not expired.
  bool TokenValid(const std::string& token, const std::string& user_id,
                  const PeerBinding& who) const;
  int TokenLifetimeMinutes() const { return lifetime_minutes_; }

 private:
  int64_t Now() const;
  static bool SameHolder(const PeerBinding& a, const PeerBinding& b);
  std::string Seal(const std::string& payload) const;

  std::atomic<int> lifetime_minutes_;
  std::atomic<int64_t> clock_offset_{0};
  Clock clock_;
  std::string token_secret_;
  mutable std::mutex mutex_;
  std::map<std::string, Session> sessions_;
  std::list<std::string> session_order_;  // oldest first
};

class TSirtoSession : public kit::DispatchObject, public kit::remote::CallGate {
 public:
  TSirtoSession(std::shared_ptr<const PlatformConfig> config, ServerKey key, FillerBits filler,
                std::shared_ptr<SessionTable> sessions = nullptr);

  // installation value by value, company number by reference; the encoded connection string.
  std::string GetCompanyConnectionString(const std::string& installation_value, int& company);
  kit::Variant LogOn(const std::string& installation_value, const std::string& user_id,
                     const std::string& password, const std::string& company_id, int process_number,
                     const std::string& account, const std::string& token);
  kit::Variant LogOnCompanies(const std::string& installation_value);
  // Why there is no key: raised by GetCompanyConnectionString, while log-ons go on.
  void SetKeyError(std::string text) { key_error_ = std::move(text); }
  void LogOff(const std::string& installation_value);

  // A remote call is admitted on its method, its count of arguments and the installation value
  // it leads with, before the rest of it is read.
  void AdmitCall(const std::string& method, size_t count,
                 const std::vector<kit::Variant>& leading) override;

 private:
  void CheckInstallationValue(const std::string& installation_value) const;
  // The refusal, logged with the peer.
  [[noreturn]] void Refuse(const std::string& text) const;

  std::shared_ptr<const PlatformConfig> config_;
  std::map<int, std::string> connection_strings_;  // read once: the configuration is fixed
  ServerKey key_;
  FillerBits filler_;
  std::shared_ptr<SessionTable> sessions_;
  std::string key_error_;
};

// The refusal of a connection string to a transport session that has not logged on.
inline constexpr const char* kNoPlatformSession =
    "No hay una sesión de la plataforma en esta conexión: inicie sesión antes de pedir la cadena "
    "de conexión.";

// The secret tokens of a server with this key are sealed with.
std::string TokenSecret(const ServerKey& key);

// Registers the session server for local activation over this configuration and key. Its
// sessions and tokens are `sessions`, which a server keeps across reloads (configured from the
// configuration's settings here); unset, a table of this registration's own.
void RegisterSirtoSession(std::shared_ptr<const PlatformConfig> config, ServerKey key,
                          FillerBits filler = RandomFillerBits(),
                          std::shared_ptr<SessionTable> sessions = nullptr);

// Registers the session server for local activation over the current platform file
// (PlatformConfig::LoadCurrent), read when the server is first asked for, so a missing setting
// shows as that call's error. Every object it makes shares one table of sessions.
void RegisterLocalSirtoSession();

// The classes sirto-server lets remote clients create.
kit::remote::ObjectFactory SirtoServerClasses();

// The objects the factory makes, each call on them logged through the process logger: an enter
// and an exit line naming the class and method ("TSirtoSession.GetCompanyConnectionString"),
// and the exception of a call that fails. Arguments and answers are never logged.
kit::remote::ObjectFactory LoggedClasses(kit::remote::ObjectFactory factory);

// sirto-server's two listeners over one configuration. Calls (see LoggedClasses) and refused
// peers go to the process logger.
class SessionServerHost {
 public:
  // Port 0 in the options: ephemeral ports, read back from TcpPort() and HttpPort().
  SessionServerHost(kit::remote::ServerOptions tcp, kit::remote::ServerOptions http);
  void Start();
  void Stop();
  int TcpPort() const { return tcp_.Port(); }
  int HttpPort() const { return http_.Port(); }

 private:
  // Where each listens, named by a failure to listen.
  std::string tcp_address_, http_address_;
  int tcp_port_, http_port_;
  kit::remote::SocketServer tcp_;
  kit::remote::HttpServer http_;
};

}  // namespace qv
