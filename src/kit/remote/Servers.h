// The server side of the socket and HTTP transports: each serves the classes its factory
// allows, on loopback unless told otherwise. A peer that sends a malformed, truncated or
// oversized block loses its connection (TCP) or gets an error status (HTTP); the server keeps
// serving the others.
//
// Both bound what a peer can hold, as production servers do: a frame (an HTTP request) must
// arrive whole within a read deadline from its first byte, a connection with nothing in progress
// is closed once idle past a limit from its last whole frame, frames are refused on their
// header when too large, and a full server closes the connection idle longest to admit a new
// one. Every refusal and every connection closed by a limit is told through OnRefused.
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

#include "kit/remote/Interpreter.h"
#include "kit/remote/Socket.h"

namespace kit::remote {

struct ServerOptions {
  std::string BindAddress = "127.0.0.1";
  int Port = 0;  // 0: an ephemeral port, see Port()
  // The largest block a peer may send (over HTTP, the body less the block header).
  size_t MaxBlockSize = kMaxServerBlockSize;
  // Connections served at once. When all are taken, the one idle longest makes way; when none
  // is idle, the new one is refused.
  int MaxConnections = 64;
  // A frame (an HTTP request) must arrive whole within this time from its first byte, and an
  // answer must be taken by the peer within it.
  int ReadDeadlineMs = 10 * 1000;
  // A connection with no frame in progress is closed this long after its last whole frame.
  int IdleTimeoutMs = 5 * 60 * 1000;
  // Objects one connection (over HTTP, one client session) may hold at once.
  size_t MaxObjectsPerSession = 64;
  // HTTP: a client session that makes no call for this long ends, and its objects are freed.
  int SessionIdleMs = 5 * 60 * 1000;
  // HTTP: requests over one connection before it is closed.
  int KeepAliveMaxRequests = 100;
  // A call's arguments are decoded within this many times its frame (ServerInterpreter).
  size_t DecodeFactor = DecodeBudget::kDefaultFactor;
  // Told of each peer refused (the connection limit reached, a malformed, oversized or truncated
  // frame, a bad HTTP request, a call over its decoding budget or refused by its gate) and each connection or client session ended by a limit: the
  // peer's address and the reason. Called from the server's threads.
  std::function<void(const std::string& peer, const std::string& reason)> OnRefused;
};

class ConnectionServer;

// One accepted connection, on a thread of its own. Reads and writes wait only as long as the
// server's limits allow; the server may close the connection from outside (to admit another, or
// when it stops), which ends any wait at once.
class ServerConnection {
 public:
  ServerConnection(ConnectionServer& server, Socket socket, std::string host, int port);
  ServerConnection(const ServerConnection&) = delete;
  ServerConnection& operator=(const ServerConnection&) = delete;

  // "address:port", "[v6 address]:port".
  const std::string& Peer() const { return peer_; }
  const std::string& PeerHost() const { return host_; }
  int PeerPort() const { return port_; }
  int Fd() const { return socket_.Fd(); }

  // Waits for the first byte of the next frame, up to the idle limit from the last whole one;
  // the read deadline starts with it. False when the peer closed cleanly, the idle limit passed
  // (told) or the server closed the connection.
  bool AwaitFrame();
  // Exactly `size` bytes of the frame before its deadline. False when they did not all come: the
  // peer closed (PeerClosed()), the deadline passed (told), or the server closed the connection.
  bool Read(char* data, size_t size);
  // What is there of the frame, at least one byte and at most `size`, waiting up to its
  // deadline; 0 when nothing more can come.
  size_t ReadSome(char* data, size_t size);
  // Sends everything, waiting for the peer to take it up to the read deadline (told when it
  // passes). False when the connection is over.
  bool Write(std::string_view bytes);
  // The frame was answered: the connection is idle again.
  void FrameDone();
  // Tells the reason and closes the connection.
  void Refuse(const std::string& reason);

  // The peer closed its side while a frame was in progress.
  bool PeerClosed() const { return end_ == End::kPeerClosed; }
  // The connection is over (whatever ended it); reads and writes fail from here on.
  bool Ended() const { return end_ != End::kNone; }
  // A refusal was told for this connection.
  bool Told() const { return told_; }

 private:
  friend class ConnectionServer;
  using Clock = std::chrono::steady_clock;
  enum class End { kNone, kPeerClosed, kLimit, kServer, kError };

  // Waits for `events` until `deadline`; false (with end_ set) when the connection is over.
  bool Wait(short events, Clock::time_point deadline, const char* limit, int limit_ms);
  bool Fill();
  void EndAs(End end);
  bool ClosedByServer() const;

  ConnectionServer& server_;
  Socket socket_;
  std::string host_, peer_;
  int port_ = 0;
  // Read ahead, so small frames cost one system call; large ones bypass it.
  std::string buffer_;
  size_t buffered_from_ = 0;
  Clock::time_point deadline_;
  End end_ = End::kNone;
  bool told_ = false;
  // Guarded by the server's mutex: the accept loop reads them to pick the connection to close.
  bool busy_ = false;
  bool closing_ = false;
  Clock::time_point idle_since_;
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
  // Of those, the ones with no frame in progress: the ones a newcomer may displace.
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
  void Admit(Socket client, const std::string& host, int port);
  void RefuseWithReserve();
  void Run(Slot& slot);
  void Reap(bool all);

  ServerOptions options_;
  Handler handler_;
  std::function<void()> tick_;
  int tick_ms_;
  Socket listener_, reserve_;
  Socket wake_read_, wake_write_;
  int port_ = 0;
  int backoff_ms_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread accept_thread_;
  mutable std::mutex mutex_;
  std::list<Slot> slots_;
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
