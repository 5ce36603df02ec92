#include "kit/ui/MessageBoxes.h"

#include <algorithm>
#include <vector>

#include "kit/sys/Exceptions.h"
#include "kit/ui/DialogService.h"
#include "kit/ui/Forms.h"

namespace kit::ui {

namespace {

const char* CaptionOf(TMsgDlgType type) {
  switch (type) {
    case mtWarning:
      return "Advertencia";
    case mtError:
      return "Error";
    case mtInformation:
      return "Información";
    case mtConfirmation:
      return "Confirmación";
    default:
      return nullptr;  // the application's title
  }
}

unsigned IconOf(TMsgDlgType type) {
  switch (type) {
    case mtWarning:
      return MB_ICONWARNING;
    case mtError:
      return MB_ICONSTOP;
    case mtInformation:
      return MB_ICONINFORMATION;
    case mtConfirmation:
      return MB_ICONQUESTION;
    default:
      return 0;
  }
}

const char* ButtonCaption(TMsgDlgBtn button) {
  // Those of the program's own message dialog.
  static const char* const captions[] = {"&Sí",      "&No",         "Aceptar", "Cancelar",
                                         "&Abortar", "&Reintentar", "&Ignorar"};
  return captions[button];
}

// The system message box's button set that offers these buttons.
unsigned ButtonSet(const std::vector<TMsgDlgBtn>& buttons) {
  auto has = [&](TMsgDlgBtn b) {
    return std::find(buttons.begin(), buttons.end(), b) != buttons.end();
  };
  if (has(mbAbort) || has(mbIgnore)) return MB_ABORTRETRYIGNORE;
  if (has(mbRetry)) return MB_RETRYCANCEL;
  if (has(mbYes) || has(mbNo)) return has(mbCancel) ? MB_YESNOCANCEL : MB_YESNO;
  return has(mbCancel) ? MB_OKCANCEL : MB_OK;
}

std::string MessageOf(const std::exception& e) {
  if (const auto* ke = dynamic_cast<const kit::Exception*>(&e)) return ke->Message();
  return e.what();
}

}  // namespace

int MessageDlg(const std::string& text, TMsgDlgType type, std::initializer_list<TMsgDlgBtn> buttons,
               int) {
  const std::vector<TMsgDlgBtn> chosen(buttons);
  DialogRequest request;
  request.Kind = "TMessageForm";
  const char* caption = CaptionOf(type);
  request.Caption = caption ? caption : Application().Title();
  request.Text = text;
  request.Flags = ButtonSet(chosen) | IconOf(type);
  for (TMsgDlgBtn b : chosen) request.Buttons.push_back(ButtonCaption(b));
  return DialogService::Current().MessageBox(request);
}

void ShowMessage(const std::string& text) {
  MessageDlg(text, mtCustom, {mbOK});
}

void ShowException(const std::exception& e) {
  std::string text = MessageOf(e);
  // The class library closes a sentence the exception left open.
  if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
  DialogRequest request;
  request.Kind = "MessageBox";
  request.Caption = Application().Title();
  request.Text = text;
  request.Flags = MB_OK | MB_ICONSTOP;
  request.Buttons = {"Aceptar"};
  DialogService::Current().MessageBox(request);
}

}  // namespace kit::ui
