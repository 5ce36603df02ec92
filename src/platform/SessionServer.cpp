/*
 * Logs workstations on, keeps their sessions in a table bounded in size, and hands an encoded
 * connection string to a caller whose session is open on that company. A log-on proves the user by
 * password or sealed token, opens a session and leaves its key on the transport peer; later calls
 * find the session through that key and compare its owner with the current caller. Registration
 * must come before activation, since the class factories capture the session table that the
 * objects they make share. Two listeners serve those objects through a wrapper that logs calls
 * without their arguments.
 */
#include "platform/SessionServer.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "platform/ServiceRunner.h"

#include "connection/uRSetTranf.h"
#include "kit/com/ClassRegistry.h"
#include "kit/os/CurrentEnv.h"
#include "kit/remote/Connections.h"
#include "kit/sys/Exceptions.h"
#include "kit/sys/Hex.h"
#include "kit/sys/SysUtils.h"
#include "log/uManagedLogFile.h"
#include "logon/ILogOn.h"
#include "platform/LogOnConfig.h"
#include "platform/PasswordHash.h"

namespace qv {

namespace {

const char kBadCredentials[] = "Usuario o contraseña incorrectos.";
const char kNoSingleSignOn[] = "El usuario no está habilitado para ingresar sin contraseña.";
const char kNoValidToken[] =
    "No hay una sesión de la plataforma válida para ingresar sin contraseña: ingrese la "
    "contraseña.";

// Arguments of each method, the installation value first.
const std::map<std::string, size_t>& MethodArguments() {
  // Allocated once and never freed, so it stays usable while static objects are being destroyed.
  // Keys are upper case because AdmitCall upper-cases the method name before looking it up. A
  // method added in the constructor needs its count here too, equal to the one it gives
  // CheckArgCount; otherwise AdmitCall refuses it as having a wrong number of parameters.
  static const auto* counts = new std::map<std::string, size_t>{
      {"GETCOMPANYCONNECTIONSTRING", 2}, {"LOGON", 7}, {"LOGONCOMPANIES", 1}, {"LOGOFF", 1}};
  return *counts;
}

// Flattens the map into one array in key order: {A: 1, B: 2} becomes [A, 1, B, 2]. An empty map
// gives an array with no items.
kit::Variant Pairs(const std::map<std::string, std::string>& values) {
  std::vector<kit::Variant> items;
  for (const auto& [key, value] : values) {
    items.emplace_back(key);
    items.emplace_back(value);
  }
  return kit::Variant::ArrayOf(std::move(items));
}

// A server group of its own section, or Empty when it follows the session server.
kit::Variant ServerGroup(const kit::MemIniFile& ini, const char* section) {
  // Only a missing section means "follow the session server". A section that exists but lacks some
  // keys still yields four items, with blank or 0 in their places.
  if (!ini.SectionExists(section)) return {};
  return kit::Variant::ArrayOf({kit::Variant(ini.ReadString(section, "ComputerName", "")),
                                kit::Variant(ini.ReadInteger(section, "ConnectionType", 0)),
                                kit::Variant(ini.ReadInteger(section, "InternetTimeOut", 0)),
                                kit::Variant(ini.ReadInteger(section, "Port", 0))});
}

}  // namespace

// A uid on either side decides alone, so a binding with uid 1000 never matches one without a uid.
// With no uid on both sides, host and account must be present and equal: two blank bindings do not
// match, not even one with itself.
bool PeerBinding::Matches(const PeerBinding& other) const {
  if (Uid >= 0 || other.Uid >= 0) return Uid == other.Uid;
  return !Host.empty() && Host == other.Host && !Account.empty() && Account == other.Account;
}

PeerBinding PeerBinding::OfCurrentCall(const std::string& account) {
  PeerBinding binding;
  if (const kit::remote::CallPeer* peer = kit::remote::CurrentCallPeer()) {
    binding.Uid = peer->Uid;
    binding.Host = peer->Host;
  } else {
    // Called in this process, not through a transport.
    binding.Uid = static_cast<int>(kit::os::CurrentEnv().CurrentUser().Uid);
  }
  // The reported account is kept only when no uid is known; otherwise it is dropped, so it can't
  // influence a comparison that the uid settles.
  if (binding.Uid < 0) binding.Account = account;
  return binding;
}

SessionTable::SessionTable(int token_lifetime_minutes, Clock clock, std::string token_secret)
    : lifetime_minutes_(token_lifetime_minutes > 0 ? token_lifetime_minutes : 480),
      clock_(std::move(clock)),
      token_secret_(token_secret.empty() ? RandomHex(32) : std::move(token_secret)) {}

// Tokens carry an absolute expiry, so a new lifetime leaves those already issued as they were. The
// offset is different: it moves Now(), and with it the moment at which earlier tokens run out.
void SessionTable::Configure(int token_lifetime_minutes, int64_t clock_offset_seconds) {
  lifetime_minutes_ = token_lifetime_minutes > 0 ? token_lifetime_minutes : 480;
  clock_offset_ = clock_offset_seconds;
}

int64_t SessionTable::Now() const {
  return (clock_ ? clock_() : kit::os::CurrentEnv().CoarseSeconds()) + clock_offset_;
}

// Looser than PeerBinding::Matches: across hosts the account is left out. It is only what the
// caller reports, so counting by it would give a workstation a new allowance for each name it
// sends.
bool SessionTable::SameHolder(const PeerBinding& a, const PeerBinding& b) {
  if (a.Uid >= 0 || b.Uid >= 0) return a.Uid == b.Uid;
  return a.Host == b.Host;
}

// The map and the order list must hold the same keys, because the scan uses at(), which throws on
// a key missing from the map. Both are changed under one lock, and each removal touches both.
std::string SessionTable::Open(Session session) {
  std::string key = RandomHex(16);
  std::lock_guard lock(mutex_);
  // A holder's log-ons make way for its own: however many one account (or, across hosts, one
  // workstation) makes, they end no one else's session.
  size_t own = 0;
  auto oldest_own = session_order_.end();
  // The list runs oldest first, so the first match, seen while own is still 0, is the holder's
  // oldest session; later matches only add to the count. With 64 sessions open, the 65th log-on
  // removes that one and the holder stays at 64.
  for (auto it = session_order_.begin(); it != session_order_.end(); ++it)
    if (SameHolder(sessions_.at(*it).Owner, session.Owner) && own++ == 0) oldest_own = it;
  if (own >= kMaxPerHolder) {
    sessions_.erase(*oldest_own);
    session_order_.erase(oldest_own);
  }
  // The oldest session makes way: a flood of log-ons holds no more than the bound.
  while (sessions_.size() >= kMaxEntries && !session_order_.empty()) {
    sessions_.erase(session_order_.front());
    session_order_.pop_front();
  }
  sessions_.emplace(key, std::move(session));
  session_order_.push_back(key);
  return key;
}

// Copies the session out, so the caller can go on using it after the lock is released and even
// after another thread closes it. When the result is false, the output argument is left untouched.
bool SessionTable::Find(const std::string& key, Session& session) const {
  if (key.empty()) return false;
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(key);
  if (it == sessions_.end()) return false;
  session = it->second;
  return true;
}

void SessionTable::Close(const std::string& key) {
  std::lock_guard lock(mutex_);
  // The linear search through the order list runs only if the map held the key. An unknown or
  // already closed key changes nothing, so closing twice is harmless.
  if (sessions_.erase(key) != 0) session_order_.remove(key);
}

// The SHA-256 digest has 32 bytes, so the seal is 64 hexadecimal characters. It is computed over
// the decoded payload, not over its hexadecimal form.
std::string SessionTable::Seal(const std::string& payload) const {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha256(), token_secret_.data(), static_cast<int>(token_secret_.size()),
       reinterpret_cast<const unsigned char*>(payload.data()), payload.size(), mac, &size);
  return kit::HexEncode(std::string_view(reinterpret_cast<const char*>(mac), size));
}

