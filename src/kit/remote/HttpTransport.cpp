// The HTTP transport in RDS's place: one POST of a data block per call, the answer's body is the
// result block. The server's objects belong to a client session: the server names it in the
// kSessionHeader of an answer, and the client sends the name back with its later calls.
#include <httplib.h>
#include <netdb.h>
#include <openssl/x509v3.h>
#include <pthread.h>
#include <sys/socket.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "kit/remote/Connections.h"
#include "kit/remote/Servers.h"
#include "kit/sys/SysUtils.h"

namespace kit::remote {

namespace {

constexpr const char* kSessionHeader = "Quvix-Session";
// The platform session the client logged on to (CallPeer::SessionKey): each request carries it.
constexpr const char* kLogonHeader = "Quvix-Logon";

// httplib writes without MSG_NOSIGNAL: a server that closed the connection (one that refused a
// call unread) would end the whole program with SIGPIPE. The calling thread holds the signal
// back while it calls, and takes it if the call raised it.
class HoldSigpipe {
 public:
  HoldSigpipe() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &saved_);
  }
  ~HoldSigpipe() {
    if (!was_pending_) {
      const timespec now{0, 0};
      while (sigtimedwait(&pipe_, nullptr, &now) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
  }
  HoldSigpipe(const HoldSigpipe&) = delete;
  HoldSigpipe& operator=(const HoldSigpipe&) = delete;

 private:
  sigset_t pipe_, saved_;
  bool was_pending_ = false;
};
// A session name longer than this was not given by a server of ours.
constexpr size_t kMaxSessionName = 64;

// The host of "scheme://host:port/...", without brackets.
std::string UrlHost(const std::string& url) {
  std::string rest = url.substr(url.find("://") + 3);
  rest = rest.substr(0, rest.find('/'));
  if (!rest.empty() && rest[0] == '[') return rest.substr(1, rest.find(']') - 1);
  return rest.substr(0, rest.find(':'));
}

class HttpTransport : public Transport {
 public:
  HttpTransport(const std::string& base_url, int timeout_ms, const TlsClientSettings& tls)
      : base_url_(base_url), endpoint_(HttpEndpoint(base_url, false)), client_(base_url) {
    if (base_url.rfind("https://", 0) == 0) {
      secure_ = true;
      // Verified in the handshake against the trust anchor, host name included, so the
      // refusal carries OpenSSL's own reason.
      if (SSL_CTX* ctx = client_.ssl_context()) {
        SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
        const std::string host = UrlHost(base_url);
        X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx);
        if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1)
          X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
      }
      trust_anchor_ = tls.TrustAnchor.empty() ? "del sistema" : tls.TrustAnchor;
      if (!tls.TrustAnchor.empty()) client_.set_ca_cert_path(tls.TrustAnchor);
      client_.enable_server_certificate_verification(true);
    }
    const int ms = timeout_ms > 0 ? timeout_ms : kDefaultInternetTimeout;
    client_.set_connection_timeout(ms / 1000, (ms % 1000) * 1000);
    client_.set_read_timeout(ms / 1000, (ms % 1000) * 1000);
    client_.set_write_timeout(ms / 1000, (ms % 1000) * 1000);
    client_.set_keep_alive(true);
    // A call's head and body go out as two writes: without this the body waits for the
    // server's delayed acknowledgement of the head.
    client_.set_tcp_nodelay(true);
  }

