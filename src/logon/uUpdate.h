// Hands this program over to the platform's update administrator, which replaces it with the
// build the platform expects and starts it again.
//
// The password of the run never goes onto a command line, where every user of the computer reads
// it in the process table: the sixth parameter is handed on empty, and the password text travels
// on a pipe that becomes the update administrator's standard input (kit/os/PasswordPipe.h). The
// update administrator hands it on the same way to the program it starts again, which takes it in
// TAbstractLogueo::Create.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qv {

inline constexpr const char* kUpdateAdministrator = "MirelUpdateAdministrator";
inline constexpr const char* kUpdateClientMode = "EjecutableCliente";
// The named argument that carries the installation value: "Instalacion=<value>".
inline constexpr const char* kInstallationArgument = "Instalacion";
// The password parameter of the command line.
inline constexpr int kPasswordParamIndex = 6;

// The platform layer's own name for this installation (the registry's InstallationValue): handed
// to the log-on object first, and the installation whose client settings decide an update.
std::string LocalInstallation();

// The parameters from `First` to the last, each as a blank and the parameter in double quotes;
// the password parameter is left empty. "" when there are fewer parameters.
std::string QuotedParams(int First);

// A parameter text split as the program receives it: blanks separate, double quotes group (and
// are dropped), so "a" "b and c" "" gives a, b and c, and an empty parameter.
std::vector<std::string> SplitParameters(const std::string& Text);

// Starts `Folder`/MirelUpdateAdministrator with Mode, the quoted executable name and Arguments,
// in `Folder`, detached and without a shell. `PasswordText` (the password parameter as given,
// "(...)") goes on the pipe. Raises "No hay usuario interactivo." without an interactive user,
// and Exception when the program cannot be started; both are logged first.
void ExecuteUpdateAdministrator(const std::string& Mode, const std::string& Folder,
                                const std::string& ExeName, const std::string& Arguments,
                                const std::optional<std::string>& PasswordText = std::nullopt);

}  // namespace qv
