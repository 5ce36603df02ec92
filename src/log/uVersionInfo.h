// The version resource of an executable file, as the log header shows it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace kit::os {
class VersionResource;
}

namespace qv {

class TVersionInfo {
 public:
  // Reads the file's version information at once; Valid() tells whether there was any.
  explicit TVersionInfo(const std::string& FileName);
  ~TVersionInfo();
  TVersionInfo(const TVersionInfo&) = delete;
  TVersionInfo& operator=(const TVersionInfo&) = delete;

  bool Valid() const { return resource_ != nullptr; }
  const std::string& FileName() const { return file_name_; }

  // "FileVersion" of the first translation, else the fixed numbers as "%d.%d.%d.%d".
  std::string FileVersion() const;
  std::string StringValue(const std::string& Key) const;
  // Language and code page of the first translation as eight upper-case hex digits.
  std::string TranslationText() const;
  // Most and least significant words of the fixed version; zeros without version information.
  uint32_t FileVersionMS() const;
  uint32_t FileVersionLS() const;

 private:
  std::string file_name_;
  std::unique_ptr<kit::os::VersionResource> resource_;
};

// The members of the original Windows version enumeration; their names without the first two
// letters are what log headers show.
enum class TWindowsVersion {
  wvUnknown,
  wvWin95,
  wvWin95OSR2,
  wvWin98,
  wvWin98SE,
  wvWinME,
  wvWinNT31,
  wvWinNT35,
  wvWinNT351,
  wvWinNT4,
  wvWin2000,
  wvWinXP,
  wvWin2003,
  wvWinVista
};

enum class TWindowsPlatform { Win9x, NT, Other };

TWindowsVersion WindowsVersionOf(TWindowsPlatform Platform, int Major, int Minor,
                                 const std::string& ServiceText);
std::string WindowsVersionName(TWindowsVersion Version);

// The name the log header shows for the running system: "Linux" and the kernel release here.
std::string OSVersionName();

}  // namespace qv
