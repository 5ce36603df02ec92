// Writes the default "Log.Ini" that the platform package installs as root's: the help banner
// and the [GLOBAL] section a program would write on its first log call, for the log folder of
// the packaged registry file.
//
//   log_ini_default COMMON_APPDATA_FOLDER OUTPUT_FILE
#include <cstdio>
#include <memory>
#include <string>

#include "kit/os/Registry.h"
#include "kit/os/testing/FakeEnv.h"
#include "log/uLogFile.h"
#include "log/uLogIni.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s COMMON_APPDATA_FOLDER OUTPUT_FILE\n", argv[0]);
    return 2;
  }
  const std::string appdata = argv[1];
  // The settings name the installed folders; nothing is made on the build machine.
  auto env = std::make_shared<kit::os::FakeEnv>(kit::os::FakeEnv::Files::InMemory);
  env->MakeFolder(appdata);
  kit::os::ScopedEnv scoped_env(env);
  auto registry = std::make_shared<kit::os::MemoryRegistry>(false);
  registry->WriteString("HKEY_LOCAL_MACHINE",
                        "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell "
                        "Folders",
                        "Common AppData", appdata);
  kit::os::ScopedRegistry scoped_registry(registry);

  qv::TLogFile defaults;
  qv::TLogIni ini("", "");
  ini.OnGetDefaultValues = [&](std::string& text) { defaults.GetDefaultValues(text); };
  const std::string text = qv::TLogIni::HelpText() + ini.GlobalDefaultText();
  std::FILE* out = std::fopen(argv[2], "wb");
  const bool written =
      out != nullptr && std::fwrite(text.data(), 1, text.size(), out) == text.size();
  if (out != nullptr && std::fclose(out) != 0) return 1;
  return written ? 0 : 1;
}
