/*
 * Runs the real clients against real servers on this machine and checks both ends: what the client
 * gets back or reports, and what the server says of peers it refused. The fixture registers an
 * echo class, Serve starts a server of the parameter's transport with a fresh certificate or in
 * the clear, and Call makes one Echo through the matching connection component. Refusals arrive
 * through a callback into a locked list, which the tests poll with a time limit. Tests that need
 * other limits build the server themselves but store it in `tcp_`, so that Port and TearDown still
 * work.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "kit/com/ClassRegistry.h"
#include "kit/com/Dispatch.h"
#include "kit/remote/Connections.h"
#include "kit/remote/DataBlock.h"
#include "kit/remote/Servers.h"
#include "kit/remote/Tls.h"
#include "kit/remote/TlsTestSupport.h"

namespace kit::remote {
namespace {

constexpr const char* kProgID = "Test.TlsEcho";
constexpr const char* kClassID = "{0BADF00D-0000-4000-8000-0000000000E1}";

std::shared_ptr<IDispatch> MakeEcho() {
  auto echo = std::make_shared<DispatchObject>(kProgID);
  // Returns its first argument unchanged, so a test can compare the answer with what it sent; `at`
  // throws when there is none.
  echo->Method("Echo", [](std::vector<Variant>& a) { return a.at(0); });
  return echo;
}

// What a server told of the peers it refused.
class Refusals {
 public:
  void Add(const std::string& reason) {
    std::lock_guard lock(mutex_);
    reasons_.push_back(reason);
  }
  // Waits (bounded) until a reason containing `text` came.
  size_t Count() {
    std::lock_guard lock(mutex_);
    return reasons_.size();
  }
  bool Heard(const std::string& text) {
    // The lock is taken anew for each look and not held between looks, so Add can get in while
    // this waits. Gives false after ten seconds without a match.
    return kit::test::Eventually(
        [&] {
          std::lock_guard lock(mutex_);
          for (const auto& r : reasons_)
            if (r.find(text) != std::string::npos) return true;
          return false;
        },
        std::chrono::seconds(10));
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> reasons_;
};

enum class Kind { kTcp, kHttp };

// Each test of this suite runs once per transport; GetParam picks the server in Serve and the
// client in Call.
class TlsTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override { RegisterClass(kProgID, kClassID, MakeEcho); }
  void TearDown() override {
    // Servers stop before the class is unregistered, so no call in progress loses it. Both
    // pointers may be null, as a test starts one server at most.
    if (tcp_) tcp_->Stop();
    if (http_) http_->Stop();
    UnregisterClass(kProgID);
  }

  ServerOptions Options(const test::TestCertificates::Pair* pair) {
    ServerOptions o;
    // With a null `pair` the Tls option stays unset and the server listens in the clear.
    if (pair) o.Tls = std::make_shared<TlsServerContext>(pair->Certificate, pair->Key);
    // One second, so that the test of the header deadline ends well within the ten seconds Heard
    // waits.
    o.HeaderDeadlineMs = 1000;
    // Captures the fixture, so a server must not outlive it.
    o.OnRefused = [this](const std::string&, const std::string& reason) { refusals_.Add(reason); };
    return o;
  }

  // Serves the kind of the test, with the certificate `pair` (in the clear without one).
  void Serve(const test::TestCertificates::Pair* pair) {
    if (GetParam() == Kind::kTcp) {
      tcp_ = std::make_unique<SocketServer>(DispatchCodec::NilOnly(),
                                            ExportedClasses({kProgID, kClassID}), Options(pair));
      tcp_->Start();
    } else {
      http_ = std::make_unique<HttpServer>(DispatchCodec::NilOnly(), ExportedClasses({kProgID}),
                                           Options(pair));
      http_->Start();
    }
  }
  // Valid only once a server exists: with `tcp_` null it goes straight to `http_`.
  int Port() const { return tcp_ ? tcp_->Port() : http_->Port(); }

  // One Echo call from a client of the test's kind to `host`, with TLS settings `tls`.
  std::string Call(const std::string& host, const TlsClientSettings& tls,
                   const std::string& scheme = "", const std::string& text = "pago") {
    if (GetParam() == Kind::kTcp) {
      TSocketConnection c;
      c.SetHost(host);
      c.SetPort(Port());
      c.SetServerName(kProgID);
      c.SetInternetTimeout(5000);
      c.SetTls(tls);
      return OleInvoke(c.AppServer().AsDispatch(), "Echo", text).ToString();
    }
    TRDSConnection c;
    c.SetComputerName(scheme + host + ":" + std::to_string(Port()));
    c.SetServerName(kProgID);
    c.SetInternetTimeout(5000);
    c.SetTls(tls);
    c.SetConnected(true);
    return OleInvoke(c.AppServer().AsDispatch(), "Echo", text).ToString();
  }

  // The message of the failure of Call.
  std::string Failure(const std::string& host, const TlsClientSettings& tls) {
    try {
      Call(host, tls);
    } catch (const Exception& e) {
      return e.Message();
    }
    // A text no failure message is expected to equal, so a call that went through shows up in the
    // comparison.
    return "(answered)";
  }

  test::TestCertificates certificates_;
  // Declared before the servers and so destroyed after them, as their OnRefused callback writes
  // here.
  Refusals refusals_;
  std::unique_ptr<SocketServer> tcp_;
  std::unique_ptr<HttpServer> http_;
};

TEST_P(TlsTest, ACallOverTlsIsAnswered) {
  const auto pair = certificates_.Localhost();
  Serve(&pair);
  const TlsClientSettings tls{true, certificates_.CaFile()};
  // One call by name and one by address: the first is matched against the DNS entry of the
  // certificate, the second against its IP entry.
  EXPECT_EQ(Call("localhost", tls), "pago");
  EXPECT_EQ(Call("127.0.0.1", tls), "pago");
  // Many TLS records each way.
  const std::string large(200 * 1024, 'x');
  EXPECT_EQ(Call("127.0.0.1", tls, "", large), large);
  // An "https://" address asks for TLS itself.
  if (GetParam() == Kind::kHttp) {
    // The settings say false here, so the scheme alone has to turn TLS on.
    EXPECT_EQ(Call("localhost", {false, certificates_.CaFile()}, "https://"), "pago");
  }
}

TEST_P(TlsTest, AServerThatCannotBeVerifiedIsRefusedWithItsReason) {
  const auto good = certificates_.Localhost();
  const auto expired = certificates_.Expired();
  const auto other = certificates_.OtherHost();
  // Each case spoils one thing only, the anchor or the certificate, so the reason found belongs to
  // that fault. The pairs are locals above because the cases keep pointers to them.
  struct Case {
    const char* name;
    const test::TestCertificates::Pair* pair;
    std::string anchor;
    const char* reason;
  } cases[] = {
      {"wrong trust anchor", &good, certificates_.OtherCaFile(),
       "unable to get local issuer certificate"},
      {"expired", &expired, certificates_.CaFile(), "certificate has expired"},
      {"other host", &other, certificates_.CaFile(), "hostname mismatch"},
      {"no trust anchor", &good, certificates_.Folder() + "/missing.pem",
       "no se puede leer el ancla de confianza"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case needs a server with its own certificate. TearDown stops the last one and
    // unregisters the class, so that SetUp does not register it a second time.
    TearDown();
    SetUp();
    tcp_.reset();
    http_.reset();
    Serve(c.pair);
    const std::string message = Failure("localhost", {true, c.anchor});
    EXPECT_NE(message.find("No se pudo establecer una conexión segura con el servidor"),
              std::string::npos)
        << message;
    // The message has to name the port as well as the reason, so a reader can tell which server
    // failed.
    EXPECT_NE(message.find(":" + std::to_string(Port())), std::string::npos) << message;
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
  }
}

TEST_P(TlsTest, APlainClientIsRefusedByATlsListener) {
  const auto pair = certificates_.Localhost();
  Serve(&pair);
  EXPECT_NE(Failure("127.0.0.1", {}), "(answered)");
  // The client may see its failure before the server has reported, hence the wait.
  EXPECT_TRUE(refusals_.Heard("TLS handshake failed"));
}

TEST_P(TlsTest, ATlsClientOfAPlainListenerFailsClearly) {
  Serve(nullptr);
  const std::string message = Failure("127.0.0.1", {true, certificates_.CaFile()});
  EXPECT_NE(message.find("No se pudo establecer una conexión segura con el servidor"),
            std::string::npos)
      << message;
}

TEST_P(TlsTest, APeerThatConnectsAndGoesIsNoRefusal) {
  const auto pair = certificates_.Localhost();
  Serve(&pair);
  const auto active = [this] {
    return tcp_ ? tcp_->ActiveConnections() : http_->ActiveConnections();
  };
  // As the session component's probe does before it connects.
  Socket probe = ConnectTcp("127.0.0.1", Port(), 5000);
  // Waiting for 1 first matters: the count is also 0 before the server accepts, and the later wait
  // for 0 would then prove nothing.
  ASSERT_TRUE(kit::test::Eventually([&] { return active() == 1; }, std::chrono::seconds(10)));
  probe.Close();
  ASSERT_TRUE(kit::test::Eventually([&] { return active() == 0; }, std::chrono::seconds(10)));
  EXPECT_EQ(refusals_.Count(), 0u);
}

TEST_P(TlsTest, TheHandshakeCountsWithinTheHeaderDeadline) {
  const auto pair = certificates_.Localhost();
  Serve(&pair);
  // Connected, and never a byte of a handshake.
  Socket silent = ConnectTcp("127.0.0.1", Port(), 5000);
  EXPECT_TRUE(refusals_.Heard("header deadline passed"));
  char byte;
  // 0 is an orderly close and -1 a reset; either shows that the server let go.
  EXPECT_LE(::recv(silent.Fd(), &byte, 1, 0), 0);
}

// What only the data-block transport shows: its own frames, one connection per call object.
class TlsTcpTest : public TlsTest {};

TEST_P(TlsTcpTest, AStalledCallInsideTlsIsCutAtItsBodyDeadline) {
  const auto pair = certificates_.Localhost();
  ServerOptions o = Options(&pair);
  // Far below the client's 5000 ms, so it is the server that gives up first.
  o.BodyTimeoutMs = 300;
  tcp_ = std::make_unique<SocketServer>(DispatchCodec::NilOnly(),
                                        ExportedClasses({kProgID, kClassID}), o);
  tcp_->Start();
  const std::string peer = "127.0.0.1:" + std::to_string(Port());
  const Deadline deadline(5000, peer);
  TlsClient client(ConnectTcp("127.0.0.1", Port(), 5000), {true, certificates_.CaFile()},
                   "127.0.0.1", peer, deadline);
  // A whole header, and nothing of the 1000 bytes it announces.
  const std::string frame = EncodeBlock({CallSig | asCreateObject, std::string(1000, 'x')});
  // Only the header goes out, so the server knows how much to expect and waits for it.
  client.SendAll(frame.substr(0, kBlockHeaderSize), deadline);
  EXPECT_TRUE(refusals_.Heard("body deadline passed (300 ms"));
  char byte;
  // 0 is the end of the stream: the server closed, and the client's own deadline did not run out.
  EXPECT_EQ(client.RecvSome(&byte, 1, deadline), 0u);
}

TEST_P(TlsTcpTest, AFullTlsListenerClosesTheConnectionIdleLongestForANewcomer) {
  const auto pair = certificates_.Localhost();
  ServerOptions o = Options(&pair);
  // A single place, held by `first`, so the second client can be served only if `first` is closed.
  o.MaxConnections = 1;
  tcp_ = std::make_unique<SocketServer>(DispatchCodec::NilOnly(),
                                        ExportedClasses({kProgID, kClassID}), o);
  tcp_->Start();
  const TlsClientSettings tls{true, certificates_.CaFile()};
  TSocketConnection first;
  first.SetHost("127.0.0.1");
  first.SetPort(Port());
  first.SetServerName(kProgID);
  first.SetInternetTimeout(5000);
  first.SetTls(tls);
  auto server = first.AppServer().AsDispatch();
  EXPECT_EQ(OleInvoke(server, "Echo", "uno").ToString(), "uno");
  // Idle now: the newcomer takes its place once it has been silent a moment.
  EXPECT_EQ(Call("127.0.0.1", tls), "pago");
  EXPECT_TRUE(refusals_.Heard("idle longest"));
  // The old object must fail rather than quietly connect again.
  EXPECT_THROW(OleInvoke(server, "Echo", "dos"), Exception);
}

// Tests are listed with the transport as suffix, "Tcp" or "Http".
INSTANTIATE_TEST_SUITE_P(Transports, TlsTest, ::testing::Values(Kind::kTcp, Kind::kHttp),
                         [](const auto& info) {
                           return info.param == Kind::kTcp ? "Tcp" : "Http";
                         });
INSTANTIATE_TEST_SUITE_P(Transports, TlsTcpTest, ::testing::Values(Kind::kTcp),
                         [](const auto&) { return "Tcp"; });

TEST(TlsServerContextTest, AKeyOthersMayReadIsRefused) {
  test::TestCertificates certificates;
  const auto pair = certificates.Localhost();
  // With mode 0600 the same files are accepted, so the refusal below comes from the mode alone.
  EXPECT_NO_THROW(TlsServerContext(pair.Certificate, pair.Key));
  ::chmod(pair.Key.c_str(), 0640);
  try {
    TlsServerContext context(pair.Certificate, pair.Key);
    FAIL() << "a group-readable key was taken";
  } catch (const ETlsError& e) {
    EXPECT_NE(e.Message().find("puede ser leída por otros (modo 0640)"), std::string::npos)
        << e.Message();
  }
}

}  // namespace
}  // namespace kit::remote
