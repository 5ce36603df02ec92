#include "platform/LogOnDialog.h"

#include <exception>
#include <mutex>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>

#include "kit/os/SecretWipe.h"
#include "kit/ui/Forms.h"
#include "kit/ui/StdCtrls.h"

namespace qv {

namespace ui = kit::ui;

namespace {

constexpr int kMaxTries = 3;
constexpr const char* kDefaultCaption = "Ingreso a la plataforma";
constexpr const char* kNoUser = "Ingrese el usuario.";
constexpr const char* kNoScreen = "No hay pantalla para pedir usuario y contraseña.";

std::mutex& PrompterLock() {
  static std::mutex lock;
  return lock;
}

LogOnPrompter& Prompter() {
  static LogOnPrompter prompter;
  return prompter;
}

// Overwrites the characters before the text lets go of them. A buffer still shared with
// another text is copied first by data(), so only this text's own buffer is touched.
void WipeText(QString& text) {
  if (!text.isEmpty()) {
    kit::os::WipeSecret(reinterpret_cast<char*>(text.data()),
                        static_cast<size_t>(text.size()) * sizeof(QChar));
  }
  text.clear();
}

class TEdit : public QLineEdit, public ui::TWinControl {
 public:
  explicit TEdit(ui::TWinControl* parent)
      : QLineEdit(ui::WidgetOf(parent)), TWinControl(static_cast<QWidget&>(*this)) {
    setFocusPolicy(Qt::StrongFocus);
    SetBounds(0, 0, 121, 21);
    ui::ShowWithParent(*this);
  }
  const char* ClassName() const override { return "TEdit"; }
};

class TComboBox : public QComboBox, public ui::TWinControl {
 public:
  explicit TComboBox(ui::TWinControl* parent)
      : QComboBox(ui::WidgetOf(parent)), TWinControl(static_cast<QWidget&>(*this)) {
    setEditable(false);
    setFocusPolicy(Qt::StrongFocus);
    SetBounds(0, 0, 145, 21);
    ui::ShowWithParent(*this);
  }
  const char* ClassName() const override { return "TComboBox"; }
};

class TfrmLogOn : public ui::TForm {
 public:
  TfrmLogOn(const LogOnPromptRequest& request, const LogOnAttempt& attempt)
      : attempt_(attempt), request_company_(request.Company) {
    SetName("frmLogOn");
    SetCaption(request.Title.empty() ? kDefaultCaption : request.Title);
    SetBorderStyle(ui::bsDialog);
    SetFormStyle(ui::fsStayOnTop);
    SetPosition(ui::poScreenCenter);
    SetClientWidth(320);
    SetClientHeight(172);

    MakeLabel("lblUsuario", "Usuario", 15);
    edtUsuario = MakeEdit("edtUsuario", 12);
    MakeLabel("lblContrasena", "Contraseña", 42);
    edtContrasena = MakeEdit("edtContrasena", 39);
    edtContrasena->setEchoMode(QLineEdit::Password);
    MakeLabel("lblEmpresa", "Empresa", 69);
    cmbEmpresa = new TComboBox(this);
    cmbEmpresa->SetName("cmbEmpresa");
    cmbEmpresa->SetBounds(95, 66, 213, 21);

    lblMensaje = new ui::TLabel(this);
    lblMensaje->SetName("lblMensaje");
    lblMensaje->SetAutoSize(false);
    lblMensaje->SetWordWrap(true);
    lblMensaje->SetShowAccelChar(false);  // a refusal may carry "&"
    lblMensaje->SetBounds(12, 96, 296, 34);

    btnAceptar = MakeButton("btnAceptar", "Aceptar", 152);
    btnAceptar->SetDefault(true);
    btnAceptar->OnClick = [this] { btnAceptarClick(); };
    btnCancelar = MakeButton("btnCancelar", "Cancelar", 233);
    btnCancelar->SetModalResult(ui::mrCancel);
    btnCancelar->SetCancel(true);

    edtUsuario->setText(QString::fromStdString(request.User));
    for (const LogOnPromptCompany& c : request.Companies) {
      cmbEmpresa->addItem(QString::fromStdString(c.Number + " - " + c.Name),
                          QString::fromStdString(c.Number));
    }
    cmbEmpresa->setCurrentIndex(cmbEmpresa->findData(QString::fromStdString(request.Company)));
    SetActiveControl(request.User.empty() ? static_cast<QWidget*>(edtUsuario) : edtContrasena);
  }