// A token: the hexadecimal of "user|uid|host|account|expiry" and its seal, so the token names
// whom it was issued to and until when, and no one may change a byte of it.
std::string SessionTable::IssueToken(const std::string& user_id, const PeerBinding& owner) {
  // The user is upper-cased here and again in TokenValid, which makes the match ignore case.
  // int64_t{60} widens the product before it is added: 480 minutes put the expiry 28800 seconds
  // ahead. A '|' inside a field gives the payload more than five fields, and ParseTokenClaims then
  // rejects the token.
  const std::string payload =
      kit::Format("%s|%d|%s|%s|%d", kit::UpperCase(user_id), owner.Uid, owner.Host, owner.Account,
                  Now() + lifetime_minutes_ * int64_t{60});
  return kit::HexEncode(payload) + "." + Seal(payload);
}

bool SessionTable::TokenValid(const std::string& token, const std::string& user_id,
                              const PeerBinding& who) const {
  const size_t dot = token.find('.');
  // The length limit comes before any decoding or hashing, so an oversized token costs next to
  // nothing.
  if (token.empty() || token.size() > 1024 || dot == std::string::npos) return false;
  const std::optional<std::string> decoded = kit::HexDecode(token.substr(0, dot));
  if (!decoded) return false;
  const std::string& payload = *decoded;
  const std::string seal = Seal(payload), given = token.substr(dot + 1);
  // The sizes must be compared first, because CRYPTO_memcmp reads seal.size() bytes from both
  // buffers. Its running time does not depend on where the bytes differ, so timing does not tell
  // how much of a guessed seal was right.
  if (given.size() != seal.size() || CRYPTO_memcmp(given.data(), seal.data(), seal.size()) != 0)
    return false;
  TokenClaims claims;
  // Claims are parsed only once the seal has held. The expiry is exclusive: a token expiring at
  // second 1000 is good at 999 and refused at 1000.
  return ParseTokenClaims(payload, claims) && Now() < claims.Expires &&
         claims.UserId == kit::UpperCase(user_id) && claims.Owner.Matches(who);
}

