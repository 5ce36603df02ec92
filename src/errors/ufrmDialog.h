// The framework's message dialog: a small modal form driven by the system message box's flag
// word (buttons, icon, default button, help) plus two flags of its own for a detail text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kit/ui/ExtCtrls.h"
#include "kit/ui/Forms.h"
#include "kit/ui/StdCtrls.h"

namespace qv {

// The flags of the dialog's own beside the system message box's.
constexpr uint32_t MB_DETAIL_SHOWN = 0x40000;    // the detail is part of the text from the start
constexpr uint32_t MB_DETAIL_BUTTON = 0x200000;  // a "&Detalle" button shows the detail
// Result of "&Detalle" pressed without a detail text.
constexpr int mrDetalleVacio = 11;

class TfrmDialogo : public kit::ui::TForm {
 public:
  TfrmDialogo();

  const char* ClassName() const override { return "TfrmDialogo"; }

  // Stores the five values, resets and configures the dialog, shows it modally and gives its
  // result.
  int ShowDialog(kit::ui::HWND OwnerWindow, const std::string& Text, uint32_t Flags,
                 const std::string& Caption, const std::string& Detail);

  void ResetDialog();
  void ConfigureDialog(uint32_t Flags);
  void FormShow();
  void ArrangeButtons();
  void btnAyudaClick();
  void btnDetalleClick();
  void FormDestroy() {}

  // The buttons of pnlBotones in the order they are laid out, left to right.
  std::vector<kit::ui::TButton*> Buttons() const;
  std::vector<kit::ui::TButton*> VisibleButtons() const;
  // The image shown, nullptr when none.
  kit::ui::TImage* VisibleImage() const;

  kit::ui::DialogRequest ModalRequest() const override;

  kit::ui::TPanel* pnlBotones;
  kit::ui::TPanel* pnlImagen;
  kit::ui::TPanel* pnlTexto;
  kit::ui::TLabel* lblTexto;
  kit::ui::TImage* imgIconMB_ICONWARNING;
  kit::ui::TImage* imgIconMB_ICONQUESTION;
  kit::ui::TImage* imgIconMB_ICONINFORMATION;
  kit::ui::TImage* imgIconMB_ICONERROR;
  kit::ui::TImage* imgIconMB_ICONECORRE;
  kit::ui::TButton* btnAbortar;
  kit::ui::TButton* btnSi;
  kit::ui::TButton* btnIgnorar;
  kit::ui::TButton* btnNo;
  kit::ui::TButton* btnAceptar;
  kit::ui::TButton* btnAyuda;
  kit::ui::TButton* btnCancelar;
  kit::ui::TButton* btnReintentar;
  kit::ui::TButton* btnDetalle;

  kit::ui::HWND OwnerWindow = nullptr;
  std::string MessageText;
  std::string DetailText;
  std::string CaptionText;
  int DefaultButtonIndex = 0;

 private:
  kit::ui::TPanel* MakePanel(const char* name, kit::ui::TAlign align, int size);
  kit::ui::TImage* MakeImage(const char* name, const QPixmap& picture);
  kit::ui::TButton* MakeButton(const char* name, const char* caption, int result);
  void AppendDetail();

  uint32_t FFlags = 0;
};

}  // namespace qv
