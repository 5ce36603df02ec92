#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <thread>

#include "kit/com/ClassRegistry.h"
#include "kit/com/Dispatch.h"
#include "kit/remote/Connections.h"
#include "kit/remote/Servers.h"

namespace kit::remote {
namespace {

constexpr const char* kProgID = "Test.RemoteEcho";
constexpr const char* kClassID = "{0BADF00D-0000-4000-8000-000000000001}";

// A server object with a child object whose calls must reach the server.
std::shared_ptr<IDispatch> MakeEcho() {
  auto counter = std::make_shared<int>(0);
  auto child = std::make_shared<DispatchObject>("Test.Child");
  child->Method("Bump", [counter](std::vector<Variant>&) { return Variant(++*counter); });
  auto echo = std::make_shared<DispatchObject>(kProgID);
  echo->Method("Echo", [](std::vector<Variant>& a) { return a.at(0); });
  echo->Method("Child", [child](std::vector<Variant>&) { return Variant::FromDispatch(child); });
  echo->Method("Counter", [counter](std::vector<Variant>&) { return Variant(*counter); });
  echo->Method("Swap", [](std::vector<Variant>& a) {
    std::swap(a.at(0).Deref(), a.at(1).Deref());
    return Variant();
  });
  echo->Method("Fail", [](std::vector<Variant>&) -> Variant { throw EConvertError("mal"); });
  return echo;
}

class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterClass(kProgID, kClassID, MakeEcho);
    tcp_.Start();
    http_.Start();
  }
  void TearDown() override {
    http_.Stop();
    tcp_.Stop();
    UnregisterClass(kProgID);
  }
  std::string HttpAddress() const { return "127.0.0.1:" + std::to_string(http_.Port()); }

  SocketServer tcp_{DispatchCodec::NilOnly(), ExportedClasses({kProgID, kClassID}), {}};
  HttpServer http_{DispatchCodec::NilOnly(), ExportedClasses({kProgID}), {}};
};

// The same calls through each connection's AppServer.
void ExerciseServer(const Variant& app_server) {
  auto server = app_server.AsDispatch();
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(OleInvoke(server, "Echo", "ñandú").ToString(), "ñandú");
  Variant a(1), b("two");
  OleInvoke(server, "Swap", Variant::ByRef(&a), Variant::ByRef(&b));
  EXPECT_EQ(a.ToString(), "two");
  EXPECT_EQ(b.ToInt32(), 1);
  // A non-recordset object stays on the server: its proxy's calls change the server's state.
  auto child = OleInvoke(server, "Child").AsDispatch();
  ASSERT_NE(child, nullptr);
  OleInvoke(child, "Bump");
  OleInvoke(child, "Bump");
  EXPECT_EQ(OleInvoke(server, "Counter").ToInt32(), 2);
  EXPECT_EQ(OleInvoke(server, "Echo", Variant::FromDispatch(nullptr)).AsDispatch(), nullptr);
  try {
    OleInvoke(server, "Fail");
    FAIL();
  } catch (const EOleException& e) {
    EXPECT_EQ(e.Message(), "mal");
  }
}

TEST_F(TransportTest, SocketConnectionCallsReachTheServerObjects) {
  TSocketConnection c;
  c.SetHost("127.0.0.1");
  c.SetPort(tcp_.Port());
  c.SetServerGUID(kClassID);
  c.SetConnected(true);
  ExerciseServer(c.AppServer());
  c.SetConnected(false);
  EXPECT_FALSE(c.Connected());
}

TEST_F(TransportTest, HttpConnectionCallsReachTheServerObjects) {
  TRDSConnection c;
  c.SetComputerName(HttpAddress());
  c.SetServerName(kProgID);
  c.SetInternetTimeout(5000);
  c.SetConnected(true);
  ExerciseServer(c.AppServer());
  c.SetConnected(false);
  EXPECT_EQ(http_.ObjectCount(), 0u);
}

