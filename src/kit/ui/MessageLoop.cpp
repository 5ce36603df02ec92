/*
 * Runs the Qt event loop for a main form and ends it when that form closes, is hidden by the
 * program or is destroyed. One process-wide state holds the terminated flag, the exit code and the
 * running loop, which is how Terminate reaches a loop started elsewhere. The flag stays set until
 * ResetTerminated, so until then RunApplication returns without showing its form.
 */
#include "kit/ui/MessageLoop.h"

#include <QEvent>
#include <QEventLoop>
#include <QPointer>

#include "kit/sys/Exceptions.h"
#include "kit/ui/Forms.h"
#include "kit/ui/MessageBoxes.h"

namespace kit::ui {

namespace {

struct LoopState {
  bool terminated = false;
  int exit_code = 0;
  QEventLoop* running = nullptr;
};

LoopState& State() {
  static LoopState state;
  return state;
}

// Ends the loop when the main form is hidden or closed by the program or the user.
class MainFormWatch : public QObject {
 public:
  explicit MainFormWatch(QEventLoop& loop) : loop_(loop) {}

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    // A spontaneous hide comes from the window system, as when the user minimises the window, and
    // must not end the program.
    if ((event->type() == QEvent::Hide && !event->spontaneous()) ||
        event->type() == QEvent::Close) {
      loop_.quit();
    }
    return false;
  }

 private:
  QEventLoop& loop_;
};

}  // namespace

int RunApplication(TForm& main_form) {
  Application().Initialize();
  Application().SetMainForm(&main_form);
  if (State().terminated) return State().exit_code;
  QEventLoop loop;
  MainFormWatch watch(loop);
  QPointer<QWidget> form(&main_form);
  main_form.installEventFilter(&watch);
  QObject::connect(&main_form, &QObject::destroyed, &loop, &QEventLoop::quit);
  try {
    main_form.Show();
  } catch (const std::exception& e) {
    HandleException(e);
  }
  // Showing the form may already have terminated the program or hidden the form. A quit sent
  // before exec has no effect on it, so the loop would then wait with nothing left to end it.
  if (!State().terminated && main_form.isVisible()) {
    State().running = &loop;
    loop.exec();
    State().running = nullptr;
  }
  // The form may have been destroyed during the loop; the QPointer is then null.
  if (form) form->removeEventFilter(&watch);
  return State().exit_code;
}

void SetExitCode(int code) {
  State().exit_code = code;
}

int ExitCode() {
  return State().exit_code;
}

void Terminate(int exit_code) {
  State().exit_code = exit_code;
  State().terminated = true;
  if (State().running) State().running->quit();
  if (TForm* main = Application().MainForm()) main->Hide();
}

bool Terminated() {
  return State().terminated;
}

void ResetTerminated() {
  State().terminated = false;
  State().exit_code = 0;
}

void HandleException(const std::exception& e) {
  if (const auto* ke = dynamic_cast<const kit::Exception*>(&e); ke && ke->InheritsFrom("EAbort")) {
    return;
  }
  ShowException(e);
}

std::function<void()> Guarded(std::function<void()> handler) {
  return [handler = std::move(handler)] {
    try {
      handler();
    } catch (const std::exception& e) {
      HandleException(e);
    }
  };
}

}  // namespace kit::ui
