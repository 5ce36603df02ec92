/*
 * Shows a progress window from the constructor and replaces it with an error dialog on failure,
 * all on the calling thread. The screen test runs once, at construction; from then on, whether
 * form_ is null carries its answer. The two text functions only format strings, so they need no
 * screen.
 */
#include "platform/UpdateWindow.h"

#include "kit/os/CurrentEnv.h"
#include "kit/os/Env.h"
#include "kit/sys/SysUtils.h"
#include "kit/ui/Forms.h"
#include "kit/ui/MessageBoxes.h"
#include "kit/ui/StdCtrls.h"

namespace qv {

namespace ui = kit::ui;

std::string UpdateRunningText(const std::string& exe) {
  return kit::Format(
      "Actualizando %s a la versión que espera la plataforma.\nEspere, por favor; el programa "
      "se iniciará de nuevo al terminar.",
      exe);
}

std::string UpdateFailedText(const std::string& exe, const std::string& reason) {
  return kit::Format(
      "No se pudo actualizar %s.\n\n%s\n\nEl programa instalado no cambió. Consulte al "
      "administrador de la plataforma.",
      exe, reason);
}

bool TUpdateWindow::ScreenAvailable() {
  kit::os::Env& env = kit::os::CurrentEnv();
  // A program told to draw nowhere has no screen to show the user anything on.
  if (const auto platform = env.GetVariable("QT_QPA_PLATFORM");
      platform && (*platform == "offscreen" || *platform == "minimal"))
    return false;
  // A variable set to an empty string counts as absent, so the loop goes on to the next name.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
    if (const auto value = env.GetVariable(name); value && !value->empty()) return true;
  return false;
}

TUpdateWindow::TUpdateWindow(const std::string& exe) : exe_(exe) {
  // Leaves form_ null, which later makes ShowFailure return without a dialog.
  if (!ScreenAvailable()) return;
  ui::Application().Initialize();
  form_ = std::make_unique<ui::TForm>();
  form_->SetCaption("Actualización de " + exe);
  form_->SetBorderStyle(ui::bsDialog);
  form_->SetPosition(ui::poScreenCenter);
  form_->SetClientWidth(420);
  form_->SetClientHeight(90);
  auto* label = new ui::TLabel(form_.get());
  label->SetWordWrap(true);
  label->SetAutoSize(false);
  // Keeps a margin of 16 on each side: 420 - 2 * 16 = 388 and 90 - 2 * 16 = 58.
  label->SetBounds(16, 16, 388, 58);
  label->SetCaption(UpdateRunningText(exe));
  form_->Show();
  // Painted before the update blocks this thread.
  for (int i = 0; i < 5; ++i) ui::Application().ProcessMessages();
}

// Defined here because unique_ptr needs the complete TForm to delete it, and the header only
// forward-declares that type.
TUpdateWindow::~TUpdateWindow() = default;

void TUpdateWindow::ShowFailure(const std::string& reason) {
  if (!form_) return;
  form_->hide();
  ui::MessageDlg(UpdateFailedText(exe_, reason), ui::mtError, {ui::mbOK});
}

}  // namespace qv
