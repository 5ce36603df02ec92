// The catalogue-message handler, apart from the result handler: it reaches the forms' classes,
// which programs without a window never link.
#include <memory>

#include "errors/UExceptionDriver_Client.h"
#include "errors/UTVarResult.h"
#include "errors/uMsgCatalogue.h"
#include "kit/ui/Controls.h"
#include "kit/ui/Forms.h"

namespace qv {

void ExceptionDriverCatalogueMessage(const std::string& InstallationValue,
                                     kit::ui::TControl* Control, int Code,
                                     const std::string& Params, std::string& Message,
                                     std::string& Title, int& Flags) {
  const std::unique_ptr<TVarResult> record = CreateCatalogueResult(
      InstallationValue, std::string(), std::string(), Code, std::string(), Params);
  const int32_t type = record->ErrorType;
  const int32_t help_context = record->HelpContext;
  Message = record->Message;
  Title = record->Title;
  if (Title.empty()) {
    switch (type) {
      case 16:
        Title = "Error";
        break;
      case 32:
        Title = "Consulta";
        break;
      case 48:
        Title = "Atención";
        break;
      case 64:
        Title = "Información";
        break;
      default:
        break;
    }
  }
  Flags = record->Buttons + type + (help_context != 0 ? 0x4000 : 0);
  if (auto* form = dynamic_cast<kit::ui::TForm*>(Control)) form->SetHelpFile(record->HelpName);
  if (auto* windowed = dynamic_cast<kit::ui::TWinControl*>(Control))
    windowed->SetHelpContext(help_context);
}

void InstallExceptionDriverHooks() {
  InstallExceptionDriverResultHook();
  if (!CatalogueMessageHook) CatalogueMessageHook = &ExceptionDriverCatalogueMessage;
}

}  // namespace qv
