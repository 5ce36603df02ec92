// What both ends of the system information channel take from this computer's registry: the
// channel key (32 hexadecimal digits, a setting of the deployment) and the port. Header only,
// so the stand-in service shares it without linking the client's library.
#pragma once

#include <string>

#include "kit/os/Registry.h"
#include "kit/remote/SealedMessages.h"
#include "kit/sys/SysUtils.h"

namespace qv {

inline constexpr const char* kSysInfoServiceName = "QvSysInfoService";
inline constexpr const char* kSysInfoKey = "\\SOFTWARE\\Quvix\\SysInfoService";
inline constexpr int kSysInfoPort = 9097;

// The registry value "ChannelKey" of HKEY_LOCAL_MACHINE\SOFTWARE\Quvix\SysInfoService; raises
// ESealedChannelError naming the value when it is missing or not 32 hexadecimal digits.
inline kit::remote::SealKey SysInfoChannelKey() {
  const auto hex =
      kit::os::CurrentRegistry().ReadString("HKEY_LOCAL_MACHINE", kSysInfoKey, "ChannelKey");
  if (!hex || kit::Trim(*hex).empty())
    throw kit::remote::ESealedChannelError(kit::Format(
        "The channel key is not configured (value \"ChannelKey\" of HKEY_LOCAL_MACHINE%s)",
        kSysInfoKey));
  return kit::remote::SealKey::FromHex(kit::Trim(*hex));
}

// The registry value "Port" of the same key, else 9097.
inline int SysInfoServicePort() {
  const auto port =
      kit::os::CurrentRegistry().ReadString("HKEY_LOCAL_MACHINE", kSysInfoKey, "Port");
  const int value = port ? kit::StrToIntDef(kit::Trim(*port), 0) : 0;
  return value > 0 && value <= 65535 ? value : kSysInfoPort;
}

}  // namespace qv
