// The process-wide environment and registry stand-in that callers read, and the guards that
// replace them for a while. An installed object lives as long as it is installed or someone else
// holds it: the guard that replaced it lets it go when its scope ends, so a reference taken from
// CurrentEnv() is good only while what was current stays installed.
#pragma once

#include <memory>
#include <string>

#include "kit/os/Env.h"

namespace kit::os {

class Registry;

// The current environment: Env::Default() until one is installed. nullptr restores the default.
Env& CurrentEnv();
void SetCurrentEnv(std::shared_ptr<Env> env);
// The current environment to keep: the default one is never freed and owned by no one.
std::shared_ptr<Env> CurrentEnvShared();

// Installs an environment for the life of this object, then restores the previous one.
class ScopedEnv {
 public:
  explicit ScopedEnv(std::shared_ptr<Env> env);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::shared_ptr<Env> previous_;
};

// Installs a registry for the life of this object, then restores the previous one
// (CurrentRegistry in Registry.h).
class ScopedRegistry {
 public:
  explicit ScopedRegistry(std::shared_ptr<Registry> registry);
  ~ScopedRegistry();
  ScopedRegistry(const ScopedRegistry&) = delete;
  ScopedRegistry& operator=(const ScopedRegistry&) = delete;

 private:
  std::shared_ptr<Registry> previous_;
};

// CurrentEnv().GetVariable(name), empty when not set.
std::string GetEnvironmentVariable(const std::string& name);

}  // namespace kit::os
