// What a peer can make the servers hold: time (header, body and send deadlines, idle limit),
// connections (the one idle longest makes way, then the one stalled longest; per peer user;
// calls per connection), frame sizes (refused on the header) and objects (per connection, per
// HTTP client session, freed when either ends).
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "kit/com/ClassRegistry.h"
#include "kit/com/Dispatch.h"
#include "kit/remote/Connections.h"
#include "kit/remote/Servers.h"
#include "kit/remote/SocketTestSupport.h"
#include "kit/sys/TestSupport.h"

namespace kit::remote {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kProgID = "Test.LimitsEcho";
constexpr auto kBound = std::chrono::seconds(10);

// Objects made by the servers' factory, watched from outside. "Hold" runs until Release() (or
// the bound), "Big" answers that many bytes.
class Made {
 public:
  ObjectFactory Factory() {
    return [this](const std::string&) -> std::shared_ptr<IDispatch> {
      auto echo = std::make_shared<DispatchObject>(kProgID);
      echo->Method("Echo", [](std::vector<Variant>& a) { return a.at(0); });
      echo->Method("Hold", [this](std::vector<Variant>&) {
        std::unique_lock lock(mutex_);
        ++holding_;
        released_.wait_for(lock, kBound, [this] { return free_; });
        --holding_;
        return Variant(1);
      });
      echo->Method("Big", [](std::vector<Variant>& a) {
        return Variant(std::string(static_cast<size_t>(a.at(0).ToInt32()), 'x'));
      });
      std::lock_guard lock(mutex_);
      made_.push_back(echo);
      return echo;
    };
  }
  // Calls of "Hold" running now.
  int Holding() {
    std::lock_guard lock(mutex_);
    return holding_;
  }
  void Release() {
    {
      std::lock_guard lock(mutex_);
      free_ = true;
    }
    released_.notify_all();
  }
  size_t Alive() {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& w : made_) n += w.expired() ? 0 : 1;
    return n;
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool free_ = false;
  int holding_ = 0;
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
  // Whether a line holding `text` came already.
  bool Has(const std::string& text) {
    std::lock_guard lock(mutex_);
    for (const auto& line : lines_)
      if (line.find(text) != std::string::npos) return true;
    return false;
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

std::string InvokeFrame(int32_t index, const std::string& method,
                        const std::vector<Variant>& args) {
  std::string data;
  VariantWriter out(data, DispatchCodec::NilOnly(), nullptr);
  out.WriteVariant(Variant(index));
  out.WriteVariant(Variant(method));
  out.WriteInteger(static_cast<int32_t>(args.size()));
  for (const Variant& a : args) {
    out.WriteInteger(0);
    out.WriteVariant(a);
  }
  return EncodeBlock({CallSig | asInvoke, data});
}

// The index of the object a CreateObject frame made over `fd`.
int32_t Created(int fd) {
  SendAll(fd, CreateFrame());
  const DataBlock answer = DecodeBlock(ReadFrame(fd));
  if (answer.Signature != (ResultSig | asCreateObject)) return -1;
  VariantReader in(answer.Data, DispatchCodec::NilOnly(), nullptr);
  return in.ReadVariant().ToInt32();
}

// The answer's signature, or 0 when the connection closed first.
int32_t Call(int fd, const std::string& frame) {
  SendAll(fd, frame);
  const std::string answer = ReadFrame(fd);
  return answer.empty() ? 0 : DecodeBlock(answer).Signature;
}

// "127.0.0.1:port (uid N)" of our end, as the server names its peer.
std::string LocalPeer(int fd, int uid = static_cast<int>(::getuid())) {
  sockaddr_in local{};
  socklen_t length = sizeof(local);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
  return "127.0.0.1:" + std::to_string(ntohs(local.sin_port)) + " (uid " + std::to_string(uid) +
         ")";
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

// True when nothing comes from the server and it does not close the connection for `span`.
bool QuietFor(int fd, std::chrono::milliseconds span) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(span.count())) == 0;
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

TEST_F(ServerLimitsTest, ACallsHeaderHasItsOwnDeadlineAndTheRestAMinimumRate) {
  ServerOptions o = Options();
  o.HeaderDeadlineMs = 300;
  o.BodyTimeoutMs = 1000;
  o.MinBytesPerSecond = 1000;
  o.ReadDeadlineMs = o.IdleTimeoutMs = 60000;
  SocketServer tcp(DispatchCodec::NilOnly(), made_.Factory(), o);
  tcp.Start();
  const std::string frame = CreateFrame();
  struct Case {
    std::string name, sent, trickled, reason;
  } cases[] = {
      {"a new connection that sends nothing", "", "", "header deadline passed (300 ms)"},
      {"one byte, then nothing", frame.substr(0, 1), "", "header deadline passed (300 ms)"},
      // Ten bytes a second where a thousand are the least.
      {"a header, then a trickle", frame.substr(0, kBlockHeaderSize),
       frame.substr(kBlockHeaderSize) + std::string(100, 'x'),
       "body deadline passed (1000 ms and 1000 bytes a second; "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Socket s = ConnectTcp("127.0.0.1", tcp.Port(), 5000);
    SendAll(s.Fd(), c.sent);
    EXPECT_TRUE(TrickleUntilClosed(s.Fd(), c.trickled, std::chrono::milliseconds(100)));
    EXPECT_NE(heard_.Find(LocalPeer(s.Fd()) + " " + c.reason), "");
  }

  // A body that keeps the rate is taken however long it takes: 200 bytes each 100 ms, twice the
  // least rate, for well past the body time-out.
  const std::string big =
      CallFrame(asCreateObject, {Variant(std::string(2000, 'n'))});  // no such class: an error
  Socket s = ConnectTcp("127.0.0.1", tcp.Port(), 5000);
  SendAll(s.Fd(), big.substr(0, kBlockHeaderSize));
  for (size_t at = kBlockHeaderSize; at < big.size(); at += 200) {
    SendAll(s.Fd(), big.substr(at, 200));
    // Not cut while it comes; after the last bytes, the answer may come at once.
    if (at + 200 < big.size()) {
      EXPECT_TRUE(QuietFor(s.Fd(), std::chrono::milliseconds(100)));
    }
  }
  EXPECT_EQ(DecodeBlock(ReadFrame(s.Fd())).Signature, ResultSig | asError);
}

TEST_F(ServerLimitsTest, AnAnswerNotTakenIsCutAtTheSendDeadline) {
  ServerOptions o = Options();
  o.SendTimeoutMs = 300;
  o.MinBytesPerSecond = 64 << 20;
  o.ReadDeadlineMs = o.IdleTimeoutMs = 60000;
  SocketServer tcp(DispatchCodec::NilOnly(), made_.Factory(), o);
  tcp.Start();
  Socket s = ConnectTcp("127.0.0.1", tcp.Port(), 5000);
  const int32_t index = Created(s.Fd());
  ASSERT_GT(index, 0);
  // A small window and nothing read: far more than the buffers hold waits in the server.
  const int small = 4096;
  ::setsockopt(s.Fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  SendAll(s.Fd(), InvokeFrame(index, "Big", {Variant(15 << 20)}));
  EXPECT_NE(heard_.Find(LocalPeer(s.Fd()) + " send deadline passed (300 ms and 67108864 bytes a "
                                            "second; "),
            "");
  EXPECT_TRUE(Eventually([&] { return tcp.ActiveConnections() == 0; }));
}

TEST_F(ServerLimitsTest, AConnectionMakesAtMostItsCallsAndIsClosedAfterThem) {
  ServerOptions o = Options();
  o.MaxCallsPerConnection = 3;
  o.ReadDeadlineMs = o.IdleTimeoutMs = 60000;
  SocketServer tcp(DispatchCodec::NilOnly(), made_.Factory(), o);
  tcp.Start();
  Socket s = ConnectTcp("127.0.0.1", tcp.Port(), 5000);
  EXPECT_EQ(Call(s.Fd(), CreateFrame()), ResultSig | asCreateObject);
  EXPECT_EQ(Call(s.Fd(), CreateFrame()), ResultSig | asCreateObject);
  EXPECT_EQ(Call(s.Fd(), CreateFrame()), ResultSig | asCreateObject);
  EXPECT_TRUE(ClosedByServer(s.Fd()));
  EXPECT_NE(
      heard_.Find(LocalPeer(s.Fd()) + " closed after 3 calls, the most one connection may make"),
      "");
}

TEST_F(ServerLimitsTest, AFullTcpServerClosesTheConnectionIdleLongestThenTheOneStalledLongest) {
  ServerOptions o = Options();
  o.MaxConnections = 2;
  o.HeaderDeadlineMs = o.ReadDeadlineMs = o.IdleTimeoutMs = 60000;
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

  // With none idle, the connection stalled longest in a call makes way: b, which sent first.
  SendAll(b.Fd(), "\x03");
  ASSERT_TRUE(Eventually([&] { return tcp.IdleConnections() == 1; }));
  // b's call begins as its byte is seen and the byte is taken a moment later, which a loaded
  // machine may delay: c's byte must come well after b's, or b would be the one heard of last.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  SendAll(c.Fd(), "\x03");
  ASSERT_TRUE(Eventually([&] { return tcp.IdleConnections() == 0; }));
  Socket d = ConnectTcp("127.0.0.1", tcp.Port(), 5000);
  EXPECT_EQ(Call(d.Fd(), CreateFrame()), ResultSig | asCreateObject);
  EXPECT_TRUE(ClosedByServer(b.Fd()));
  const std::string line = heard_.Find(LocalPeer(b.Fd()) + " closed, stalled longest in a call (");
  EXPECT_NE(line.find("ms), to admit " + LocalPeer(d.Fd()) + ": connection limit reached (2)"),
            std::string::npos)
      << line;
  EXPECT_EQ(tcp.ActiveConnections(), 2u);
}

TEST_F(ServerLimitsTest, WhileEveryConnectionRunsACallNewcomersWaitInTheBacklog) {
  ServerOptions o = Options();
  o.MaxConnections = 2;
  o.HeaderDeadlineMs = o.ReadDeadlineMs = o.IdleTimeoutMs = 60000;
  SocketServer tcp(DispatchCodec::NilOnly(), made_.Factory(), o);
  tcp.Start();
  std::vector<Socket> running;
  for (int i = 0; i < 2; ++i) {
    running.push_back(ConnectTcp("127.0.0.1", tcp.Port(), 5000));
    const int32_t index = Created(running.back().Fd());
    ASSERT_GT(index, 0);
    SendAll(running.back().Fd(), InvokeFrame(index, "Hold", {}));
  }
  ASSERT_TRUE(Eventually([&] { return made_.Holding() == 2; }));
  Socket waiting = ConnectTcp("127.0.0.1", tcp.Port(), 5000);
  SendAll(waiting.Fd(), CreateFrame());
  // Neither closed nor served while both calls run: it waits to be accepted.
  EXPECT_TRUE(QuietFor(waiting.Fd(), std::chrono::milliseconds(500)));
  EXPECT_EQ(tcp.ActiveConnections(), 2u);
  made_.Release();
  for (auto& r : running) EXPECT_EQ(DecodeBlock(ReadFrame(r.Fd())).Signature, ResultSig | asInvoke);
  EXPECT_EQ(DecodeBlock(ReadFrame(waiting.Fd())).Signature, ResultSig | asCreateObject);
  // Nothing was told of it (it may have displaced one whose call ended).
  EXPECT_FALSE(heard_.Has(LocalPeer(waiting.Fd()) + " "));
}

TEST_F(ServerLimitsTest, APeerAtItsLimitDisplacesOnlyItsOwnConnectionsOrIsRefused) {
  ServerOptions o = Options();
  o.MaxConnectionsPerPeer = 2;
  o.HeaderDeadlineMs = o.ReadDeadlineMs = o.IdleTimeoutMs = 60000;
  SocketServer tcp(DispatchCodec::NilOnly(), made_.Factory(), o);
  tcp.Start();
  Socket a = ConnectTcp("127.0.0.1", tcp.Port(), 5000);
  const int32_t first = Created(a.Fd());
  Socket b = ConnectTcp("127.0.0.1", tcp.Port(), 5000);
  const int32_t second = Created(b.Fd());
  ASSERT_TRUE(first > 0 && second > 0);
  ASSERT_TRUE(Eventually([&] { return tcp.IdleConnections() == 2; }));
  Socket c = ConnectTcp("127.0.0.1", tcp.Port(), 5000);
  EXPECT_EQ(Call(c.Fd(), CreateFrame()), ResultSig | asCreateObject);
  EXPECT_TRUE(ClosedByServer(a.Fd()));
  EXPECT_NE(heard_.Find(LocalPeer(a.Fd()) + " closed, idle longest, to admit " + LocalPeer(c.Fd()) +
                        ": connections per peer limit reached (2)"),
            "");
  // Both of its connections run calls: a third is refused, though the server has room.
  SendAll(b.Fd(), InvokeFrame(second, "Hold", {}));
  SendAll(c.Fd(), InvokeFrame(1, "Hold", {}));
  ASSERT_TRUE(Eventually([&] { return made_.Holding() == 2; }));
  Socket d = ConnectTcp("127.0.0.1", tcp.Port(), 5000);
  EXPECT_TRUE(ClosedByServer(d.Fd()));
  EXPECT_NE(heard_.Find(LocalPeer(d.Fd()) + " connections per peer limit reached (2)"), "");
  made_.Release();
}

TEST_F(ServerLimitsTest, EachPeerUserHasALimitOfItsOwn) {
  test::SecondAccount other("qvtslotsl");
  if (other.Uid() < 0) GTEST_SKIP() << "a second account needs root";
  ServerOptions o = Options();
  o.MaxConnectionsPerPeer = 2;
  o.HeaderDeadlineMs = o.ReadDeadlineMs = o.IdleTimeoutMs = 60000;
  SocketServer tcp(DispatchCodec::NilOnly(), made_.Factory(), o);
  tcp.Start();
  // Ours run calls: we are at our limit and cannot make way.
  std::vector<Socket> ours;
  for (int i = 0; i < 2; ++i) {
    ours.push_back(ConnectTcp("127.0.0.1", tcp.Port(), 5000));
    const int32_t index = Created(ours.back().Fd());
    ASSERT_GT(index, 0);
    SendAll(ours.back().Fd(), InvokeFrame(index, "Hold", {}));
  }
  ASSERT_TRUE(Eventually([&] { return made_.Holding() == 2; }));
  Socket refused = ConnectTcp("127.0.0.1", tcp.Port(), 5000);
  EXPECT_TRUE(ClosedByServer(refused.Fd()));
  EXPECT_NE(heard_.Find(LocalPeer(refused.Fd()) + " connections per peer limit reached (2)"), "");

  // The other account is served beside us, and its third connection displaces its own first.
  std::vector<Socket> theirs;
  for (int i = 0; i < 3; ++i) {
    theirs.push_back(test::ConnectAs(other.Uid(), "127.0.0.1", tcp.Port()));
    ASSERT_TRUE(theirs.back().Valid());
    EXPECT_EQ(Call(theirs.back().Fd(), CreateFrame()), ResultSig | asCreateObject) << i;
    ASSERT_TRUE(Eventually([&] { return tcp.IdleConnections() == (i == 0 ? 1u : 2u); }));
  }
  EXPECT_TRUE(ClosedByServer(theirs[0].Fd()));
  EXPECT_NE(
      heard_.Find(LocalPeer(theirs[0].Fd(), other.Uid()) + " closed, idle longest, to admit " +
                  LocalPeer(theirs[2].Fd(), other.Uid()) +
                  ": connections per peer limit reached (2)"),
      "");
  made_.Release();
  for (auto& s : ours) EXPECT_EQ(DecodeBlock(ReadFrame(s.Fd())).Signature, ResultSig | asInvoke);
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

TEST_F(ServerLimitsTest, HttpAnswersAreWholeWhateverRangeIsAsked) {
  ServerOptions o = Options();
  o.ReadDeadlineMs = o.IdleTimeoutMs = 60000;
  HttpServer http(DispatchCodec::NilOnly(), made_.Factory(), o);
  http.Start();
  const std::string call = CallFrame(asCreateObject, {Variant(std::string(300, 'r'))});
  for (const std::string range :
       {"bytes=0-0,1-1,2-2,3-3,4-4,5-5,6-6,7-7", "bytes=-4", "bytes=10-", "bytes=junk"}) {
    SCOPED_TRACE(range);
    Socket s = ConnectTcp("127.0.0.1", http.Port(), 5000);
    SendAll(s.Fd(), "POST /quvix/remote HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: " + range +
                        "\r\nIf-Range: x\r\nContent-Type: application/octet-stream\r\n"
                        "Connection: close\r\nContent-Length: " +
                        std::to_string(call.size()) + "\r\n\r\n" + call);
    std::string answer;
    EXPECT_TRUE(ClosedByServer(s.Fd(), &answer));
    ASSERT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer.substr(0, 200);
    const size_t body = answer.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos);
    EXPECT_EQ(DecodeBlock(answer.substr(body + 4)).Signature, ResultSig | asError);
  }
}

TEST_F(ServerLimitsTest, AnHttpHeadSentSlowlyIsCutAtTheHeaderDeadline) {
  ServerOptions o = Options();
  o.HeaderDeadlineMs = 300;
  o.ReadDeadlineMs = o.IdleTimeoutMs = 60000;
  HttpServer http(DispatchCodec::NilOnly(), made_.Factory(), o);
  http.Start();
  Socket slow = ConnectTcp("127.0.0.1", http.Port(), 5000);
  EXPECT_TRUE(TrickleUntilClosed(slow.Fd(), "POST /quvix/remote HTTP/1.1\r\nHost: x\r\n",
                                 std::chrono::milliseconds(50)));
  EXPECT_NE(heard_.Find(LocalPeer(slow.Fd()) + " header deadline passed (300 ms)"), "");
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
  // One client: its own sessions make room for its next.
  EXPECT_LE(most, o.MaxSessionsPerPeer * o.MaxObjectsPerSession);

  TRDSConnection next;
  next.SetComputerName("127.0.0.1:" + std::to_string(http.Port()));
  next.SetServerName(kProgID);
  next.SetConnected(true);
  EXPECT_EQ(OleInvoke(next.AppServer().AsDispatch(), "Echo", 9).ToInt32(), 9);
  next.SetConnected(false);
  EXPECT_TRUE(Eventually([&] { return http.ObjectCount() == 0 && made_.Alive() == 0; }));
}

TEST(ClientSessions, APeersFloodOfSessionsEndsOnlyItsOwnAndIdleOnesEnd) {
  RegisterClass(kProgID, "", [] { return std::make_shared<DispatchObject>(kProgID); });
  ClientSessions::Limits limits;
  limits.ObjectsPerSession = 2;
  limits.Idle = std::chrono::minutes(1);
  limits.SessionsPerPeer = 3;
  ClientSessions sessions(DispatchCodec::NilOnly(), ExportedClasses({kProgID}), limits);
  std::vector<std::string> told;
  sessions.OnEnded = [&told](const std::string& peer, const std::string& reason) {
    told.push_back(peer + " " + reason);
  };
  const auto start = ClientSessions::Clock::time_point{};
  auto create = [&](std::string& token, const std::string& owner, int call,
                    ClientSessions::Clock::time_point now) {
    return DecodeBlock(sessions.HandleFrame(CreateFrame(), token,
                                            owner + " call " + std::to_string(call), owner, now))
        .Signature;
  };
  std::string victim;
  EXPECT_EQ(create(victim, "uid 1001", 0, start), ResultSig | asCreateObject);
  const std::string victims_token = victim;
  EXPECT_EQ(victim.size(), 32u);
  // The attacker's sessions past three end, its own idle longest first.
  std::vector<std::string> tokens(8);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(create(tokens[i], "uid 1002", i, start + std::chrono::seconds(i + 1)),
              ResultSig | asCreateObject);
    EXPECT_EQ(tokens[i].size(), 32u);
  }
  EXPECT_EQ(sessions.SessionCount(), 4u);
  ASSERT_EQ(told.size(), 5u);
  for (const auto& line : told) EXPECT_EQ(line.rfind("uid 1002 call ", 0), 0u) << line;
  EXPECT_EQ(told[0].rfind("uid 1002 call 0 object session ended to make room: 4 sessions of uid "
                          "1002, at most 3; 1 objects freed",
                          0),
            0u)
      << told[0];
  EXPECT_EQ(told[4].rfind("uid 1002 call 4 ", 0), 0u) << told[4];
  for (int i = 1; i < 8; ++i) EXPECT_NE(tokens[i], tokens[i - 1]);
  // The victim's session is whole: its second object is its own; past its limit it is refused.
  EXPECT_EQ(create(victim, "uid 1001", 1, start + std::chrono::seconds(9)),
            ResultSig | asCreateObject);
  EXPECT_EQ(victim, victims_token);
  EXPECT_EQ(create(victim, "uid 1001", 2, start + std::chrono::seconds(9)), ResultSig | asError);
  EXPECT_EQ(victim, victims_token);
  // An ended session's token starts another.
  std::string ended = tokens[0];
  EXPECT_EQ(create(ended, "uid 1002", 9, start + std::chrono::seconds(10)),
            ResultSig | asCreateObject);
  EXPECT_NE(ended, tokens[0]);

  sessions.Sweep(start + std::chrono::seconds(10) + limits.Idle - std::chrono::milliseconds(1));
  EXPECT_GT(sessions.ObjectCount(), 0u);
  sessions.Sweep(start + std::chrono::seconds(10) + limits.Idle);
  EXPECT_EQ(sessions.ObjectCount(), 0u);
  EXPECT_EQ(sessions.SessionCount(), 0u);
  EXPECT_NE(told.back().find("object session idle past the limit (60000 ms); 1 objects freed"),
            std::string::npos)
      << told.back();
  UnregisterClass(kProgID);
}

}  // namespace
}  // namespace kit::remote
