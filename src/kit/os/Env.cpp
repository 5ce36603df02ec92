#include "kit/os/Env.h"

#include <atomic>
#include <cerrno>
#include <system_error>

#include "kit/os/Registry.h"
#include "kit/sys/NoDestructor.h"
#include "kit/sys/SysUtils.h"

namespace kit::os {

IoResult IoResult::FromErrno(int error) {
  IoResult r;
  switch (error) {
    case 0:
      return r;
    case ENOENT:
    case ENOTDIR:
      r.Status = IoStatus::NotFound;
      break;
    case EACCES:
    case EPERM:
    case EROFS:
      r.Status = IoStatus::PermissionDenied;
      break;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      r.Status = IoStatus::DiskFull;
      break;
    case EWOULDBLOCK:
      r.Status = IoStatus::LockBusy;
      break;
    case EEXIST:
      r.Status = IoStatus::AlreadyExists;
      break;
    default:
      r.Status = IoStatus::Failed;
  }
  r.Text = std::error_code(error, std::generic_category()).message();
  return r;
}

IoResult IoResult::Of(IoStatus status) {
  switch (status) {
    case IoStatus::Ok:
      return {};
    case IoStatus::NotFound:
      return FromErrno(ENOENT);
    case IoStatus::PermissionDenied:
      return FromErrno(EACCES);
    case IoStatus::DiskFull:
      return FromErrno(ENOSPC);
    case IoStatus::LockBusy:
      return {IoStatus::LockBusy, "locked by other writers"};
    case IoStatus::AlreadyExists:
      return FromErrno(EEXIST);
    case IoStatus::NotRegular:
      return {IoStatus::NotRegular, "not a regular file"};
    case IoStatus::Failed:
      break;
  }
  return FromErrno(EIO);
}

IoResult IoResult::LargerThan(size_t limit) {
  return {IoStatus::NotRegular, "larger than " + std::to_string(limit) + " bytes"};
}

int64_t Env::CoarseSeconds() const {
  const LocalTime t = Now();
  // Days from 1970-01-01 of the civil date (proleptic Gregorian), then the time of day.
  const int64_t y = t.year - (t.month <= 2 ? 1 : 0);
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (t.month + (t.month > 2 ? -3 : 9)) + 2) / 5 + t.day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t days = era * 146097 + doe - 719468;
  return days * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

std::string Env::ServicePidFile(const std::string& name) const {
  const auto folder = GetVariable(kRunDirVariable);
  return (folder && !folder->empty() ? IncludeTrailingPathDelimiter(*folder)
                                     : std::string("/run/quvix/")) +
         name + ".pid";
}

FileStamp FileStamp::Of(const std::string& path) {
  return CurrentEnv().Stamp(path);
}

const char* ServiceStateName(ServiceState state) {
  switch (state) {
    case ServiceState::CannotEvaluate:
      return "cannot evaluate";
    case ServiceState::NotInstalled:
      return "not installed";
    case ServiceState::Stopped:
      return "stopped";
    case ServiceState::StartPending:
      return "start pending";
    case ServiceState::StopPending:
      return "stop pending";
    case ServiceState::Running:
      return "running";
    case ServiceState::ContinuePending:
      return "continue pending";
    case ServiceState::PausePending:
      return "pause pending";
    case ServiceState::Paused:
      return "paused";
  }
  return "cannot evaluate";
}

std::string NetBiosName(const std::string& host_name) {
  std::string name = host_name.substr(0, host_name.find('.'));
  return UpperCase(name.substr(0, 15));
}

namespace {

// The one process-wide slot: the environment and the registry. What is replaced stays alive, as
// a caller may still hold the reference it was given.
struct EnvSlot {
  std::mutex mutex;
  std::shared_ptr<Env> current;
  // The same environment for the readers of every call: never freed while the process runs
  // (replaced ones are retired, not destroyed), so reading it takes no lock.
  std::atomic<Env*> fast{nullptr};
  std::shared_ptr<Registry> registry;
  std::vector<std::shared_ptr<Env>> retired;
  std::vector<std::shared_ptr<Registry>> retired_registries;
};

EnvSlot& Slot() {
  static NoDestructor<EnvSlot> slot;
  return *slot;
}

}  // namespace

std::shared_ptr<Env> CurrentEnvShared() {
  EnvSlot& slot = Slot();
  std::lock_guard lock(slot.mutex);
  if (!slot.current) slot.current = std::make_shared<PosixEnv>();
  return slot.current;
}

Env& CurrentEnv() {
  EnvSlot& slot = Slot();
  if (Env* env = slot.fast.load(std::memory_order_acquire)) return *env;
  std::lock_guard lock(slot.mutex);
  if (!slot.current) slot.current = std::make_shared<PosixEnv>();
  slot.fast.store(slot.current.get(), std::memory_order_release);
  return *slot.current;
}

void SetCurrentEnv(std::shared_ptr<Env> env) {
  EnvSlot& slot = Slot();
  std::lock_guard lock(slot.mutex);
  if (slot.current) slot.retired.push_back(std::move(slot.current));
  slot.current = std::move(env);
  slot.fast.store(slot.current.get(), std::memory_order_release);
}

ScopedEnv::ScopedEnv(std::shared_ptr<Env> env) : previous_(CurrentEnvShared()) {
  SetCurrentEnv(std::move(env));
}

ScopedEnv::~ScopedEnv() {
  SetCurrentEnv(std::move(previous_));
}

Registry& CurrentRegistry() {
  {
    EnvSlot& slot = Slot();
    std::lock_guard lock(slot.mutex);
    if (slot.registry) return *slot.registry;
  }
  // Read outside the lock: the file registry reads its file through the environment.
  auto made = std::make_shared<IniFileRegistry>();
  EnvSlot& slot = Slot();
  std::lock_guard lock(slot.mutex);
  if (!slot.registry) slot.registry = std::move(made);
  return *slot.registry;
}

void SetCurrentRegistry(std::shared_ptr<Registry> registry) {
  EnvSlot& slot = Slot();
  std::lock_guard lock(slot.mutex);
  if (slot.registry) slot.retired_registries.push_back(std::move(slot.registry));
  slot.registry = std::move(registry);
}

namespace {
std::shared_ptr<Registry> InstalledRegistry() {
  EnvSlot& slot = Slot();
  std::lock_guard lock(slot.mutex);
  return slot.registry;
}
}  // namespace

ScopedRegistry::ScopedRegistry(std::shared_ptr<Registry> registry)
    : previous_(InstalledRegistry()) {
  SetCurrentRegistry(std::move(registry));
}

ScopedRegistry::~ScopedRegistry() {
  SetCurrentRegistry(std::move(previous_));
}

std::string GetEnvironmentVariable(const std::string& name) {
  return CurrentEnv().GetVariable(name).value_or("");
}

}  // namespace kit::os
