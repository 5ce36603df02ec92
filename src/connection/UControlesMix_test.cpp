/*
 * Exercises TComponentConnectionSX against socket and HTTP servers started inside the test
 * process, and checks how recordsets are packed for the wire. MakeDataServer is registered as the
 * class that clients ask for, and its Rows method serves as the usual proof that a call went
 * through. The fixture holds one server and one client for the plain cases, while the TLS test
 * builds its own servers and swaps the current registry. Class registration is process-wide, so
 * each setup that registers the class also unregisters it.
 */
#include "connection/UControlesMix.h"

#include <gtest/gtest.h>

#include <chrono>

#include "connection/RecordsetDispatch.h"
#include "connection/uRSetTranf.h"
#include "kit/com/ClassRegistry.h"
#include "kit/com/Dispatch.h"
#include "kit/os/CurrentEnv.h"
#include "kit/os/Env.h"
#include "kit/os/Registry.h"
#include "kit/remote/Servers.h"
#include "kit/remote/SocketTestSupport.h"
#include "kit/remote/Tls.h"
#include "kit/remote/TlsTestSupport.h"

namespace qv {
namespace {

using kit::OleInvoke;
using kit::Variant;

constexpr const char* kProgID = "Test.DataServer";
constexpr const char* kClassID = "{0BADF00D-0000-4000-8000-0000000000AA}";

kit::ado::Recordset People() {
  kit::ado::FieldDef id, name;
  id.Name = "ID";
  id.Type = kit::ado::adInteger;
  id.DefinedSize = 4;
  name.Name = "NOMBRE";
  name.DefinedSize = 40;
  kit::ado::Recordset rs({id, name});
  rs.AppendRow({Variant(1), Variant("Ana")});
  rs.AppendRow({Variant(2), Variant("Íñigo")});
  // Puts the cursor back on the first row, since later checks read the current row and expect
  // "Ana".
  rs.MoveFirst();
  return rs;
}

// A server with a recordset of its own, a child object and a nil.
std::shared_ptr<kit::IDispatch> MakeDataServer() {
  // The lambdas capture this shared pointer by value, so the recordset outlives the function and
  // Data, Rows and Both all work on the same one. That lets Rows reveal whether a client's change
  // reached the server's recordset.
  auto rs = std::make_shared<RecordsetDispatch>(People());
  auto child = std::make_shared<kit::DispatchObject>("Test.Child");
  child->Method("Name", [](auto&) { return Variant("child"); });
  auto server = std::make_shared<kit::DispatchObject>(kProgID);
  server->Method("Data", [rs](auto&) { return Variant::FromDispatch(rs); });
  server->Method("Rows", [rs](auto&) { return Variant(rs->Recordset().RecordCount()); });
  server->Method("Child", [child](auto&) { return Variant::FromDispatch(child); });
  server->Method("Nothing", [](auto&) { return Variant::FromDispatch(nullptr); });
  server->Method("Both", [rs](auto&) {
    return kit::VarArrayOf({Variant::FromDispatch(rs), Variant::FromDispatch(rs)});
  });
  server->Method("Echo", [](std::vector<Variant>& a) { return a.at(0); });
  return server;
}

class SessionConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kit::RegisterClass(kProgID, kClassID, MakeDataServer);
    server_.Start();
    c_.SetServerName(kProgID);
    c_.SetServerGUID(kClassID);
  }
  void TearDown() override {
    // The client disconnects while its server is still running; the class is unregistered last,
    // once nothing can ask for it.
    c_.SetConnected(false);
    server_.Stop();
    kit::UnregisterClass(kProgID);
  }
  void UseSocket() {
    c_.SetConnectionType(ctSocket);
    c_.SetComputerName("127.0.0.1");
    c_.SetPort(server_.Port());
  }
  // A port nothing listens on.
  static int ClosedPort() {
    kit::remote::SocketServer s(RecordsetCodec(), nullptr, {});
    s.Start();
    // The port number is read before `s` is destroyed on return, so the caller gets a number whose
    // server is gone.
    return s.Port();
  }

  // Declared before c_ and therefore destroyed after it, so the client never outlives the server
  // it may be connected to.
  kit::remote::SocketServer server_{RecordsetCodec(), kit::remote::ExportedClasses({kClassID}), {}};
  TComponentConnectionSX c_;
};

TEST_F(SessionConnectionTest, NewInstanceIsDisconnectedDcomWithEmptyValues) {
  // A separate instance is needed because SetUp has already given c_ a server name and class id.
  TComponentConnectionSX fresh;
  EXPECT_EQ(fresh.ConnectionType(), ctDCOM);
  EXPECT_EQ(fresh.InternetTimeOut(), 0);
  EXPECT_EQ(fresh.Port(), 0);
  EXPECT_EQ(fresh.ComputerName(), "");
  EXPECT_FALSE(fresh.Connected());
  EXPECT_FALSE(fresh.SocketConnection()->SupportCallbacks());
}

