/*
 * Exercises the sealed channel from key parsing up to whole calls over TCP on the loopback
 * address. The first tests work in memory, so they can fix both handshake halves and choose which
 * bodies are opened and in what order. The fixture runs a real server whose handler echoes its
 * call, and gathers the reasons of refused connections, which tests then wait for by text. Broken
 * input goes through raw sockets in hand-built frames, because a SealedClient builds its own.
 */
#include "kit/remote/SealedMessages.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kit/remote/SocketTestSupport.h"

namespace kit::remote {
namespace {

constexpr const char* kKey = "00112233445566778899AABBCCDDEEFF";
// Differs from kKey in its last digit only, so it is well formed and fails only when used.
constexpr const char* kOtherKey = "00112233445566778899AABBCCDDEEF0";

// The frame length, low byte first: 20 becomes the bytes 14 00 00 00 in hexadecimal.
std::string Le32(size_t n) {
  std::string s;
  for (int i = 0; i < 4; ++i) s += static_cast<char>((n >> (8 * i)) & 0xFF);
  return s;
}

// The peer closed the connection within a few seconds.
bool ClosedByPeer(int fd) {
  char buffer[4096];
  // Up to 50 waits of 100 ms. Data that arrives, such as the server's half of the handshake, is
  // read and dropped; end of stream and a receive error both count as closed.
  for (int i = 0; i < 50; ++i) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) > 0 && ::recv(fd, buffer, sizeof buffer, 0) <= 0) return true;
  }
  return false;
}

