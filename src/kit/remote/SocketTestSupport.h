// Tests' helpers: a loopback server that never answers, for the clients' time-outs; a second
// user account of this computer, and connections made as it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "kit/os/AccountTestSupport.h"
#include "kit/remote/Socket.h"

namespace kit::remote::test {

// Connections to it complete in the kernel and nobody accepts them, so a call waits for an
// answer that never comes. With a full backlog one connection fills the listener's queue first,
// so a further connect is never completed either. After `give_up` it closes: its clients are
// refused or reset, so a client that does not keep its time-out fails late instead of hanging.
class SilentServer {
 public:
  explicit SilentServer(bool full_backlog = false,
                        std::chrono::seconds give_up = std::chrono::seconds(20)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), n) != 0 ||
        ::listen(listener_, full_backlog ? 0 : 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &n) != 0)
      return;
    port_ = ntohs(a.sin_port);
    if (full_backlog) filler_ = ConnectTcp("127.0.0.1", port_, 5000);
    closer_ = std::thread([this, give_up] {
      std::unique_lock lock(mutex_);
      if (!done_.wait_for(lock, give_up, [this] { return stopping_; }))
        ::shutdown(listener_, SHUT_RDWR);
    });
  }
  ~SilentServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    done_.notify_all();
    if (closer_.joinable()) closer_.join();
    ::close(listener_);
  }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  int Port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  Socket filler_;
  std::mutex mutex_;
  std::condition_variable done_;
  bool stopping_ = false;
  std::thread closer_;
};

// Another account of this computer, made and removed by the test (root only).
class SecondAccount {
 public:
  explicit SecondAccount(const std::string& name)
      : accounts_(name, {name + "u"}), user_(name + "u") {}
  int Uid() const {
    return accounts_.Ok() ? static_cast<int>(os::testing::TestAccounts::Uid(user_)) : -1;
  }

 private:
  os::testing::TestAccounts accounts_;
  std::string user_;
};

// A connection whose socket the account `uid` owns, as that account's programs make theirs: the
// socket is made on a thread of its own acting as it (its file-system uid is the socket's owner).
inline Socket ConnectAs(int uid, const std::string& host, int port) {
  Socket s;
  std::thread([&] {
    ::setfsuid(static_cast<uid_t>(uid));
    if (::setfsuid(static_cast<uid_t>(-1)) == uid) s = ConnectTcp(host, port, 5000);
  }).join();
  return s;
}

}  // namespace kit::remote::test
