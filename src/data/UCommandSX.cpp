#include "data/UCommandSX.h"

#include "data/UTFixAdoShape.h"

namespace qv {

TCommandSX::TCommandSX(kit::ado::Connection* connection) : Command(connection) {
  SetParamCheck(false);
  FFixAdoShape = true;
}

// The flag goes up before the text is checked and prepared and comes down in the clean-up, also
// after a failure: the provider gets the rewritten text, the caller keeps its own.
bool TCommandSX::SetConnectionFlag(kit::ado::ConnectionFlag flag, bool value) {
  if (!FFixAdoShape) return Command::SetConnectionFlag(flag, value);
  if (!value) {
    SetCommandText(FTextoOriginal);
    return Command::SetConnectionFlag(flag, value);
  }
  FTextoOriginal = CommandText();
  SetCommandText(TFixAdoShape().FixShape(FTextoOriginal));
  try {
    return Command::SetConnectionFlag(flag, value);
  } catch (...) {
    // No lowering follows a raise that failed.
    SetCommandText(FTextoOriginal);
    throw;
  }
}

}  // namespace qv
