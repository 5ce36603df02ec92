#include "kit/os/SecretGuard.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>

#include "kit/os/SecretWipe.h"

namespace kit::os {

bool KeepMemoryPrivate() {
  return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
}

bool MemoryIsPrivate() {
  return ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0;
}

bool StandardInputIsTerminal() {
  return ::isatty(STDIN_FILENO) == 1;
}

namespace {

void WriteText(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// A signal that ends the program at the prompt gives the terminal its echo back first.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
volatile sig_atomic_t quiet_tty = -1;
struct termios echoing_tty;

void RestoreAndEnd(int signal) {
  if (quiet_tty >= 0) ::tcsetattr(quiet_tty, TCSAFLUSH, &echoing_tty);
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

}  // namespace

IoResult ReadSecretFromTerminal(const std::string& prompt, std::string& text, size_t limit) {
  WipeSecret(text);
  const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return IoResult::FromErrno(errno == ENXIO ? ENOENT : errno);
  struct termios saved {};
  const bool is_terminal = ::tcgetattr(tty, &saved) == 0;
  struct sigaction previous[std::size(kEndingSignals)];
  if (is_terminal) {
    echoing_tty = saved;
    quiet_tty = tty;
    struct sigaction restore {};
    restore.sa_handler = RestoreAndEnd;
    sigemptyset(&restore.sa_mask);
    for (size_t i = 0; i < std::size(kEndingSignals); ++i)
      ::sigaction(kEndingSignals[i], &restore, &previous[i]);
    struct termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL | ICANON;
    ::tcsetattr(tty, TCSAFLUSH, &quiet);
  }
  WriteText(tty, prompt);
  IoResult result;
  for (;;) {
    char c = 0;
    const ssize_t n = ::read(tty, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result = IoResult::FromErrno(errno);
      break;
    }
    if (n == 0 || c == '\n') break;
    if (text.size() >= limit) {
      result = {IoStatus::Failed, "the line is too long"};
      break;
    }
    text += c;
  }
  if (!text.empty() && text.back() == '\r') text.pop_back();
  if (is_terminal) {
    ::tcsetattr(tty, TCSAFLUSH, &saved);
    for (size_t i = 0; i < std::size(kEndingSignals); ++i)
      ::sigaction(kEndingSignals[i], &previous[i], nullptr);
    quiet_tty = -1;
  }
  ::close(tty);
  if (!result.Ok()) WipeSecret(text);
  return result;
}

}  // namespace kit::os
