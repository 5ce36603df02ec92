// The servers tell their owner of every peer they refuse, with its address and the reason.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "kit/remote/Connections.h"
#include "kit/remote/Servers.h"

namespace kit::remote {
namespace {

// Provokes refusals on a socket server and an HTTP server and checks what each tells its owner.
// Server threads append one line per refusal through the OnRefused callback, and the test thread
// takes the lines in arrival order under the same mutex. Each step reads its refusal before the
// next one starts, which ties a line to its cause.
class Refusals {
 public:
  ServerOptions Options(int max_connections) {
    ServerOptions options;
    options.MaxConnections = max_connections;
    options.OnRefused = [this](const std::string& peer, const std::string& reason) {
      std::lock_guard lock(mutex_);
      heard_.push_back(peer + " " + reason);
    };
    return options;
  }
  // Waits, with a bound, for the next refusal.
  std::string Next() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      {
        // The lock ends with this block, so a callback can append while the loop yields.
        std::lock_guard lock(mutex_);
        if (taken_ < heard_.size()) return heard_[taken_++];
      }
      // Without the address prefix, this text fails the caller's checks instead of hanging the
      // test.
      if (std::chrono::steady_clock::now() > deadline) return "(nothing)";
      std::this_thread::yield();
    }
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> heard_;
  size_t taken_ = 0;
};

TEST(ServerRefusalsTest, PeersOverTheLimitAndBrokenRequestsAreTold) {
  // Declared before the servers, so it is destroyed after them: their callbacks hold a pointer to
  // it.
  Refusals refusals;
  SocketServer tcp(DispatchCodec::NilOnly(), ExportedClasses({}), refusals.Options(1));
  HttpServer http(DispatchCodec::NilOnly(), ExportedClasses({}), refusals.Options(1));
  tcp.Start();
  http.Start();
  const std::string local = "127.0.0.1:";

  Socket held = ConnectTcp("127.0.0.1", tcp.Port(), 5000);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Accepting runs on the server's thread; held must occupy the only slot before over connects.
  while (tcp.ActiveConnections() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  // The connection that never began a call makes way for the new one.
  Socket over = ConnectTcp("127.0.0.1", tcp.Port(), 5000);
  std::string heard = refusals.Next();
  // Searching back from position 0 can match only there, which makes this a prefix check.
  EXPECT_EQ(heard.rfind(local, 0), 0u) << heard;
  EXPECT_NE(heard.find(" closed, stalled longest before its first call ("), std::string::npos)
      << heard;
  EXPECT_NE(heard.find(" connection limit reached (1)"), std::string::npos) << heard;

  SendAll(over.Fd(), "garbage!");
  heard = refusals.Next();
  EXPECT_EQ(heard.rfind(local, 0), 0u) << heard;
  EXPECT_NE(heard.find(" Invalid data packet"), std::string::npos) << heard;

  EXPECT_THROW(MakeHttpTransport(local + std::to_string(http.Port()), 5000)->Exchange("x"),
               ESocketError);
  heard = refusals.Next();
  EXPECT_EQ(heard.rfind(local, 0), 0u) << heard;
  EXPECT_NE(heard.find(" bad HTTP request (status 400, POST "), std::string::npos) << heard;
  http.Stop();
  tcp.Stop();
}

}  // namespace
}  // namespace kit::remote
