/*
 * Wraps OpenSSL over sockets that have already been connected. A server loads its certificate and
 * key into one context and makes a stream from it for a connection; a client stream builds its own
 * context, with trust anchor and peer name set before the handshake. Handshake, Read and Write all
 * pass their OpenSSL result through Step, which turns it into progress, a close, a wanted poll
 * event or a stored failure. TlsClient is the blocking layer on top: it repeats a stream call and
 * waits in Await for whatever event the stream asked for.
 */
#include "kit/remote/Tls.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "kit/sys/SysUtils.h"

namespace kit::remote {

namespace {

SSL_CTX* Ctx(void* p) {
  return static_cast<SSL_CTX*>(p);
}
SSL* Ssl(void* p) {
  return static_cast<SSL*>(p);
}

// OpenSSL's reason for the last failure of this thread, and the queue emptied.
std::string LastError(const char* otherwise = "unknown error") {
  // The newest entry of the queue is the one reported. The queue has to be emptied afterwards
  // because SSL_get_error looks at it, and a stale entry would make a later, harmless result look
  // like a failure.
  const unsigned long code = ERR_peek_last_error();
  std::string reason;
  if (code != 0) {
    const char* text = ERR_reason_error_string(code);
    reason = text ? text : Format("error %d", static_cast<long long>(code));
  }
  ERR_clear_error();
  return reason.empty() ? otherwise : reason;
}

SSL_CTX* NewContext(const SSL_METHOD* method) {
  SSL_CTX* ctx = SSL_CTX_new(method);
  if (!ctx) throw ETlsError(Format("TLS no disponible: %s", LastError()));
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // Partial writes let SSL_write return once some of the data has gone out, which SendAll relies
  // on to advance. The moving buffer mode allows a retry to pass the same bytes from another
  // address.
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  return ctx;
}

bool IsAddress(const std::string& host) {
  in_addr v4{};
  in6_addr v6{};
  return ::inet_pton(AF_INET, host.c_str(), &v4) == 1 ||
         ::inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

std::string Octal(unsigned mode) {
  std::string digits;
  // Takes three bits at a time from the top, always giving four digits: 0640 yields 0, 6, 4, 0, so
  // "0640".
  for (int shift = 9; shift >= 0; shift -= 3)
    digits += static_cast<char>('0' + ((mode >> shift) & 7));
  return digits;
}

// The key is checked on the descriptor it is read from, so no other file can take its place.
void CheckKeyFile(const std::string& key_file, std::string& pem) {
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
  const int fd = ::open(key_file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0)
    throw ETlsError(Format("No se puede leer la clave del certificado %s: %s", key_file,
                           SysErrorMessage(errno)));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw ETlsError(Format("La clave del certificado %s no es un archivo común", key_file));
  }
  // A single group or other bit is enough to refuse, even write or execute: 0600 and 0400 pass,
  // 0640 and 0601 do not.
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    ::close(fd);
    throw ETlsError(
        Format("La clave del certificado %s puede ser leída por otros (modo %s): sólo "
               "su dueño debe poder leerla (chmod 600)",
               key_file, Octal(st.st_mode & 0777)));
  }
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // The size is tested before the append, so the text can pass 1 MiB by one chunk at most: at
    // 1048576 bytes another 4096 may still go in, and at 1052672 the loop stops.
    if (n <= 0 || pem.size() > 1 << 20) break;
    pem.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
}

// The socket under a TLS stream, written with MSG_NOSIGNAL: a peer gone must be an error of the
// call, never SIGPIPE for the whole process.
int SocketBioWrite(BIO* bio, const char* data, int size) {
  BIO_clear_retry_flags(bio);
  const ssize_t n = ::send(BIO_get_fd(bio, nullptr), data, static_cast<size_t>(size), MSG_NOSIGNAL);
  // The retry flag is what makes SSL_get_error answer WANT_WRITE, so Step reports a wait. Without
  // it a full socket buffer would count as a lost connection.
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
    BIO_set_retry_write(bio);
  return static_cast<int>(n);
}

int SocketBioRead(BIO* bio, char* data, int size) {
  BIO_clear_retry_flags(bio);
  const ssize_t n = ::recv(BIO_get_fd(bio, nullptr), data, static_cast<size_t>(size), 0);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_read(bio);
  return static_cast<int>(n);
}

const BIO_METHOD* SocketBioMethod() {
  // Built once, on first use, and shared by all streams; initialisation of a local static is
  // thread-safe.
  static BIO_METHOD* method = [] {
    // The system's socket BIO for everything but the two calls.
    BIO_METHOD* m = BIO_meth_new(BIO_TYPE_SOCKET, "quvix socket");
    const BIO_METHOD* base = BIO_s_socket();
    BIO_meth_set_write(m, SocketBioWrite);
    BIO_meth_set_read(m, SocketBioRead);
    BIO_meth_set_puts(m, BIO_meth_get_puts(base));
    // BIO_set_fd and BIO_get_fd work through this control function, so the two replaced calls
    // depend on it to find their descriptor.
    BIO_meth_set_ctrl(m, BIO_meth_get_ctrl(base));
    BIO_meth_set_create(m, BIO_meth_get_create(base));
    BIO_meth_set_destroy(m, BIO_meth_get_destroy(base));
    return m;
  }();
  return method;
}

void Attach(SSL* ssl, int fd) {
  BIO* bio = BIO_new(SocketBioMethod());
  if (!bio) throw ETlsError(LastError());
  // BIO_NOCLOSE leaves the descriptor open when SSL_free releases the BIO, since the caller owns
  // it.
  BIO_set_fd(bio, fd, BIO_NOCLOSE);
  // The same BIO serves both directions; SSL_set_bio then takes over just one reference, so none
  // is added here.
  SSL_set_bio(ssl, bio, bio);
}

}  // namespace

