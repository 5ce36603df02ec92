// The system's account database: groups and users by name and number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kit::os {

// The number of the group `name`; nullopt when there is none.
std::optional<uint32_t> GroupId(const std::string& name);
// The login name of `uid`; its number as text when the account has no entry.
std::string UserNameOf(uint32_t uid);

}  // namespace kit::os
