#include "kit/remote/PeerUser.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kit::remote {

namespace {

// The socket table of a busy server is a few megabytes at most.
constexpr size_t kMaxTable = 64 << 20;

std::string ReadTable(const char* path) {
  std::string text;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char chunk[16 * 1024];
  while (text.size() < kMaxTable) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

// The next field of a line, skipping blanks; empty at its end.
std::string_view Field(std::string_view line, size_t& at) {
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  const size_t start = at;
  while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
  return line.substr(start, at - start);
}

bool IsLoopback4(const in_addr& a) {
  return (ntohl(a.s_addr) >> 24) == 127;
}

constexpr int kNoDiag = -2;

// The kernel's answer for one socket, found by its two ends (sock_diag): a lookup of that socket
// alone, where reading the whole table costs milliseconds on a busy machine. kNoDiag when the
// kernel does not answer such questions here.
int DiagUid(int family, const std::string& host, int port, const std::string& server_host,
            int server_port) {
  inet_diag_req_v2 req{};
  req.sdiag_family = static_cast<uint8_t>(family);
  req.sdiag_protocol = IPPROTO_TCP;
  req.idiag_states = ~0u;
  req.id.idiag_sport = htons(static_cast<uint16_t>(port));
  req.id.idiag_dport = htons(static_cast<uint16_t>(server_port));
  req.id.idiag_cookie[0] = req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  if (::inet_pton(family, host.c_str(), req.id.idiag_src) != 1 ||
      ::inet_pton(family, server_host.c_str(), req.id.idiag_dst) != 1)
    return -1;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 body;
  } request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.body = req;
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return kNoDiag;
  // The kernel answers at once; the bound only guards against one that never does.
  const timeval wait{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  int uid = kNoDiag;
  alignas(nlmsghdr) char answer[8192];
  if (::sendto(fd, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) == static_cast<ssize_t>(sizeof request)) {
    const ssize_t n = ::recv(fd, answer, sizeof answer, 0);
    const auto* h = reinterpret_cast<const nlmsghdr*>(answer);
    if (n >= static_cast<ssize_t>(sizeof(nlmsghdr)) && NLMSG_OK(h, static_cast<size_t>(n))) {
      if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
          h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        uid = static_cast<int>(reinterpret_cast<const inet_diag_msg*>(NLMSG_DATA(h))->idiag_uid);
      } else if (h->nlmsg_type == NLMSG_ERROR && h->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
        const int error = -reinterpret_cast<const nlmsgerr*>(NLMSG_DATA(h))->error;
        uid = error == ENOENT ? -1 : kNoDiag;  // gone already, or not answered here
      }
    }
  }
  ::close(fd);
  return uid;
}

int Lookup(int family, const std::string& host, int port, const std::string& server_host,
           int server_port) {
  const int uid = DiagUid(family, host, port, server_host, server_port);
  if (uid != kNoDiag) return uid;
  const std::string peer = KernelSocketAddress(host, port),
                    server = KernelSocketAddress(server_host, server_port);
  if (peer.empty() || server.empty()) return -1;
  return SocketTableUid(ReadTable(family == AF_INET6 ? "/proc/net/tcp6" : "/proc/net/tcp"), peer,
                        server);
}

// An IPv4 address carried in IPv6 (::ffff:a.b.c.d) as its IPv4 text; empty otherwise.
std::string Unmapped(const in6_addr& a) {
  if (!IN6_IS_ADDR_V4MAPPED(&a)) return {};
  in_addr v4{};
  std::memcpy(&v4, a.s6_addr + 12, 4);
  char text[INET_ADDRSTRLEN];
  return ::inet_ntop(AF_INET, &v4, text, sizeof text) ? text : "";
}

}  // namespace

std::string KernelSocketAddress(const std::string& host, int port) {
  char text[64];
  in_addr v4{};
  in6_addr v6{};
  // The kernel prints each 32-bit word of the address as the machine holds it.
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    uint32_t word;
    std::memcpy(&word, &v4, 4);
    std::snprintf(text, sizeof text, "%08X:%04X", word, port & 0xFFFF);
    return text;
  }
  if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    uint32_t words[4];
    std::memcpy(words, &v6, sizeof words);
    std::snprintf(text, sizeof text, "%08X%08X%08X%08X:%04X", words[0], words[1], words[2],
                  words[3], port & 0xFFFF);
    return text;
  }
  return {};
}

int SocketTableUid(std::string_view table, std::string_view local, std::string_view remote) {
  // "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ..."
  size_t start = 0;
  while (start < table.size()) {
    size_t end = table.find('\n', start);
    if (end == std::string_view::npos) end = table.size();
    const std::string_view line = table.substr(start, end - start);
    start = end + 1;
    size_t at = 0;
    Field(line, at);
    if (Field(line, at) != local || Field(line, at) != remote) continue;
    for (int skip = 0; skip < 4; ++skip) Field(line, at);
    const std::string_view uid = Field(line, at);
    if (uid.empty() || uid.size() > 10) return -1;
    long long value = 0;
    for (char c : uid) {
      if (c < '0' || c > '9') return -1;
      value = value * 10 + (c - '0');
    }
    return value <= INT32_MAX ? static_cast<int>(value) : -1;
  }
  return -1;
}

int LoopbackPeerUid(const std::string& host, int port, const std::string& local_host,
                    int local_port) {
  in_addr v4{};
  in6_addr v6{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    if (!IsLoopback4(v4)) return -1;
    return Lookup(AF_INET, host, port, local_host, local_port);
  }
  if (::inet_pton(AF_INET6, host.c_str(), &v6) != 1) return -1;
  const std::string mapped = Unmapped(v6);
  if (!mapped.empty()) {
    in_addr inner{};
    ::inet_pton(AF_INET, mapped.c_str(), &inner);
    if (!IsLoopback4(inner)) return -1;
    // A client of IPv4 reached a listener of both families: its own socket is an IPv4 one.
    in6_addr server{};
    std::string server4 = local_host;
    if (::inet_pton(AF_INET6, local_host.c_str(), &server) == 1) server4 = Unmapped(server);
    const int uid = Lookup(AF_INET, mapped, port, server4, local_port);
    if (uid >= 0) return uid;
  } else if (!IN6_IS_ADDR_LOOPBACK(&v6)) {
    return -1;
  }
  return Lookup(AF_INET6, host, port, local_host, local_port);
}

}  // namespace kit::remote