// Splits on every bar and keeps empty fields: "ANA|1000|||5000" gives user ANA, uid 1000, blank
// host and account, and expiry 5000.
bool ParseTokenClaims(std::string_view payload, TokenClaims& claims) {
  std::vector<std::string> fields;
  for (size_t start = 0;;) {
    const size_t bar = payload.find('|', start);
    // On the last field bar is npos, and substr cuts the huge length down to what remains.
    fields.emplace_back(payload.substr(start, bar - start));
    // Stopping at a sixth field is enough to know the payload is malformed, and it bounds the work
    // on a text full of bars.
    if (bar == std::string_view::npos || fields.size() > 5) break;
    start = bar + 1;
  }
  // Clears whatever the caller passed in. On failure the uid or expiry may already be filled, so
  // claims may be used only when the result is true.
  claims = {};
  if (fields.size() != 5 || !kit::TryStrToInt(fields[1], claims.Owner.Uid) ||
      !kit::TryStrToInt64(fields[4], claims.Expires))
    return false;
  claims.UserId = fields[0];
  claims.Owner.Host = fields[2];
  claims.Owner.Account = fields[3];
  return true;
}

std::string TokenSecret(const ServerKey& key) {
  // Derived from the key alone, so processes that load the same key accept each other's tokens,
  // also after a restart. A table built from a different key refuses them.
  return "sirto-token|" + key.Exponent.get_str(16) + "|" + key.Modulus.get_str(16);
}