  std::string Exchange(const std::string& frame) override {
    if (!client_.is_valid()) throw ESocketError(Format("Invalid web server address %s", base_url_));
    httplib::Request req;
    req.method = "POST";
    req.path = kRemotePath;
    req.body = frame;
    req.set_header("Content-Type", "application/octet-stream");
    if (!session_.empty()) req.set_header(kSessionHeader, session_);
    const std::string logon = logon_.empty() ? SessionKeyOf(endpoint_) : logon_;
    if (!logon.empty()) req.set_header(kLogonHeader, logon);
    std::string body;
    // The answer is read under the same limit as any block.
    req.content_receiver = [&body](const char* data, size_t length, uint64_t, uint64_t) {
      if (body.size() + length > kMaxBlockSize + kBlockHeaderSize) return false;
      body.append(data, length);
      return true;
    };
    httplib::Response res;
    httplib::Error error = httplib::Error::Success;
    bool sent;
    {
      HoldSigpipe hold;
      sent = client_.send(req, res, error);
    }
    if (!sent && secure_ && error == httplib::Error::SSLServerVerification)
      throw ETlsError(TlsRefusal(
          base_url_, X509_verify_cert_error_string(client_.get_openssl_verify_result())));
    if (!sent && secure_ && error == httplib::Error::SSLLoadingCerts)
      throw ETlsError(TlsRefusal(
          base_url_, Format("no se puede leer el ancla de confianza %s", trust_anchor_)));
    if (!sent && secure_ && error == httplib::Error::SSLConnection)
      throw ETlsError(TlsRefusal(base_url_, "TLS handshake failed"));
    if (!sent)
      throw ESocketError(
          Format("Error HTTP accediendo a %s: %s", base_url_, httplib::to_string(error)));
    if (res.status != 200)
      throw ESocketError(Format("Error HTTP %d accediendo a %s", res.status, base_url_));
    // Without the header the session (if any) is over: the next call starts another.
    const std::string session = res.get_header_value(kSessionHeader);
    session_ = session.size() <= kMaxSessionName ? session : std::string();
    // A log-on (or log-off) over this client changed its platform session.
    if (res.has_header(kLogonHeader)) {
      const std::string logon = res.get_header_value(kLogonHeader);
      logon_ = logon.size() <= kMaxSessionKey ? logon : std::string();
    }
    return body;
  }

 private:
  std::string base_url_, endpoint_;
  bool secure_ = false;
  std::string trust_anchor_;
  httplib::Client client_;
  std::string session_, logon_;
};

std::string BaseUrl(const std::string& computer_name, bool tls) {
  std::string url = Trim(computer_name);
  if (url.empty()) url = "localhost";
  if (url.find("://") == std::string::npos) url = (tls ? "https://" : "http://") + url;
  while (url.size() > 1 && url.back() == '/') url.pop_back();
  return url;
}

}  // namespace

std::string HttpEndpoint(const std::string& computer_name, bool tls) {
  return "http:" + LowerCase(BaseUrl(computer_name, tls));
}

std::unique_ptr<Transport> MakeHttpTransport(const std::string& computer_name, int timeout_ms,
                                             const TlsClientSettings& tls) {
  return std::make_unique<HttpTransport>(BaseUrl(computer_name, tls.Enabled), timeout_ms, tls);
}

// Server ----------------------------------------------------------------------------------
//
// Connections are accepted and bounded by the ConnectionServer like the data-block ones. A
// request's head is read whole under the header deadline first; httplib then parses it and
// writes its answer through a stream over the connection, so the body's reads keep to the
// connection's rate, and a body is read only once its announced length passed the size limit.
// Answers are whole bodies: a Range header is dropped before httplib sees it, so no request
// turns one answer into many parts.

namespace {

using Clock = os::MonotonicClock;

// A request line and headers larger than this are no client's of ours.
constexpr size_t kMaxRequestHead = 16 * 1024;
// Only so much of a peer's own text is repeated in a refusal.
constexpr size_t kShown = 200;

// The request being served on this thread, as the server's handlers see it.
struct RequestState {
  ServerConnection* connection = nullptr;
  // Bytes httplib may read of this request: its head, then the body it announced.
  size_t allowed = kMaxRequestHead;
  size_t taken = 0;
  size_t content_length = 0;
  // Answered with an error: the connection ends after the answer.
  bool refused = false;
};

thread_local RequestState* current_request = nullptr;

// The head without its Range and If-Range lines.
std::string WithoutRanges(std::string_view head) {
  std::string kept;
  kept.reserve(head.size());
  size_t start = 0;
  while (start < head.size()) {
    size_t end = head.find('\n', start);
    end = end == std::string_view::npos ? head.size() : end + 1;
    const std::string_view line = head.substr(start, end - start);
    start = end;
    const std::string_view name = line.substr(0, line.find(':'));
    if (name.size() < line.size() &&
        (SameText(std::string(name), "Range") || SameText(std::string(name), "If-Range")))
      continue;
    kept.append(line);
  }
  return kept;
}

class ConnectionStream : public httplib::Stream {
 public:
  ConnectionStream(ServerConnection& connection, RequestState& state)
      : c_(connection), state_(state) {}

  // Bytes already read of the connection, given to httplib first.
  void Prefix(std::string bytes) {
    prefix_ = std::move(bytes);
    prefix_at_ = 0;
  }