std::string TlsRefusal(const std::string& peer, const std::string& reason) {
  return Format("No se pudo establecer una conexión segura con el servidor %s: %s", peer, reason);
}

// Server context ----------------------------------------------------------------------------

TlsServerContext::TlsServerContext(const std::string& certificate_file,
                                   const std::string& key_file) {
  std::string pem;
  CheckKeyFile(key_file, pem);
  SSL_CTX* ctx = NewContext(TLS_server_method());
  ctx_ = ctx;
  if (SSL_CTX_use_certificate_chain_file(ctx, certificate_file.c_str()) != 1) {
    // A constructor that throws never reaches its destructor, so the context is freed by hand on
    // each failing path.
    SSL_CTX_free(ctx);
    throw ETlsError(
        Format("No se puede usar el certificado %s: %s", certificate_file, LastError()));
  }
  // The BIO reads the string in place without copying it, so pem may be wiped only after the key
  // is parsed and the BIO freed.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(bio);
  OPENSSL_cleanse(pem.data(), pem.size());
  // The certificate must already be loaded, because the last check compares the key with it. The
  // context keeps its own reference to the key, so ours is released whether or not this succeeds.
  const bool used = key && SSL_CTX_use_PrivateKey(ctx, key) == 1 && SSL_CTX_check_private_key(ctx);
  EVP_PKEY_free(key);
  if (!used) {
    SSL_CTX_free(ctx);
    throw ETlsError(
        Format("No se puede usar la clave del certificado %s: %s", key_file, LastError()));
  }
}

TlsServerContext::~TlsServerContext() {
  SSL_CTX_free(Ctx(ctx_));
}

// Stream ------------------------------------------------------------------------------------

TlsStream::TlsStream(const TlsServerContext& context, int fd) {
  // The SSL object holds its own reference to the server's context. ctx_ stays null on this side,
  // and freeing null does nothing.
  ssl_ = SSL_new(Ctx(context.Native()));
  if (!ssl_) throw ETlsError(LastError());
  Attach(Ssl(ssl_), fd);
  SSL_set_accept_state(Ssl(ssl_));
}

TlsStream::TlsStream(const TlsClientSettings& settings, const std::string& host, int fd) {
  try {
    Connect(settings, host, fd);
  } catch (...) {
    // Connect may throw before either pointer is set; both free functions accept null.
    SSL_free(Ssl(ssl_));
    SSL_CTX_free(Ctx(ctx_));
    throw;
  }
}

void TlsStream::Connect(const TlsClientSettings& settings, const std::string& host, int fd) {
  SSL_CTX* ctx = NewContext(TLS_client_method());
  ctx_ = ctx;
  const bool anchored =
      settings.TrustAnchor.empty()
          ? SSL_CTX_set_default_verify_paths(ctx) == 1
          : SSL_CTX_load_verify_locations(ctx, settings.TrustAnchor.c_str(), nullptr) == 1;
  if (!anchored)
    throw ETlsError(Format("no se puede leer el ancla de confianza %s (%s)",
                           settings.TrustAnchor.empty() ? "del sistema" : settings.TrustAnchor,
                           LastError()));
  // With this mode a chain that does not verify aborts the handshake on the client's side.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  ssl_ = SSL_new(ctx);
  if (!ssl_) throw ETlsError(LastError());
  Attach(Ssl(ssl_), fd);
  const std::string name = host.empty() ? "localhost" : host;
  // An address is matched against the certificate's IP entries and sends no server name, as that
  // extension carries host names only. A name is both sent, so the server can pick a certificate,
  // and checked.
  if (IsAddress(name)) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(Ssl(ssl_)), name.c_str());
  } else {
    SSL_set_tlsext_host_name(Ssl(ssl_), name.c_str());
    SSL_set1_host(Ssl(ssl_), name.c_str());
  }
  SSL_set_connect_state(Ssl(ssl_));
}

