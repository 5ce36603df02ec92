// The server side of the socket and HTTP transports: each serves the classes its factory
// allows, on loopback unless told otherwise. A peer that sends a malformed, truncated or
// oversized block loses its connection (TCP) or gets an error status (HTTP); the server keeps
// serving the others.
//
// No client can hold a slot others need, as production servers bound theirs: a call's header
// (a block's header, an HTTP request's head) has a short deadline of its own from the call's
// first byte, and the rest must keep a minimum rate; an answer must be taken at that rate too;
// a connection with nothing in progress is closed once idle past a limit; frames are refused on
// their header when too large; a connection makes at most so many calls; one peer user holds
// at most so many connections; and a full server closes the connection silent longest (idle
// since its last call, or stalled since its call's last byte) to admit a new one. When every
// connection is running a call, newcomers wait in the listen backlog. Every refusal and every
// connection or session closed by a limit is told through OnRefused, with the peer.
//
// A thread serves each connection, not an event loop: the three protocols over it (data
// blocks, HTTP through httplib's parser, the sealed channel) read as plain sequential code, the
// deadlines bound every wait, and eviction means a full server never shuts a good client out,
// whatever the limit. Threads' stacks are only reserved address space, so limits in the
// hundreds cost little.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "kit/os/IniFiles.h"
#include "kit/remote/Interpreter.h"
#include "kit/remote/Socket.h"

namespace kit::remote {

class TlsServerContext;
class TlsStream;

struct ServerOptions {
  std::string BindAddress = "127.0.0.1";
  // Every connection runs inside TLS with this certificate when given; the handshake counts
  // within the first call's header deadline.
  std::shared_ptr<const TlsServerContext> Tls;
  int Port = 0;  // 0: an ephemeral port, see Port()
  // The largest block a peer may send (over HTTP, the body less the block header).
  size_t MaxBlockSize = kMaxServerBlockSize;
  // Connections served at once. When all are taken, the one silent longest makes way: idle since
  // its last call, or stalled since its call's last byte (a new connection counts as in a call
  // from its accept); a call running is never cut, so when every one runs a call newcomers wait
  // in the listen backlog.
  int MaxConnections = 256;
  // Connections one peer holds at once: on loopback one user account (the uid of the peer's
  // socket), elsewhere one address. Over it, the peer's own idle or stalled one makes way, else
  // the newcomer is refused.
  int MaxConnectionsPerPeer = 32;
  // A call's header must arrive within this from its first byte; a new connection's first call
  // must have begun within it from the accept.
  int HeaderDeadlineMs = 5 * 1000;
  // The rest of a call must arrive within this from the end of its header, plus the time its
  // bytes take at MinBytesPerSecond; an answer must be taken within SendTimeoutMs plus the same.
  int BodyTimeoutMs = 10 * 1000;
  int SendTimeoutMs = 10 * 1000;
  int MinBytesPerSecond = 16 * 1024;
  // However fast it keeps coming, a call (an answer) is over within this from its first byte.
  int ReadDeadlineMs = 60 * 1000;
  // A connection with no call in progress is closed this long after its last one.
  int IdleTimeoutMs = 5 * 60 * 1000;
  // Calls over one connection (HTTP: keep-alive requests) before the server closes it.
  int MaxCallsPerConnection = 1000;
  // Objects one connection (over HTTP, one client session) may hold at once.
  size_t MaxObjectsPerSession = 64;
  // HTTP: client sessions one peer holds at once; past it the peer's own idle longest ends.
  size_t MaxSessionsPerPeer = 64;
  // HTTP: a client session that makes no call for this long ends, and its objects are freed.
  int SessionIdleMs = 5 * 60 * 1000;
  // A call's arguments are decoded within this many times its frame (ServerInterpreter).
  size_t DecodeFactor = DecodeBudget::kDefaultFactor;
  // Told of each peer refused (a limit reached, a malformed, oversized or truncated frame, a
  // bad HTTP request, a call over its decoding budget or refused by its gate) and each
  // connection or client session ended by a limit: the peer ("address:port", with " (uid N)" on
  // loopback) and the reason. Called from the server's threads.
  std::function<void(const std::string& peer, const std::string& reason)> OnRefused;
};

// The limits of the [section] of a platform file, over `options`' own where it is silent (or a
// value is below 1): MaxConnectionsPerPeer, HeaderDeadlineSeconds, BodyTimeoutSeconds,
// SendTimeoutSeconds, MinBytesPerSecond, MaxCallsPerConnection, MaxSessionsPerPeer.
void ReadServerLimits(const MemIniFile& ini, const std::string& section, ServerOptions& options);

class ConnectionServer;

// One accepted connection, on a thread of its own. Reads and writes wait only as long as the
// server's limits allow; the server may close the connection from outside (to admit another, or
// when it stops), which ends any wait at once. A handler tells it where a call stands:
// AwaitFrame (a call begins: header deadline), HeaderRead (the rest at the minimum rate),
// FrameRead (the call is whole: it runs and is answered, and no newcomer displaces it),
// FrameDone (answered: idle again).
class ServerConnection {
 public:
  using Clock = os::MonotonicClock;
  ServerConnection(ConnectionServer& server, Socket socket, std::string host, int port, int uid);
  ~ServerConnection();
  ServerConnection(const ServerConnection&) = delete;
  ServerConnection& operator=(const ServerConnection&) = delete;

