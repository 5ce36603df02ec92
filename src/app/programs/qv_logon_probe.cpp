// qv-logon-probe: the wizard as WzCorreccionLiquidacion starts it (the platform's log-on object
// and session server of the client settings, the real log-on dialog), for the tests of its
// log-on on a display of their own. Not installed.
//
//   qv-logon-probe PNG [N]
//
// It starts without log-on values (parameter 2 "N" when given). Standard input holds three
// lines: the user, a wrong password and the right one. When the platform's log-on dialog is on
// the screen the probe plays the user: the user, the first company, the wrong password,
// "Aceptar"; once the refusal shows, the dialog is saved to PNG and the right password goes in.
// It prints "dialog: CAPTION" when the dialog shows, "refusal: TEXT" for the refused try,
// "message: TEXT" for any other question (answered OK), "form: CAPTION" once the wizard's form
// is on the screen (then closed), and "exit N" with the wizard's exit status, which is also the
// program's.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include "app/programs/WizardStartup.h"
#include "app/ufrmWzCorreccionLiquidacion.h"
#include "host/HostStartup.h"
#include "kit/ui/DialogService.h"
#include "kit/ui/Fonts.h"
#include "kit/ui/Forms.h"
#include "kit/ui/MessageLoop.h"
#include "kit/ui/StdCtrls.h"
#include "logon/CommandLine.h"
#include "platform/LogOnObject.h"
#include "platform/SessionServer.h"

namespace {

namespace ui = kit::ui;

void PrintLine(const std::string& text) {
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

// The log-on dialog goes to the screen; every other question is printed and answered OK.
class ScreenForTheLogOn : public ui::DialogService {
 public:
  int ShowModal(ui::TForm& form, const ui::DialogRequest& request) override {
    if (request.Kind == "TfrmLogOn") return screen_.ShowModal(form, request);
    PrintLine("message: " + request.Text);
    return ui::mrOk;
  }
  int MessageBox(const ui::DialogRequest& request) override {
    PrintLine("message: " + request.Text);
    return ui::mrOk;
  }

 private:
  ui::ScreenDialogService screen_;
};

// Typed as keys, as a user types them.
void Type(QLineEdit* edit, const std::string& text) {
  edit->clear();
  for (const QChar c : QString::fromStdString(text)) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(edit, &press);
  }
}

ui::TForm* Shown(const char* name) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == name && w->isVisible() && w->windowHandle() &&
        w->windowHandle()->isExposed())
      return dynamic_cast<ui::TForm*>(w);
  return nullptr;
}

// Plays the user, step by step, each step waiting (bounded) for what it needs on the screen.
class User {
 public:
  User(std::string png, std::string user, std::string wrong, std::string right)
      : png_(std::move(png)),
        user_(std::move(user)),
        wrong_(std::move(wrong)),
        right_(std::move(right)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
    timer_.start(20);
  }

 private:
  void Tick() {
    if (++ticks_ > 1500) {
      timer_.stop();
      std::fprintf(stderr, "qv-logon-probe: nothing came on the screen at step %d\n", step_);
      std::fflush(stdout);
      std::_Exit(3);  // a modal loop may be running: no loop is left to wait on
    }
    ui::TForm* dialog = Shown("frmLogOn");
    if (step_ == 0 && dialog) {
      PrintLine("dialog: " + dialog->Caption());
      Type(dialog->findChild<QLineEdit*>("edtUsuario"), user_);
      dialog->findChild<QComboBox*>("cmbEmpresa")->setCurrentIndex(0);
      Type(dialog->findChild<QLineEdit*>("edtContrasena"), wrong_);
      Press(*dialog, "btnAceptar");
      Next();
    } else if (step_ == 1 && dialog) {
      const std::string refusal =
          dynamic_cast<ui::TLabel*>(dialog->findChild<QWidget*>("lblMensaje"))->Caption();
      // A few ticks after the refusal shows, so the X server holds its painted pixels.
      if (refusal.empty() || ++shown_ < 4) return;
      PrintLine("refusal: " + refusal);
      dialog->repaint();
      QPixmap shot = dialog->screen()->grabWindow(dialog->winId());
      if (shot.isNull() || !shot.save(QString::fromStdString(png_), "PNG"))
        std::fprintf(stderr, "qv-logon-probe: cannot write %s\n", png_.c_str());
      Type(dialog->findChild<QLineEdit*>("edtContrasena"), right_);
      Press(*dialog, "btnAceptar");
      Next();
    } else if (ui::TForm* form = Shown("frmWzCorreccionLiquidacion")) {
      if (dialog) return;
      timer_.stop();
      PrintLine("form: " + form->Caption());
      form->Close();
    }
  }
  static void Press(ui::TForm& form, const char* name) {
    dynamic_cast<ui::TButton*>(form.findChild<QWidget*>(name))->Click();
  }
  void Next() {
    ++step_;
    shown_ = 0;
  }

  QTimer timer_;
  std::string png_, user_, wrong_, right_;
  int step_ = 0, ticks_ = 0, shown_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3 || (argc == 3 && std::strcmp(argv[2], "N") != 0)) {
    std::fprintf(stderr, "usage: qv-logon-probe PNG [N]\n");
    return 2;
  }
  std::string user, wrong, right;
  std::getline(std::cin, user);
  std::getline(std::cin, wrong);
  std::getline(std::cin, right);
  qv::THostStartup host;
  qv::WizardUnitsStartup();
  try {
    ui::Application().Initialize();
    ui::RegisterDesignFonts();
    qv::RegisterLogOnObject();
    qv::RegisterLocalSirtoSession();
    if (argc == 3)
      qv::TCommandLine::SetParams({"WzCorreccionLiquidacion", "", "N"});
    else
      qv::TCommandLine::SetParams({"WzCorreccionLiquidacion"});
    ScreenForTheLogOn dialogs;
    ui::ScopedDialogService use_dialogs(dialogs);
    User playing(argv[1], user, wrong, right);
    qv::TfrmWzCorreccionLiquidacion form;
    const int status = ui::RunApplication(form);
    PrintLine("exit " + std::to_string(status));
    return status;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qv-logon-probe: %s\n", e.what());
    return qv::esStartUpFailed;
  }
}
