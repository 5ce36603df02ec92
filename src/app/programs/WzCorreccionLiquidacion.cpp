// The correction wizard's entry: the application object, the platform's components on this
// computer, the main form, and the message loop until the form closes.
#include <memory>

#include "app/ufrmWzCorreccionLiquidacion.h"
#include "kit/com/ClassRegistry.h"
#include "kit/ui/Fonts.h"
#include "kit/ui/Forms.h"
#include "kit/ui/MessageLoop.h"
#include "logon/CommandLine.h"
#include "platform/LogOnObject.h"
#include "platform/SessionServer.h"

namespace {

// The platform's log-on object and session server are reached by local activation. The session
// server reads its configuration and key when it is first asked for, so a missing setting shows
// as that call's error.
void RegisterLocalPlatform() {
  qv::RegisterLogOnObject();
  kit::RegisterClass(qv::kSirtoSessionProgID, qv::kSirtoSessionClassID, [] {
    auto config = std::make_shared<const qv::PlatformConfig>(qv::PlatformConfig::LoadCurrent());
    return std::make_shared<qv::TSirtoSession>(
        config, qv::LoadServerKey(config->SessionServer().KeyFile), qv::RandomFillerBits());
  });
}

}  // namespace

int main(int argc, char** argv) {
  qv::TCommandLine::Initialize(argc, argv);
  kit::ui::Application().Initialize();
  kit::ui::Application().SetMainFormOnTaskBar(true);
  kit::ui::RegisterDesignFonts();
  RegisterLocalPlatform();
  qv::TfrmWzCorreccionLiquidacion form;
  return kit::ui::RunApplication(form);
}
