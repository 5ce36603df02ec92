// Who is at the other end of a connection. On loopback the peer is a user account of this
// computer: the kernel's socket table names the uid that owns the peer's socket, so the limits
// one peer may hold bind a user whatever ports and processes it uses.
#pragma once

#include <string>
#include <string_view>

namespace kit::remote {

// The uid owning the socket whose own end is host:port and whose other end is
// local_host:local_port (the server's end): the kernel's answer for that one socket
// (sock_diag), else its line in /proc/net/tcp or tcp6; -1 when the peer is not on loopback or
// its socket is no longer listed.
int LoopbackPeerUid(const std::string& host, int port, const std::string& local_host,
                    int local_port);

// The uid of the line of a socket table (the text of /proc/net/tcp or tcp6) whose local and
// remote addresses are those given in the kernel's form; -1 when none.
int SocketTableUid(std::string_view table, std::string_view local, std::string_view remote);

// host:port in the kernel's form ("0100007F:1F90"); empty when host is not a numeric address.
std::string KernelSocketAddress(const std::string& host, int port);

}  // namespace kit::remote
