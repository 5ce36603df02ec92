// The maker's folders under the machine-wide application data folder.
#pragma once

#include <string>

namespace qv {

// Class operations only. The common application data folder is looked up once per process
// (from the registry stand-in) and kept; ClearCache() forgets it, for tests.
class TQvPaths {
 public:
  TQvPaths() = delete;

  // The maker's folder "Quvix" plus SubFolder under the common application data folder, ending
  // with "/", created with its parents when missing; empty when it cannot be created, or when
  // the registry file cannot be read.
  static std::string MakerDataFolder(const std::string& SubFolder);
  static std::string CommonAppDataFolder(const std::string& SubFolder);
  // A folder registered under the User Shell Folders key of RootKey, ending with "/", or empty.
  static std::string ShellFolder(const std::string& Name, const std::string& RootKey);
  static bool ForceFolder(std::string& Path);
  static void SanitizeFolder(std::string& Path);
  static std::string ExpandFirstVariable(const std::string& Value);

  // Why the registry file, which exists, could not be read ("cannot read the registry file
  // FILE: Permission denied"); empty when it was. Without it there are no maker's folders.
  static std::string RegistryUnreadable();

  static void ClearCache();
};

}  // namespace qv
