#include "errors/ufrmDialog.h"

#include <algorithm>

#include "errors/DialogIcons.h"

namespace qv {

namespace ui = kit::ui;

namespace {

constexpr int kMaxTextWidth = 540;
constexpr int kButtonGap = 5;
constexpr int kHelpButtonId = 9;  // the control identifier of help buttons

}  // namespace

TfrmDialogo::TfrmDialogo() {
  SetName("frmDialogo");
  SetCaption("Dialogo");
  SetBorderStyle(ui::bsDialog);
  SetFormStyle(ui::fsStayOnTop);
  SetPosition(ui::poScreenCenter);
  ui::TFont font;
  font.Name = "MS Sans Serif";
  font.SetSize(8);
  SetFont(font);
  SetClientWidth(303);
  SetClientHeight(95);

  pnlBotones = MakePanel("pnlBotones", ui::alBottom, 38);
  pnlImagen = MakePanel("pnlImagen", ui::alLeft, 49);
  pnlTexto = MakePanel("pnlTexto", ui::alClient, 0);

  lblTexto = new ui::TLabel(pnlTexto);
  lblTexto->SetName("lblTexto");
  lblTexto->SetLayout(ui::tlCenter);
  ui::TFont fixed = font;
  fixed.Pitch = ui::fpFixed;
  lblTexto->SetFont(fixed);
  lblTexto->SetBounds(5, 5, 0, 0);
  lblTexto->AdjustBounds();

  imgIconMB_ICONWARNING = MakeImage("imgIconMB_ICONWARNING", DrawIconWarning());
  imgIconMB_ICONQUESTION = MakeImage("imgIconMB_ICONQUESTION", DrawIconQuestion());
  imgIconMB_ICONINFORMATION = MakeImage("imgIconMB_ICONINFORMATION", DrawIconInformation());
  imgIconMB_ICONERROR = MakeImage("imgIconMB_ICONERROR", DrawIconError());
  imgIconMB_ICONECORRE = MakeImage("imgIconMB_ICONECORRE", DrawIconECorre());

  btnAbortar = MakeButton("btnAbortar", "&Abortar", ui::mrAbort);
  btnSi = MakeButton("btnSi", "&Sí", ui::mrYes);
  btnIgnorar = MakeButton("btnIgnorar", "&Ignorar", ui::mrIgnore);
  btnNo = MakeButton("btnNo", "&No", ui::mrNo);
  btnAceptar = MakeButton("btnAceptar", "Aceptar", ui::mrOk);
  btnAyuda = MakeButton("btnAyuda", "&Ayuda", ui::mrNone);
  btnCancelar = MakeButton("btnCancelar", "Cancelar", ui::mrCancel);
  btnReintentar = MakeButton("btnReintentar", "&Reintentar", ui::mrRetry);
  btnDetalle = MakeButton("btnDetalle", "&Detalle", ui::mrNone);
  btnAyuda->OnClick = [this] { btnAyudaClick(); };
  btnDetalle->OnClick = [this] { btnDetalleClick(); };

  OnShow = [this] { FormShow(); };
}

ui::TPanel* TfrmDialogo::MakePanel(const char* name, ui::TAlign align, int size) {
  auto* panel = new ui::TPanel(this);
  panel->SetName(name);
  panel->SetBevelOuter(ui::bvNone);
  if (align == ui::alLeft) panel->SetWidth(size);
  if (align == ui::alBottom) panel->SetHeight(size);
  panel->SetAlign(align);
  return panel;
}

ui::TImage* TfrmDialogo::MakeImage(const char* name, const QPixmap& picture) {
  auto* image = new ui::TImage(pnlImagen);
  image->SetName(name);
  image->SetBounds(11, 13, 32, 38);
  image->SetTransparent(true);
  image->SetPicture(picture);
  image->SetVisible(false);
  return image;
}

ui::TButton* TfrmDialogo::MakeButton(const char* name, const char* caption, int result) {
  auto* button = new ui::TButton(pnlBotones);
  button->SetName(name);
  button->SetCaption(caption);
  button->SetModalResult(result);
  button->SetBounds(0, 9, 75, 25);
  return button;
}

std::vector<ui::TButton*> TfrmDialogo::Buttons() const {
  return {btnAbortar, btnSi,       btnIgnorar,    btnNo,     btnAceptar,
          btnAyuda,   btnCancelar, btnReintentar, btnDetalle};
}

std::vector<ui::TButton*> TfrmDialogo::VisibleButtons() const {
  std::vector<ui::TButton*> visible;
  for (ui::TButton* button : Buttons()) {
    if (button->Visible()) visible.push_back(button);
  }
  return visible;
}

ui::TImage* TfrmDialogo::VisibleImage() const {
  for (ui::TImage* image : {imgIconMB_ICONWARNING, imgIconMB_ICONQUESTION,
                            imgIconMB_ICONINFORMATION, imgIconMB_ICONERROR, imgIconMB_ICONECORRE}) {
    if (image->Visible()) return image;
  }
  return nullptr;
}

int TfrmDialogo::ShowDialog(ui::HWND OwnerWindow_, const std::string& Text, uint32_t Flags,
                            const std::string& Caption, const std::string& Detail) {
  OwnerWindow = OwnerWindow_;
  MessageText = Text;
  FFlags = Flags;
  CaptionText = Caption;
  DetailText = Detail;
  ResetDialog();
  ConfigureDialog(Flags);
  return ShowModal();
}

void TfrmDialogo::ResetDialog() {
  for (ui::TControl* control : pnlBotones->Controls()) {
    control->SetVisible(false);
    control->SetTop(9);
  }
  lblTexto->SetCaption("");
  SetClientWidth(291);
  DefaultButtonIndex = 0;
  lblTexto->SetLeft(5);
  lblTexto->SetTop(5);
}

void TfrmDialogo::ConfigureDialog(uint32_t Flags) {
  for (ui::TImage* image : {imgIconMB_ICONWARNING, imgIconMB_ICONQUESTION,
                            imgIconMB_ICONINFORMATION, imgIconMB_ICONERROR, imgIconMB_ICONECORRE}) {
    image->SetVisible(false);
  }
  if ((Flags & 0x30) == 0x30) {
    imgIconMB_ICONWARNING->SetVisible(true);
  } else if ((Flags & 0x50) == 0x50) {
    imgIconMB_ICONECORRE->SetVisible(true);
  } else if (Flags & 0x20) {
    imgIconMB_ICONQUESTION->SetVisible(true);
  } else if (Flags & 0x10) {
    imgIconMB_ICONERROR->SetVisible(true);
  } else if (Flags & 0x40) {
    imgIconMB_ICONINFORMATION->SetVisible(true);
  }

  if ((Flags & 0x3) == 0x3) {
    btnSi->SetVisible(true);
    btnNo->SetVisible(true);
    btnCancelar->SetVisible(true);
  } else if (Flags & 0x2) {
    btnAbortar->SetVisible(true);
    btnIgnorar->SetVisible(true);
    btnReintentar->SetVisible(true);
  } else if ((Flags & 0x5) == 0x5) {
    btnCancelar->SetVisible(true);
    btnReintentar->SetVisible(true);
  } else if (Flags & 0x4) {
    btnSi->SetVisible(true);
    btnNo->SetVisible(true);
  } else if (Flags & 0x1) {
    btnAceptar->SetVisible(true);
    btnCancelar->SetVisible(true);
    btnAceptar->SetCancel(false);
  } else {
    btnAceptar->SetVisible(true);
    btnAceptar->SetCancel(true);
  }

  if (Flags & 0x4000) btnAyuda->SetVisible(true);

  if ((Flags & 0x300) == 0x300) {
    DefaultButtonIndex = 3;
  } else if (Flags & 0x100) {
    DefaultButtonIndex = 1;
  } else if (Flags & 0x200) {
    DefaultButtonIndex = 2;
  } else {
    DefaultButtonIndex = 0;
  }

  if (Flags & MB_DETAIL_BUTTON) btnDetalle->SetVisible(true);
  if (Flags & MB_DETAIL_SHOWN) AppendDetail();
}

void TfrmDialogo::AppendDetail() {
  MessageText += "\r\n\r\nDetalle: \r\n" + DetailText;
}

void TfrmDialogo::FormShow() {
  lblTexto->SetAutoSize(true);
  lblTexto->SetWordWrap(false);
  lblTexto->SetCaption(MessageText);
  if (lblTexto->Width() > kMaxTextWidth) {
    lblTexto->SetWordWrap(true);
    lblTexto->SetWidth(kMaxTextWidth);
    lblTexto->SetCaption(MessageText);
    if (lblTexto->Width() > kMaxTextWidth) {
      lblTexto->SetAutoSize(false);
      lblTexto->SetWidth(kMaxTextWidth);
    }
  }
  SetWidth(lblTexto->Width() + pnlImagen->Width() + 30);
  SetClientHeight(std::max(lblTexto->Height(), 38) + pnlBotones->Height() + 10);
  SetCaption(CaptionText);
  ArrangeButtons();
  SetWindowState(ui::wsNormal);
}

void TfrmDialogo::ArrangeButtons() {
  const auto visible = VisibleButtons();
  int sum = 0;
  for (const ui::TButton* button : visible) sum += button->Width() + kButtonGap;
  const int n = static_cast<int>(visible.size());
  if (ClientWidth() < sum + 35) SetClientWidth(sum + 35);
  for (int i = 0; i < n; ++i) {
    ui::TButton* button = visible[static_cast<size_t>(i)];
    const int width = button->Width();
    button->SetLeft((pnlBotones->Width() - n * width) / 2 + (width + kButtonGap) * i);
    if (i == DefaultButtonIndex) SetActiveControl(button);
  }
}

void TfrmDialogo::btnDetalleClick() {
  if (DetailText.empty()) {
    SetModalResult(mrDetalleVacio);
    return;
  }
  AppendDetail();
  btnDetalle->SetVisible(false);
  FormShow();
}

void TfrmDialogo::btnAyudaClick() {
  ui::THelpInfo info;
  info.cbSize = 28;
  info.iContextType = ui::HELPINFO_WINDOW;
  info.iCtrlId = kHelpButtonId;
  ui::SendHelpMessage(OwnerWindow, info);
}

ui::DialogRequest TfrmDialogo::ModalRequest() const {
  ui::DialogRequest request;
  request.Kind = ClassName();
  request.Caption = CaptionText;
  request.Text = MessageText;
  request.Detail = DetailText;
  request.Flags = FFlags;
  for (const ui::TButton* button : VisibleButtons()) request.Buttons.push_back(button->Caption());
  return request;
}

}  // namespace qv
