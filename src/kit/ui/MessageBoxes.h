// The class library's standard message boxes. Each passes through the dialog service, so tests
// answer them without a screen.
#pragma once

#include <exception>
#include <initializer_list>
#include <string>

namespace kit::ui {

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum TMsgDlgBtn { mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore };

// A dialog with the type's caption and icon and the chosen buttons; gives the pressed button's
// modal result (mrCancel when closed without a choice).
int MessageDlg(const std::string& text, TMsgDlgType type, std::initializer_list<TMsgDlgBtn> buttons,
               int help_context = 0);
// A plain message with an OK button and the application's title as caption.
void ShowMessage(const std::string& text);
// The error box of an exception that left an event handler: its message (with a closing point
// when it lacks one) under the application's title, with the stop icon.
void ShowException(const std::exception& e);

// The system message box's flag bits used here.
constexpr unsigned MB_OK = 0x0;
constexpr unsigned MB_OKCANCEL = 0x1;
constexpr unsigned MB_ABORTRETRYIGNORE = 0x2;
constexpr unsigned MB_YESNOCANCEL = 0x3;
constexpr unsigned MB_YESNO = 0x4;
constexpr unsigned MB_RETRYCANCEL = 0x5;
constexpr unsigned MB_ICONSTOP = 0x10;
constexpr unsigned MB_ICONQUESTION = 0x20;
constexpr unsigned MB_ICONWARNING = 0x30;
constexpr unsigned MB_ICONINFORMATION = 0x40;

}  // namespace kit::ui
