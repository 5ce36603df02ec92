// The process-wide class registry: programmatic identifiers and class identifiers mapped to the
// factories that create the objects, the place of the system's COM class registration.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "kit/com/Variant.h"

namespace kit {

using ClassFactory = std::function<std::shared_ptr<IDispatch>()>;

// class_id in the "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" form; both names compare without
// regard to case. Registering a name again replaces its factory.
void RegisterClass(const std::string& prog_id, const std::string& class_id, ClassFactory factory);
// Removes the class known by either name (tests).
void UnregisterClass(const std::string& prog_id_or_class_id);
// True when either a programmatic identifier or a class identifier of that name is registered.
bool IsClassRegistered(const std::string& prog_id_or_class_id);
// The class identifier of a programmatic identifier; empty when unknown.
std::string ProgIDToClassID(const std::string& prog_id);

// Raise EOleSysError REGDB_E_CLASSNOTREG: "Invalid class string" for an unknown programmatic
// identifier, "Class not registered" for an unknown class identifier.
std::shared_ptr<IDispatch> CreateOleObject(const std::string& prog_id);
std::shared_ptr<IDispatch> CreateComObject(const std::string& class_id);

}  // namespace kit
