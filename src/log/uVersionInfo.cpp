#include "log/uVersionInfo.h"

#include <array>

#include "kit/os/CurrentEnv.h"
#include "kit/os/Env.h"
#include "kit/os/VersionResource.h"
#include "kit/sys/SysUtils.h"

namespace qv {

TVersionInfo::TVersionInfo(const std::string& FileName) : file_name_(FileName) {
  if (auto resource = kit::os::VersionResource::ReadFromFile(FileName))
    resource_ = std::make_unique<kit::os::VersionResource>(std::move(*resource));
}

TVersionInfo::~TVersionInfo() = default;

std::string TVersionInfo::StringValue(const std::string& Key) const {
  if (!Valid()) return {};
  std::string path = "\\StringFileInfo\\" + TranslationText() + "\\" + Key;
  if (path.size() > 255) return {};
  return resource_->Query(path).value_or("");
}

std::string TVersionInfo::TranslationText() const {
  if (!Valid()) return {};
  auto translation = resource_->FirstTranslation();
  if (!translation) return {};
  uint32_t value = (uint32_t(translation->first) << 16) | translation->second;
  return kit::IntToHex(value, 8);
}

uint32_t TVersionInfo::FileVersionMS() const {
  auto fixed = Valid() ? resource_->FixedFileVersion() : std::nullopt;
  return fixed ? fixed->first : 0;
}

uint32_t TVersionInfo::FileVersionLS() const {
  auto fixed = Valid() ? resource_->FixedFileVersion() : std::nullopt;
  return fixed ? fixed->second : 0;
}

std::string TVersionInfo::FileVersion() const {
  std::string text = StringValue("FileVersion");
  if (!text.empty() || !Valid() || !resource_->FixedFileVersion()) return text;
  uint32_t ms = FileVersionMS(), ls = FileVersionLS();
  return kit::Format("%d.%d.%d.%d", ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF);
}

TWindowsVersion WindowsVersionOf(TWindowsPlatform Platform, int Major, int Minor,
                                 const std::string& ServiceText) {
  using V = TWindowsVersion;
  std::string service = kit::Trim(ServiceText);
  if (Platform == TWindowsPlatform::Win9x) {
    if (Minor < 10) return service == "B" ? V::wvWin95OSR2 : V::wvWin95;
    if (Minor < 90) return service == "A" ? V::wvWin98SE : V::wvWin98;
    if (Minor == 90) return V::wvWinME;
    return V::wvUnknown;
  }
  if (Platform == TWindowsPlatform::NT) {
    if (Major == 3 && Minor == 1) return V::wvWinNT31;
    if (Major == 3 && Minor == 5) return V::wvWinNT35;
    if (Major == 3 && Minor == 51) return V::wvWinNT351;
    if (Major == 4) return V::wvWinNT4;
    if (Major == 5 && Minor == 0) return V::wvWin2000;
    if (Major == 5 && Minor == 1) return V::wvWinXP;
    if (Major == 5 && Minor == 2) return V::wvWin2003;
    if (Major == 6) return V::wvWinVista;
  }
  return V::wvUnknown;
}

std::string WindowsVersionName(TWindowsVersion Version) {
  static const std::array<const char*, 14> names = {
      "Unknown", "Win95",    "Win95OSR2", "Win98",   "Win98SE", "WinME",   "WinNT31",
      "WinNT35", "WinNT351", "WinNT4",    "Win2000", "WinXP",   "Win2003", "WinVista"};
  return names[static_cast<size_t>(Version)];
}

std::string OSVersionName() {
  return kit::os::CurrentEnv().OsVersionName();
}

}  // namespace qv