TSirtoSession::TSirtoSession(std::shared_ptr<const PlatformConfig> config, ServerKey key,
                             FillerBits filler, std::shared_ptr<SessionTable> sessions)
    : kit::DispatchObject(kSirtoSessionProgID),
      config_(std::move(config)),
      key_(std::move(key)),
      filler_(std::move(filler)),
      sessions_(sessions ? std::move(sessions) : std::make_shared<SessionTable>()) {
  // Reads config_, since the parameter has been moved from by now. If a company number is
  // repeated, emplace keeps the first connection string.
  for (const CompanyConfig& c : config_->Companies())
    connection_strings_.emplace(c.Number, c.ConnectionString);
  Method("GetCompanyConnectionString", [this](std::vector<kit::Variant>& args) {
    kit::CheckArgCount(args, 2, 2);
    int company = args[1].ToInt32();
    kit::Variant result(GetCompanyConnectionString(args[0].ToString(), company));
    // Writes the number back as an integer when the caller passed a reference: "07" returns as 7.
    // This happens only after success, so a refused call leaves the caller's variable as it was.
    if (args[1].IsByRef()) args[1].Deref() = kit::Variant(company);
    return result;
  });
  Method("LogOn", [this](std::vector<kit::Variant>& args) {
    kit::CheckArgCount(args, 7, 7);
    return LogOn(args[0].ToString(), args[1].ToString(), args[2].ToString(), args[3].ToString(),
                 args[4].ToInt32(), args[5].ToString(), args[6].ToString());
  });
  Method("LogOnCompanies", [this](std::vector<kit::Variant>& args) {
    kit::CheckArgCount(args, 1, 1);
    return LogOnCompanies(args[0].ToString());
  });
  Method("LogOff", [this](std::vector<kit::Variant>& args) {
    kit::CheckArgCount(args, 1, 1);
    LogOff(args[0].ToString());
    return kit::Variant();
  });
}

// Logs before throwing, so the log names the peer whatever later happens to the exception. A call
// without a transport peer is logged as "in-process".
void TSirtoSession::Refuse(const std::string& text) const {
  const kit::remote::CallPeer* peer = kit::remote::CurrentCallPeer();
  TManagedLogFile::Log(
      ltError, kit::Format("sirto-server: refused %s: %s", peer ? peer->Peer : "in-process", text));
  throw kit::Exception(text);
}

// Checks run in a fixed order: credentials, forced status, company, then process number. Each of
// these refusals is returned as a normal answer with a status; a wrong installation value throws
// instead. No session is opened until all have passed, so a refused attempt never pushes out an
// existing session.
kit::Variant TSirtoSession::LogOn(const std::string& installation_value, const std::string& user_id,
                                  const std::string& password, const std::string& company_id,
                                  int process_number, const std::string& account,
                                  const std::string& token) {
  CheckInstallationValue(installation_value);
  // The configuration served: a user added or changed logs on once the server reloads it.
  const PlatformConfig& config = *config_;
  const LogOnConfig users = LogOnConfig::Read(config.Ini());
  std::vector<kit::Variant> answer;
  auto put = [&answer](const char* name, kit::Variant value) {
    answer.emplace_back(name);
    answer.push_back(std::move(value));
  };
  // Moves the collected pairs out, so it may be called just once, as the return value.
  auto refuse = [&](int status, const std::string& text, bool needs_password = false) {
    put("Status", kit::Variant(status));
    put("Text", kit::Variant(text));
    put("NeedsPassword", kit::Variant(needs_password));
    return kit::Variant::ArrayOf(std::move(answer));
  };
  const LogOnUser* user = users.FindUser(kit::Trim(user_id));
  // The marker password skips VerifyPassword below; the two single sign-on checks, the user's
  // permission and then the token, stand in for it.
  const bool single_sign_on = password == kSinClave;
  if (!user || (!single_sign_on && !VerifyPassword(password, user->PasswordHash)))
    return refuse(kStatusBadCredentials, kBadCredentials, !user || user_id.empty());
  // The same binding checks the token, owns the session and goes into a new token, so all three
  // speak of one caller.
  const PeerBinding who = PeerBinding::OfCurrentCall(account);
  if (single_sign_on && !user->SingleSignOn) return refuse(kStatusBadCredentials, kNoSingleSignOn);
  if (single_sign_on && !sessions_->TokenValid(token, user->Id, who))
    return refuse(kStatusBadCredentials, kNoValidToken, true);
  // Comes after the credentials, so a forced status is shown only to someone who has proved to be
  // that user.
  if (user->ForcedStatus != 0) return refuse(user->ForcedStatus, "");
  CompanyConfig company;
  int number = 0;
  // A company the user may not open is, to that user, one that is not there.
  if (!kit::TryStrToInt(kit::Trim(company_id), number) || !config.FindCompany(number, company) ||
      !user->MayOpen(number))
    return refuse(kStatusNoSuchCompany, "La empresa " + company_id + " no existe.");
  if (!user->MayRun(process_number)) return refuse(14, "");

  const std::string key = sessions_->Open({user->Id, company.Number, who});
  // This transport session is logged on from here (a TCP connection keeps it).
  if (kit::remote::CallPeer* peer = kit::remote::CurrentCallPeer()) peer->SessionKey = key;
  put("Status", kit::Variant(kStatusLoggedOn));
  put("Text", kit::Variant(std::string()));
  put("NeedsPassword", kit::Variant(false));
  put("CompanyNumber", kit::Variant(std::to_string(company.Number)));
  put("CompanyName", kit::Variant(company.Name));
  put("UserName", kit::Variant(user->Name));
  put("SessionKey", kit::Variant(key));
  put("DataServerComputerName", kit::Variant(config.DataServerComputerName()));
  put("MasterLogicalComponent", kit::Variant(users.MasterLogicalComponent(process_number)));
  put("Server2", ServerGroup(config.Ini(), "Server2"));
  put("Server3", ServerGroup(config.Ini(), "Server3"));
  put("Components", Pairs(users.Components()));
  put("ComponentServers", Pairs(users.ComponentServers()));
  put("Versions", Pairs(users.Versions()));
  // A token log-on gets no new token. Otherwise each one could extend the next for ever; this way
  // the lifetime counts from the last password log-on.
  if (!single_sign_on) {
    put("Token", kit::Variant(sessions_->IssueToken(user->Id, who)));
    put("TokenMinutes", kit::Variant(sessions_->TokenLifetimeMinutes()));
  }
  return kit::Variant::ArrayOf(std::move(answer));
}