  bool is_readable() const override { return !c_.Ended(); }
  bool is_writable() const override { return !c_.Ended(); }

  ssize_t read(char* ptr, size_t size) override {
    if (prefix_at_ < prefix_.size()) {
      const size_t n = std::min(size, prefix_.size() - prefix_at_);
      std::memcpy(ptr, prefix_.data() + prefix_at_, n);
      prefix_at_ += n;
      state_.taken += n;
      return static_cast<ssize_t>(n);
    }
    if (state_.taken >= state_.allowed) {
      c_.Refuse(Format("HTTP request head larger than %d bytes", kMaxRequestHead));
      return -1;
    }
    const size_t n = c_.ReadSome(ptr, std::min(size, state_.allowed - state_.taken));
    if (n == 0) return c_.PeerClosed() ? 0 : -1;
    state_.taken += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    return c_.Write(std::string_view(ptr, size)) ? static_cast<ssize_t>(size) : -1;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = c_.PeerHost();
    port = c_.PeerPort();
  }

  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage local{};
    socklen_t length = sizeof(local);
    char host[NI_MAXHOST], service[NI_MAXSERV];
    if (::getsockname(c_.Fd(), reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
        ::getnameinfo(reinterpret_cast<sockaddr*>(&local), length, host, sizeof host, service,
                      sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
      return;
    ip = host;
    port = std::atoi(service);
  }

  socket_t socket() const override { return c_.Fd(); }

 private:
  ServerConnection& c_;
  RequestState& state_;
  std::string prefix_;
  size_t prefix_at_ = 0;
};

// A request answered with an error status, as the server's refusal hook hears of it.
std::string RefusalReason(const httplib::Request& req, const httplib::Response& res) {
  std::string reason = Format("bad HTTP request (status %d, %s %s)", res.status,
                              req.method.substr(0, kShown), req.path.substr(0, kShown));
  if (!res.body.empty() && res.get_header_value("Content-Type") == "text/plain")
    reason += ": " + res.body.substr(0, kShown);
  return reason;
}

// Content-Length as a number; false when it is anything else (or more than one header).
bool ContentLength(const httplib::Request& req, unsigned long long& length) {
  if (req.get_header_value_count("Content-Length") != 1) return false;
  const std::string text = req.get_header_value("Content-Length");
  if (text.empty() || text.size() > 19) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  length = std::strtoull(text.c_str(), nullptr, 10);
  return true;
}

httplib::Server::HandlerResponse Refuse(httplib::Response& res, int status,
                                        const std::string& why) {
  res.status = status;
  res.set_content(why, "text/plain");
  // The body stays unread, so nothing more can be read of the connection.
  res.set_header("Connection", "close");
  current_request->refused = true;
  return httplib::Server::HandlerResponse::Handled;
}

ClientSessions::Limits SessionLimits(const ServerOptions& o) {
  ClientSessions::Limits limits;
  limits.ObjectsPerSession = o.MaxObjectsPerSession;
  limits.Idle = std::chrono::milliseconds(o.SessionIdleMs);
  limits.DecodeFactor = o.DecodeFactor;
  limits.SessionsPerPeer = std::max<size_t>(o.MaxSessionsPerPeer, 1);
  return limits;
}

}  // namespace

// httplib's request parser and answer writer, run over our own connections.
struct HttpServer::Impl {
  class Parser : public httplib::Server {
   public:
    using httplib::Server::process_request;
  };
  Parser parser;
};

HttpServer::HttpServer(const DispatchCodec& codec, ObjectFactory factory, ServerOptions options)
    : sessions_(codec, std::move(factory), SessionLimits(options)),
      impl_(std::make_unique<Impl>()),
      server_(
          options, [this](ServerConnection& c) { Serve(c); },
          [this] { sessions_.Sweep(Clock::now()); },
          std::clamp(options.SessionIdleMs / 4, 50, 1000)) {
  sessions_.OnEnded = [this](const std::string& peer, const std::string& reason) {
    server_.Refused(peer, reason);
  };
  sessions_.OnCallRefused = sessions_.OnEnded;
  const ServerOptions& o = server_.Options();
  httplib::Server& s = impl_->parser;
  s.set_payload_max_length(o.MaxBlockSize + kBlockHeaderSize);
  // Only advertised: the connection's own limits apply.
  s.set_keep_alive_max_count(static_cast<size_t>(std::max(o.MaxCallsPerConnection, 1)));
  s.set_keep_alive_timeout(std::max(o.IdleTimeoutMs / 1000, 1));
  s.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
    if (res.status < 400 || !current_request) return;
    current_request->refused = true;
    // A connection already told of (its deadline passed) is not told of twice.
    if (!current_request->connection->Told())
      server_.Refused(current_request->connection->Peer(), RefusalReason(req, res));
  });
  // The body's size is checked on the headers, before any of it is read.
  const size_t max_body = o.MaxBlockSize + kBlockHeaderSize;
  s.set_pre_routing_handler([max_body](const httplib::Request& req, httplib::Response& res) {
    if (req.has_header("Transfer-Encoding"))
      return Refuse(res, 501, "Transfer-Encoding is not accepted");
    if (!req.has_header("Content-Length")) {
      if (req.method == "POST" || req.method == "PUT" || req.method == "PATCH")
        return Refuse(res, 411, "Content-Length required");
      return httplib::Server::HandlerResponse::Unhandled;
    }
    unsigned long long length = 0;
    if (!ContentLength(req, length)) return Refuse(res, 400, "Invalid Content-Length");
    if (length > max_body)
      return Refuse(res, 413,
                    Format("Data block too large (%d bytes, at most %d)", length, max_body));
    current_request->content_length = static_cast<size_t>(length);
    current_request->allowed = current_request->taken + static_cast<size_t>(length);
    return httplib::Server::HandlerResponse::Unhandled;
  });
  s.Post(kRemotePath, [this](const httplib::Request& req, httplib::Response& res,
                             const httplib::ContentReader& read) {
    RequestState& state = *current_request;
    std::string body;
    body.reserve(state.content_length);
    const bool whole = read([&](const char* data, size_t length) {
      if (body.size() + length > state.content_length) return false;
      body.append(data, length);
      return true;
    });
    if (!whole || body.size() != state.content_length) {
      res.status = 400;
      res.set_content("Truncated body", "text/plain");
      return;
    }
    try {
      DecodeBlockView(body, server_.Options().MaxBlockSize);
    } catch (const Exception& e) {
      res.status = 400;
      res.set_content(e.Message(), "text/plain");
      return;
    }
    state.connection->FrameRead();
    std::string logon = req.get_header_value(kLogonHeader);
    if (logon.size() > kMaxSessionKey) logon.clear();
    CallPeer peer{state.connection->Peer(), state.connection->PeerHost(),
                  state.connection->PeerUid(), logon};
    CallPeerScope scope(peer);
    std::string session = req.get_header_value(kSessionHeader);
    res.body = sessions_.HandleFrame(std::move(body), session, state.connection->Peer(),
                                     state.connection->PeerUser(), Clock::now());
    res.set_header("Content-Type", "application/octet-stream");
    if (peer.SessionKey != logon) res.set_header(kLogonHeader, peer.SessionKey);
    if (!session.empty()) res.set_header(kSessionHeader, session);
  });
}

