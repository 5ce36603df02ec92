// The framework's own exception classes, which the exception driver recognises by class name
// and whose carried data it reads: a result already made, an object to dispose of, a result
// record, a control's message code.
#pragma once

#include <memory>
#include <string>

#include <QPointer>
#include <QWidget>

#include "kit/com/Variant.h"
#include "kit/sys/Exceptions.h"

namespace kit::ui {
class TControl;
}

namespace qv {

class TVarResult;

// Carries a result record already in its variant form; the driver hands it on unchanged.
class EInfoVResult : public kit::Exception {
 public:
  EInfoVResult(std::string message, kit::Variant result)
      : kit::Exception(std::move(message)), result_(std::move(result)) {}
  const kit::Variant& Result() const { return result_; }
  KIT_EXCEPTION_BODY(EInfoVResult, kit::Exception)

 private:
  kit::Variant result_;
};

// Carries an object that must go once the exception is handled: a control is released on the
// next turn of the message loop (it may still be on the call stack that raised), any other
// object is freed at once. Copies of the exception share the object.
class EAutoDestroy : public kit::Exception {
 public:
  // The control is handed over: it is released, not its parent's to free any more.
  EAutoDestroy(std::string message, kit::ui::TControl& control);
  EAutoDestroy(std::string message, std::shared_ptr<void> object);
  // The control, while it still exists.
  QWidget* ControlWidget() const { return control_.data(); }
  bool HoldsObject() const { return object_ && *object_; }
  // Posts the control's release, or frees the object now. Idempotent.
  void Dispose() const;
  KIT_EXCEPTION_BODY(EAutoDestroy, kit::Exception)

 private:
  QPointer<QWidget> control_;
  std::shared_ptr<std::shared_ptr<void>> object_;
};

// Carries a result record; the driver takes its code and its variant form from it.
class EMirel : public kit::Exception {
 public:
  EMirel(std::string message, std::shared_ptr<TVarResult> result)
      : kit::Exception(std::move(message)), result_(std::move(result)) {}
  TVarResult* VarResult() const { return result_.get(); }
  KIT_EXCEPTION_BODY(EMirel, kit::Exception)

 private:
  std::shared_ptr<TVarResult> result_;
};

// A framework control's failure: the catalogue code of its message and the parameter text.
class EQuvixControl : public kit::Exception {
 public:
  EQuvixControl(std::string message, int error_code, std::string text)
      : kit::Exception(std::move(message)), error_code_(error_code), text_(std::move(text)) {}
  int ErrorCode() const { return error_code_; }
  const std::string& Text() const { return text_; }
  KIT_EXCEPTION_BODY(EQuvixControl, kit::Exception)

 private:
  int error_code_;
  std::string text_;
};

}  // namespace qv