  // "address:port", "[v6 address]:port", with " (uid N)" when the peer's account is known.
  const std::string& Peer() const { return peer_; }
  // Whose limits the connection counts against: "uid N" on loopback, else the address.
  const std::string& PeerUser() const { return user_; }
  const std::string& PeerHost() const { return host_; }
  // The peer's account on loopback, else -1.
  int PeerUid() const { return uid_; }
  int PeerPort() const { return port_; }
  int Fd() const { return socket_.Fd(); }
  // Calls answered over the connection.
  int Calls() const { return calls_; }

  // Waits for the first byte of the next call, up to the idle limit from the last one (for the
  // first call, the header deadline from the accept). False when the peer closed cleanly, a
  // limit passed (told) or the server closed the connection.
  bool AwaitFrame();
  // The call's header is in: the rest is read at the minimum rate.
  void HeaderRead();
  // The call is whole: it is running now.
  void FrameRead();
  // Exactly `size` bytes of the call before its deadline. False when they did not all come: the
  // peer closed (PeerClosed()), the deadline passed (told), or the server closed the connection.
  bool Read(char* data, size_t size);
  // The call's bytes up to and including the first `delimiter`, at most `max` of them, before the
  // deadline; what follows stays to be read. False when the connection ended first (Ended()) or
  // `max` bytes came without it.
  bool ReadUntil(std::string_view delimiter, size_t max, std::string& out);
  // What is there of the call, at least one byte and at most `size`, waiting up to its
  // deadline; 0 when nothing more can come.
  size_t ReadSome(char* data, size_t size);
  // Sends everything, waiting for the peer to take it within the send deadline (told when it
  // passes). False when the connection is over.
  bool Write(std::string_view bytes);
  // The call was answered: the connection is idle again.
  void FrameDone();
  // Tells the reason and closes the connection.
  void Refuse(const std::string& reason);

  // The peer closed its side while a call was in progress.
  bool PeerClosed() const { return end_ == End::kPeerClosed; }
  // The connection is over (whatever ended it); reads and writes fail from here on.
  bool Ended() const { return end_ != End::kNone; }
  // A refusal was told for this connection.
  bool Told() const { return told_; }

 private:
  friend class ConnectionServer;
  enum class End { kNone, kPeerClosed, kLimit, kServer, kError };
  // Where the connection stands, as the server sees it when it must make room.
  enum class State { kIdle, kCalling, kRunning };

  // Waits for `events` until the limit `deadline` gives; false (with end_ set) when the
  // connection is over.
  bool Wait(short events, const std::function<Clock::time_point(std::string&)>& deadline);
  Clock::time_point ReadLimit(std::string& why) const;
  Clock::time_point SendLimit(std::string& why) const;
  bool Fill();
  // recv or, over TLS, SSL_read: bytes, 0 when the peer closed, -1 with errno (EAGAIN: wait).
  ssize_t Receive(char* data, size_t size);
  ssize_t Send(const char* data, size_t size);
  // The TLS handshake, within the first call's header deadline; false when it failed (told).
  bool Handshake(const std::function<Clock::time_point(std::string&)>& deadline);
  void Received(size_t n);
  void EndAs(End end);
  bool ClosedByServer() const;
  void Become(State state);

