#include "errors/ufrmDialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileInfo>
#include <QImage>
#include <QKeyEvent>
#include <QScreen>

#include "errors/uMirelMessageBoxEx.h"
#include "kit/sys/Exceptions.h"
#include "kit/ui/DialogService.h"
#include "kit/ui/Snapshot.h"

namespace qv {
namespace {

namespace ui = kit::ui;

void PressKey(ui::TForm& form, int key) {
  QWidget* target = form.focusWidget() ? form.focusWidget() : &form;
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
  QApplication::sendEvent(target, &press);
  QApplication::sendEvent(target, &release);
}

std::vector<std::string> Captions(const std::vector<ui::TButton*>& buttons) {
  std::vector<std::string> captions;
  for (const ui::TButton* b : buttons) captions.push_back(b->Caption());
  return captions;
}

std::string FocusedCaption(const TfrmDialogo& form) {
  const auto* button = dynamic_cast<const ui::TButton*>(form.ActiveControl());
  return button ? button->Caption() : "";
}

std::string ImageName(const TfrmDialogo& form) {
  const ui::TImage* image = form.VisibleImage();
  return image ? image->Name() : "";
}

// Shows real dialogs offscreen: every question is answered by driving the live form.
class MessageDialogTest : public ::testing::Test {
 protected:
  MessageDialogTest() : use_(dialogs_) { ui::Application().Initialize(); }

  int Show(uint32_t flags, const std::string& text, const std::string& detail,
           const std::function<void(TfrmDialogo&)>& act) {
    dialogs_.SetResponder([&](const ui::DialogRequest& request) {
      auto& form = dynamic_cast<TfrmDialogo&>(*request.Form);
      return ui::DriveModal(form, [&](ui::TForm&) { act(form); });
    });
    return box_.ShowBoxDetail(nullptr, text, detail, "Prueba", flags);
  }

