// qv-correction-probe: the wizard's correction run without a screen, for the tests of runs that
// start together on one company. It opens the wizard's form on the platform file CONFIG (the
// session server by local activation, a scripted log-on object for USER in company 1), chooses
// the run 57 and the concepts 101 to 104 and presses "&Aceptar". Every question is answered:
// Yes to the confirmation, REPEAT ("si" or "no") to the repeat warning, OK to the rest. Each
// question's text is printed on a line of its own (CR and LF as \r and \n), then "exit N" with
// the wizard's exit status, which is also the program's. Not installed.
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || (std::strcmp(argv[3], "si") != 0 && std::strcmp(argv[3], "no") != 0)) {
    std::fprintf(stderr, "usage: qv-correction-probe CONFIG USER si|no\n");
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
    kit::RegisterClass("Scripted.LogOn", qv::CLASS_LogOn, [platform] { return platform; });
    qv::TCommandLine::SetParams({"WzCorreccionLiquidacion", "", "", argv[2], "1"});

    kit::ui::ScriptedDialogService dialogs;
    kit::ui::ScopedDialogService use_dialogs(dialogs);
    dialogs.SetResponder(
        [repeat](const kit::ui::DialogRequest& request) { return Answer(request, repeat); });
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