// Members are destroyed in reverse order, so server_ must stay last: its refusal hook uses the
// mutex and the list, which have to outlive it. Tests read the list only through the lock.
class SealedServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerOptions o;
    // Small enough to appear in the expected text of the oversized frame's refusal.
    o.MaxBlockSize = 4096;
    o.ReadDeadlineMs = 2000;
    o.OnRefused = [this](const std::string&, const std::string& reason) {
      std::lock_guard lock(mutex_);
      refusals_.push_back(reason);
    };
    server_ = std::make_unique<SealedServer>(
        SealKey::FromHex(kKey),
        [](const SealedCall& call) -> std::string {
          // The line break and the accented letter must reach the client unchanged.
          if (call.Operation == "Fail") throw Exception("El servicio\r\nfalló");
          std::string out = call.Operation;
          for (const auto& [name, value] : call.Params) out += ";" + name + "=" + VarToStr(value);
          return out;
        },
        o);
    server_->Start();
  }

  std::vector<std::string> Refusals() {
    std::lock_guard lock(mutex_);
    return refusals_;
  }
  // Polls because a refusal may be recorded after the client sees the close. It searches all
  // reasons gathered in the test, so the text alone does not tell which connection was refused.
  bool Refused(const std::string& text) {
    for (int i = 0; i < 50; ++i) {
      for (const auto& r : Refusals())
        if (r.find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  // SealedClient cannot be copied; returning it works because the object is built directly in the
  // caller's variable.
  SealedClient Client(const char* key = kKey, int timeout_ms = 5000) {
    return SealedClient("127.0.0.1", server_->Port(), SealKey::FromHex(key), timeout_ms);
  }

  std::mutex mutex_;
  std::vector<std::string> refusals_;
  std::unique_ptr<SealedServer> server_;
};

TEST(SealKey, OnlyThirtyTwoHexDigitsMakeAKey) {
  EXPECT_NO_THROW(SealKey::FromHex(kKey));
  EXPECT_NO_THROW(SealKey::FromHex("00112233445566778899aabbccddeeff"));
  // Empty, too short, 34 digits, then two of the right length with one character that is no digit:
  // a G and a leading space.
  for (const char* bad : {"", "0011", "00112233445566778899AABBCCDDEEFF00",
                          "00112233445566778899AABBCCDDEEFG", " 0112233445566778899AABBCCDDEEFF"})
    EXPECT_THROW(SealKey::FromHex(bad), ESealedChannelError) << bad;
}

TEST(SealedStream, OnlyTheNextMessageOfThisConnectionOpens) {
  const SealKey key = SealKey::FromHex(kKey);
  const std::string cn(16, 'c'), sn(16, 's');
  SealedStream client(key, SealedStream::Role::kClient, cn, sn);
  const std::string first = client.Seal("uno"), second = client.Seal("dos");

  struct Case {
    const char* name;
    std::vector<std::string> bodies;  // opened in this order; the last must fail
    std::string client_nonce;
    const char* key;
  };
  std::string altered = first;
  altered[10] ^= 1;
  std::string cut = first.substr(0, 20);
  const std::vector<Case> cases = {
      {"replayed", {first, first}, cn, kKey},
      {"reordered", {second}, cn, kKey},
      {"dropped then replayed", {first, second, first}, cn, kKey},
      {"altered", {altered}, cn, kKey},
      {"cut short", {cut}, cn, kKey},
      {"from another connection", {first}, std::string(16, 'x'), kKey},
      {"under another key", {first}, cn, kOtherKey},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh receiver for each case expects the first number again, so the same two sealed bodies
    // serve them all.
    SealedStream server(SealKey::FromHex(c.key), SealedStream::Role::kServer, c.client_nonce, sn);
    // Opens every body but the last, so a case with a single body skips the loop. In "dropped then
    // replayed" both messages open in order before the first is refused.
    for (size_t i = 0; i + 1 < c.bodies.size(); ++i) EXPECT_NO_THROW(server.Open(c.bodies[i]));
    EXPECT_THROW(server.Open(c.bodies.back()), ESealedChannelError);
  }

  SealedStream server(key, SealedStream::Role::kServer, cn, sn);
  EXPECT_EQ(server.Open(first), "uno");
  EXPECT_EQ(server.Open(second), "dos");
  // Each direction has its own key: an answer does not open as a call.
  const std::string answer = server.Seal("tres");
  // This receiver has opened nothing and the answer is its sender's first message, so the number
  // fits and only the direction's key can refuse it.
  SealedStream other_server(key, SealedStream::Role::kServer, cn, sn);
  EXPECT_THROW(other_server.Open(answer), ESealedChannelError);
  // Sending and receiving are counted apart: the client has sealed two messages, yet accepts the
  // server's first.
  EXPECT_EQ(client.Open(answer), "tres");
}

TEST(SealedCall, CountsBeyondTheBytesAreRefused) {
  SealedCall call{"GetClient", {{"HLNumber", Variant("HL-1")}, {"DataOption", Variant(3)}}};
  const SealedCall back = DecodeCall(EncodeCall(call));
  EXPECT_EQ(back.Operation, "GetClient");
  ASSERT_EQ(back.Params.size(), 2u);
  EXPECT_EQ(VarToStr(back.Param("HLNumber")), "HL-1");
  EXPECT_EQ(back.Param("DataOption").ToInt32(), 3);
  EXPECT_THROW(back.Param("UserName"), ERemoteCallError);

  std::string huge = EncodeCall({"GetServers", {}});
  // Turns the count that ends a call without parameters into 2147483647, with no bytes behind it.
  huge.replace(huge.size() - 4, 4, "\xff\xff\xff\x7f");
  EXPECT_THROW(DecodeCall(huge), EInterpreterError);
  // A whole call followed by one stray byte is refused too.
  EXPECT_THROW(DecodeCall(EncodeCall(call) + "x"), EInterpreterError);
}

TEST_F(SealedServerTest, CallsAndTheServicesErrorsCrossOneConnection) {
  SealedClient client = Client();
  EXPECT_EQ(client.Call("GetClient", {{"HLNumber", Variant("HL-1")}, {"DataOption", Variant(0)}}),
            "GetClient;HLNumber=HL-1;DataOption=0");
  try {
    client.Call("Fail", {});
    ADD_FAILURE() << "no error";
  } catch (const ERemoteCallError& e) {
    EXPECT_EQ(e.Message(), "El servicio\r\nfalló");
  }
  // An error answer leaves the channel usable: this call follows the failed one, and the server
  // still holds a single connection.
  EXPECT_EQ(client.Call("GetPlatformClient", {}), "GetPlatformClient");
  EXPECT_EQ(server_->ActiveConnections(), 1u);
}

TEST_F(SealedServerTest, AWrongKeyIsNamedAndNothingIsAnswered) {
  SealedClient client = Client(kOtherKey);
  try {
    client.Call("GetPlatformClient", {});
    ADD_FAILURE() << "no error";
  } catch (const ESealedChannelError& e) {
    EXPECT_NE(e.Message().find("key differs"), std::string::npos) << e.Message();
  }
}

TEST_F(SealedServerTest, BrokenOrReplayedInputIsRefusedAndGoodClientsStillServed) {
  // A recorded call sent again on a connection of its own.
  const SealKey key = SealKey::FromHex(kKey);
  Socket s = ConnectTcp("127.0.0.1", server_->Port(), 5000);
  // A valid greeting, built by hand: 4 bytes of tag and the client's 16-byte half make the 20
  // announced.
  SendAll(s.Fd(), Le32(20) + "QVS1" + std::string(16, 'n'));
  // The recorded call was sealed for a server half of all 'o', while the live server answers with
  // random bytes, so the two derive different keys.
  SealedStream stale(key, SealedStream::Role::kClient, std::string(16, 'n'), std::string(16, 'o'));
  const std::string body = stale.Seal(EncodeCall({"GetPlatformClient", {}}));
  SendAll(s.Fd(), Le32(body.size()) + body);
  EXPECT_TRUE(ClosedByPeer(s.Fd()));
  EXPECT_TRUE(Refused("altered or sealed under another key"));

  const std::vector<std::pair<std::string, std::string>> hostile = {
      {"random bytes", std::string("\x13\x00\x00\x00garbage-garbage-gar", 23)},
      {"oversized", Le32(1 << 30)},
      {"greeting cut", Le32(20) + "QVS1"},
  };
  for (const auto& [name, bytes] : hostile) {
    SCOPED_TRACE(name);
    Socket h = ConnectTcp("127.0.0.1", server_->Port(), 5000);
    SendAll(h.Fd(), bytes);
    // Closing just our sending side ends the stream inside the frame, 16 bytes short, while we can
    // still read and see the server close.
    if (name == "greeting cut") ::shutdown(h.Fd(), SHUT_WR);
    EXPECT_TRUE(ClosedByPeer(h.Fd()));
  }
  EXPECT_TRUE(Refused("Not a sealed channel's greeting"));
  EXPECT_TRUE(Refused("Frame too large (1073741824 bytes, at most 4096)"));
  EXPECT_TRUE(Refused("Connection closed in a frame"));
  EXPECT_EQ(Client().Call("GetPlatformClient", {}), "GetPlatformClient");
}

TEST(SealedClient, ASilentPeerCostsTheTimeOutAndNoMore) {
  test::SilentServer silent;
  SealedClient client("127.0.0.1", silent.Port(), SealKey::FromHex(kKey), 500);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(client.Call("GetPlatformClient", {}), ESocketError);
  // Far above the 500 ms time-out, so a slow machine passes and a call that hangs on does not.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
}  // namespace kit::remote
