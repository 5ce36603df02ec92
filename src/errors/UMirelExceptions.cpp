#include "errors/UMirelExceptions.h"

#include "kit/ui/Controls.h"

namespace qv {

EAutoDestroy::EAutoDestroy(std::string message, kit::ui::TControl& control)
    : kit::Exception(std::move(message)), control_(&control.Widget()) {}

EAutoDestroy::EAutoDestroy(std::string message, std::shared_ptr<void> object)
    : kit::Exception(std::move(message)),
      object_(std::make_shared<std::shared_ptr<void>>(std::move(object))) {}

void EAutoDestroy::Dispose() const {
  // deleteLater is the posted release: the widget goes when the loop next runs its events.
  if (control_) control_->deleteLater();
  if (object_) object_->reset();
}

}  // namespace qv