  ui::ScriptedDialogService dialogs_;
  ui::ScopedDialogService use_;
  TMirelMessageBoxEx box_;
};

struct FlagCase {
  uint32_t flags;
  std::vector<std::string> buttons;
  std::string image;
  std::string focused;
  int escape_result;  // 0: Escape does nothing
};

TEST_F(MessageDialogTest, FlagWordChoosesButtonsIconFocusAndEscape) {
  const std::vector<FlagCase> cases = {
      {0x0, {"Aceptar"}, "", "Aceptar", 1},
      {0x1, {"Aceptar", "Cancelar"}, "", "Aceptar", 0},
      {0x2, {"&Abortar", "&Ignorar", "&Reintentar"}, "", "&Abortar", 0},
      {0x3, {"&Sí", "&No", "Cancelar"}, "", "&Sí", 0},
      {0x4, {"&Sí", "&No"}, "", "&Sí", 0},
      {0x5, {"Cancelar", "&Reintentar"}, "", "Cancelar", 0},
      {0x24, {"&Sí", "&No"}, "imgIconMB_ICONQUESTION", "&Sí", 0},
      {0x124, {"&Sí", "&No"}, "imgIconMB_ICONQUESTION", "&No", 0},
      {0x233, {"&Sí", "&No", "Cancelar"}, "imgIconMB_ICONWARNING", "Cancelar", 0},
      {0x10, {"Aceptar"}, "imgIconMB_ICONERROR", "Aceptar", 1},
      {0x30, {"Aceptar"}, "imgIconMB_ICONWARNING", "Aceptar", 1},
      {0x40, {"Aceptar"}, "imgIconMB_ICONINFORMATION", "Aceptar", 1},
      {0x50, {"Aceptar"}, "imgIconMB_ICONECORRE", "Aceptar", 1},
      {0x70, {"Aceptar"}, "imgIconMB_ICONWARNING", "Aceptar", 1},
      {0x4001, {"Aceptar", "&Ayuda", "Cancelar"}, "", "Aceptar", 0},
      {0x200000, {"Aceptar", "&Detalle"}, "", "Aceptar", 1},
  };
  for (const FlagCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "flags 0x" << std::hex << c.flags);
    std::vector<std::string> buttons;
    std::string image, focused;
    std::vector<int> lefts;
    const int result = Show(c.flags, "Mensaje", "", [&](TfrmDialogo& form) {
      buttons = Captions(form.VisibleButtons());
      image = ImageName(form);
      focused = FocusedCaption(form);
      for (const ui::TButton* b : form.VisibleButtons()) lefts.push_back(b->Left());
      PressKey(form, Qt::Key_Escape);
    });
    EXPECT_EQ(buttons, c.buttons);
    EXPECT_EQ(image, c.image);
    EXPECT_EQ(focused, c.focused);
    EXPECT_EQ(result, c.escape_result);
    EXPECT_TRUE(std::is_sorted(lefts.begin(), lefts.end()));
  }
}

TEST_F(MessageDialogTest, ButtonsGiveTheSystemResults) {
  const std::vector<std::tuple<uint32_t, std::string, int>> cases = {
      {0x0, "btnAceptar", 1},      {0x1, "btnCancelar", 2}, {0x2, "btnAbortar", 3},
      {0x2, "btnReintentar", 4},   {0x2, "btnIgnorar", 5},  {0x3, "btnSi", 6},
      {0x3, "btnNo", 7},           {0x3, "btnCancelar", 2}, {0x5, "btnReintentar", 4},
      {0x200000, "btnDetalle", 11}};
  for (const auto& [flags, name, expected] : cases) {
    SCOPED_TRACE(name);
    const int result = Show(flags, "Mensaje", "", [&](TfrmDialogo& form) {
      for (ui::TButton* b : form.VisibleButtons()) {
        if (b->Name() == name) b->Click();
      }
    });
    EXPECT_EQ(result, expected);
  }
}

TEST_F(MessageDialogTest, EnterPressesTheFocusedButtonAndTheCloseBoxCancels) {
  EXPECT_EQ(Show(0x124, "¿Seguro?", "", [](TfrmDialogo& f) { PressKey(f, Qt::Key_Return); }), 7);
  EXPECT_EQ(Show(0x3, "¿Guardar?", "", [](TfrmDialogo& f) { f.close(); }), 2);
}

TEST_F(MessageDialogTest, FormIsAStayOnTopDialogCentredOnTheScreen) {
  Show(0x40, "Listo", "", [](TfrmDialogo& form) {
    EXPECT_TRUE(form.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(form.Caption(), "Prueba");
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(form.Left(), (screen.width() - form.Width()) / 2);
    EXPECT_EQ(form.Top(), (screen.height() - form.Height()) / 2);
    EXPECT_EQ(form.pnlBotones->Height(), 38);
    EXPECT_EQ(form.pnlBotones->Width(), form.ClientWidth());
    EXPECT_EQ(form.pnlImagen->Width(), 49);
    EXPECT_EQ(form.pnlImagen->Height(), form.ClientHeight() - 38);
  });
}

TEST_F(MessageDialogTest, LongTextWrapsAt540AndShortTextKeepsTheButtonsWidth) {
  std::string long_line;
  for (int i = 0; i < 40; ++i) long_line += "palabra" + std::to_string(i) + " ";
  Show(0x10, long_line, "", [](TfrmDialogo& form) {
    EXPECT_TRUE(form.lblTexto->WordWrap());
    EXPECT_LE(form.lblTexto->Width(), 540);
    EXPECT_GT(form.lblTexto->Width(), 400);
    EXPECT_GT(form.lblTexto->Height(), 3 * QFontMetrics(form.lblTexto->font()).height());
    EXPECT_EQ(form.Width(), form.lblTexto->Width() + 49 + 30);
    EXPECT_EQ(form.ClientHeight(), form.lblTexto->Height() + 38 + 10);
  });
  Show(0x10, std::string(700, 'x'), "", [](TfrmDialogo& form) {
    EXPECT_EQ(form.lblTexto->Width(), 540);  // one unbreakable word is cut
  });
  for (const auto& [flags, n] : {std::pair{0x0u, 1}, std::pair{0x3u, 3}, std::pair{0x4003u, 4}}) {
    Show(flags, "Hola", "", [n = n](TfrmDialogo& form) {
      EXPECT_EQ(form.ClientWidth(), n * (75 + 5) + 35);
      EXPECT_EQ(form.ClientHeight(), 38 + 38 + 10);
      const auto buttons = form.VisibleButtons();
      for (int i = 0; i < n; ++i) {
        EXPECT_EQ(buttons[static_cast<size_t>(i)]->Left(),
                  (form.pnlBotones->Width() - n * 75) / 2 + 80 * i);
        EXPECT_EQ(buttons[static_cast<size_t>(i)]->Top(), 9);
      }
    });
  }
}

TEST_F(MessageDialogTest, DetailButtonAddsTheDetailBelowTheText) {
  int height_before = 0;
  const int result = Show(0x200000, "Falló la operación", "SQL: timeout", [&](TfrmDialogo& form) {
    height_before = form.Height();
    form.btnDetalle->Click();
    EXPECT_EQ(form.MessageText, "Falló la operación\r\n\r\nDetalle: \r\nSQL: timeout");
    EXPECT_EQ(form.lblTexto->Caption(), form.MessageText);
    EXPECT_FALSE(form.btnDetalle->Visible());
    EXPECT_EQ(form.ModalResult(), 0);
    EXPECT_GT(form.Height(), height_before);
    form.btnAceptar->Click();
  });
  EXPECT_EQ(result, 1);
}

TEST_F(MessageDialogTest, InlineDetailIsPartOfTheTextWithoutAButton) {
  Show(0x40000, "Falló", "causa", [](TfrmDialogo& form) {
    EXPECT_EQ(form.lblTexto->Caption(), "Falló\r\n\r\nDetalle: \r\ncausa");
    EXPECT_EQ(Captions(form.VisibleButtons()), std::vector<std::string>{"Aceptar"});
  });
  // The next message starts afresh on the same form.
  TfrmDialogo* first = box_.Dialog();
  Show(0x0, "Otro", "", [](TfrmDialogo& form) { EXPECT_EQ(form.lblTexto->Caption(), "Otro"); });
  EXPECT_EQ(box_.Dialog(), first);
}

TEST_F(MessageDialogTest, HelpButtonSendsTheHelpRequestToTheOwner) {
  struct HelpCatcher : QWidget {
    std::vector<ui::THelpInfo> received;
    bool event(QEvent* e) override {
      if (e->type() == ui::THelpEvent::EventType()) {
        received.push_back(static_cast<ui::THelpEvent*>(e)->Info());
        return true;
      }
      return QWidget::event(e);
    }
  } owner;
  dialogs_.SetResponder([&](const ui::DialogRequest& request) {
    auto& form = dynamic_cast<TfrmDialogo&>(*request.Form);
    return ui::DriveModal(form, [&](ui::TForm&) {
      form.btnAyuda->Click();
      EXPECT_EQ(form.ModalResult(), 0);
    });
  });
  box_.ShowBox(&owner, "Texto", "Ayuda", 0x4000);
  ASSERT_EQ(owner.received.size(), 1u);
  EXPECT_EQ(owner.received[0].cbSize, 28u);
  EXPECT_EQ(owner.received[0].iContextType, ui::HELPINFO_WINDOW);
  EXPECT_EQ(owner.received[0].iCtrlId, 9);
  EXPECT_EQ(owner.received[0].hItemHandle, 0u);
  EXPECT_EQ(owner.received[0].dwContextId, 0u);
}

TEST(MirelMessageBoxEx, QuestionsReachTheDialogServiceWithoutAScreen) {
  ui::ScriptedDialogService dialogs;
  ui::ScopedDialogService use(dialogs);
  TMirelMessageBoxEx box;
  EXPECT_EQ(box.ShowBox(nullptr, "", "Error", 0x10), 0);  // empty text: nothing shown
  EXPECT_TRUE(dialogs.Requests().empty());
  EXPECT_EQ(box.ShowBox(nullptr, "No se pudo ingresar", "Error", 0x10), 1);
  dialogs.Answer(7);
  EXPECT_EQ(box.ShowBoxDetail(nullptr, "¿Reintentar?", "d", "Pregunta", 0x40024), 7);
  ASSERT_EQ(dialogs.Requests().size(), 2u);
  const ui::DialogRequest& error = dialogs.Requests()[0];
  EXPECT_EQ(error.Kind, "TfrmDialogo");
  EXPECT_EQ(error.Caption, "Error");
  EXPECT_EQ(error.Text, "No se pudo ingresar");
  EXPECT_EQ(error.Flags, 0x10u);
  EXPECT_EQ(error.Buttons, std::vector<std::string>{"Aceptar"});
  EXPECT_EQ(dialogs.Requests()[1].Text, "¿Reintentar?\r\n\r\nDetalle: \r\nd");
  EXPECT_EQ(dialogs.Requests()[1].Buttons, (std::vector<std::string>{"&Sí", "&No"}));
}

TEST(MirelMessageBoxEx, FailureInsideReachesTheCallerAsOleException) {
  ui::ScriptedDialogService dialogs;
  ui::ScopedDialogService use(dialogs);
  dialogs.SetResponder(
      [](const ui::DialogRequest&) -> int { throw kit::Exception("sin ventana"); });
  TMirelMessageBoxEx box;
  try {
    box.ShowBox(nullptr, "Texto", "Error", 0x10);
    FAIL() << "no exception";
  } catch (const kit::EOleException& e) {
    EXPECT_EQ(e.Message(), "sin ventana");
    EXPECT_EQ(e.ErrorCode(), kit::E_FAIL);
  }
}

// Saves the dialog as a person would see it; the pictures are for looking at.
TEST_F(MessageDialogTest, SnapshotsOfTypicalDialogs) {
  const std::string folder = QV_SCREENSHOT_DIR;
  const std::string long_text =
      "No se pudo establecer la conexión con el servidor de sesiones. Verifique que el servicio "
      "esté iniciado y que la configuración de transporte de la empresa sea correcta; luego "
      "vuelva a intentar el ingreso.";
  const std::vector<std::tuple<uint32_t, std::string, std::string, std::string>> cases = {
      {0x10, long_text, "", "dialog_0x10.png"},
      {0x24, "¿Desea ejecutar la corrección de conceptos?", "", "dialog_0x24.png"},
      {0x33, "Ya existe una corrección anterior.\r\n¿Desea continuar?", "", "dialog_0x33.png"},
      {0x50 | MB_DETAIL_SHOWN, "El proceso terminó con observaciones.",
       "Empleado 1043: concepto 2201 sin importe", "dialog_0x50_detail.png"},
  };
  for (const auto& [flags, text, detail, file] : cases) {
    SCOPED_TRACE(file);
    const std::string path = folder + "/" + file;
    Show(flags, text, detail, [&](TfrmDialogo& form) {
      EXPECT_TRUE(ui::SaveSnapshotPng(form, path));
      const QImage image(QString::fromStdString(path));
      EXPECT_EQ(image.width(), form.ClientWidth());
      EXPECT_EQ(image.height(), form.ClientHeight());
    });
  }
}

}  // namespace
}  // namespace qv
