// The version resource reader takes any file the user names: its ELF section headers and the blob;
// the stamp of a new version works on the same images.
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
    // A stamped copy is the same image with the new version in the same section.
    if (auto stamped = kit::os::VersionResource::Restamp(input, 1, 10, 0, 7)) {
      if (stamped->size() != input.size()) __builtin_trap();
      auto info = kit::os::VersionResource::Parse(
          kit::os::VersionResource::FindSection(*stamped).value_or(std::string()));
      if (!info || info->FixedFileVersion() != std::make_pair(0x0001000Au, 0x00000007u))
        __builtin_trap();
    }
  }
  Exercise(kit::os::VersionResource::Parse(input));
  return 0;
}