// Needs no session, just the installation value, because the list is shown before anyone has
// logged on. It holds every configured company, not only those a given user may open.
kit::Variant TSirtoSession::LogOnCompanies(const std::string& installation_value) {
  CheckInstallationValue(installation_value);
  std::vector<kit::Variant> items;
  for (const CompanyConfig& c : config_->Companies()) {
    items.emplace_back(c.Number);
    items.emplace_back(c.Name);
  }
  return kit::Variant::ArrayOf(std::move(items));
}

void TSirtoSession::LogOff(const std::string& installation_value) {
  CheckInstallationValue(installation_value);
  if (kit::remote::CallPeer* peer = kit::remote::CurrentCallPeer()) {
    sessions_->Close(peer->SessionKey);
    // Clearing the key makes later calls on this transport fail at once, as Find rejects an empty
    // key. Without a peer there is no key to close and nothing happens.
    peer->SessionKey.clear();
  }
}

void TSirtoSession::CheckInstallationValue(const std::string& installation_value) const {
  // Compared whole: a caller from another installation learns nothing.
  if (installation_value.empty() || installation_value != config_->InstallationValue())
    throw kit::Exception("Valor de instalación inválido");
}

void TSirtoSession::AdmitCall(const std::string& method, size_t count,
                              const std::vector<kit::Variant>& leading) {
  // Refused as the call itself would refuse it, with the same words.
  if (!HasMethod(method))
    throw kit::EOleException("Unknown name.", kit::DISP_E_UNKNOWNNAME, Source());
  // A method the object has but the table lacks ends in the parameter count error, so a forgotten
  // table entry closes the method instead of letting it past this check.
  const auto expected = MethodArguments().find(kit::UpperCase(method));
  kit::CallAcrossInterface(Source(), [&] {
    if (expected == MethodArguments().end() || count != expected->second)
      throw kit::EOleException("Invalid number of parameters.", kit::DISP_E_BADPARAMCOUNT, "");
    // Only a text value is converted. A number, an object or an absent argument becomes a blank
    // string, which CheckInstallationValue always refuses.
    const kit::TVarType type = leading.empty() ? kit::varEmpty : leading[0].VarType();
    CheckInstallationValue(type == kit::varOleStr || type == kit::varString ? leading[0].ToString()
                                                                            : std::string());
    return kit::Variant();
  });
}

