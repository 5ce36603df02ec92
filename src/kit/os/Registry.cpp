#include "kit/os/Registry.h"

#include "kit/os/IniFiles.h"
#include "kit/sys/Exceptions.h"
#include "kit/sys/SysUtils.h"
#include "kit/sys/TextFile.h"

namespace kit::os {

namespace {

constexpr char kShellFoldersKey[] =
    "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

std::string CanonicalRoot(const std::string& root) {
  std::string r = UpperCase(Trim(root));
  if (r == "HKEY_LOCAL_MACHINE" || r == "HKLM") return "HKEY_LOCAL_MACHINE";
  if (r == "HKEY_CURRENT_USER" || r == "HKCU") return "HKEY_CURRENT_USER";
  if (r == "HKEY_CLASSES_ROOT" || r == "HKCR") return "HKEY_CLASSES_ROOT";
  if (r == "HKEY_USERS" || r == "HKU") return "HKEY_USERS";
  return {};
}

// The key as stored: canonical and in capitals, since keys compare without regard to case.
std::string StoredKey(const std::string& root, const std::string& key) {
  return AnsiUpperCase(CanonicalKey(root, key));
}

// The default value of a key is written "@" in the file, as registry exports do.
std::string StoredName(const std::string& name) {
  return name == "@" ? std::string() : AnsiUpperCase(name);
}

}  // namespace

std::string CanonicalKey(const std::string& root, const std::string& key) {
  std::string r = CanonicalRoot(root);
  if (r.empty()) return {};
  size_t first = key.find_first_not_of('\\');
  if (first == std::string::npos) return r;
  size_t last = key.find_last_not_of('\\');
  return r + "\\" + key.substr(first, last - first + 1);
}

MemoryRegistry::MemoryRegistry(bool with_defaults) {
  if (with_defaults) {
    WriteString("HKEY_LOCAL_MACHINE", kShellFoldersKey, "Common AppData", "%HOME%/.local/share");
  }
}

std::optional<std::string> MemoryRegistry::ReadString(const std::string& root,
                                                      const std::string& key,
                                                      const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto k = keys_.find(StoredKey(root, key));
  if (k == keys_.end()) return std::nullopt;
  auto v = k->second.find(StoredName(name));
  if (v == k->second.end()) return std::nullopt;
  return v->second;
}

bool MemoryRegistry::KeyExists(const std::string& root, const std::string& key) const {
  std::string stored = StoredKey(root, key);
  if (stored.empty()) return false;
  std::lock_guard lock(mutex_);
  // A key exists when it was written or when one of its sub-keys was.
  if (keys_.count(stored) != 0) return true;
  auto it = keys_.lower_bound(stored + "\\");
  return it != keys_.end() && it->first.starts_with(stored + "\\");
}

void MemoryRegistry::WriteString(const std::string& root, const std::string& key,
                                 const std::string& name, const std::string& value) {
  std::string stored = StoredKey(root, key);
  if (stored.empty()) return;
  std::lock_guard lock(mutex_);
  keys_[stored][StoredName(name)] = value;
}

void MemoryRegistry::CreateKey(const std::string& root, const std::string& key) {
  std::string stored = StoredKey(root, key);
  if (stored.empty()) return;
  std::lock_guard lock(mutex_);
  keys_[stored];
}

void MemoryRegistry::LoadText(const std::string& text) {
  MemIniFile ini = MemIniFile::FromText(text);
  for (const std::string& section : ini.ReadSections()) {
    size_t slash = section.find('\\');
    std::string root = section.substr(0, slash);
    std::string key = slash == std::string::npos ? std::string() : section.substr(slash + 1);
    if (CanonicalRoot(root).empty()) continue;
    CreateKey(root, key);
    std::vector<std::string> names = ini.ReadSection(section);
    for (const std::string& name : names) {
      if (name.empty()) continue;
      // The reader gives the first line of a name, like every INI lookup of ours.
      WriteString(root, key, name, ini.ReadString(section, name, std::string()));
    }
  }
}

IniFileRegistry::IniFileRegistry(Env& env) : IniFileRegistry(DefaultFileName(env), env) {}

IniFileRegistry::IniFileRegistry(const std::string& file_name, Env& env) : file_name_(file_name) {
  // An unreadable file is treated as a missing one: the registry must never stop the program.
  // Why it could not be read is kept, for whoever then misses a value.
  if (!env.FileExists(file_name_)) return;
  std::string bytes;
  const IoResult read = env.ReadFile(file_name_, bytes);
  if (!read.Ok()) {
    read_error_ = read.Text;
    return;
  }
  try {
    values_.LoadText(DecodeText(bytes));
  } catch (const Exception& e) {
    read_error_ = e.Message();
  }
}

std::string IniFileRegistry::DefaultFileName(const Env& env) {
  std::string name = env.GetVariable("QUVIX_REGISTRY").value_or("");
  return name.empty() ? "/etc/quvix/registry.ini" : name;
}

std::optional<std::string> IniFileRegistry::ReadString(const std::string& root,
                                                       const std::string& key,
                                                       const std::string& name) const {
  return values_.ReadString(root, key, name);
}

bool IniFileRegistry::KeyExists(const std::string& root, const std::string& key) const {
  return values_.KeyExists(root, key);
}

void IniFileRegistry::WriteString(const std::string& root, const std::string& key,
                                  const std::string& name, const std::string& value) {
  values_.WriteString(root, key, name, value);
}

}  // namespace kit::os
