// Rendering a window to an image, on the screen or offscreen.
#pragma once

#include <string>

#include <QImage>

#include "kit/ui/Controls.h"

namespace kit::ui {

// The control as it would look now, laid out and painted.
QImage Snapshot(const TControl& control);
// Saves the snapshot as PNG, creating the folder; gives whether the file was written.
bool SaveSnapshotPng(const TControl& control, const std::string& path);

}  // namespace kit::ui
