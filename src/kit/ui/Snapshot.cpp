/*
 * Paints a control's widget into an image in memory and can write that image as a PNG file, making
 * missing folders first.
 */
#include "kit/ui/Snapshot.h"

#include <QDir>
#include <QFileInfo>
#include <QWidget>

namespace kit::ui {

QImage Snapshot(const TControl& control) {
  return control.Widget().grab().toImage();
}

bool SaveSnapshotPng(const TControl& control, const std::string& path) {
  const QString file = QString::fromStdString(path);
  QDir().mkpath(QFileInfo(file).absolutePath());
  return Snapshot(control).save(file, "PNG");
}

}  // namespace kit::ui
