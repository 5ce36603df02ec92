// Messages between the processes of one computer over a unix socket of the file system: each
// message one packet (SOCK_SEQPACKET, so no message runs into another), bounded in size and in
// time, optionally carrying an open descriptor. The server end knows its peer as the kernel does
// (SO_PEERCRED, SO_PEERGROUPS): the uid, the gid and the groups the peer had when it connected,
// which no peer can claim otherwise.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kit/os/Env.h"

namespace kit::remote {

struct PeerCredentials {
  int Pid = 0;
  uint32_t Uid = 0;
  uint32_t Gid = 0;
  std::vector<uint32_t> Groups;  // supplementary groups
  // The primary group or one of the supplementary ones.
  bool InGroup(uint32_t gid) const;
};

class LocalConnection {
 public:
  explicit LocalConnection(int fd) : fd_(fd) {}
  ~LocalConnection();
  LocalConnection(const LocalConnection&) = delete;
  LocalConnection& operator=(const LocalConnection&) = delete;

  // Connects to the socket at `path`.
  static kit::os::IoResult Connect(const std::string& path,
                                   std::unique_ptr<LocalConnection>& connection);

  // The process at the other end when it connected (or accepted); false when the kernel does
  // not tell.
  bool Peer(PeerCredentials& peer) const;

  // Sends `message` as one packet, with `descriptor` when it is not -1. Waits at most `wait` for
  // room.
  kit::os::IoResult Send(const std::string& message, std::chrono::milliseconds wait,
                         int descriptor = -1);
  // Receives one packet of at most `limit` bytes within `wait` (a larger one is refused); a
  // descriptor that came with it goes to *descriptor (close-on-exec; -1 when none), and is
  // closed when the caller takes none. Failed "the peer closed the connection" at its end.
  kit::os::IoResult Receive(std::string& message, size_t limit, std::chrono::milliseconds wait,
                            int* descriptor = nullptr);

 private:
  int fd_;
};

class LocalListener {
 public:
  ~LocalListener();
  LocalListener(const LocalListener&) = delete;
  LocalListener& operator=(const LocalListener&) = delete;

  // Listens at `path`, made `mode` and given the group `gid` (when not -1) before any peer can
  // connect. A socket left at `path` by a process that no longer listens is replaced; anything
  // else there (a file, a link, a live socket) refuses the start.
  static kit::os::IoResult Listen(const std::string& path, unsigned mode, int gid,
                                  std::unique_ptr<LocalListener>& listener);

  // The next connection; nullptr when Interrupt was called (or the socket failed).
  std::unique_ptr<LocalConnection> Accept();
  // Ends a waiting Accept and every later one, from any thread.
  void Interrupt();
  const std::string& Path() const { return path_; }

 private:
  LocalListener(int fd, int wake_read, int wake_write, std::string path)
      : fd_(fd), wake_read_(wake_read), wake_write_(wake_write), path_(std::move(path)) {}
  int fd_;
  int wake_read_, wake_write_;
  std::string path_;
};

}  // namespace kit::remote
