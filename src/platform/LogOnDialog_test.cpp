// The real dialog is driven offscreen through the dialog service: fields filled, buttons pressed,
// what it shows read back from its widgets. Two cases need a process of their own (a process
// without a Qt application, and one on an X server of the test's own): the test binary runs
// itself again in a role named by QV_LOGON_DIALOG_ROLE (see main below).
#include "platform/LogOnDialog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include "kit/ui/DialogService.h"
#include "kit/ui/Forms.h"
#include "kit/ui/StdCtrls.h"
#include "platform/ServerProcessTestSupport.h"

namespace qv {
namespace {

namespace ui = kit::ui;

constexpr const char* kRefused = "Usuario o contraseña incorrectos.";

QLineEdit* Edit(ui::TForm& form, const char* name) {
  return form.findChild<QLineEdit*>(name);
}
ui::TButton* Button(ui::TForm& form, const char* name) {
  return dynamic_cast<ui::TButton*>(form.findChild<QWidget*>(name));
}
std::string Message(ui::TForm& form) {
  return dynamic_cast<ui::TLabel*>(form.findChild<QWidget*>("lblMensaje"))->Caption();
}

// Types the text as keys, so the edit keeps its own undo steps as it does for a user.
void Type(QLineEdit* edit, const std::string& text) {
  for (const QChar c : QString::fromStdString(text)) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(edit, &press);
  }
}

struct Call {
  std::string user, password, company;
};

// One press of a button after filling the user and password.
struct Step {
  std::string user, password;
  const char* button = "btnAceptar";
};

// A server that answers the tries from a script: "" lets the user in.
struct ScriptedServer {
  std::deque<std::string> answers;
  std::vector<Call> calls;
  LogOnAttempt Attempt() {
    return [this](const std::string& u, const std::string& p, const std::string& c) {
      calls.push_back({u, p, c});
      std::string answer = answers.empty() ? "" : answers.front();
      if (!answers.empty()) answers.pop_front();
      return answer;
    };
  }
};

class LogOnDialogTest : public ::testing::Test {
 protected:
  LogOnDialogTest() : use_(dialogs_) { ui::Application().Initialize(); }
  ~LogOnDialogTest() override { SetLogOnPrompter({}); }

  // Shows the real dialog and plays the steps; after each one, what the dialog shows and
  // whether it closed.
  bool Play(const LogOnPromptRequest& request, const std::vector<Step>& steps,
            std::string& last_error) {
    dialogs_.SetResponder([&](const ui::DialogRequest& r) {
      caption_ = r.Caption;
      buttons_ = r.Buttons;
      return ui::DriveModal(*r.Form, [&](ui::TForm& form) {
        company_shown_ = form.findChild<QComboBox*>("cmbEmpresa")->currentText().toStdString();
        user_shown_ = Edit(form, "edtUsuario")->text().toStdString();
        for (const Step& s : steps) {
          Edit(form, "edtUsuario")->setText(QString::fromStdString(s.user));
          Type(Edit(form, "edtContrasena"), s.password);
          Button(form, s.button)->Click();
          messages_.push_back(Message(form));
          closed_.push_back(form.ModalResult() != ui::mrNone);
        }
      });
    });
    return AskPlatformLogOn(request, server_.Attempt(), last_error);
  }

