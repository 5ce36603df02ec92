#include "kit/ui/Fonts.h"

#include <QFontDatabase>

#include <set>

#include "kit/ui/Graphics.h"

namespace kit::ui {

int RegisterDesignFonts(const std::string& folder) {
  static std::set<std::string> added;
  int count = 0;
  for (const char* file : {"tahoma.ttf", "tahomabd.ttf", "ms_sans_serif.ttf"}) {
    const std::string path = folder + "/" + file;
    if (added.count(path)) continue;
    if (QFontDatabase::addApplicationFont(QString::fromStdString(path)) >= 0) {
      added.insert(path);
      ++count;
    }
  }
  if (count > 0) ForgetFontFamilies();
  return count;
}

}  // namespace kit::ui
