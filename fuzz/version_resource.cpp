// The version resource reader takes any file the user names: its ELF section headers and the blob.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kit/os/VersionResource.h"

namespace {

void Exercise(const std::optional<kit::os::VersionResource>& info) {
  if (!info) return;
  (void)info->FixedFileVersion();
  (void)info->FirstTranslation();
  (void)info->Query("\\StringFileInfo\\2C0A04E4\\FileVersion");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto blob = kit::os::VersionResource::FindSection(input)) {
    Exercise(kit::os::VersionResource::Parse(*blob));
  }
  Exercise(kit::os::VersionResource::Parse(input));
  return 0;
}
