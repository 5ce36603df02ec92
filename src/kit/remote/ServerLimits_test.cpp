// What a peer can make the servers hold: time (read deadline, idle limit), connections (the one
// idle longest makes way), frame sizes (refused on the header) and objects (per connection, per
// HTTP client session, freed when either ends).
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "kit/com/ClassRegistry.h"
#include "kit/com/Dispatch.h"
#include "kit/remote/Connections.h"
#include "kit/remote/Servers.h"
#include "kit/sys/TestSupport.h"

namespace kit::remote {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kProgID = "Test.LimitsEcho";
constexpr auto kBound = std::chrono::seconds(10);

// Objects made by the servers' factory, watched from outside.
class Made {
 public:
  ObjectFactory Factory() {
    return [this](const std::string&) -> std::shared_ptr<IDispatch> {
      auto echo = std::make_shared<DispatchObject>(kProgID);
      echo->Method("Echo", [](std::vector<Variant>& a) { return a.at(0); });
      std::lock_guard lock(mutex_);
      made_.push_back(echo);
      return echo;
    };
  }
  size_t Alive() {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& w : made_) n += w.expired() ? 0 : 1;
    return n;
  }

 private:
  std::mutex mutex_;
  std::vector<std::weak_ptr<IDispatch>> made_;
};

// What the refusal hook heard.
class Heard {
 public:
  void Into(ServerOptions& options) {
    options.OnRefused = [this](const std::string& peer, const std::string& reason) {
      std::lock_guard lock(mutex_);
      lines_.push_back(peer + " " + reason);
    };
  }
  // The first line holding `text`, waited for with a bound; "" when none came.
  std::string Find(const std::string& text) {
    const auto deadline = Clock::now() + kBound;
    do {
      {
        std::lock_guard lock(mutex_);
        for (const auto& line : lines_)
          if (line.find(text) != std::string::npos) return line;
      }
      std::this_thread::yield();
    } while (Clock::now() < deadline);
    return "";
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

std::string CallFrame(int32_t action, const std::vector<Variant>& values) {
  std::string data;
  VariantWriter out(data, DispatchCodec::NilOnly(), nullptr);
  for (const Variant& v : values) out.WriteVariant(v);
  return EncodeBlock({CallSig | action, data});
}

std::string CreateFrame() {
  return CallFrame(asCreateObject, {Variant(kProgID)});
}

// The answer's signature, or 0 when the connection closed first.
int32_t Call(int fd, const std::string& frame) {
  SendAll(fd, frame);
  const std::string answer = ReadFrame(fd);
  return answer.empty() ? 0 : DecodeBlock(answer).Signature;
}

// "127.0.0.1:port" of our end, as the server names its peer.
std::string LocalPeer(int fd) {
  sockaddr_in local{};
  socklen_t length = sizeof(local);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
  return "127.0.0.1:" + std::to_string(ntohs(local.sin_port));
}

// Sends `bytes` one at a time, `gap` apart, until the server closes the connection (true) or the
// bound passes.
bool TrickleUntilClosed(int fd, const std::string& bytes, std::chrono::milliseconds gap) {
  const auto deadline = Clock::now() + kBound;
  for (size_t i = 0; Clock::now() < deadline; ++i) {
    if (i < bytes.size() && ::send(fd, &bytes[i], 1, MSG_NOSIGNAL) < 0) return true;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(gap.count())) > 0) {
      char c;
      if (::recv(fd, &c, 1, MSG_DONTWAIT) <= 0) return true;
    }
  }
  return false;
}

// True when the server closes the connection within the bound; `received` gets what it sent.
bool ClosedByServer(int fd, std::string* received = nullptr) {
  const auto deadline = Clock::now() + kBound;
  while (Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return true;
    if (received) received->append(buffer, static_cast<size_t>(n));
  }
  return false;
}

template <typename Condition>
bool Eventually(Condition condition) {
  return kit::test::Eventually(condition, kBound);
}

class ServerLimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterClass(kProgID, "", [factory = made_.Factory()] { return factory(kProgID); });
  }
  void TearDown() override { UnregisterClass(kProgID); }

  ServerOptions Options() {
    ServerOptions o;
    o.ReadDeadlineMs = 300;
    o.IdleTimeoutMs = 300;
    o.MaxObjectsPerSession = 3;
    heard_.Into(o);
    return o;
  }

  Made made_;
  Heard heard_;
};

