// MirelUpdateAdministrator: the platform's update administrator (see UpdateAdministrator.h).
//   MirelUpdateAdministrator EjecutableCliente "EXECUTABLE" PARAMETERS... Instalacion=VALUE
// The platform configuration is the one the registry names. With QUVIX_PASSWORD_PIPE=stdin the
// client's password text arrives on standard input. Every step goes to the family's log; a
// refusal also to standard error, and ends with status 1.
#include <cstdio>
#include <cstring>

#include "errors/UExceptionDriver_Client.h"
#include "kit/os/CurrentEnv.h"
#include "kit/os/Env.h"
#include "kit/os/PasswordPipe.h"
#include "kit/os/SecretGuard.h"
#include "kit/sys/Exceptions.h"
#include "log/uManagedLogFile.h"
#include "platform/ProgramOptions.h"
#include "platform/UpdateAdministrator.h"

namespace {

constexpr const char* kProgram = "MirelUpdateAdministrator";

void Log(const std::string& line) {
  qv::TManagedLogFile::Log(qv::ltAudit, std::string(kProgram) + ": " + line);
}

}  // namespace

int main(int argc, char** argv) {
  // It holds the client's password text on its way to the client started again.
  kit::os::KeepMemoryPrivate();
  qv::InstallExceptionDriverHooks();
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::printf("Usage: %s EjecutableCliente \"EXECUTABLE\" PARAMETERS... Instalacion=VALUE\n",
                kProgram);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    CLI::App app(kProgram, kProgram);
    qv::AddVersionFlag(app);
    return qv::ParseCommandLine(app, argc, argv).value_or(0);
  }
  kit::os::Env& env = kit::os::CurrentEnv();
  try {
    qv::UpdateRequest request =
        qv::ParseUpdateArguments(std::vector<std::string>(argv + 1, argv + argc));
    std::string text;
    if (const auto read = kit::os::ReadPipedPassword(env, text)) {
      if (!read->Ok()) throw qv::EUpdateRefused("La clave no pudo leerse: " + read->Text);
      request.PasswordText = std::move(text);
    }
    qv::TUpdateAdministrator(qv::PlatformConfig::LoadCurrent(), Log).Run(request);
    return 0;
  } catch (const kit::Exception& e) {
    qv::TManagedLogFile::LogException(qv::ltError, kProgram, e);
    std::fprintf(stderr, "%s: %s\n", kProgram, e.Message().c_str());
    return 1;
  }
}
