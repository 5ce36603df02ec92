#include "kit/os/ServiceSignals.h"

#include <pthread.h>
#include <csignal>

namespace kit::os {

namespace {

sigset_t ServiceSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  return signals;
}

}  // namespace

void BlockServiceSignals() {
  const sigset_t signals = ServiceSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

ServiceSignal WaitForServiceSignal(int& number) {
  const sigset_t signals = ServiceSignals();
  for (;;) {
    int received = 0;
    if (sigwait(&signals, &received) != 0) continue;
    number = received;
    return received == SIGHUP ? ServiceSignal::kReload : ServiceSignal::kStop;
  }
}

}  // namespace kit::os
