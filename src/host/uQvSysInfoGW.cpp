#include "host/uQvSysInfoGW.h"

#include "host/uQvSysInfoStub.h"
#include "kit/sys/Exceptions.h"
#include "kit/sys/SysUtils.h"

namespace qv {

namespace {

constexpr const char* kErrorName = "SysInfoException";

std::string WithoutMarker(const std::string& value, const char* marker) {
  return kit::StringReplace(value, marker, "", {.all = true});
}

// The run-time library's text-to-Boolean rule: True or False in any case, or a number (zero is
// false).
bool StrToBool(const std::string& text) {
  if (kit::SameText(text, "True")) return true;
  if (kit::SameText(text, "False")) return false;
  int64_t number = 0;
  if (kit::TryStrToInt64(text, number)) return number != 0;
  throw kit::EConvertError("'" + text + "' is not a valid boolean value");
}

template <typename T>
std::unique_ptr<T> Checked(std::unique_ptr<T> info) {
  if (info->HasError()) throw kit::Exception(info->ErrorText());
  return info;
}

}  // namespace

TSysInfo::TSysInfo(const std::string& answer) {
  lines_.SetText(answer);
}

bool TSysInfo::HasError() const {
  return !lines_.Values(kErrorName).empty();
}

std::string TSysInfo::ErrorText() const {
  return lines_.Values(kErrorName);
}

std::string TSysInfo::GetString(const std::string& name) const {
  return WithoutMarker(lines_.Values(name), "<S>");
}

TSysInfoSrv::TSysInfoSrv(const std::string& answer, const std::string& key_name)
    : TSysInfo(answer), key_(GetString(key_name)) {}

bool TCUConfig::GetBool(const std::string& name, bool default_value) const {
  const std::string value = lines_.Values(name);
  if (value.empty()) return default_value;
  return StrToBool(WithoutMarker(value, "<B>"));
}

TCUConfig& TSysClient::Config() {
  if (!config_) {
    if (OnLoad) {
      std::string text;
      OnLoad(Key(), 3, text);
      kit::StringList more;
      more.SetText(text);
      for (int i = 0; i < more.Count(); ++i) {
        const std::string name = more.Names(i);
        if (name.empty()) continue;
        const int at = lines_.IndexOfName(name);
        if (at >= 0)
          lines_.Put(at, name + "=" + more.ValueFromIndex(i));
        else
          lines_.Add(more.Strings(i));
      }
    }
    config_ = std::make_unique<TCUConfig>(lines_);
  }
  return *config_;
}

TSysServers::TSysServers(const std::string& answer) {
  lines_.SetText(answer);
}

std::unique_ptr<TSysClient> TQvSysInfoGateWay::GetClient(const std::string& key) {
  auto client = Checked(std::make_unique<TSysClient>(TQvSysInfoStub::GetClient(key, 0)));
  client->OnLoad = [](const std::string& k, int option, std::string& text) {
    text = TQvSysInfoStub::GetClient(k, option >= 1 && option <= 4 ? option : 0);
  };
  return client;
}

std::unique_ptr<TSysServer> TQvSysInfoGateWay::GetServer(const std::string& key) {
  auto server = Checked(std::make_unique<TSysServer>(TQvSysInfoStub::GetServer(key, 0)));
  server->OnLoad = [](const std::string& k, int option, std::string& text) {
    text = TQvSysInfoStub::GetServer(k, option >= 1 && option <= 2 ? option : 0);
  };
  return server;
}

std::unique_ptr<TSysServers> TQvSysInfoGateWay::GetServers(int system_type) {
  const std::string answer =
      TQvSysInfoStub::GetServers(system_type == 0 || system_type == 1 ? system_type : 2);
  if (answer.find(kErrorName) != std::string::npos) {
    TSysInfo error(answer);
    throw kit::Exception(error.ErrorText());
  }
  return std::make_unique<TSysServers>(answer);
}

std::unique_ptr<TSysPlatformClient> TQvSysInfoGateWay::GetPlatformClient() {
  return Checked(std::make_unique<TSysPlatformClient>(TQvSysInfoStub::GetPlatformClient()));
}

}  // namespace qv