  ui::ScriptedDialogService dialogs_;
  ui::ScopedDialogService use_;
  ScriptedServer server_;
  LogOnPromptRequest request_{"", "", "", {{"1", "Demo S.A."}, {"2", "Otra S.R.L."}}};
  std::string caption_, company_shown_, user_shown_;
  std::vector<std::string> buttons_, messages_;
  std::vector<bool> closed_;
};

struct TriesCase {
  const char* name;
  std::deque<std::string> answers;
  bool result;
  std::string last_error;
  size_t tries;
};

TEST_F(LogOnDialogTest, AtMostThreeTriesEachShowingTheLastRefusal) {
  const std::vector<TriesCase> cases = {
      {"first", {""}, true, "", 1},
      {"third", {"uno", "dos", ""}, true, "", 3},
      {"none", {"uno", "dos", "tres", ""}, false, "tres", 3},
  };
  for (const TriesCase& c : cases) {
    SCOPED_TRACE(c.name);
    server_ = {c.answers, {}};
    messages_.clear();
    closed_.clear();
    std::string last_error = "left over";
    // Four presses: the dialog must have closed before the fourth could count.
    const std::vector<Step> steps(4, Step{"juan", "clave"});
    EXPECT_EQ(Play(request_, steps, last_error), c.result);
    EXPECT_EQ(last_error, c.last_error);
    ASSERT_EQ(server_.calls.size(), c.tries);
    EXPECT_TRUE(closed_[c.tries - 1]);
    for (size_t i = 0; i + 1 < c.tries; ++i) {
      EXPECT_FALSE(closed_[i]) << i;
      EXPECT_EQ(messages_[i], c.answers[i]) << i;
    }
    EXPECT_EQ(server_.calls[0].user, "juan");
    EXPECT_EQ(server_.calls[0].password, "clave");
  }
}

TEST_F(LogOnDialogTest, CancelGivesFalseWithoutText) {
  server_.answers = {kRefused};
  std::string last_error;
  EXPECT_FALSE(Play(request_, {{"juan", "mala"}, {"juan", "", "btnCancelar"}}, last_error));
  EXPECT_EQ(last_error, "");
  EXPECT_EQ(server_.calls.size(), 1u);
  EXPECT_EQ(messages_[0], kRefused);
  EXPECT_TRUE(closed_[1]);
}

TEST_F(LogOnDialogTest, AnEmptyUserAsksAgainWithoutSpendingATry) {
  server_.answers = {"uno", "dos", ""};
  std::string last_error;
  EXPECT_TRUE(Play(request_,
                   {{"", "clave"}, {"  ", "clave"}, {"juan", "a"}, {"juan", "b"}, {"juan", "c"}},
                   last_error));
  EXPECT_EQ(messages_[0], "Ingrese el usuario.");
  EXPECT_EQ(messages_[1], "Ingrese el usuario.");
  EXPECT_FALSE(closed_[1]);
  ASSERT_EQ(server_.calls.size(), 3u);
  EXPECT_EQ(server_.calls[2].password, "c");
}

struct PrefillCase {
  std::string title, company;
  std::string caption, shown, sent;
};

TEST_F(LogOnDialogTest, CaptionUserAndCompanyComeFromTheRequest) {
  const std::vector<PrefillCase> cases = {
      {"", "2", "Ingreso a la plataforma", "2 - Otra S.R.L.", "2"},
      {"Corrección de liquidación", "1", "Corrección de liquidación", "1 - Demo S.A.", "1"},
      {"", "7", "Ingreso a la plataforma", "", ""},  // not offered: nothing chosen
  };
  for (const PrefillCase& c : cases) {
    SCOPED_TRACE(c.company);
    server_ = {};
    LogOnPromptRequest request = request_;
    request.Title = c.title;
    request.User = "maria";
    request.Company = c.company;
    std::string last_error;
    EXPECT_TRUE(Play(request, {{"maria", "clave"}}, last_error));
    EXPECT_EQ(caption_, c.caption);
    EXPECT_EQ(buttons_, (std::vector<std::string>{"Aceptar", "Cancelar"}));
    EXPECT_EQ(user_shown_, "maria");
    EXPECT_EQ(company_shown_, c.shown);
    ASSERT_EQ(server_.calls.size(), 1u);
    EXPECT_EQ(server_.calls[0].company, c.sent);
  }
}

TEST_F(LogOnDialogTest, ThePasswordIsGoneFromTheWidgetsAfterATry) {
  server_.answers = {kRefused};
  std::string left, undone;
  bool masked = false;
  dialogs_.SetResponder([&](const ui::DialogRequest& r) {
    return ui::DriveModal(*r.Form, [&](ui::TForm& form) {
      QLineEdit* password = Edit(form, "edtContrasena");
      masked = password->echoMode() == QLineEdit::Password;
      Edit(form, "edtUsuario")->setText("juan");
      Type(password, "secreto");
      Button(form, "btnAceptar")->Click();
      left = password->text().toStdString();
      // Shown in the clear, the edit's undo steps would bring back what was typed.
      password->setEchoMode(QLineEdit::Normal);
      password->undo();
      undone = password->text().toStdString();
      Button(form, "btnCancelar")->Click();
    });
  });
  std::string last_error;
  EXPECT_FALSE(AskPlatformLogOn(request_, server_.Attempt(), last_error));
  ASSERT_EQ(server_.calls.size(), 1u);
  EXPECT_EQ(server_.calls[0].password, "secreto");
  EXPECT_TRUE(masked);
  EXPECT_EQ(left, "");
  EXPECT_EQ(undone, "");
}

TEST_F(LogOnDialogTest, APrompterTakesTheDialogsPlace) {
  SetLogOnPrompter(
      [](const LogOnPromptRequest& request, const LogOnAttempt& attempt, std::string& last_error) {
        last_error = attempt(request.User, "desde-el-prompter", request.Company);
        return last_error.empty();
      });
  LogOnPromptRequest request = request_;
  request.User = "juan";
  request.Company = "1";
  server_.answers = {kRefused};
  std::string last_error;
  EXPECT_FALSE(AskPlatformLogOn(request, server_.Attempt(), last_error));
  EXPECT_EQ(last_error, kRefused);
  EXPECT_TRUE(dialogs_.Requests().empty());
  ASSERT_EQ(server_.calls.size(), 1u);
  EXPECT_EQ(server_.calls[0].password, "desde-el-prompter");
}

TEST_F(LogOnDialogTest, AnExceptionOfTheTryReachesTheCaller) {
  dialogs_.SetResponder([&](const ui::DialogRequest& r) {
    return ui::DriveModal(*r.Form, [&](ui::TForm& form) {
      Edit(form, "edtUsuario")->setText("juan");
      Button(form, "btnAceptar")->Click();
    });
  });
  std::string last_error;
  EXPECT_THROW(AskPlatformLogOn(
                   request_,
                   [](const std::string&, const std::string&, const std::string&) -> std::string {
                     throw std::runtime_error("sin servidor");
                   },
                   last_error),
               std::runtime_error);
}

// Runs this test binary again in `role`, with the environment's overrides.
testing::ProgramResult RunRole(const std::string& role, std::vector<std::string> env) {
  env.push_back("QV_LOGON_DIALOG_ROLE=" + role);
  return testing::RunProgram({"/proc/self/exe"}, env);
}

TEST(LogOnDialogScreen, WithoutAScreenItSaysSoInsteadOfEnding) {
  const testing::ProgramResult r =
      RunRole("noscreen", {"QT_QPA_PLATFORM=xcb", "DISPLAY=", "WAYLAND_DISPLAY="});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "result 0 calls 0\nNo hay pantalla para pedir usuario y contraseña.\n");
}