std::string TSirtoSession::GetCompanyConnectionString(const std::string& installation_value,
                                                      int& company) {
  CheckInstallationValue(installation_value);
  // A key that failed to load matters only here, so it is reported after the installation value
  // check and before any company or session is looked up.
  if (!key_error_.empty()) throw kit::Exception(key_error_);
  // Which companies exist is no secret (the log-on dialog lists them).
  auto found = connection_strings_.find(company);
  if (found == connection_strings_.end() || found->second.empty())
    throw kit::Exception(kit::Format("La empresa %d no existe", company));
  const kit::remote::CallPeer* peer = kit::remote::CurrentCallPeer();
  // This call brings no account, so the session's own is handed to OfCurrentCall for the
  // comparison. What is really tested is the uid or, across hosts, the peer's address.
  SessionTable::Session session;
  // The key alone is not enough: it binds the account (or host) that logged on.
  if (!peer || !sessions_->Find(peer->SessionKey, session) ||
      !session.Owner.Matches(PeerBinding::OfCurrentCall(session.Owner.Account)))
    Refuse(kNoPlatformSession);
  // A session gives access to the one company it was opened on; another company needs a new
  // log-on, even if the user may open both.
  if (session.Company != company)
    Refuse(kit::Format("La sesión de la plataforma no tiene acceso a la empresa %d.", company));
  return EncodeConnectionString(found->second, key_, filler_);
}

void RegisterSirtoSession(std::shared_ptr<const PlatformConfig> config, ServerKey key,
                          FillerBits filler, std::shared_ptr<SessionTable> sessions) {
  const SessionServerConfig settings = config->SessionServer();
  if (!sessions)
    sessions = std::make_shared<SessionTable>(settings.TokenLifetimeMinutes, SessionTable::Clock(),
                                              TokenSecret(key));
  // Needed for a new table as well: its constructor sets the lifetime but leaves the clock offset
  // at 0.
  sessions->Configure(settings.TokenLifetimeMinutes, settings.ClockOffsetSeconds);
  kit::RegisterClass(kSirtoSessionProgID, kSirtoSessionClassID, [config, key, filler, sessions] {
    return std::make_shared<TSirtoSession>(config, key, filler, sessions);
  });
}

void RegisterLocalSirtoSession() {
  // A shared cell that starts empty. The first activation fills it and later ones find the same
  // table, even through a copy of the factory.
  auto sessions = std::make_shared<std::shared_ptr<SessionTable>>();
  kit::RegisterClass(kSirtoSessionProgID, kSirtoSessionClassID, [sessions] {
    // Read again at each activation, so an edited platform file takes effect on the next object,
    // while existing objects keep the configuration they were made with.
    auto config = std::make_shared<const PlatformConfig>(PlatformConfig::LoadCurrent());
    ServerKey key;
    std::string key_error;
    try {
      key = LoadServerKey(config->SessionServer().KeyFile);
    } catch (const kit::Exception& e) {
      // The failure is kept rather than thrown, so users can still log on. Without a key the
      // table, if made now, seals tokens with a random secret. That choice reads key_error, so it
      // must come before the text is moved into the server.
      key_error = e.Message();
    }
    const SessionServerConfig settings = config->SessionServer();
    if (!*sessions)
      *sessions =
          std::make_shared<SessionTable>(settings.TokenLifetimeMinutes, SessionTable::Clock(),
                                         key_error.empty() ? TokenSecret(key) : std::string());
    (*sessions)->Configure(settings.TokenLifetimeMinutes, settings.ClockOffsetSeconds);
    auto server =
        std::make_shared<TSirtoSession>(config, std::move(key), RandomFillerBits(), *sessions);
    server->SetKeyError(std::move(key_error));
    return server;
  });
}

// Lists both identifiers of the one class, so a client may ask for it by either.
kit::remote::ObjectFactory SirtoServerClasses() {
  return kit::remote::ExportedClasses({kSirtoSessionProgID, kSirtoSessionClassID});
}

