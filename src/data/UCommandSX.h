// The framework's command: every execution sends the command text through the SHAPE rewriter,
// and the caller reads back its own text once the execution is over.
#pragma once

#include <string>

#include "kit/ado/Command.h"

namespace qv {

class TCommandSX : public kit::ado::Command {
 public:
  // ParamCheck is off: the command never takes parameters out of its text.
  explicit TCommandSX(kit::ado::Connection* connection = nullptr);

  bool FixAdoShape() const { return FFixAdoShape; }
  void SetFixAdoShape(bool value) { FFixAdoShape = value; }

 protected:
  bool SetConnectionFlag(kit::ado::ConnectionFlag flag, bool value) override;

 private:
  std::string FTextoOriginal;
  bool FFixAdoShape = true;
};

}  // namespace qv
