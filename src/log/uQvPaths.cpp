/*
 * Finds the machine-wide data folder in the registry and creates the maker's folders below it.
 * MakerDataFolder goes through CommonAppDataFolder, which asks ShellFolder for the base, keeps it
 * for the process under a mutex, and hands the joined path to ForceFolder to be cleaned and
 * created. Failure to create a folder is reported as an empty string.
 */
#include "log/uQvPaths.h"

#include <mutex>

#include "kit/os/Env.h"
#include "kit/os/FileUtils.h"
#include "kit/os/Registry.h"
#include "kit/sys/SysUtils.h"

namespace qv {

namespace {

const char kUserShellFolders[] =
    "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
const char kMakerFolder[] = "Quvix";

std::mutex cache_mutex;
std::string common_app_data;  // empty until found

std::string WithFinalDelimiter(std::string path) {
  // An empty path stays empty, so a missing value does not turn into the root folder "/".
  if (!path.empty() && path.back() != '/') path += '/';
  return path;
}

}  // namespace

std::string TQvPaths::MakerDataFolder(const std::string& SubFolder) {
  return CommonAppDataFolder(std::string(kMakerFolder) + "/" + SubFolder);
}

std::string TQvPaths::CommonAppDataFolder(const std::string& SubFolder) {
  std::string cached;
  {
    std::lock_guard<std::mutex> lock(cache_mutex);
    // Empty also means not looked up yet, so a lookup that finds nothing is repeated on the next
    // call. The path built from an empty base is relative, such as "Quvix/Logs/".
    if (common_app_data.empty())
      common_app_data = ShellFolder("Common AppData", "HKEY_LOCAL_MACHINE");
    // Copied under the lock because ClearCache may empty the shared string; the folder is then
    // created without holding up other threads.
    cached = common_app_data;
  }
  std::string candidate = WithFinalDelimiter(cached + SubFolder);
  // ForceFolder cleans candidate in place, so the path returned is the one really created.
  if (ForceFolder(candidate)) return candidate;
  return {};
}

std::string TQvPaths::ShellFolder(const std::string& Name, const std::string& RootKey) {
  const kit::os::Registry& registry = kit::os::CurrentRegistry();
  if (!registry.KeyExists(RootKey, kUserShellFolders)) return {};
  std::string value = registry.ReadString(RootKey, kUserShellFolders, Name).value_or("");
  return WithFinalDelimiter(ExpandFirstVariable(value));
}

bool TQvPaths::ForceFolder(std::string& Path) {
  if (Path.empty()) return false;
  SanitizeFolder(Path);
  // The maker's folders are shared by the users of the workstation.
  return kit::ForceSharedDirectories(Path);  // true only when the folder exists afterwards
}

// Keeps "/" as the delimiter and replaces what a folder name must not hold, the backslash
// included, so a name typed for another system cannot address somewhere else.
void TQvPaths::SanitizeFolder(std::string& Path) {
  if (Path.empty()) return;
  for (char& c : Path) {
    switch (c) {
      case '\\':
      case '*':
      case '?':
      case '"':
      case '<':
      case '>':
      case '|':
        c = '-';
        break;
      default:
        break;
    }
  }
  Path = WithFinalDelimiter(Path);
}

std::string TQvPaths::ExpandFirstVariable(const std::string& Value) {
  size_t first = Value.find('%');
  if (first == std::string::npos) return Value;
  size_t second = Value.find('%', first + 1);
  if (second == std::string::npos) return Value;
  // For "%NAME%/x" the signs are at 0 and 5, so token is "%NAME%" and name is "NAME". The
  // replacement covers every occurrence of that token, without regard to case.
  std::string token = Value.substr(first, second - first + 1);
  std::string name = token.substr(1, token.size() - 2);
  return kit::StringReplace(Value, token, kit::os::GetEnvironmentVariable(name),
                            kit::ReplaceFlags{true, true});
}

void TQvPaths::ClearCache() {
  std::lock_guard<std::mutex> lock(cache_mutex);
  common_app_data.clear();
}

}  // namespace qv