TEST_F(ServerLimitsTest, TcpConnectionsEndAtTheReadDeadlineTheIdleLimitOrAnOversizedHeader) {
  SocketServer tcp(DispatchCodec::NilOnly(), made_.Factory(), Options());
  tcp.Start();
  std::string oversized = EncodeBlock({CallSig | asInvoke, ""});
  const uint32_t over = static_cast<uint32_t>(kMaxServerBlockSize) + 1;
  std::memcpy(oversized.data() + 4, &over, 4);
  struct Case {
    std::string name, call, sent, trickled, reason;
    bool hang_up = false;  // the client closes its side after sending
  } cases[] = {
      // A byte every 50 ms never waits long, yet the frame is not whole by its deadline.
      {"trickled", "", "", CreateFrame(), "read deadline passed (300 ms)"},
      {"idle after a call", CreateFrame(), "", "", "idle limit passed (300 ms)"},
      // Refused on the header alone: the body is never sent.
      {"one byte over the maximum", "", oversized, "",
       "Data block too large (1048569 bytes, at most 1048568)"},
      {"half a frame", "", CreateFrame().substr(0, 12), "", "Connection closed in a data block",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Socket s = ConnectTcp("127.0.0.1", tcp.Port(), 5000);
    if (!c.call.empty()) {
      EXPECT_EQ(Call(s.Fd(), c.call), ResultSig | asCreateObject);
    }
    SendAll(s.Fd(), c.sent);
    if (c.hang_up) ::shutdown(s.Fd(), SHUT_WR);
    EXPECT_TRUE(TrickleUntilClosed(s.Fd(), c.trickled, std::chrono::milliseconds(50)));
    EXPECT_NE(heard_.Find(LocalPeer(s.Fd()) + " " + c.reason), "");
  }
}

TEST_F(ServerLimitsTest, AFullTcpServerClosesTheConnectionIdleLongestOrRefusesWhenNoneIsIdle) {
  ServerOptions o = Options();
  o.MaxConnections = 2;
  o.ReadDeadlineMs = o.IdleTimeoutMs = 60000;
  SocketServer tcp(DispatchCodec::NilOnly(), made_.Factory(), o);
  tcp.Start();
  Socket a = ConnectTcp("127.0.0.1", tcp.Port(), 5000);
  ASSERT_EQ(Call(a.Fd(), CreateFrame()), ResultSig | asCreateObject);
  Socket b = ConnectTcp("127.0.0.1", tcp.Port(), 5000);
  ASSERT_EQ(Call(b.Fd(), CreateFrame()), ResultSig | asCreateObject);
  // The answer reaches the client a moment before the server counts the connection idle.
  ASSERT_TRUE(Eventually([&] { return tcp.IdleConnections() == 2; }));
  // a has been idle longer than b: it makes way, and its object goes with it.
  Socket c = ConnectTcp("127.0.0.1", tcp.Port(), 5000);
  EXPECT_EQ(Call(c.Fd(), CreateFrame()), ResultSig | asCreateObject);
  EXPECT_TRUE(ClosedByServer(a.Fd()));
  EXPECT_NE(heard_.Find(LocalPeer(a.Fd()) + " closed, idle longest, to admit " + LocalPeer(c.Fd()) +
                        ": connection limit reached (2)"),
            "");
  EXPECT_EQ(Call(b.Fd(), CreateFrame()), ResultSig | asCreateObject);
  EXPECT_TRUE(Eventually([&] { return made_.Alive() == 3; }));

  // Connections in the middle of a frame are not idle: the newcomer is refused instead.
  SendAll(b.Fd(), "\x03");
  SendAll(c.Fd(), "\x03");
  ASSERT_TRUE(Eventually([&] { return tcp.IdleConnections() == 0; }));
  Socket d = ConnectTcp("127.0.0.1", tcp.Port(), 5000);
  EXPECT_TRUE(ClosedByServer(d.Fd()));
  EXPECT_NE(heard_.Find(LocalPeer(d.Fd()) + " connection limit reached (2)"), "");
  EXPECT_EQ(tcp.ActiveConnections(), 2u);
}

TEST_F(ServerLimitsTest, TcpObjectsCountAgainstTheirConnectionAndGoWithIt) {
  SocketServer tcp(DispatchCodec::NilOnly(), made_.Factory(), Options());
  tcp.Start();
  Socket s = ConnectTcp("127.0.0.1", tcp.Port(), 5000);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Call(s.Fd(), CreateFrame()), ResultSig | asCreateObject);
  EXPECT_EQ(Call(s.Fd(), CreateFrame()), ResultSig | asError);  // "Too many objects"
  // Another connection has objects of its own.
  Socket other = ConnectTcp("127.0.0.1", tcp.Port(), 5000);
  EXPECT_EQ(Call(other.Fd(), CreateFrame()), ResultSig | asCreateObject);
  EXPECT_EQ(made_.Alive(), 4u);
  s.Close();
  EXPECT_TRUE(Eventually([&] { return made_.Alive() == 1; }));
}