TEST(LogOnDialogScreen, ShownOnAnXServer) {
  if (!std::filesystem::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  testing::XServer x;
  ASSERT_FALSE(x.Display().empty()) << "Xvfb did not start";
  const std::string png = std::string(QV_SCREENSHOT_DIR) + "/ingreso-plataforma.png";
  std::filesystem::create_directories(QV_SCREENSHOT_DIR);
  std::filesystem::remove(png);
  const testing::ProgramResult r =
      RunRole("screen:" + png, {"DISPLAY=" + x.Display(), "QT_QPA_PLATFORM=xcb"});
  const std::string shown = r.out + r.err;
  ASSERT_EQ(r.status, 0) << shown;
  EXPECT_EQ(r.out,
            "caption: Ingreso a la plataforma\n"
            "label: Usuario\nlabel: Contraseña\nlabel: Empresa\n"
            "label: Usuario o contraseña incorrectos.\n"  // the refused try, under the fields
            "button: Aceptar\nbutton: Cancelar\n"
            "company: 1 - Demo S.A.\n"
            "result: 0 ''\n");
  ASSERT_TRUE(std::filesystem::exists(png)) << shown;
  EXPECT_GT(std::filesystem::file_size(png), 0u);
  std::cout << "screenshot: " << png << "\n";
}

// The roles of the binary run again. "noscreen": no Qt application is made, as in a program
// started without a display. "screen:PNG": the real dialog in its modal loop on the display,
// one refused try, its window saved as PNG and its texts printed, then "Cancelar".
int RunChildRole(const std::string& role) {
  ScriptedServer server;
  std::string last_error;
  LogOnPromptRequest request{"", "juan", "1", {{"1", "Demo S.A."}, {"2", "Otra S.R.L."}}};
  if (role == "noscreen") {
    const bool ok = AskPlatformLogOn(request, server.Attempt(), last_error);
    std::printf("result %d calls %zu\n%s\n", ok, server.calls.size(), last_error.c_str());
    return 0;
  }
  if (!role.starts_with("screen:")) return 2;
  const QString png = QString::fromStdString(role.substr(7));
  ui::Application().Initialize();
  server.answers = {kRefused};
  int status = 0;
  // The real modal loop runs; a timer plays the user once the window is on the display,
  // waiting for it with a bound (then it cancels, and the role fails).
  QTimer user;
  int ticks = 0;
  QObject::connect(&user, &QTimer::timeout, [&] {
    ui::TForm* form = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == "frmLogOn" && w->isVisible()) form = dynamic_cast<ui::TForm*>(w);
    const bool exposed = form && form->windowHandle() && form->windowHandle()->isExposed();
    if (!exposed && ++ticks < 1000) return;
    user.stop();
    if (!exposed) {
      status = 1;
      if (form) Button(*form, "btnCancelar")->Click();
      return;
    }
    Type(Edit(*form, "edtContrasena"), "mala");
    Button(*form, "btnAceptar")->Click();
    form->repaint();
    QPixmap shot = form->screen()->grabWindow(form->winId());
    if (shot.isNull() || !shot.save(png, "PNG")) status = 1;
    std::printf("caption: %s\n", form->Caption().c_str());
    for (const char* name : {"lblUsuario", "lblContrasena", "lblEmpresa", "lblMensaje"})
      std::printf("label: %s\n",
                  dynamic_cast<ui::TLabel*>(form->findChild<QWidget*>(name))->Caption().c_str());
    for (const char* name : {"btnAceptar", "btnCancelar"})
      std::printf("button: %s\n", Button(*form, name)->Caption().c_str());
    std::printf("company: %s\n",
                form->findChild<QComboBox*>("cmbEmpresa")->currentText().toUtf8().constData());
    Button(*form, "btnCancelar")->Click();
  });
  user.start(10);
  const bool ok = AskPlatformLogOn(request, server.Attempt(), last_error);
  std::printf("result: %d '%s'\n", ok, last_error.c_str());
  return status;
}

}  // namespace
}  // namespace qv

int main(int argc, char** argv) {
  if (const char* role = std::getenv("QV_LOGON_DIALOG_ROLE")) return qv::RunChildRole(role);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
