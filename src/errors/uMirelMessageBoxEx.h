// The framework's message box: the rest of the system shows a message only through these two
// calls. They take the system message box's flag word (buttons, icon, default button, help) plus
// 0x40000 (detail shown from the start) and 0x200000 (a "&Detalle" button), and give the system's
// result codes: 1 OK, 2 cancel (also the close box), 3 abort, 4 retry, 5 ignore, 6 yes, 7 no, and
// 11 for "&Detalle" pressed without a detail text.
//
// The dialog is shown modally through kit::ui::DialogService, so a test intercepts it there:
//
//   kit::ui::ScriptedDialogService dialogs;
//   kit::ui::ScopedDialogService use(dialogs);
//   qv::TMirelMessageBoxEx box;
//   box.ShowBox(nullptr, "No se pudo ingresar", "Error", 0x10);   // gives 1, shows nothing
//   // dialogs.Requests()[0]: Kind "TfrmDialogo", Caption "Error", Text "No se pudo ingresar",
//   // Flags 0x10, Buttons {"Aceptar"}
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "kit/ui/Controls.h"

namespace qv {

class TfrmDialogo;

class TMirelMessageBoxEx {
 public:
  TMirelMessageBoxEx();
  ~TMirelMessageBoxEx();
  TMirelMessageBoxEx(const TMirelMessageBoxEx&) = delete;
  TMirelMessageBoxEx& operator=(const TMirelMessageBoxEx&) = delete;

  // The same as ShowBoxDetail with an empty detail.
  int ShowBox(kit::ui::HWND OwnerWindow, const std::string& Text, const std::string& Caption,
              uint32_t Flags);
  // Gives 0 and shows nothing when Text is empty. A failure while creating or showing the dialog
  // reaches the caller as kit::EOleException with the failure's message (the error convention of
  // the original's COM methods).
  int ShowBoxDetail(kit::ui::HWND OwnerWindow, const std::string& Text, const std::string& Detail,
                    const std::string& Caption, uint32_t Flags);

  // The dialog form, created on the first message and reused for every later one.
  TfrmDialogo* Dialog() const { return FDialog.get(); }

 private:
  std::unique_ptr<TfrmDialogo> FDialog;
};

}  // namespace qv
