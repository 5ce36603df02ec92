// The server side of the socket and HTTP transports: each serves the classes its factory
// allows, on loopback unless told otherwise. A peer that sends a malformed, truncated or
// oversized block loses its connection (TCP) or gets an error status (HTTP); the server keeps
// serving the others.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "kit/remote/Interpreter.h"
#include "kit/remote/Socket.h"

namespace kit::remote {

struct ServerOptions {
  std::string BindAddress = "127.0.0.1";
  int Port = 0;  // 0: an ephemeral port, see Port()
  size_t MaxBlockSize = kMaxBlockSize;
  int MaxConnections = 64;
  // A connection silent for this long is closed.
  int IdleTimeoutMs = 5 * 60 * 1000;
  // Told of each peer refused (the connection limit reached, a malformed or truncated frame, a
  // bad HTTP request): the peer's address and the reason. Called from the server's threads.
  std::function<void(const std::string& peer, const std::string& reason)> OnRefused;
};

class SocketServer {
 public:
  SocketServer(const DispatchCodec& codec, ObjectFactory factory, ServerOptions options);
  ~SocketServer();
  SocketServer(const SocketServer&) = delete;
  SocketServer& operator=(const SocketServer&) = delete;

  // Binds and listens (raises ESocketError), then accepts on a thread of its own.
  void Start();
  void Stop();
  int Port() const { return port_; }
  // Connections being served now.
  size_t ActiveConnections() const;

 private:
  struct Connection {
    Socket socket;
    std::string peer;
    std::thread thread;
    std::atomic<bool> done{false};
  };
  void AcceptLoop();
  void Serve(Connection& connection);
  void Reap(bool all);
  void Refused(const std::string& peer, const std::string& reason) const;

  const DispatchCodec& codec_;
  ObjectFactory factory_;
  ServerOptions options_;
  Socket listener_;
  Socket wake_read_, wake_write_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread accept_thread_;
  mutable std::mutex mutex_;
  std::list<Connection> connections_;
};

class HttpServer {
 public:
  HttpServer(const DispatchCodec& codec, ObjectFactory factory, ServerOptions options);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  void Start();
  void Stop();
  int Port() const { return port_; }
  size_t ObjectCount() const { return interpreter_.ObjectCount(); }

 private:
  struct Impl;
  ServerInterpreter interpreter_;
  ServerOptions options_;
  std::unique_ptr<Impl> impl_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace kit::remote