TEST_F(ServerLimitsTest, HttpRequestsAreRefusedOnTheirHeadersOrCutAtTheReadDeadline) {
  HttpServer http(DispatchCodec::NilOnly(), made_.Factory(), Options());
  http.Start();
  const std::string head = "POST /quvix/remote HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  const size_t max_body = kMaxServerBlockSize + kBlockHeaderSize;
  struct Case {
    std::string name, request, status, reason;
  } cases[] = {
      {"a terabyte announced", head + "Content-Length: 1000000000000\r\n\r\n", "HTTP/1.1 413",
       "status 413, POST /quvix/remote): Data block too large (1000000000000 bytes"},
      {"one byte over the maximum",
       head + "Content-Length: " + std::to_string(max_body + 1) + "\r\n\r\n", "HTTP/1.1 413",
       "status 413"},
      {"chunked", head + "Transfer-Encoding: chunked\r\n\r\n", "HTTP/1.1 501", "status 501"},
      {"no length", head + "\r\n", "HTTP/1.1 411", "status 411"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Socket s = ConnectTcp("127.0.0.1", http.Port(), 5000);
    SendAll(s.Fd(), c.request);
    std::string answer;
    EXPECT_TRUE(ClosedByServer(s.Fd(), &answer));
    EXPECT_EQ(answer.rfind(c.status, 0), 0u) << answer;
    EXPECT_NE(heard_.Find(LocalPeer(s.Fd()) + " bad HTTP request (" + c.reason), "");
  }
  // A head sent a byte at a time is cut at the deadline, however long it would take.
  Socket slow = ConnectTcp("127.0.0.1", http.Port(), 5000);
  EXPECT_TRUE(TrickleUntilClosed(slow.Fd(), head + "X-Pad: " + std::string(1000, 'a'),
                                 std::chrono::milliseconds(50)));
  EXPECT_NE(heard_.Find(LocalPeer(slow.Fd()) + " read deadline passed (300 ms)"), "");

  // The server is not worse for any of it.
  TRDSConnection good;
  good.SetComputerName("127.0.0.1:" + std::to_string(http.Port()));
  good.SetServerName(kProgID);
  good.SetConnected(true);
  EXPECT_EQ(OleInvoke(good.AppServer().AsDispatch(), "Echo", 7).ToInt32(), 7);
}

TEST_F(ServerLimitsTest, HttpObjectsBelongToTheirClientSessionAndGoWhenItEnds) {
  ServerOptions o = Options();
  o.IdleTimeoutMs = 60000;
  o.SessionIdleMs = 300;
  HttpServer http(DispatchCodec::NilOnly(), made_.Factory(), o);
  http.Start();
  const std::string address = "127.0.0.1:" + std::to_string(http.Port());
  auto a =
      std::make_shared<ClientChannel>(MakeHttpTransport(address, 5000), DispatchCodec::NilOnly());
  auto first = a->CreateObject(kProgID);
  auto second = a->CreateObject(kProgID);
  auto third = a->CreateObject(kProgID);
  EXPECT_THROW(a->CreateObject(kProgID), EOleException);  // past its own limit
  EXPECT_EQ(http.ObjectCount(), 3u);

  // Another client, with a session of its own, reaches none of them.
  auto b =
      std::make_shared<ClientChannel>(MakeHttpTransport(address, 5000), DispatchCodec::NilOnly());
  auto own = b->CreateObject(kProgID);
  std::vector<Variant> args{Variant(1)};
  try {
    b->Invoke(std::static_pointer_cast<RemoteDispatch>(third)->Index(), "Echo", args);
    FAIL();
  } catch (const EOleException& e) {
    EXPECT_NE(e.Message().find("Invalid object index"), std::string::npos) << e.Message();
  }
  EXPECT_EQ(OleInvoke(own, "Echo", 5).ToInt32(), 5);
  EXPECT_EQ(http.ObjectCount(), 4u);

  // Freed by the client, or once its session is idle past the limit (the client vanished).
  first.reset();
  second.reset();
  third.reset();
  EXPECT_EQ(http.ObjectCount(), 1u);
  EXPECT_TRUE(Eventually([&] { return http.ObjectCount() == 0 && made_.Alive() == 0; }));
  EXPECT_NE(heard_.Find("object session idle past the limit (300 ms); 1 objects freed"), "");
}

TEST_F(ServerLimitsTest, TenThousandVanishedHttpClientsLeaveRoomForTheNext) {
  ServerOptions o = Options();
  o.IdleTimeoutMs = 60000;
  o.SessionIdleMs = 500;
  HttpServer http(DispatchCodec::NilOnly(), made_.Factory(), o);
  http.Start();
  // Each call without a session's name is a new client that creates an object and is gone.
  httplib::Client client("127.0.0.1", http.Port());
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  int refused = 0;
  size_t most = 0;
  for (int i = 0; i < 10000; ++i) {
    auto res = client.Post(kRemotePath, CreateFrame(), "application/octet-stream");
    ASSERT_TRUE(res) << i;
    if (DecodeBlock(res->body).Signature != (ResultSig | asCreateObject)) ++refused;
    most = std::max(most, http.ObjectCount());
  }
  EXPECT_EQ(refused, 0);
  EXPECT_LE(most, ObjectBroker::kMaxObjects + o.MaxObjectsPerSession);

  TRDSConnection next;
  next.SetComputerName("127.0.0.1:" + std::to_string(http.Port()));
  next.SetServerName(kProgID);
  next.SetConnected(true);
  EXPECT_EQ(OleInvoke(next.AppServer().AsDispatch(), "Echo", 9).ToInt32(), 9);
  next.SetConnected(false);
  EXPECT_TRUE(Eventually([&] { return http.ObjectCount() == 0 && made_.Alive() == 0; }));
}

TEST(ClientSessions, SessionsIdleLongestMakeRoomAndIdleOnesEnd) {
  RegisterClass(kProgID, "", [] { return std::make_shared<DispatchObject>(kProgID); });
  ClientSessions::Limits limits;
  limits.ObjectsPerSession = 2;
  limits.Idle = std::chrono::minutes(1);
  limits.Objects = 5;
  ClientSessions sessions(DispatchCodec::NilOnly(), ExportedClasses({kProgID}), limits);
  std::vector<std::string> told;
  sessions.OnEnded = [&told](const std::string& peer, const std::string& reason) {
    told.push_back(peer + " " + reason);
  };
  const auto start = Clock::time_point{};
  auto create = [&](std::string& token, int peer, Clock::time_point now) {
    return DecodeBlock(
               sessions.HandleFrame(CreateFrame(), token, "peer" + std::to_string(peer), now))
        .Signature;
  };
  std::vector<std::string> tokens(8);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(create(tokens[i], i, start + std::chrono::seconds(i)), ResultSig | asCreateObject);
    EXPECT_EQ(tokens[i].size(), 32u);
  }
  // The three idle longest made way; each session kept its own token.
  EXPECT_EQ(sessions.ObjectCount(), 5u);
  ASSERT_EQ(told.size(), 3u);
  EXPECT_EQ(told[0].rfind("peer0 object session ended to make room", 0), 0u) << told[0];
  EXPECT_EQ(told[2].rfind("peer2 ", 0), 0u) << told[2];
  for (int i = 1; i < 8; ++i) EXPECT_NE(tokens[i], tokens[i - 1]);
  // A session's second object is its own; past its limit it is refused.
  std::string latest = tokens[7];
  EXPECT_EQ(create(latest, 7, start + std::chrono::seconds(8)), ResultSig | asCreateObject);
  EXPECT_EQ(latest, tokens[7]);
  EXPECT_EQ(create(latest, 7, start + std::chrono::seconds(8)), ResultSig | asError);
  // An ended session's token starts another.
  std::string ended = tokens[0];
  EXPECT_EQ(create(ended, 0, start + std::chrono::seconds(9)), ResultSig | asCreateObject);
  EXPECT_NE(ended, tokens[0]);

  sessions.Sweep(start + std::chrono::seconds(9) + limits.Idle - std::chrono::milliseconds(1));
  EXPECT_GT(sessions.ObjectCount(), 0u);
  sessions.Sweep(start + std::chrono::seconds(9) + limits.Idle);
  EXPECT_EQ(sessions.ObjectCount(), 0u);
  EXPECT_EQ(sessions.SessionCount(), 0u);
  EXPECT_NE(told.back().find("object session idle past the limit (60000 ms); 1 objects freed"),
            std::string::npos)
      << told.back();
  UnregisterClass(kProgID);
}

}  // namespace
}  // namespace kit::remote
