#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "kit/os/Env.h"

namespace kit::os {
namespace {

// A listening socket of this process, abstract ("@name") or on a path.
class Listener {
 public:
  explicit Listener(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    const bool abstract = path.front() == '@';
    if (abstract) address.sun_path[0] = '\0';
    const auto length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + (abstract ? 0 : 1));
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ok_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
          ::listen(fd_, 4) == 0;
  }
  ~Listener() { ::close(fd_); }
  bool ok() const { return ok_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

TEST(UnixSocketListenerTest, NamesTheListeningProcess) {
  const std::string pid = std::to_string(::getpid());
  const std::string abstract = "@/tmp/qv-listener-" + pid;
  const std::string path = ::testing::TempDir() + "qv-listener-" + pid;
  ::unlink(path.c_str());
  Listener a(abstract), p(path);
  ASSERT_TRUE(a.ok() && p.ok());
  Env& env = *Env::Default();
  EXPECT_EQ(env.UnixSocketListener(abstract), ::getpid());
  EXPECT_EQ(env.UnixSocketListener(path), ::getpid());
  EXPECT_EQ(env.UnixSocketListener(path + "-none"), 0);
  EXPECT_EQ(env.UnixSocketListener("@" + path + "-none"), 0);
  ::unlink(path.c_str());
}

}  // namespace
}  // namespace kit::os
