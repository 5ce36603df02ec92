// The HTTP transport in RDS's place: one POST of a data block per call, the answer's body is the
// result block.
#include <httplib.h>

#include <chrono>
#include <thread>

#include "kit/remote/Connections.h"
#include "kit/remote/Servers.h"
#include "kit/sys/SysUtils.h"

namespace kit::remote {

namespace {

class HttpTransport : public Transport {
 public:
  HttpTransport(const std::string& base_url, int timeout_ms)
      : base_url_(base_url), client_(base_url) {
    const int ms = timeout_ms > 0 ? timeout_ms : kDefaultInternetTimeout;
    client_.set_connection_timeout(ms / 1000, (ms % 1000) * 1000);
    client_.set_read_timeout(ms / 1000, (ms % 1000) * 1000);
    client_.set_write_timeout(ms / 1000, (ms % 1000) * 1000);
    client_.set_keep_alive(true);
  }

  std::string Exchange(const std::string& frame) override {
    if (!client_.is_valid()) throw ESocketError(Format("Invalid web server address %s", base_url_));
    httplib::Request req;
    req.method = "POST";
    req.path = kRemotePath;
    req.body = frame;
    req.set_header("Content-Type", "application/octet-stream");
    std::string body;
    // The answer is read under the same limit as any block.
    req.content_receiver = [&body](const char* data, size_t length, uint64_t, uint64_t) {
      if (body.size() + length > kMaxBlockSize + kBlockHeaderSize) return false;
      body.append(data, length);
      return true;
    };
    httplib::Response res;
    httplib::Error error = httplib::Error::Success;
    if (!client_.send(req, res, error))
      throw ESocketError(
          Format("Error HTTP accediendo a %s: %s", base_url_, httplib::to_string(error)));
    if (res.status != 200)
      throw ESocketError(Format("Error HTTP %d accediendo a %s", res.status, base_url_));
    return body;
  }

 private:
  std::string base_url_;
  httplib::Client client_;
};

// A request the server answered with an error status, as the server's refusal hook hears of it.
void TellRefused(const ServerOptions& options, const httplib::Request& req,
                 const httplib::Response& res) {
  if (res.status < 400 || !options.OnRefused) return;
  std::string peer = req.remote_addr.empty() ? "?" : req.remote_addr;
  if (peer.find(':') != std::string::npos) peer = "[" + peer + "]";
  if (req.remote_port > 0) peer += ":" + IntToStr(req.remote_port);
  // The request line is the peer's own text: only so much of it is repeated.
  constexpr size_t kShown = 200;
  std::string reason = Format("bad HTTP request (status %d, %s %s)", res.status,
                              req.method.substr(0, kShown), req.path.substr(0, kShown));
  if (res.status == 400 && !res.body.empty()) reason += ": " + res.body.substr(0, kShown);
  try {
    options.OnRefused(peer, reason);
  } catch (...) {
    // Whoever is told cannot stop the server.
  }
}

std::string BaseUrl(const std::string& computer_name) {
  std::string url = Trim(computer_name);
  if (url.empty()) url = "localhost";
  if (url.find("://") == std::string::npos) url = "http://" + url;
  while (url.size() > 1 && url.back() == '/') url.pop_back();
  return url;
}

}  // namespace

std::unique_ptr<Transport> MakeHttpTransport(const std::string& computer_name, int timeout_ms) {
  return std::make_unique<HttpTransport>(BaseUrl(computer_name), timeout_ms);
}

struct HttpServer::Impl {
  httplib::Server server;
};

HttpServer::HttpServer(const DispatchCodec& codec, ObjectFactory factory, ServerOptions options)
    : interpreter_(codec, std::move(factory)),
      options_(std::move(options)),
      impl_(std::make_unique<Impl>()) {}

HttpServer::~HttpServer() {
  Stop();
}

void HttpServer::Start() {
  httplib::Server& s = impl_->server;
  s.set_payload_max_length(options_.MaxBlockSize + kBlockHeaderSize);
  const int idle = options_.IdleTimeoutMs;
  s.set_read_timeout(idle / 1000, (idle % 1000) * 1000);
  s.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
    TellRefused(options_, req, res);
  });
  s.Post(kRemotePath, [this](const httplib::Request& req, httplib::Response& res) {
    DataBlock call;
    try {
      call = DecodeBlock(req.body, options_.MaxBlockSize);
    } catch (const Exception& e) {
      res.status = 400;
      res.set_content(e.Message(), "text/plain");
      return;
    }
    res.set_content(EncodeBlock(interpreter_.Handle(call)), "application/octet-stream");
  });
  port_ = options_.Port == 0
              ? s.bind_to_any_port(options_.BindAddress)
              : (s.bind_to_port(options_.BindAddress, options_.Port) ? options_.Port : -1);
  if (port_ <= 0)
    throw ESocketError(Format("Cannot listen on %s:%d", options_.BindAddress, options_.Port));
  thread_ = std::thread([&s] { s.listen_after_bind(); });
  // stop() is lost on a server whose loop has not begun, so Start returns only once it runs.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!s.is_running() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
}

void HttpServer::Stop() {
  if (!thread_.joinable()) return;
  impl_->server.stop();
  thread_.join();
}

}  // namespace kit::remote
