// The system information service's answers as objects: a client or server installation, the
// list of servers, the platform client. Answers are name=value lines; "<S>" marks texts and
// "<B>" Boolean values, and readers remove them. A failed call is the line "SysInfoException=".
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "kit/sys/Classes.h"

namespace qv {

class TSysInfo {
 public:
  explicit TSysInfo(const std::string& answer);
  virtual ~TSysInfo() = default;

  kit::StringList& Lines() { return lines_; }
  const kit::StringList& Lines() const { return lines_; }
  // The line "SysInfoException" exists with a value.
  bool HasError() const;
  std::string ErrorText() const;
  // The value with "<S>" removed; empty when the name is missing.
  std::string GetString(const std::string& name) const;

 protected:
  TSysInfo() = default;
  kit::StringList lines_;
};

// Fetches the answer of an installation for a further data option.
using TSysInfoLoader =
    std::function<void(const std::string& key, int data_option, std::string& text)>;

class TSysInfoSrv : public TSysInfo {
 public:
  TSysInfoSrv(const std::string& answer, const std::string& key_name);
  const std::string& Key() const { return key_; }
  TSysInfoLoader OnLoad;

 private:
  std::string key_;
};

// A view on the settings lines of a client (not a copy).
class TCUConfig {
 public:
  explicit TCUConfig(const kit::StringList& lines) : lines_(lines) {}
  // A non-empty value with "<B>" removed, read as the run-time library reads Booleans (raises
  // EConvertError for any other text); otherwise `default_value`.
  bool GetBool(const std::string& name, bool default_value) const;
  bool UpdateAutomatico() const { return GetBool("UpdateAutomatico", true); }

 private:
  const kit::StringList& lines_;
};

class TSysClient : public TSysInfoSrv {
 public:
  explicit TSysClient(const std::string& answer) : TSysInfoSrv(answer, "HLNumber") {}
  std::string SystemDir() const { return GetString("SystemDir"); }
  // On first use the client's settings (data option 3) are fetched and merged into its lines.
  TCUConfig& Config();

 private:
  std::unique_ptr<TCUConfig> config_;
};

class TSysServer : public TSysInfoSrv {
 public:
  explicit TSysServer(const std::string& answer) : TSysInfoSrv(answer, "HlNumber") {}
  std::string ServerSystemDir() const { return GetString("ServerSystemDir"); }
};

class TSysServers {
 public:
  explicit TSysServers(const std::string& answer);
  const kit::StringList& Lines() const { return lines_; }

 private:
  kit::StringList lines_;
};

class TSysPlatformClient : public TSysInfo {
 public:
  explicit TSysPlatformClient(const std::string& answer) : TSysInfo(answer) {}
  std::string CommonFilesQuvixClient() const { return GetString("CommonFilesQuvixClient"); }
};

// Class operations over TQvSysInfoStub; each raises Exception with the error text of a failed
// answer. The caller owns the object.
class TQvSysInfoGateWay {
 public:
  TQvSysInfoGateWay() = delete;
  static std::unique_ptr<TSysClient> GetClient(const std::string& key);
  static std::unique_ptr<TSysServer> GetServer(const std::string& key);
  static std::unique_ptr<TSysServers> GetServers(int system_type);
  static std::unique_ptr<TSysPlatformClient> GetPlatformClient();
};

}  // namespace qv
