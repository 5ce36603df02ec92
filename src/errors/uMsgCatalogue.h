// The platform's message catalogue, "mirel_msg.qvs": a recordset saved in either of ADO's
// formats with one row per message code. This unit finds the file (beside the program, else in
// the platform installation the system information service names) and turns a code, its
// parameters and the technical message that caused it into a result record; a missing or
// unreadable catalogue still gives a record, one that names the problem and quotes the code and
// the technical message.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "errors/UTVarResult.h"
#include "kit/com/Variant.h"

namespace qv {

inline constexpr const char* kCatalogueFileName = "mirel_msg.qvs";

// The message of Code from the catalogue, found and read through Env, or the record of a
// catalogue that could not be used: never nullptr, never raises.
std::unique_ptr<TVarResult> CreateCatalogueResult(const std::string& InstallationValue,
                                                  const std::string& Component,
                                                  const std::string& Method, int32_t Code,
                                                  const std::string& NativeMessage,
                                                  const std::string& Params,
                                                  kit::os::Env& Env = kit::os::CurrentEnv());

// The record of a failure of the platform's own (a catalogue it could not use, an exception it
// could not turn into a record): an error (16) of code 1000 that logs ('T').
std::unique_ptr<TVarResult> FailureRecord(const std::string& component, const std::string& method,
                                          std::string message, std::string native_message);

// The variant form of CreateCatalogueResult.
void CatalogueResultVariant(const std::string& InstallationValue, const std::string& Component,
                            const std::string& Method, int32_t Code,
                            const std::string& NativeMessage, const std::string& Params,
                            kit::Variant& Result);

// The folder of the running program, with a final "/"; "./" when it is not known.
std::string ModuleFolder(const kit::os::Env& Env = kit::os::CurrentEnv());

// The folder of the platform installation the value designates, with a final "/": the server
// installation's "ServerSystemDir", else the client installation's "SystemDir", as the system
// information service answers; "./" when neither is known (the service's errors are swallowed).
std::string InstallationFolder(const std::string& InstallationValue);

}  // namespace qv