  const char* ClassName() const override { return "TfrmLogOn"; }

  // The refusal of the last try (empty when none failed).
  const std::string& LastError() const { return last_error_; }
  // What `attempt` threw, given back to the caller once the dialog is closed.
  std::exception_ptr Failure() const { return failure_; }

 private:
  void MakeLabel(const char* name, const char* caption, int top) {
    auto* label = new ui::TLabel(this);
    label->SetName(name);
    label->SetCaption(caption);
    label->SetBounds(12, top, 0, 0);
    label->AdjustBounds();
  }

  TEdit* MakeEdit(const char* name, int top) {
    auto* edit = new TEdit(this);
    edit->SetName(name);
    edit->SetBounds(95, top, 213, 21);
    return edit;
  }

  ui::TButton* MakeButton(const char* name, const char* caption, int left) {
    auto* button = new ui::TButton(this);
    button->SetName(name);
    button->SetCaption(caption);
    button->SetBounds(left, 138, 75, 25);
    return button;
  }

  void ShowMessage(const std::string& text) { lblMensaje->SetCaption(text); }

  // The chosen company's number; the request's when the list offers none.
  std::string Company() const {
    if (cmbEmpresa->currentIndex() < 0) return cmbEmpresa->count() ? "" : request_company_;
    return cmbEmpresa->currentData().toString().toStdString();
  }

  void btnAceptarClick() {
    if (ModalResult() != ui::mrNone) return;  // a click queued behind the one that decided
    const std::string user = edtUsuario->text().trimmed().toStdString();
    if (user.empty()) {
      ShowMessage(kNoUser);
      SetActiveControl(edtUsuario);
      return;
    }
    // The widget lets go of the typed text and its undo steps at once; the copies made here
    // are overwritten when the try is over.
    QString typed = edtContrasena->text();
    edtContrasena->setText(QString());
    QByteArray utf8 = typed.toUtf8();
    WipeText(typed);
    std::string password(utf8.constData(), static_cast<size_t>(utf8.size()));
    kit::os::WipeSecret(utf8.data(), static_cast<size_t>(utf8.size()));
    utf8.clear();

    std::string refusal;
    try {
      refusal = attempt_(user, password, Company());
    } catch (...) {
      kit::os::WipeSecret(password);
      failure_ = std::current_exception();
      SetModalResult(ui::mrAbort);
      return;
    }
    kit::os::WipeSecret(password);
    if (refusal.empty()) {
      last_error_.clear();
      SetModalResult(ui::mrOk);
      return;
    }
    last_error_ = refusal;
    if (++tries_ >= kMaxTries) {
      SetModalResult(ui::mrAbort);
      return;
    }
    ShowMessage(refusal);
    SetActiveControl(edtContrasena);
  }

  TEdit* edtUsuario;
  TEdit* edtContrasena;
  TComboBox* cmbEmpresa;
  ui::TLabel* lblMensaje;
  ui::TButton* btnAceptar;
  ui::TButton* btnCancelar;

  const LogOnAttempt& attempt_;
  std::string request_company_;
  std::string last_error_;
  std::exception_ptr failure_;
  int tries_ = 0;
};

}  // namespace

void SetLogOnPrompter(LogOnPrompter prompter) {
  std::lock_guard<std::mutex> hold(PrompterLock());
  Prompter() = std::move(prompter);
}

bool AskPlatformLogOn(const LogOnPromptRequest& request, const LogOnAttempt& attempt,
                      std::string& last_error) {
  last_error.clear();
  LogOnPrompter prompter;
  {
    std::lock_guard<std::mutex> hold(PrompterLock());
    prompter = Prompter();
  }
  if (prompter) return prompter(request, attempt, last_error);
  // Making a Qt application here would end the process where no display answers.
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
    last_error = kNoScreen;
    return false;
  }
  TfrmLogOn form(request, attempt);
  const int result = form.ShowModal();
  if (form.Failure()) std::rethrow_exception(form.Failure());
  if (result == ui::mrOk) return true;
  if (result != ui::mrCancel) last_error = form.LastError();
  return false;
}

}  // namespace qv
