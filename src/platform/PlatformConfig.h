// The local platform's configuration: one INI file (demo/platform.ini for the demo) whose path is
// the registry value HKEY_LOCAL_MACHINE "\SOFTWARE\Quvix\Platform" "ConfigFile". Each part of the
// platform reads its own sections; Ini() gives the rest to the others.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kit/os/IniFiles.h"
#include "kit/sys/Exceptions.h"

namespace qv {

inline constexpr const char* kPlatformKey = "\\SOFTWARE\\Quvix\\Platform";

// The platform is not configured on this computer (no platform file named in the registry).
KIT_DECLARE_EXCEPTION(EPlatformConfigError, kit::Exception)

struct CompanyConfig {
  int Number = 0;
  std::string Name;
  std::string ConnectionString;  // relative SQLite paths already resolved
};

struct SessionServerConfig {
  std::string ComputerName;
  uint8_t ConnectionType = 0;  // ctDCOM, ctRDS, ctSocket
  int InternetTimeOut = 0;     // milliseconds
  int Port = 211;              // TCP data blocks
  int HttpPort = 8211;         // HTTP calls
  std::string BindAddress = "127.0.0.1";
  std::string KeyFile;  // the server's half of the key pair, resolved
  // The TLS certificate (PEM, its chain after it) and its private key, resolved: with them both
  // listeners run inside TLS; without them sirto-server listens on loopback only.
  std::string Certificate, CertificateKey;
  // sirto-server's limits on its peers; a value below 1 takes the default. The section's further
  // limits are read by kit::remote::ReadServerLimits.
  int ReadDeadlineSeconds = 10;   // a call must arrive whole within this from its first byte
  int IdleTimeoutSeconds = 300;   // a connection with no call in progress is closed after this
  int MaxConnections = 256;       // per listener; when full, the one idle (else stalled) longest
                                  // makes way
  int MaxFrameBytes = 1 << 20;    // the largest call a client may send
  int SessionIdleSeconds = 300;   // HTTP: a client's objects are freed once idle this long
  int MaxObjectsPerSession = 64;  // objects one connection or HTTP client may hold
  int DecodeBudgetFactor = 4;     // a call's arguments cost at most this many times its frame
  // Single sign-on: how long a token a password log-on issued serves, and seconds added to the
  // system clock when a token's expiry is judged (for a server whose clock is known to be off).
  int TokenLifetimeMinutes = 480;
  int ClockOffsetSeconds = 0;

  static constexpr uint8_t kHttpTransport = 1;
  // What clients are given as the server's computer name: for HTTP the web server's address
  // with HttpPort ("localhost:8211"), unless ComputerName names a port of its own.
  std::string ClientComputerName() const;
};

class PlatformConfig {
 public:
  // Raises EFOpenError when the file does not exist. The file is read again only when it
  // changed since it was last read; configurations of one reading share it.
  static PlatformConfig Load(const std::string& path);
  // The registry value; a relative path is taken from the registry file's folder. Empty when unset.
  static std::string ConfigPath();
  // Load(ConfigPath()), raising a Spanish message when the setting is missing.
  static PlatformConfig LoadCurrent();

  const std::string& FileName() const { return ini_->FileName(); }
  // The folder of the file, with a trailing "/".
  std::string Folder() const;
  // A path of the file resolved against its folder (absolute paths unchanged).
  std::string ResolvePath(const std::string& path) const;

  std::string InstallationValue() const;
  std::string DataServerComputerName() const;
  SessionServerConfig SessionServer() const;
  std::vector<CompanyConfig> Companies() const;
  // False when no [Company.N] with that number exists.
  bool FindCompany(int number, CompanyConfig& company) const;

  const kit::MemIniFile& Ini() const { return *ini_; }

 private:
  explicit PlatformConfig(std::shared_ptr<const kit::MemIniFile> ini) : ini_(std::move(ini)) {}
  CompanyConfig ReadCompany(const std::string& section, int number) const;

  std::shared_ptr<const kit::MemIniFile> ini_;
};

}  // namespace qv
