#include "kit/os/CurrentEnv.h"

#include <atomic>
#include <mutex>

#include "kit/os/Registry.h"
#include "kit/sys/NoDestructor.h"

namespace kit::os {

FileStamp FileStamp::Of(const std::string& path) {
  return CurrentEnv().Stamp(path);
}

namespace {

// The one process-wide slot: the environment and the registry. The slot owns what is installed
// in it; what is replaced goes as soon as its last other owner lets it go.
struct EnvSlot {
  std::mutex mutex;
  std::shared_ptr<Env> current;  // empty: Env::Default()
  // What CurrentEnv() answers, read without the lock on every call.
  std::atomic<Env*> fast{nullptr};
  std::shared_ptr<Registry> registry;
};

EnvSlot& Slot() {
  static NoDestructor<EnvSlot> slot;
  return *slot;
}

}  // namespace

std::shared_ptr<Env> CurrentEnvShared() {
  EnvSlot& slot = Slot();
  std::lock_guard lock(slot.mutex);
  if (slot.current) return slot.current;
  // Owned by no one: the default lives to the end of the process.
  return std::shared_ptr<Env>(std::shared_ptr<Env>(), Env::Default());
}

Env& CurrentEnv() {
  EnvSlot& slot = Slot();
  if (Env* env = slot.fast.load(std::memory_order_acquire)) return *env;
  return *Env::Default();
}

void SetCurrentEnv(std::shared_ptr<Env> env) {
  EnvSlot& slot = Slot();
  std::shared_ptr<Env> replaced;  // let go outside the lock: its destructor may ask the slot
  {
    std::lock_guard lock(slot.mutex);
    replaced = std::exchange(slot.current, std::move(env));
    if (slot.current.get() == Env::Default()) slot.current.reset();
    slot.fast.store(slot.current.get(), std::memory_order_release);
  }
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
  std::shared_ptr<Registry> replaced;  // let go outside the lock
  std::lock_guard lock(slot.mutex);
  replaced = std::exchange(slot.registry, std::move(registry));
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
