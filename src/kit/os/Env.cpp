#include "kit/os/Env.h"

#include <pwd.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include "kit/sys/NoDestructor.h"
#include "kit/sys/SysUtils.h"

namespace kit::os {

std::string NetBiosName(const std::string& host_name) {
  std::string name = host_name.substr(0, host_name.find('.'));
  return UpperCase(name.substr(0, 15));
}

std::optional<std::string> PosixEnv::GetVariable(const std::string& name) const {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string PosixEnv::ComputerName() const {
  char host[HOST_NAME_MAX + 1] = {};
  if (::gethostname(host, sizeof host - 1) != 0) return {};
  return NetBiosName(host);
}

std::string PosixEnv::UserName() const {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd pwd;
  struct passwd* result = nullptr;
  if (::getpwuid_r(::getuid(), &pwd, buf.data(), buf.size(), &result) == 0 && result != nullptr) {
    return result->pw_name;
  }
  return GetVariable("USER").value_or("");
}

LocalTime PosixEnv::Now() const {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm;
  ::localtime_r(&ts.tv_sec, &tm);
  return LocalTime{tm.tm_year + 1900,
                   tm.tm_mon + 1,
                   tm.tm_mday,
                   tm.tm_hour,
                   tm.tm_min,
                   tm.tm_sec,
                   static_cast<int>(ts.tv_nsec / 1000000)};
}

std::string PosixEnv::ExecutablePath() const {
  // The running image does not change; every log line asks for it.
  static const std::string path = kit::ExecutablePath();
  return path;
}

std::string PosixEnv::OsVersionName() const {
  struct utsname info;
  if (::uname(&info) != 0) return "Linux";
  return std::string("Linux ") + info.release;
}

FakeEnv::FakeEnv()
    : computer_name_("QVTEST"),
      user_name_("tester"),
      now_{2013, 1, 15, 10, 30, 0, 0},
      executable_path_("/opt/quvix/bin/test"),
      os_version_name_("Linux 6.1.0-test") {}

void FakeEnv::SetVariable(const std::string& name, const std::string& value) {
  std::lock_guard lock(mutex_);
  variables_[name] = value;
}

void FakeEnv::UnsetVariable(const std::string& name) {
  std::lock_guard lock(mutex_);
  variables_.erase(name);
}

void FakeEnv::SetComputerName(std::string name) {
  std::lock_guard lock(mutex_);
  computer_name_ = std::move(name);
}

void FakeEnv::SetUserName(std::string name) {
  std::lock_guard lock(mutex_);
  user_name_ = std::move(name);
}

void FakeEnv::SetNow(LocalTime now) {
  std::lock_guard lock(mutex_);
  now_ = now;
}

void FakeEnv::SetExecutablePath(std::string path) {
  std::lock_guard lock(mutex_);
  executable_path_ = std::move(path);
}

void FakeEnv::SetOsVersionName(std::string name) {
  std::lock_guard lock(mutex_);
  os_version_name_ = std::move(name);
}

std::optional<std::string> FakeEnv::GetVariable(const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto it = variables_.find(name);
  if (it == variables_.end()) return std::nullopt;
  return it->second;
}

std::string FakeEnv::ComputerName() const {
  std::lock_guard lock(mutex_);
  return computer_name_;
}

std::string FakeEnv::UserName() const {
  std::lock_guard lock(mutex_);
  return user_name_;
}

LocalTime FakeEnv::Now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

std::string FakeEnv::ExecutablePath() const {
  std::lock_guard lock(mutex_);
  return executable_path_;
}

std::string FakeEnv::OsVersionName() const {
  std::lock_guard lock(mutex_);
  return os_version_name_;
}

namespace {

struct EnvSlot {
  std::mutex mutex;
  std::shared_ptr<Env> current;
  // Replaced environments stay alive: a caller may still hold the reference it was given.
  std::vector<std::shared_ptr<Env>> retired;
};

EnvSlot& Slot() {
  static NoDestructor<EnvSlot> slot;
  return *slot;
}

}  // namespace

Env& CurrentEnv() {
  EnvSlot& slot = Slot();
  std::lock_guard lock(slot.mutex);
  if (!slot.current) slot.current = std::make_shared<PosixEnv>();
  return *slot.current;
}

void SetCurrentEnv(std::shared_ptr<Env> env) {
  EnvSlot& slot = Slot();
  std::lock_guard lock(slot.mutex);
  if (slot.current) slot.retired.push_back(std::move(slot.current));
  slot.current = std::move(env);
}

std::string GetEnvironmentVariable(const std::string& name) {
  return CurrentEnv().GetVariable(name).value_or("");
}

}  // namespace kit::os