TEST_F(TransportTest, LocalActivationOnlyForThisComputerAndClassIdIsTheLastWord) {
  for (const char* name : {"", "localhost", "127.0.0.1", "::1"}) {
    TDCOMConnection c;
    c.SetComputerName(name);
    c.SetServerName("No.Such.Class");
    c.SetServerGUID(kClassID);
    c.SetConnected(true);
    ExerciseServer(c.AppServer());
  }
  TDCOMConnection remote;
  remote.SetComputerName("otro-equipo.example");
  remote.SetServerName(kProgID);
  try {
    remote.SetConnected(true);
    FAIL();
  } catch (const EOleSysError& e) {
    EXPECT_NE(e.Message().find("otro-equipo.example"), std::string::npos);
    EXPECT_NE(e.Message().find("sólo activa servidores de este equipo"), std::string::npos);
  }
}

TEST_F(TransportTest, ServersRefuseClassesTheyDoNotExport) {
  RegisterClass("Test.Hidden", "", MakeEcho);
  TSocketConnection c;
  c.SetHost("localhost");
  c.SetPort(tcp_.Port());
  c.SetServerName("Test.Hidden");
  EXPECT_THROW(c.SetConnected(true), EOleException);
  UnregisterClass("Test.Hidden");
}

// Sends raw bytes; true when the server closed the connection afterwards.
bool ServerClosesAfter(int port, const std::string& bytes) {
  Socket s = ConnectTcp("127.0.0.1", port, 2000);
  SendAll(s.Fd(), bytes);
  ::shutdown(s.Fd(), SHUT_WR);
  char c;
  return !RecvAll(s.Fd(), &c, 1);
}

TEST_F(TransportTest, SocketServerSurvivesBrokenFramesAndServesTheNextClient) {
  std::string oversized = EncodeBlock({CallSig | asInvoke, ""});
  oversized[4] = oversized[5] = oversized[6] = '\x7F';
  const std::string cases[] = {
      "garbage!", oversized,
      EncodeBlock({CallSig | asInvoke, "abcdef"}).substr(0, 10),  // truncated
      std::string(3, '\xDA'),                                     // truncated header
  };
  for (const auto& bytes : cases) EXPECT_TRUE(ServerClosesAfter(tcp_.Port(), bytes));

  // A well-framed call with a damaged body gets an error block, and the connection lives on.
  Socket s = ConnectTcp("127.0.0.1", tcp_.Port(), 2000);
  SendAll(s.Fd(), EncodeBlock({CallSig | asInvoke, "\x08\0\0\0\x50"}));
  const DataBlock answer = DecodeBlock(ReadFrame(s.Fd()));
  EXPECT_EQ(answer.Signature, ResultSig | asError);

  TSocketConnection c;
  c.SetHost("127.0.0.1");
  c.SetPort(tcp_.Port());
  c.SetServerName(kProgID);
  c.SetConnected(true);
  EXPECT_EQ(OleInvoke(c.AppServer().AsDispatch(), "Echo", 5).ToInt32(), 5);
}

TEST_F(TransportTest, HttpServerAnswersErrorsForBrokenBodiesAndKeepsServing) {
  for (const std::string& body : {std::string("junk"), std::string(kMaxBlockSize + 64, 'x')}) {
    auto transport = MakeHttpTransport(HttpAddress(), 5000);
    try {
      transport->Exchange(body);
      FAIL();
    } catch (const ESocketError& e) {
      EXPECT_NE(e.Message().find("Error HTTP"), std::string::npos);
    }
  }
  TRDSConnection c;
  c.SetComputerName("http://" + HttpAddress() + "/");
  c.SetServerName(kProgID);
  c.SetConnected(true);
  EXPECT_EQ(OleInvoke(c.AppServer().AsDispatch(), "Echo", 6).ToInt32(), 6);
}

TEST(ConnectTcp, ClosedPortFailsWithTheSocketLibrarysMessage) {
  int port;
  {
    SocketServer probe(DispatchCodec::NilOnly(), nullptr, {});
    probe.Start();
    port = probe.Port();
  }  // closed again: nothing listens there now
  const auto start = std::chrono::steady_clock::now();
  try {
    ConnectTcp("127.0.0.1", port, 1000);
    FAIL();
  } catch (const ESocketError& e) {
    EXPECT_EQ(e.Message().rfind("Socket Error # 111", 0), 0u) << e.Message();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

}  // namespace
}  // namespace kit::remote
