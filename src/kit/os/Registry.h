// The registry stand-in: string values under key paths of the roots "HKEY_LOCAL_MACHINE" and
// "HKEY_CURRENT_USER" (or "HKLM" / "HKCU"). Key paths use backslashes, a leading one optional;
// keys and value names compare without regard to case.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kit/os/CurrentEnv.h"

namespace kit::os {

class Registry {
 public:
  virtual ~Registry() = default;
  virtual std::optional<std::string> ReadString(const std::string& root, const std::string& key,
                                                const std::string& name) const = 0;
  virtual bool KeyExists(const std::string& root, const std::string& key) const = 0;
  virtual void WriteString(const std::string& root, const std::string& key, const std::string& name,
                           const std::string& value) = 0;
};

// "HKEY_LOCAL_MACHINE\SOFTWARE\X" for any spelling of root and key; empty for an unknown root.
std::string CanonicalKey(const std::string& root, const std::string& key);

// Values held in memory, with the built-in defaults where nothing else was written.
class MemoryRegistry : public Registry {
 public:
  // with_defaults: start with the built-in defaults ("Common AppData" and its key).
  explicit MemoryRegistry(bool with_defaults = true);

  std::optional<std::string> ReadString(const std::string& root, const std::string& key,
                                        const std::string& name) const override;
  bool KeyExists(const std::string& root, const std::string& key) const override;
  void WriteString(const std::string& root, const std::string& key, const std::string& name,
                   const std::string& value) override;
  // Creates an empty key.
  void CreateKey(const std::string& root, const std::string& key);
  // Reads an INI-style text whose sections are "ROOT\key\path" over what is held.
  void LoadText(const std::string& text);

 private:
  // Canonical key in upper case -> value name in upper case -> value.
  using Values = std::map<std::string, std::string>;
  mutable std::mutex mutex_;
  std::map<std::string, Values> keys_;
};

// Reads the file named by QUVIX_REGISTRY, else "/etc/quvix/registry.ini", once at construction
// through `env`; a missing file is an empty registry with the built-in defaults. Writes stay in
// memory.
class IniFileRegistry : public Registry {
 public:
  explicit IniFileRegistry(Env& env = CurrentEnv());
  explicit IniFileRegistry(const std::string& file_name, Env& env = CurrentEnv());

  const std::string& FileName() const { return file_name_; }
  // Why the file, which exists, could not be read ("Permission denied"); empty when it was read.
  const std::string& ReadError() const { return read_error_; }
  std::optional<std::string> ReadString(const std::string& root, const std::string& key,
                                        const std::string& name) const override;
  bool KeyExists(const std::string& root, const std::string& key) const override;
  void WriteString(const std::string& root, const std::string& key, const std::string& name,
                   const std::string& value) override;

  static std::string DefaultFileName(const Env& env = CurrentEnv());

 private:
  std::string file_name_;
  std::string read_error_;
  MemoryRegistry values_;
};

// The process-wide registry, kept in the environment's slot (Env.h, with ScopedRegistry);
// nullptr restores the default file registry.
Registry& CurrentRegistry();
void SetCurrentRegistry(std::shared_ptr<Registry> registry);

}  // namespace kit::os