TlsStream::~TlsStream() {
  SSL_free(Ssl(ssl_));
  SSL_CTX_free(Ctx(ctx_));
}

// Must follow its OpenSSL call directly, on the same thread: SSL_get_error depends on the error
// queue and errno as that call left them.
ssize_t TlsStream::Step(int result) {
  if (result > 0) {
    wants_ = 0;
    return result;
  }
  switch (SSL_get_error(Ssl(ssl_), result)) {
    case SSL_ERROR_WANT_READ:
      wants_ = POLLIN;
      return -1;
    case SSL_ERROR_WANT_WRITE:
      wants_ = POLLOUT;
      return -1;
    // The peer ended the TLS session in order, so this is neither a failure nor a wait.
    case SSL_ERROR_ZERO_RETURN:
      return 0;
    case SSL_ERROR_SYSCALL:
      failed_ = true;
      // The causes are tried from the most specific down. The callers set errno to 0 first, so a
      // nonzero value here comes from the call itself and zero means the connection just ended.
      reason_ = ERR_peek_last_error() != 0 ? LastError()
                : errno != 0               ? SysErrorMessage(errno)
                                           : "the peer closed the connection";
      return -1;
    default: {
      failed_ = true;
      const long verified = SSL_get_verify_result(Ssl(ssl_));
      // The verification result says what is wrong with the certificate, where the queue would
      // only say that verification failed. That branch does not call LastError, hence the clearing
      // below.
      reason_ = verified != X509_V_OK ? X509_verify_cert_error_string(verified) : LastError();
      ERR_clear_error();
      return -1;
    }
  }
}

int TlsStream::Handshake() {
  errno = 0;
  const ssize_t r = Step(SSL_do_handshake(Ssl(ssl_)));
  if (r > 0) return 1;
  // A close that is orderly for Read is a failure here, because no session was established yet.
  if (r == 0) {
    failed_ = true;
    reason_ = "the peer closed the connection";
  }
  return failed_ ? -1 : 0;
}

ssize_t TlsStream::Read(char* data, size_t size) {
  errno = 0;
  // OpenSSL takes an int, so a larger size is cut to 2147483647 and the caller sees a short count.
  return Step(SSL_read(Ssl(ssl_), data, static_cast<int>(std::min<size_t>(size, INT32_MAX))));
}

ssize_t TlsStream::Write(const char* data, size_t size) {
  errno = 0;
  return Step(SSL_write(Ssl(ssl_), data, static_cast<int>(std::min<size_t>(size, INT32_MAX))));
}

bool TlsStream::Pending() const {
  // Such bytes have already left the socket, so polling the descriptor alone would not announce
  // them.
  return SSL_pending(Ssl(ssl_)) > 0;
}

// Client ------------------------------------------------------------------------------------

TlsClient::TlsClient(Socket socket, const TlsClientSettings& settings, const std::string& host,
                     const std::string& peer, const Deadline& deadline)
    : socket_(std::move(socket)), peer_(peer) {
  // Done before the first handshake step, since a blocking descriptor would hold OpenSSL inside
  // the call, out of the deadline's reach.
  const int flags = ::fcntl(socket_.Fd(), F_GETFL);
  ::fcntl(socket_.Fd(), F_SETFL, flags | O_NONBLOCK);
  try {
    stream_ = std::make_unique<TlsStream>(settings, host, socket_.Fd());
  } catch (const ETlsError& e) {
    throw ETlsError(TlsRefusal(peer_, e.Message()));
  }
  for (;;) {
    const int r = stream_->Handshake();
    if (r > 0) return;
    if (r < 0) throw ETlsError(TlsRefusal(peer_, stream_->Reason()));
    Await(stream_->Wants(), deadline);
  }
}

void TlsClient::Await(short events, const Deadline& deadline) const {
  if (deadline.Limited()) return deadline.Wait(socket_.Fd(), events);
  pollfd p{socket_.Fd(), events, 0};
  // Without a limit the wait has no time-out, and a signal merely starts it again.
  while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
}

void TlsClient::SendAll(std::string_view bytes, const Deadline& deadline) {
  while (!bytes.empty()) {
    const ssize_t n = stream_->Write(bytes.data(), bytes.size());
    if (n > 0) {
      // Only what was accepted is dropped: if 40000 bytes go out as 16384, 16384 and 7232, the
      // loop runs three times.
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n == 0 || stream_->Failed())
      throw ESocketError(Format("Conexión segura con %s perdida: %s", peer_,
                                n == 0 ? "the server closed it" : stream_->Reason()));
    // The awaited event may be POLLIN even while sending, as TLS can need to read first.
    Await(stream_->Wants(), deadline);
  }
}

size_t TlsClient::RecvSome(char* data, size_t size, const Deadline& deadline) {
  for (;;) {
    const ssize_t n = stream_->Read(data, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (stream_->Failed()) return 0;
    Await(stream_->Wants(), deadline);
  }
}

}  // namespace kit::remote