  ConnectionServer& server_;
  Socket socket_;
  std::unique_ptr<TlsStream> tls_;
  std::string host_, peer_, user_;
  int port_ = 0;
  int uid_ = -1;
  // Read ahead, so small frames cost one system call; large ones bypass it.
  std::string buffer_;
  size_t buffered_from_ = 0;
  // The call in progress, on the connection's own thread.
  Clock::time_point call_start_, header_end_, send_start_;
  bool in_header_ = true, sending_ = false;
  size_t received_ = 0, sent_ = 0;
  int calls_ = 0;
  End end_ = End::kNone;
  bool told_ = false;
  // Guarded by the server's mutex: the accept loop reads them to pick the connection to close.
  State state_ = State::kCalling;
  bool closing_ = false;
  bool begun_ = false;  // a call's first byte came
  Clock::time_point idle_since_, progress_;
};

// Listens, accepts and runs each connection on a thread of its own within ServerOptions'
// limits. When the process runs out of descriptors, it refuses the waiting peer through a
// reserve descriptor and backs off instead of spinning on the listener.
class ConnectionServer {
 public:
  using Handler = std::function<void(ServerConnection&)>;
  // `tick`, when given, runs on the accept thread at least every `tick_ms`.
  ConnectionServer(ServerOptions options, Handler handler, std::function<void()> tick = nullptr,
                   int tick_ms = 1000);
  ~ConnectionServer();
  ConnectionServer(const ConnectionServer&) = delete;
  ConnectionServer& operator=(const ConnectionServer&) = delete;

  // Binds and listens (raises ESocketError), then accepts on a thread of its own.
  void Start();
  // Closes every connection and returns once their threads ended.
  void Stop();
  int Port() const { return port_; }
  size_t ActiveConnections() const;
  // Of those, the ones with no call in progress: the first a newcomer may displace.
  size_t IdleConnections() const;
  const ServerOptions& Options() const { return options_; }
  void Refused(const std::string& peer, const std::string& reason) const;

 private:
  friend class ServerConnection;
  struct Slot {
    std::unique_ptr<ServerConnection> connection;
    std::thread thread;
    bool done = false;  // guarded by mutex_
  };
  void AcceptLoop();
  // A connection could be admitted now: a slot is free, or one may be closed to free it.
  bool HasRoom();
  void Admit(Socket client, const std::string& host, int port);
  // The connection to close for a newcomer (of `user` only, unless empty); nullptr when none
  // may be. `soon`: one may be within kInFlight. Under mutex_.
  ServerConnection* Displaceable(const std::string& user, bool* soon = nullptr) const;
  // A connection silent for less than this is not stalled: its next bytes are on their way.
  static constexpr std::chrono::milliseconds kInFlight{100};
  void RefuseWithReserve();
  void Run(Slot& slot);
  void Reap(bool all);
  // A slot may have come free: the accept loop looks again. Under mutex_.
  void RoomMayHaveCome();

  ServerOptions options_;
  Handler handler_;
  std::function<void()> tick_;
  int tick_ms_;
  bool room_soon_ = false;  // the accept thread's own: set by HasRoom, read by its poll
  Socket listener_, reserve_;
  Socket wake_read_, wake_write_, room_read_, room_write_;
  int port_ = 0;
  int backoff_ms_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread accept_thread_;
  mutable std::mutex mutex_;
  std::list<Slot> slots_;
  bool waiting_for_room_ = false;  // guarded by mutex_
  // Accepted, and waiting for room (accept thread only).
  Socket held_;
  std::string held_host_;
  int held_port_ = 0;
};

class SocketServer {
 public:
  SocketServer(const DispatchCodec& codec, ObjectFactory factory, ServerOptions options);
  ~SocketServer();
  SocketServer(const SocketServer&) = delete;
  SocketServer& operator=(const SocketServer&) = delete;

  void Start() { server_.Start(); }
  void Stop() { server_.Stop(); }
  int Port() const { return server_.Port(); }
  // Connections being served now, and those of them with no frame in progress.
  size_t ActiveConnections() const { return server_.ActiveConnections(); }
  size_t IdleConnections() const { return server_.IdleConnections(); }

 private:
  void Serve(ServerConnection& connection);

  const DispatchCodec& codec_;
  ObjectFactory factory_;
  ConnectionServer server_;
};

class HttpServer {
 public:
  HttpServer(const DispatchCodec& codec, ObjectFactory factory, ServerOptions options);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  void Start();
  void Stop();
  int Port() const { return server_.Port(); }
  size_t ActiveConnections() const { return server_.ActiveConnections(); }
  // Objects the client sessions hold now.
  size_t ObjectCount() const { return sessions_.ObjectCount(); }

 private:
  struct Impl;
  void Serve(ServerConnection& connection);

  ClientSessions sessions_;
  std::unique_ptr<Impl> impl_;
  ConnectionServer server_;
};

}  // namespace kit::remote
