#include "kit/os/ProgramVersion.h"

#include <cstdio>

#include "kit/os/CurrentEnv.h"
#include "kit/os/VersionResource.h"

namespace kit::os {

std::string ProgramVersionLine(const std::string& program) {
  auto info = VersionResource::ReadFromFile(CurrentEnv().ExecutablePath());
  if (!info) return program + " (no version resource)";
  if (auto translation = info->FirstTranslation()) {
    char path[64];
    std::snprintf(path, sizeof path, "\\StringFileInfo\\%04X%04X\\FileVersion", translation->first,
                  translation->second);
    if (auto text = info->Query(path)) return program + " " + *text;
  }
  if (auto fixed = info->FixedFileVersion()) {
    return program + " " + std::to_string(fixed->first >> 16) + "." +
           std::to_string(fixed->first & 0xFFFF) + "." + std::to_string(fixed->second >> 16) + "." +
           std::to_string(fixed->second & 0xFFFF);
  }
  return program + " (no version resource)";
}

}  // namespace kit::os
