#include "logon/uQvVersionUtils.h"

#include "kit/os/FileUtils.h"
#include "kit/sys/Exceptions.h"
#include "kit/sys/SysUtils.h"
#include "log/uVersionInfo.h"

namespace qv {

std::string TQvVersionFormat::FormatVersion(const std::string& Version, TQvVersionDeep Level) {
  if (Level == tdCentenaTercerGrupo)
    throw kit::Exception("Función incompatible con Level = tdCentenaTercerGrupo");
  std::string rest = Version, result;
  for (int i = 0; i <= static_cast<int>(Level); ++i) {
    const size_t dot = rest.find('.');
    const std::string group = "000" + rest.substr(0, dot);
    if (!result.empty()) result += '.';
    result += group.substr(group.size() - 3);
    // Without a dot the last group stays, and repeats until the count is reached.
    if (dot != std::string::npos) rest.erase(0, dot + 1);
  }
  return result;
}

TQvVersionDeep TQvVersionUtils::NtoDeep(int Count) {
  if (Count < 1 || Count > 4)
    throw kit::Exception(kit::Format("Error en NtoDeep, valor recibido incorrecto (%d)", Count));
  return static_cast<TQvVersionDeep>(Count - 1);
}

std::string TQvVersionUtils::NormalizeVersion(const std::string& Version, int Groups) {
  return TQvVersionFormat::FormatVersion(Version, NtoDeep(Groups));
}

std::string GetFileVersionText(const std::string& FileName) {
  if (!kit::FileExists(FileName)) return "File not found";
  const TVersionInfo info(FileName);
  if (!info.Valid()) return "";
  const uint32_t ms = info.FileVersionMS(), ls = info.FileVersionLS();
  return kit::Format("%d.%d.%d.%d", static_cast<int>(ms >> 16), static_cast<int>(ms & 0xFFFF),
                     static_cast<int>(ls >> 16), static_cast<int>(ls & 0xFFFF));
}

}  // namespace qv