TEST_F(SessionConnectionTest, ConnectWithTimeOutToAClosedPortRaisesNoSocketServer) {
  c_.SetConnectionType(ctSocket);
  c_.SetComputerName("127.0.0.1");
  c_.SetPort(ClosedPort());
  const auto start = std::chrono::steady_clock::now();
  try {
    c_.ConnectWithTimeOut(2000);
    FAIL();
  } catch (const TNoSocketServerConectionSx& e) {
    EXPECT_EQ(e.Message(),
              "Ocurrió un error accediendo al servidor de sockets. Verfique que el servicio se "
              "encuentre funcionando en el servidor 127.0.0.1.");
    EXPECT_EQ(e.OriginalMessage.rfind("Socket Error # 111", 0), 0u) << e.OriginalMessage;
    EXPECT_STREQ(e.ClassName(), "TNoSocketServerConectionSx");
  }
  // Finishing under the 2000 ms allowed shows that a closed port is reported at once rather than
  // by waiting out the time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
  EXPECT_FALSE(c_.Connected());
}

TEST_F(SessionConnectionTest, SocketConnectsOnceAndIgnoresASecondConnect) {
  UseSocket();
  c_.ConnectWithTimeOut(2000);
  EXPECT_TRUE(c_.Connected());
  c_.SetPort(1);  // not re-applied while connected
  // Returns early because the socket is already connected. Were the parameters applied again,
  // Port() would now be 1 and the next check would fail.
  c_.SetConnected(true);
  EXPECT_EQ(c_.SocketConnection()->Port(), server_.Port());
  EXPECT_EQ(OleInvoke(c_.AppServer().AsDispatch(), "Rows").ToInt32(), 2);
  c_.SetConnected(false);
  EXPECT_FALSE(c_.Connected());
}

TEST_F(SessionConnectionTest, EventsOverrideEveryValueButConnectWithTimeOutReadsTheField) {
  const int port = server_.Port();
  c_.SetConnectionType(ctDCOM);
  // The stored values are unusable on purpose: names under .invalid do not resolve, so connecting
  // can succeed only if the events' answers are used.
  c_.SetComputerName("no-such-host.invalid");
  c_._OnGetConnectionType = [](TComponentConnectionSX*, TConnectionTypeSx& d) { d = ctSocket; };
  c_._OnGetComputerName = [](TComponentConnectionSX*, std::string& d) { d = "127.0.0.1"; };
  c_._OnGetPort = [port](TComponentConnectionSX*, int& d) { d = port; };
  // Long enough for a loaded machine: the exchange keeps the time-out.
  c_._OnGetInternetTimeout = [](TComponentConnectionSX*, int& d) { d = 7007; };
  EXPECT_EQ(c_.ConnectionType(), ctSocket);
  EXPECT_EQ(c_.InternetTimeOut(), 7007);
  c_.ConnectWithTimeOut(1);  // the stored type is DCOM: no probe, then a socket connection
  EXPECT_TRUE(c_.Connected());
  EXPECT_EQ(c_.SocketConnection()->Host(), "127.0.0.1");
}

TEST_F(SessionConnectionTest, ConnectErrorsCarryComputerAndServerAndForDcomTheClassId) {
  struct Case {
    TConnectionTypeSx type;
    std::string computer;
    std::string suffix;
  } cases[] = {
      {ctDCOM, "", std::string(" -  : Test.Missing\r{0BADF00D-0000-4000-8000-00000000FFFF}")},
      {ctRDS, "127.0.0.1:" + std::to_string(ClosedPort()), ""},
      {ctSocket, "127.0.0.1", ""},
  };
  // Taken by reference because an empty suffix is filled in below from the computer name. The DCOM
  // case spells its suffix out: its computer name is empty, which leaves two spaces in " -  : ",
  // and the class id follows a carriage return.
  for (auto& c : cases) {
    TComponentConnectionSX conn;
    conn.SetConnectionType(c.type);
    conn.SetComputerName(c.computer);
    conn.SetPort(ClosedPort());
    conn.SetServerName("Test.Missing");
    conn.SetServerGUID("{0BADF00D-0000-4000-8000-00000000FFFF}");
    if (c.suffix.empty()) c.suffix = " - " + c.computer + " : Test.Missing";
    try {
      conn.SetConnected(true);
      FAIL() << int(c.type);
    } catch (const kit::Exception& e) {
      const std::string& m = e.Message();
      // Guards the subtraction below: a message shorter than the suffix would wrap the unsigned
      // offset.
      ASSERT_GE(m.size(), c.suffix.size());
      EXPECT_EQ(m.substr(m.size() - c.suffix.size()), c.suffix) << m;
    }
  }
}