namespace {

// Implements CallGate as well as IDispatch and forwards both to the wrapped object; if it were
// only an IDispatch, the object's own gate would be hidden behind it. An admitted call logs
// nothing in AdmitCall, because Invoke writes its own enter and exit lines. A refused one gets
// enter, error and exit there.
class LoggedDispatch : public kit::IDispatch, public kit::remote::CallGate {
 public:
  LoggedDispatch(std::shared_ptr<kit::IDispatch> inner, std::string class_name)
      : inner_(std::move(inner)), class_name_(std::move(class_name)) {}

  // A call its gate refuses is logged as a call that failed.
  void AdmitCall(const std::string& method, size_t count,
                 const std::vector<kit::Variant>& leading) override {
    try {
      kit::remote::AdmitCall(*inner_, method, count, leading);
    } catch (const std::exception& e) {
      const std::string line = class_name_ + "." + method;
      TManagedLogFile::Log(ltStart, line);
      TManagedLogFile::LogException(ltError, line, e);
      TManagedLogFile::Log(ltDown, line);
      throw;
    }
  }

  kit::Variant Invoke(const std::string& name, std::vector<kit::Variant>& args) override {
    const std::string line = class_name_ + "." + name;
    TManagedLogFile::Log(ltStart, line);
    try {
      kit::Variant result = inner_->Invoke(name, args);
      TManagedLogFile::Log(ltDown, line);
      return result;
    } catch (const std::exception& e) {
      // The exit line is written on failure too, so enter and exit lines stay paired. The bare
      // throw passes the exception on with its original type.
      TManagedLogFile::LogException(ltError, line, e);
      TManagedLogFile::Log(ltDown, line);
      throw;
    }
  }

 private:
  std::shared_ptr<kit::IDispatch> inner_;
  std::string class_name_;
};

kit::remote::ServerOptions LoggingRefusals(kit::remote::ServerOptions options, const char* kind) {
  // Replaces any OnRefused already set in the options. The handler keeps the bare kind pointer, so
  // it must point to text that outlives the listener, such as a literal.
  options.OnRefused = [kind](const std::string& peer, const std::string& reason) {
    TManagedLogFile::Log(ltError,
                         kit::Format("sirto-server %s: refused %s: %s", kind, peer, reason));
  };
  return options;
}

}  // namespace

kit::remote::ObjectFactory LoggedClasses(kit::remote::ObjectFactory factory) {
  return [factory =
              std::move(factory)](const std::string& name) -> std::shared_ptr<kit::IDispatch> {
    std::shared_ptr<kit::IDispatch> object = factory(name);
    // A class the factory does not make stays null instead of being wrapped, so the caller can
    // still tell that there is no object.
    if (!object) return object;
    // Lines name the class as the code does, whichever identifier the caller used.
    std::string class_name = dynamic_cast<TSirtoSession*>(object.get()) ? "TSirtoSession" : name;
    return std::make_shared<LoggedDispatch>(std::move(object), std::move(class_name));
  };
}

// Addresses and ports are copied before the options are moved into the listeners. That holds
// because members are initialised in the order the class declares them; declaring a listener ahead
// of these fields would make them read moved-from options.
SessionServerHost::SessionServerHost(kit::remote::ServerOptions tcp,
                                     kit::remote::ServerOptions http)
    : tcp_address_(tcp.BindAddress),
      http_address_(http.BindAddress),
      tcp_port_(tcp.Port),
      http_port_(http.Port),
      tcp_(RecordsetCodec(), LoggedClasses(SirtoServerClasses()),
           LoggingRefusals(std::move(tcp), "tcp")),
      http_(RecordsetCodec(), LoggedClasses(SirtoServerClasses()),
            LoggingRefusals(std::move(http), "http")) {}

void SessionServerHost::Start() {
  ListenOn(tcp_address_, tcp_port_, [this] { tcp_.Start(); });
  ListenOn(http_address_, http_port_, [this] { http_.Start(); });
}

// Stops the listeners in the reverse of the order in which Start opened them.
void SessionServerHost::Stop() {
  http_.Stop();
  tcp_.Stop();
}

}  // namespace qv
