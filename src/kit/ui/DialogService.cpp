#include "kit/ui/DialogService.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QPushButton>

#include "kit/ui/Forms.h"
#include "kit/ui/Translations.h"

namespace kit::ui {

namespace {

DialogService*& Installed() {
  static DialogService* service = nullptr;
  return service;
}

struct BoxButton {
  QMessageBox::StandardButton button;
  int result;
};

// The button sets of the system message box's flag word, left to right.
std::vector<BoxButton> ButtonsOf(uint32_t flags) {
  switch (flags & 0x7) {
    case 1:
      return {{QMessageBox::Ok, 1}, {QMessageBox::Cancel, 2}};
    case 2:
      return {{QMessageBox::Abort, 3}, {QMessageBox::Retry, 4}, {QMessageBox::Ignore, 5}};
    case 3:
      return {{QMessageBox::Yes, 6}, {QMessageBox::No, 7}, {QMessageBox::Cancel, 2}};
    case 4:
      return {{QMessageBox::Yes, 6}, {QMessageBox::No, 7}};
    case 5:
      return {{QMessageBox::Retry, 4}, {QMessageBox::Cancel, 2}};
    default:
      return {{QMessageBox::Ok, 1}};
  }
}

QMessageBox::Icon IconOf(uint32_t flags) {
  switch (flags & 0xF0) {
    case 0x10:
      return QMessageBox::Critical;
    case 0x20:
      return QMessageBox::Question;
    case 0x30:
      return QMessageBox::Warning;
    case 0x40:
      return QMessageBox::Information;
    default:
      return QMessageBox::NoIcon;
  }
}

}  // namespace

DialogService& DialogService::Current() {
  static ScreenDialogService screen;
  DialogService* installed = Installed();
  return installed ? *installed : screen;
}

DialogService* DialogService::Install(DialogService* service) {
  DialogService* previous = Installed();
  Installed() = service;
  return previous;
}

ScopedDialogService::ScopedDialogService(DialogService& service)
    : previous_(DialogService::Install(&service)) {}

ScopedDialogService::~ScopedDialogService() {
  DialogService::Install(previous_);
}

int ScriptedDialogService::Respond(const DialogRequest& request) {
  DialogRequest recorded = request;
  recorded.Form = nullptr;
  requests_.push_back(std::move(recorded));
  if (responder_) return responder_(request);
  if (answers_.empty()) return default_result_;
  const int result = answers_.front();
  answers_.pop_front();
  return result;
}

int ScriptedDialogService::ShowModal(TForm&, const DialogRequest& request) {
  return Respond(request);
}

int ScriptedDialogService::MessageBox(const DialogRequest& request) {
  return Respond(request);
}

int ScreenDialogService::ShowModal(TForm& form, const DialogRequest&) {
  form.BeginModal();
  QEventLoop loop;
  form.end_modal_ = [&loop] { loop.quit(); };
  form.Show();
  if (form.ModalResult() == mrNone) loop.exec(QEventLoop::DialogExec);
  const int result = form.ModalResult();
  form.EndModal();
  form.Hide();
  form.setWindowModality(Qt::NonModal);
  return result;
}

int ScreenDialogService::MessageBox(const DialogRequest& request) {
  QMessageBox box(IconOf(request.Flags), QString::fromStdString(request.Caption),
                  QString::fromStdString(request.Text));
  std::vector<std::pair<QAbstractButton*, int>> results;
  for (const BoxButton& b : ButtonsOf(request.Flags)) {
    QPushButton* button = box.addButton(b.button);
    button->setText(StandardButtonText(static_cast<QDialogButtonBox::StandardButton>(b.button)));
    results.emplace_back(button, b.result);
  }
  const size_t default_index = (request.Flags >> 8) & 0x3;
  if (default_index < results.size()) {
    box.setDefaultButton(static_cast<QPushButton*>(results[default_index].first));
  }
  box.exec();
  for (const auto& [button, result] : results) {
    if (box.clickedButton() == button) return result;
  }
  return mrCancel;
}

int DriveModal(TForm& form, const std::function<void(TForm& form)>& act) {
  form.BeginModal();
  form.Show();
  QCoreApplication::processEvents();
  act(form);
  QCoreApplication::processEvents();
  const int result = form.ModalResult();
  form.EndModal();
  form.Hide();
  form.setWindowModality(Qt::NonModal);
  form.SetModalResult(result);
  return result;
}

}  // namespace kit::ui