// A socket server that stops answering costs the caller the time-out, not the rest of its life.
TEST_F(SessionConnectionTest, ASilentSocketServerEndsInTheTransportsTimeOut) {
  const struct {
    const char* what;
    bool full_backlog;
    std::string error;
  } cases[] = {
      {"accepts, never answers", false, "Time-out esperando la respuesta del servidor de sockets"},
      {"never accepts", true, "Time-out conectando con 127.0.0.1:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kit::remote::test::SilentServer silent(c.full_backlog);
    TComponentConnectionSX conn;
    conn.SetConnectionType(ctSocket);
    conn.SetComputerName("127.0.0.1");
    conn.SetPort(silent.Port());
    conn.SetServerName(kProgID);
    // The 1000 ms given here must come back in the message's ending, which shows that the event's
    // value reached the transport.
    conn._OnGetInternetTimeout = [](TComponentConnectionSX*, int& d) { d = 1000; };
    const auto start = std::chrono::steady_clock::now();
    try {
      conn.SetConnected(true);
      FAIL();
    } catch (const kit::ESocketError& e) {
      EXPECT_EQ(e.Message().rfind(c.error, 0), 0u) << e.Message();
      const std::string end = " (1000 ms). - 127.0.0.1 : Test.DataServer";
      EXPECT_EQ(e.Message().substr(e.Message().size() - std::min(end.size(), e.Message().size())),
                end);
    }
    // Ten times the time-out leaves room for a slow machine while still catching a call that
    // hangs.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_FALSE(conn.Connected());
  }
}

TEST_F(SessionConnectionTest, DesignStateGivesNullAndReadingIgnoresConnected) {
  c_.SetComponentState(csDesigning);
  EXPECT_TRUE(c_.AppServer().IsNull());
  // The state is replaced, not combined, so csDesigning is off from here on. With csReading set,
  // SetConnected returns before touching a transport and raises nothing.
  c_.SetComponentState(csReading);
  c_.SetConnected(true);
  EXPECT_FALSE(c_.Connected());
  c_.SetComponentState(0);
  c_.ConnectWithTimeOut(5);  // DCOM: the argument is ignored, local activation connects
  EXPECT_TRUE(c_.Connected());
  EXPECT_EQ(OleInvoke(c_.AppServer().AsDispatch(), "Rows").ToInt32(), 2);
}

TEST_F(SessionConnectionTest, RecordsetsTravelByValueOtherObjectsAsProxiesNilAsNil) {
  UseSocket();
  c_.SetConnected(true);
  auto server = c_.AppServer().AsDispatch();

  auto copy = QueryRecordset(OleInvoke(server, "Data").AsDispatch());
  ASSERT_NE(copy, nullptr);  // a local recordset, not a proxy
  EXPECT_EQ(copy->Recordset().RecordCount(), 2);
  EXPECT_EQ(copy->Recordset().FieldByName("NOMBRE").AsString(), "Ana");
  copy->Recordset().AppendRow({Variant(3), Variant("Copia")});
  EXPECT_EQ(OleInvoke(server, "Rows").ToInt32(), 2);  // the server's recordset is untouched

  auto child = OleInvoke(server, "Child").AsDispatch();
  ASSERT_NE(child, nullptr);
  // QueryRecordset gives null for an object that is not a recordset, so the child is a proxy and
  // its Name call below runs over the connection.
  EXPECT_EQ(QueryRecordset(child), nullptr);
  EXPECT_EQ(OleInvoke(child, "Name").ToString(), "child");

  Variant nil = OleInvoke(server, "Nothing");
  // A nil object keeps its dispatch type and holds a null pointer, so it stays distinct from an
  // empty Variant. Echo checks the same in both directions.
  EXPECT_EQ(nil.VarType(), kit::varDispatch);
  EXPECT_EQ(nil.AsDispatch(), nullptr);
  EXPECT_EQ(OleInvoke(server, "Echo", Variant::FromDispatch(nullptr)).AsDispatch(), nullptr);

  Variant both = OleInvoke(server, "Both");
  auto first = QueryRecordset(both.GetElementAt(0).AsDispatch());
  auto second = QueryRecordset(both.GetElementAt(1).AsDispatch());
  ASSERT_TRUE(first && second);
  // The server put the same recordset in both elements, yet each arrives as a copy of its own:
  // object identity is not kept across the wire.
  EXPECT_NE(first, second);
  EXPECT_EQ(second->Recordset().Fields(1).AsString(), "Ana");
}

// The workstation's "Tls" and "TrustAnchor" settings put both network transports inside TLS.
TEST(SessionConnectionTls, TheClientSettingsOfTheRegistryAskForTls) {
  kit::RegisterClass(kProgID, kClassID, MakeDataServer);
  kit::remote::test::TestCertificates certificates;
  const auto pair = certificates.Localhost();
  kit::remote::ServerOptions options;
  options.Tls = std::make_shared<kit::remote::TlsServerContext>(pair.Certificate, pair.Key);
  kit::remote::SocketServer tcp(RecordsetCodec(), kit::remote::ExportedClasses({kClassID}),
                                options);
  // The two servers export the class under different names: the socket transport is given the
  // class id, while the HTTP one is given only the server name.
  kit::remote::HttpServer http(RecordsetCodec(), kit::remote::ExportedClasses({kProgID}), options);
  tcp.Start();
  http.Start();
  auto registry = std::make_shared<kit::os::MemoryRegistry>(false);
  // Makes the in-memory registry the current one for this test, so ClientTlsSettings() sees the
  // values written below. With none written yet, TLS is off.
  kit::os::ScopedRegistry scoped(registry);
  // Makes a full round trip with a fresh component: connect, call Rows, disconnect. HTTP takes its
  // port inside the computer name, whereas sockets take it from SetPort.
  const auto rows = [&](TConnectionTypeSx type) {
    TComponentConnectionSX c;
    c.SetServerName(kProgID);
    c.SetServerGUID(kClassID);
    c.SetConnectionType(type);
    c.SetComputerName(type == ctSocket ? "localhost" : "localhost:" + std::to_string(http.Port()));
    c.SetPort(tcp.Port());
    c.SetInternetTimeOut(5000);
    c.ConnectWithTimeOut(5000);
    const int n = OleInvoke(c.AppServer().AsDispatch(), "Rows").ToInt32();
    c.SetConnected(false);
    return n;
  };
  // In the clear the TLS listeners answer nothing.
  EXPECT_THROW(rows(ctSocket), kit::Exception);
  EXPECT_THROW(rows(ctRDS), kit::Exception);
  registry->WriteString("HKEY_LOCAL_MACHINE", kClientSettingsKey, "Tls", "1");
  registry->WriteString("HKEY_LOCAL_MACHINE", kClientSettingsKey, "TrustAnchor",
                        certificates.OtherCaFile());
  // The plain TCP probe succeeds because the port is listening; the certificate is refused later,
  // in SetConnected. That is why ETlsError surfaces here and not TNoSocketServerConectionSx.
  EXPECT_THROW(rows(ctSocket), kit::remote::ETlsError);
  EXPECT_THROW(rows(ctRDS), kit::remote::ETlsError);
  // Only the registry changes here. The same servers now accept the next connections because the
  // settings are read again at each connect.
  registry->WriteString("HKEY_LOCAL_MACHINE", kClientSettingsKey, "TrustAnchor",
                        certificates.CaFile());
  EXPECT_EQ(rows(ctSocket), 2);
  EXPECT_EQ(rows(ctRDS), 2);
  http.Stop();
  tcp.Stop();
  kit::UnregisterClass(kProgID);
}

TEST(RecordsetPacking, NilMarkerAndSavedRecordsetBothWays) {
  EXPECT_EQ(RecordsetToString(nullptr), "NIL_Mirel_Recordset:");
  EXPECT_EQ(StringToRecordset("NIL_Mirel_Recordset:"), nullptr);
  // Empty text is read as nil too, although the writer produces the marker for it. Text that is
  // neither of these nor a saved recordset raises, as checked below.
  EXPECT_EQ(StringToRecordset(""), nullptr);
  auto rs = std::make_shared<RecordsetDispatch>(People());
  const std::string text = RecordsetToString(rs);
  // The bytes ADO's Save writes in its binary format (persistence format 0), not its XML.
  EXPECT_EQ(text, rs->Recordset().SaveToString(kit::ado::adPersistADTG));
  EXPECT_NE(text.front(), '<');
  auto back = QueryRecordset(StringToRecordset(text));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->Recordset().RecordCount(), 2);
  EXPECT_EQ(OleInvoke(back, "Collect", "NOMBRE").ToString(), "Ana");
  EXPECT_THROW(StringToRecordset("not a recordset"), kit::EOleException);

  std::string data;
  kit::remote::VariantWriter(data, RecordsetCodec(), nullptr)
      .WriteVariant(Variant::FromDispatch(nullptr));
  // 0x14 is 20, the length of the nil marker "NIL_Mirel_Recordset:". The explicit count of 4 is
  // needed because the literal holds NUL bytes, at the first of which a plain C string would end.
  EXPECT_EQ(data.substr(4, 4), std::string("\x14\0\0\0", 4));
}

}  // namespace
}  // namespace qv
