// A loopback peer is known by the account that owns its socket, read from the kernel's table.
#include "kit/remote/PeerUser.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <bit>

#include "kit/remote/SocketTestSupport.h"

namespace kit::remote {
namespace {

TEST(PeerUser, AddressesInTheKernelsForm) {
  if constexpr (std::endian::native != std::endian::little) GTEST_SKIP() << "little-endian forms";
  struct Case {
    const char* host;
    int port;
    const char* form;
  } cases[] = {
      {"127.0.0.1", 8080, "0100007F:1F90"},
      {"10.1.2.3", 211, "0302010A:00D3"},
      {"::1", 9097, "00000000000000000000000001000000:2389"},
      {"::ffff:127.0.0.1", 1, "0000000000000000FFFF00000100007F:0001"},
      {"localhost", 1, ""},
      {"", 1, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(KernelSocketAddress(c.host, c.port), c.form) << c.host;
}

// The uid is the eighth column when a row is split at blanks, although the heading has more names
// before it, because the queue and timer pairs are joined by colons. Row 0 is a listening socket,
// and rows 1 and 2 are the two ends of one connection.
TEST(PeerUser, TheUidIsThatOfTheLineWithBothEnds) {
  const std::string table =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
      "timeout inode\n"
      "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        "
      "0 1001 1 0000000000000000 100 0 0 10 0\n"
      "   1: 0100007F:1F90 0100007F:A001 01 00000000:00000000 00:00000000 00000000     0        "
      "0 1002 1 0000000000000000 20 4 30 10 -1\n"
      "   2: 0100007F:A001 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  1005        "
      "0 1003 1 0000000000000000 20 4 30 10 -1\n"
      "   3: 0100007F:A002 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  -7 0 1\n"
      "   4: 0100007F:A003 0100007F:1F90";
  struct Case {
    // Swapping the two ends selects the other socket of the same connection, here uid 0 instead of
    // 1005. Since 0 is a real account, a missing match has to be -1; the third case matches a
    // row's local end but not its remote port.
    const char *local, *remote;
    int uid;
  } cases[] = {
      {"0100007F:A001", "0100007F:1F90", 1005},  // the peer's socket, not the server's
      {"0100007F:1F90", "0100007F:A001", 0},    {"0100007F:A001", "0100007F:1F91", -1},
      {"0100007F:A002", "0100007F:1F90", -1},  // not a number
      {"0100007F:A003", "0100007F:1F90", -1},  // cut short
  };
  for (const auto& c : cases) EXPECT_EQ(SocketTableUid(table, c.local, c.remote), c.uid) << c.local;
}

// The ends of an accepted connection: the peer's address and port, and ours.
struct Ends {
  std::string host, local_host;
  int port = 0, local_port = 0;
};

// Waits for one connection and returns both its ends as text and port. The accepted socket is
// closed before returning, but the caller still holds the connecting one, whose owner is what the
// test looks up.
Ends Accepted(int listener) {
  Ends ends;
  sockaddr_storage a{};
  socklen_t n = sizeof a;
  const int fd = ::accept(listener, reinterpret_cast<sockaddr*>(&a), &n);
  char text[64];
  // Converts whatever address is in `a` at the moment, so it must run once after accept and again
  // after getsockname has overwritten it. An IPv4 peer of an IPv6 listener has the family AF_INET6
  // here and comes out as ::ffff:127.0.0.1.
  auto fill = [&](std::string& host, int& port) {
    if (a.ss_family == AF_INET6) {
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&a);
      host = ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
      port = ntohs(v6->sin6_port);
    } else {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&a);
      host = ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
      port = ntohs(v4->sin_port);
    }
  };
  fill(ends.host, ends.port);
  // The length is both input and output: accept left the peer address's size in it, so the full
  // capacity is restored.
  n = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  fill(ends.local_host, ends.local_port);
  ::close(fd);
  return ends;
}

// Listens on a port the system picks, since the port is left zero at bind. If any step fails,
// Port() stays 0, which the test takes as the family being unavailable.
class Listener {
 public:
  explicit Listener(int family) {
    fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage a{};
    socklen_t n;
    if (family == AF_INET6) {
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&a);
      v6->sin6_family = AF_INET6;
      v6->sin6_addr = in6addr_any;  // both families: IPv4 peers arrive mapped
      n = sizeof *v6;
    } else {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&a);
      v4->sin_family = AF_INET;
      v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      n = sizeof *v4;
    }
    const int no = 0;
    ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
    // getsockname comes last because it replaces the zero port in `a` with the one assigned.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), n) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) != 0)
      return;
    port_ = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&a)->sin6_port
                                     : reinterpret_cast<sockaddr_in*>(&a)->sin_port);
  }
  ~Listener() { ::close(fd_); }
  int Fd() const { return fd_; }
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(PeerUser, ALoopbackPeerIsTheAccountOwningItsSocket) {
  test::SecondAccount other("qvtslotsp");
  struct Case {
    const char* name;
    int family;
    const char* connect_to;
  } cases[] = {
      {"IPv4", AF_INET, "127.0.0.1"},
      {"IPv6", AF_INET6, "::1"},
      {"IPv4 on a listener of both families", AF_INET6, "127.0.0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Listener listener(c.family);
    if (listener.Port() == 0) continue;  // no IPv6 here
    {
      // Connecting before accepting works on a single thread because the kernel completes the
      // handshake for a connection waiting in the backlog.
      Socket mine = ConnectTcp(c.connect_to, listener.Port(), 5000);
      const Ends e = Accepted(listener.Fd());
      EXPECT_EQ(LoopbackPeerUid(e.host, e.port, e.local_host, e.local_port),
                static_cast<int>(::getuid()))
          << e.host << " " << e.port;
    }
    if (other.Uid() < 0) continue;
    Socket theirs = test::ConnectAs(other.Uid(), c.connect_to, listener.Port());
    ASSERT_TRUE(theirs.Valid());
    const Ends e = Accepted(listener.Fd());
    EXPECT_EQ(LoopbackPeerUid(e.host, e.port, e.local_host, e.local_port), other.Uid());
  }
  // Off loopback the account is not known; the address stands for the peer.
  EXPECT_EQ(LoopbackPeerUid("192.0.2.7", 40000, "192.0.2.1", 211), -1);
  EXPECT_EQ(LoopbackPeerUid("2001:db8::7", 40000, "2001:db8::1", 211), -1);
  // The skip is reported at the end so that the checks for our own account and for addresses off
  // loopback run without a second account too.
  if (other.Uid() < 0) GTEST_SKIP() << "a second account needs root";
}

}  // namespace
}  // namespace kit::remote