HttpServer::~HttpServer() {
  Stop();
}

void HttpServer::Start() {
  server_.Start();
}

void HttpServer::Stop() {
  server_.Stop();
  sessions_.Clear();
}

void HttpServer::Serve(ServerConnection& c) {
  const ServerOptions& o = server_.Options();
  RequestState state;
  ConnectionStream stream(c, state);
  current_request = &state;
  struct Forget {
    ~Forget() { current_request = nullptr; }
  } forget;
  // What is left of a Range once the head is read: nothing.
  const auto whole_bodies = [](httplib::Request& req) { req.ranges.clear(); };
  while (c.AwaitFrame()) {
    state = RequestState{&c};
    std::string head;
    if (!c.ReadUntil("\r\n\r\n", kMaxRequestHead, head)) {
      if (!c.Ended())
        c.Refuse(Format("HTTP request head larger than %d bytes", kMaxRequestHead));
      else if (c.PeerClosed())
        c.Refuse("Connection closed in an HTTP request head");
      return;
    }
    c.HeaderRead();
    std::string kept = WithoutRanges(head);
    state.allowed = kept.size();
    stream.Prefix(std::move(kept));
    const bool last = c.Calls() + 1 >= o.MaxCallsPerConnection;
    bool closed = false;
    const bool answered = impl_->parser.process_request(stream, last, closed, whole_bodies);
    if (!answered || closed || last || state.refused || c.Ended()) return;
    c.FrameDone();
  }
}

}  // namespace kit::remote
