// qv-correction-probe: the wizard's correction run without a screen, for the tests of runs that
// start together on one company. It opens the wizard's form on the platform file CONFIG (the
// session server by local activation, a scripted log-on object for USER in company 1), chooses
// the run 57 and the concepts 101 to 104 and presses "&Aceptar". Every question is answered:
// Yes to the confirmation, REPEAT ("si" or "no") to the repeat warning, OK to the rest. Each
// question's text is printed on a line of its own (CR and LF as \r and \n), then "exit N" with
// the wizard's exit status, which is also the program's. Not installed.
//
// With "pantalla PNG" instead of REPEAT the confirmation is the real message box on the display:
// once it is on the screen its caption ("caption: ...") and its buttons' texts ("button: ...",
// left to right) are printed, the screen is saved to PNG, and "Cancelar" is pressed.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include "app/WizardDriverTestSupport.h"
#include "app/ufrmWzCorreccionLiquidacion.h"
#include "kit/com/ClassRegistry.h"
#include "kit/ui/DialogService.h"
#include "kit/ui/Fonts.h"
#include "kit/ui/Forms.h"
#include "kit/ui/MessageBoxes.h"
#include "kit/ui/MessageLoop.h"
#include "logon/CommandLine.h"
#include "platform/SessionServer.h"
#include "platform/SessionTestSupport.h"

namespace {

const char kRepeatWarning[] = "Este proceso ya fue ejecutado anteriormente en esta empresa.";
const char kConfirmation[] = "Se procesarán los conceptos en la empresa ";

void PrintLine(const std::string& text) {
  std::string line;
  for (char c : text) {
    if (c == '\r')
      line += "\\r";
    else if (c == '\n')
      line += "\\n";
    else
      line += c;
  }
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

int Answer(const kit::ui::DialogRequest& request, bool repeat) {
  PrintLine(request.Text);
  if (request.Text.starts_with(kRepeatWarning)) return repeat ? kit::ui::mrYes : kit::ui::mrNo;
  if (request.Text.starts_with(kConfirmation)) return kit::ui::mrYes;
  return kit::ui::mrOk;
}

// Waits (bounded) for the message box on the screen, prints it, saves the screen and cancels.
void WatchConfirmation(const std::string& png) {
  auto* timer = new QTimer(qApp);
  QObject::connect(timer, &QTimer::timeout, [timer, png, waited = 0, shown = 0]() mutable {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    const bool exposed = box && box->windowHandle() && box->windowHandle()->isExposed();
    // A few ticks after it is exposed, so the X server holds its painted pixels.
    if (!exposed || ++shown < 4) {
      if (++waited > 800) {
        std::fprintf(stderr, "qv-correction-probe: no message box on the screen\n");
        timer->stop();
        QCoreApplication::exit(3);
      }
      return;
    }
    timer->stop();
    PrintLine("caption: " + box->windowTitle().toStdString());
    QList<QAbstractButton*> buttons = box->buttons();
    std::sort(buttons.begin(), buttons.end(), [box](QAbstractButton* a, QAbstractButton* b) {
      return a->mapTo(box, QPoint(0, 0)).x() < b->mapTo(box, QPoint(0, 0)).x();
    });
    for (QAbstractButton* button : buttons) PrintLine("button: " + button->text().toStdString());
    QPixmap shot = box->screen()->grabWindow(0);
    if (shot.isNull()) shot = box->grab();  // a platform without a screen to read back
    if (!shot.save(QString::fromStdString(png), "PNG"))
      std::fprintf(stderr, "qv-correction-probe: cannot write %s\n", png.c_str());
    box->button(QMessageBox::Cancel)->click();
  });
  timer->start(25);
}

}  // namespace

int main(int argc, char** argv) {
  const bool screen = argc == 5 && std::strcmp(argv[3], "pantalla") == 0;
  if (!screen &&
      (argc != 4 || (std::strcmp(argv[3], "si") != 0 && std::strcmp(argv[3], "no") != 0))) {
    std::fprintf(stderr, "usage: qv-correction-probe CONFIG USER si|no|pantalla PNG\n");
    return 2;
  }
  const bool repeat = std::strcmp(argv[3], "si") == 0;
  try {
    kit::ui::Application().Initialize();
    kit::ui::RegisterDesignFonts();
    auto config = std::make_shared<const qv::PlatformConfig>(qv::PlatformConfig::Load(argv[1]));
    qv::RegisterSirtoSession(config, qv::LoadServerKey(config->SessionServer().KeyFile));
    auto platform = std::make_shared<qv::testing::ScriptedLogOn>();
    platform->user_name = argv[2];
    platform->on_logon = [p = platform.get()] {
      qv::testing::LogOnProcessAt(qv::ctDCOM, p->session_computer, 0, p->internet_timeout,
                                  p->installation, std::atoi(p->company_number.c_str()));
    };
    kit::RegisterClass("Scripted.LogOn", qv::CLASS_LogOn, [platform] { return platform; });
    qv::TCommandLine::SetParams({"WzCorreccionLiquidacion", "", "", argv[2], "1"});

    kit::ui::ScriptedDialogService dialogs;
    std::optional<kit::ui::ScopedDialogService> use_dialogs;
    if (screen) {
      WatchConfirmation(argv[4]);
    } else {
      use_dialogs.emplace(dialogs);
      dialogs.SetResponder(
          [repeat](const kit::ui::DialogRequest& request) { return Answer(request, repeat); });
    }
    qv::TfrmWzCorreccionLiquidacion form;
    if (!kit::ui::Terminated()) {
      const std::pair<kit::ui::TDBLookupComboBox*, int> choices[] = {
          {form.dblkpDatoFijo, 57},
          {form.dblkpConcepto1, 101},
          {form.dblkpConcepto2, 102},
          {form.dblkpConceptoRetGanancias, 103},
          {form.dblkpConceptoDevGanancias, 104}};
      for (const auto& [lookup, key] : choices) {
        if (!qv::testing::ChooseKey(*lookup, key)) {
          std::fprintf(stderr, "qv-correction-probe: no key %d in %s\n", key,
                       lookup->Name().c_str());
          return qv::esStartUpFailed;
        }
      }
      form.Button2->Click();
    }
    std::printf("exit %d\n", kit::ui::ExitCode());
    return kit::ui::ExitCode();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qv-correction-probe: %s\n", e.what());
    return qv::esStartUpFailed;
  }
}
