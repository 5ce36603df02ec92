// qvdiag version FILE: the version resource of a file, as the log header shows it.
// qvdiag version FILE --check [--user USER --company N [--sso]]: compares the file's version
//   with the one the platform expects of its file name, as the log-on's version check does;
//   status 10 when the log-on would consider an update, 0 when not. Logged on, the session
//   answers the expected version and the installation whose client settings decide, as in the
//   wizard's own check; without a log-on, the platform file and this computer's installation.
// qvdiag version FILE --stamp VERSION --output OUT: a copy of the file with VERSION stamped into
//   its version section (how the platform's distribution gets a newer build of a program).
#include <CLI/CLI.hpp>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "host/uQvSysInfoGW.h"
#include "kit/os/CurrentEnv.h"
#include "kit/os/Env.h"
#include "kit/os/VersionResource.h"
#include "kit/sys/Exceptions.h"
#include "kit/sys/SysUtils.h"
#include "log/uVersionInfo.h"
#include "logon/ULogueo.h"
#include "logon/uQvVersionUtils.h"
#include "logon/uUpdate.h"
#include "platform/LogOnConfig.h"
#include "platform/PlatformConfig.h"
#include "qvdiag/Commands.h"
#include "qvdiag/LogonPassword.h"

namespace {

struct Args {
  std::string file, stamp, output, user, company;
  bool check = false;
  qvdiag::LogonOptions logon;
};

constexpr int kUpdateConsidered = 10;

// What the check asks of the platform: the version it expects of `name`, and the installation
// whose client settings decide.
struct Expectation {
  std::string version, installation;
};

Expectation WithoutLogOn(const std::string& name) {
  return {qv::LogOnConfig::Read(qv::PlatformConfig::LoadCurrent().Ini()).ExecutableVersion(name),
          qv::LocalInstallation()};
}

int Check(const Args& args) {
  const std::string& file = args.file;
  const std::string name = kit::ExtractFileName(file);
  Expectation expected;
  std::unique_ptr<qv::TLogueo> logueo;
  if (args.user.empty()) {
    expected = WithoutLogOn(name);
  } else {
    bool logged_on = false;
    logueo = qvdiag::LogOnAsTheWizard(args.logon, args.user, args.company, logged_on);
    if (!logged_on) {
      const std::string text = qv::TAbstractLogueo::StatusText(logueo->LogOnStatus());
      std::printf("refused: %s\n",
                  (logueo->LastError().empty() ? text : logueo->LastError()).c_str());
      return 1;
    }
    expected = {logueo->LogOnObject()->ExecutableVersion(name),
                logueo->LogOnObject()->InstallationValue()};
  }
  const std::string own = qv::GetFileVersionText(file);
  const std::string own_n = qv::TQvVersionUtils::NormalizeVersion(own, 4);
  const std::string expected_n = qv::TQvVersionUtils::NormalizeVersion(expected.version, 4);
  std::printf("File:           %s\n", file.c_str());
  std::printf("Version:        %s (%s)\n", own.c_str(), own_n.c_str());
  std::printf("Expected:       %s (%s)\n",
              expected.version.empty() ? "none" : expected.version.c_str(), expected_n.c_str());
  if (!(own_n < expected_n)) {
    std::printf("Result:         up to date: the log-on stands\n");
    return 0;
  }
  // The client settings of that installation decide, as in the log-on.
  const bool automatic =
      qv::TQvSysInfoGateWay::GetClient(expected.installation)->Config().UpdateAutomatico();
  std::printf("Installation:   %s\n", expected.installation.c_str());
  std::printf("UpdateAutomatico: %s\n", automatic ? "True" : "False");
  std::printf("Result:         %s\n",
              automatic ? "older: the log-on hands over to the update administrator (status 10)"
                        : "older, but the platform does not update it: the log-on stands");
  return automatic ? kUpdateConsidered : 0;
}

int Stamp(const std::string& file, const std::string& version, const std::string& output) {
  uint16_t n[4] = {0, 0, 0, 0};
  std::string rest = version;
  for (int i = 0; i < 4; ++i) {
    const size_t dot = rest.find('.');
    int value = -1;
    if (!kit::TryStrToInt(rest.substr(0, dot), value) || value < 0 || value > 65535 ||
        (i < 3) == (dot == std::string::npos)) {
      std::fprintf(stderr, "qvdiag version: --stamp needs four numbers: 1.1.0.0 (not '%s')\n",
                   version.c_str());
      return 2;
    }
    n[i] = static_cast<uint16_t>(value);
    if (dot != std::string::npos) rest.erase(0, dot + 1);
  }
  kit::os::Env& env = kit::os::CurrentEnv();
  std::string image;
  if (const kit::os::IoResult read = env.ReadFile(file, image); !read.Ok()) {
    std::fprintf(stderr, "qvdiag version: %s: %s\n", file.c_str(), read.Text.c_str());
    return 1;
  }
  const auto stamped = kit::os::VersionResource::Restamp(image, n[0], n[1], n[2], n[3]);
  if (!stamped) {
    std::fprintf(stderr, "qvdiag version: %s: no version section with room for %s\n", file.c_str(),
                 version.c_str());
    return 1;
  }
  if (const kit::os::IoResult written = env.WriteFileAtomic(output, *stamped, 0755);
      !written.Ok()) {
    std::fprintf(stderr, "qvdiag version: %s: %s\n", output.c_str(), written.Text.c_str());
    return 1;
  }
  std::printf("%s: %s stamped %s\n", output.c_str(), file.c_str(), version.c_str());
  return 0;
}

int RunVersion(const Args& args) {
  const std::string& file = args.file;
  // Said here, before anything opens it: a FIFO or a device is no executable, and reading one
  // could wait for ever.
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) {
    std::fprintf(stderr, "qvdiag version: %s: %s\n", file.c_str(), std::strerror(errno));
    return 1;
  }
  if (!S_ISREG(st.st_mode)) {
    std::fprintf(stderr, "qvdiag version: %s: not a regular file\n", file.c_str());
    return 1;
  }
  try {
    if (!args.stamp.empty()) return Stamp(file, args.stamp, args.output);
    if (args.check) return Check(args);
  } catch (const kit::Exception& e) {
    std::fprintf(stderr, "qvdiag version: %s\n", e.Message().c_str());
    return 1;
  }
  qv::TVersionInfo info(file);
  if (!info.Valid()) {
    std::printf("%s: no version information\n", file.c_str());
    return 1;
  }
  std::printf("File:           %s\n", file.c_str());
  std::printf("File Version:   %s\n", info.FileVersion().c_str());
  std::printf("Translation:    %s\n", info.TranslationText().c_str());
  return 0;
}

qvdiag::Runner Define(CLI::App& command) {
  auto args = std::make_shared<Args>();
  command.add_option("FILE", args->file, "an executable")->required();
  auto* check = command.add_flag(
      "--check", args->check,
      "compare with the version the platform expects, as the log-on does: with --user, the "
      "session's expected version and installation; without, the platform file's and this "
      "computer's installation (the registry's InstallationValue)");
  auto* user = command.add_option("--user", args->user, "with --check: log on as USER first")
                   ->type_name("USER")
                   ->needs(check);
  auto* company =
      command.add_option("--company", args->company, "with --user: the company to log on to")
          ->type_name("N")
          ->needs(user);
  user->needs(company);
  qvdiag::AddLogonOptions(command, args->logon);
  command.get_option("--sso")->needs(user);
  auto* stamp = command.add_option("--stamp", args->stamp, "write a copy stamped with VERSION")
                    ->type_name("VERSION");
  command.add_option("--output", args->output, "where --stamp writes the copy")
      ->type_name("OUT")
      ->needs(stamp);
  stamp->needs(command.get_option("--output"));
  return [args] { return RunVersion(*args); };
}

const qvdiag::Registrar registrar({"version", "show the file version of an executable", Define});

}  // namespace
