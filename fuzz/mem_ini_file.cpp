// INI files (Log.Ini, the registry file) are edited by hand: any bytes must read safely.
#include <cstddef>
#include <cstdint>
#include <string>

#include "kit/os/IniFiles.h"
#include "kit/os/Registry.h"
#include "kit/sys/SysUtils.h"
#include "kit/sys/TextFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = kit::DecodeText(std::string(reinterpret_cast<const char*>(data), size));
  kit::MemIniFile ini = kit::MemIniFile::FromText(text);
  for (const std::string& section : ini.ReadSections()) {
    for (const std::string& name : ini.ReadSection(section)) {
      (void)ini.ReadInteger(section, name, 0);
      // Names are looked up without case, also through hashes of them.
      if (kit::SameTextHash(name) != kit::SameTextHash(kit::UpperCase(name)) ||
          kit::SameTextHash(name) != kit::SameTextHash(kit::LowerCase(name)))
        __builtin_trap();
    }
    (void)ini.ReadSectionValues(section);
  }
  kit::os::MemoryRegistry registry(false);
  registry.LoadText(text);
  return 0;
}
