// The faces the original forms were designed with (Tahoma, MS Sans Serif) are not part of a Linux
// desktop. Metric-compatible free faces make the designed bounds fit their texts again.
#pragma once

#include <string>

namespace kit::ui {

// Where Debian's fonts-wine puts its faces.
inline constexpr const char* kDesignFontFolder = "/usr/share/wine/fonts";

// Registers the design faces found in `folder` with the application (needs the application
// object); gives how many were added. Repeated calls add nothing new.
int RegisterDesignFonts(const std::string& folder = kDesignFontFolder);

}  // namespace kit::ui
