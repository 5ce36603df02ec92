// sirto-passwd USER: the salted hash of a platform user's password, as the platform file keeps
// it. The password is typed at the terminal (no echo, asked twice) or is the first line of
// standard input; never an argument, which every user of the computer reads in the process
// table. Prints the line "Password=HASH" for the section [User.USER] on standard output.
#include <algorithm>
#include <cstdio>
#include <string>

#include "kit/os/CurrentEnv.h"
#include "kit/os/PasswordPipe.h"
#include "kit/os/SecretGuard.h"
#include "kit/os/SecretWipe.h"
#include "platform/PasswordHash.h"
#include "platform/ProgramOptions.h"

namespace {

constexpr const char* kProgram = "sirto-passwd";

// A user's name becomes a section name: nothing that would end or split the section's line.
bool ValidUser(const std::string& user) {
  return !user.empty() && user.size() <= 64 &&
         std::all_of(user.begin(), user.end(), [](unsigned char c) {
           return c > ' ' && c != '[' && c != ']' && c != '=' && c != ';' && c < 0x7f;
         });
}

// The first line of standard input, without its end of line; false when it cannot be read.
bool ReadFirstLine(std::string& text, std::string& why) {
  const kit::os::IoResult read =
      kit::os::CurrentEnv().ReadStandardInput(text, kit::os::kPasswordPipeLimit);
  if (!read.Ok()) {
    why = "no se pudo leer la entrada estándar: " + read.Text;
    return false;
  }
  size_t cut = text.find('\n');
  if (cut != std::string::npos && cut > 0 && text[cut - 1] == '\r') --cut;
  if (cut != std::string::npos) {
    kit::os::WipeSecret(text.data() + cut, text.size() - cut);
    text.resize(cut);
  }
  return true;
}

bool ReadFromTerminal(const std::string& user, std::string& text, std::string& why) {
  std::string again;
  kit::os::IoResult read = kit::os::ReadSecretFromTerminal("Contraseña de " + user + ": ", text,
                                                           kit::os::kPasswordPipeLimit);
  if (read.Ok())
    read = kit::os::ReadSecretFromTerminal("Repita la contraseña: ", again,
                                           kit::os::kPasswordPipeLimit);
  if (!read.Ok()) {
    why = "no se pudo leer la contraseña: " + read.Text;
    return false;
  }
  const bool same = again == text;
  kit::os::WipeSecret(again);
  if (!same) why = "las dos contraseñas no coinciden";
  return same;
}

}  // namespace

int main(int argc, char** argv) {
  kit::os::KeepMemoryPrivate();
  CLI::App app(
      "Prints the salted hash of a platform user's password, the line Password=HASH for the "
      "section [User.USER] of the platform file. The password is typed at the terminal (no "
      "echo) or given as the first line of standard input, never as an argument.",
      kProgram);
  qv::AddVersionFlag(app);
  std::string user;
  app.add_option("USER", user, "the platform user (the ID of [User.ID])")->required();
  if (auto status = qv::ParseCommandLine(app, argc, argv)) return *status;
  if (!ValidUser(user))
    return qv::UsageError(
        kProgram, "el usuario \"" + user + "\" no puede ser el nombre de una sección [User.ID]");
  std::string password, why;
  const bool read = kit::os::StandardInputIsTerminal() ? ReadFromTerminal(user, password, why)
                                                       : ReadFirstLine(password, why);
  if (read && password.empty()) why = "la contraseña está vacía";
  if (!why.empty()) {
    kit::os::WipeSecret(password);
    std::fprintf(stderr, "%s: %s\n", kProgram, why.c_str());
    return 1;
  }
  const std::string hash = qv::HashPassword(password);
  kit::os::WipeSecret(password);
  std::printf("Password=%s\n", hash.c_str());
  std::fprintf(stderr, "%s: copie la línea en la sección [User.%s] del archivo de la plataforma\n",
               kProgram, user.c_str());
  return 0;
}
