/*
 * Replaces an installed client program with the published build that the platform configuration
 * names, then starts it again. Run first has Verify turn a request into a VerifiedBuild, whose
 * paths, version and pinned bytes feed the later steps. It then writes the file itself or, when
 * the client folder is not writable, hands the replacement to an UpdateServiceClient. Both
 * branches end in Restart, which launches from the new file's descriptor and calls the branch's
 * own way back if the launch fails.
 */
#include "platform/UpdateAdministrator.h"

#include <openssl/evp.h>

#include <array>

#include "kit/os/CurrentEnv.h"
#include "kit/os/Env.h"
#include "kit/os/FileUtils.h"
#include "kit/os/PasswordPipe.h"
#include "kit/os/PinnedFile.h"
#include "kit/os/VersionResource.h"
#include "kit/sys/Hex.h"
#include "kit/sys/SysUtils.h"
#include "platform/UpdateService.h"

namespace qv {

namespace {

constexpr const char* kClientMode = "EjecutableCliente";
constexpr const char* kInstallationPrefix = "INSTALACION=";
constexpr const char* kBackupSuffix = ".anterior";
// A published build is a program of a few megabytes; one past this is no build, and reading it
// whole would only fill the memory of whoever checks it (the root update service among them).
constexpr size_t kMaxBuildBytes = size_t{512} << 20;

// The four numbers of a version the platform expects: exactly four groups of digits, as the
// version resource holds them. The text names a folder of the distribution, so nothing else
// passes.
std::optional<std::array<uint32_t, 4>> VersionNumbers(const std::string& text) {
  // Each of the first three groups ends at the next dot and the fourth takes the rest of the text.
  // With "1.1.0.0.0" the fourth group is therefore "0.0", which the digit check refuses, and "1.1"
  // fails earlier because no second dot is found.
  std::array<uint32_t, 4> numbers{};
  size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    const size_t end = i < 3 ? text.find('.', at) : text.size();
    if (end == std::string::npos) return std::nullopt;
    const std::string group = text.substr(at, end - at);
    // Five digits at most keep std::stoul far from overflow, and the digits-only test shuts out
    // the signs and leading blanks it would accept. "70000" passes here and is refused below, as
    // each number must fit in 16 bits.
    if (group.empty() || group.size() > 5 ||
        group.find_first_not_of("0123456789") != std::string::npos)
      return std::nullopt;
    numbers[i] = static_cast<uint32_t>(std::stoul(group));
    if (numbers[i] > 0xFFFF) return std::nullopt;
    at = end + 1;
  }
  return numbers;
}

// The name is appended to the client and distribution folders, so it must stay one path component.
// A NUL is refused because a system call would see the path end there.
bool PlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

}  // namespace

UpdateRequest ParseUpdateArguments(const std::vector<std::string>& arguments) {
  if (arguments.size() < 2)
    throw EUpdateRefused("Faltan parámetros: MODO \"EJECUTABLE\" [PARÁMETROS...]");
  UpdateRequest request;
  request.Mode = arguments[0];
  request.ExeName = arguments[1];
  request.ClientArguments.assign(arguments.begin() + 2, arguments.end());
  // The loop does not stop at a match, so a later parameter wins. Only the name is compared
  // without regard to case: the first 12 characters of "Instalacion=QVX-1" fold to the prefix, and
  // substr(12) takes "QVX-1" from the unfolded text. The parameter stays in ClientArguments too,
  // so the restarted client receives it.
  for (const std::string& a : request.ClientArguments)
    if (kit::UpperCase(a.substr(0, 12)) == kInstallationPrefix) request.Installation = a.substr(12);
  return request;
}

std::string Sha256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1)
    throw kit::Exception("SHA-256 no disponible");
  return kit::HexEncode(std::string_view(reinterpret_cast<const char*>(digest), size),
                        kit::HexCase::Lower);
}

TUpdateAdministrator::TUpdateAdministrator(PlatformConfig config, LogLine log)
    : config_(std::move(config)), log_(std::move(log)) {}

std::string TUpdateAdministrator::Setting(const std::string& section,
                                          const std::string& name) const {
  return kit::Trim(config_.Ini().ReadString(section, name, ""));
}

// Goes from checks on text to checks on the file: mode and name, expected version, client
// installation, distribution folder, then the build's size, hash and stamped version. It writes no
// file, so a throw at any step leaves the installation as it was.
VerifiedBuild TUpdateAdministrator::Verify(const UpdateRequest& request) {
  const std::string& exe = request.ExeName;
  log_(kit::Format("Actualización pedida: modo %s, ejecutable %s, instalación %s", request.Mode,
                   exe, request.Installation));
  if (request.Mode != kClientMode)
    throw EUpdateRefused("Modo de actualización desconocido: " + request.Mode);
  if (!PlainFileName(exe)) throw EUpdateRefused("Nombre de ejecutable no válido: " + exe);

  // What the platform expects, where it ships it and where the client is installed.
  VerifiedBuild result;
  const std::string version = Setting("Versions", exe);
  if (version.empty())
    throw EUpdateRefused(kit::Format("La plataforma no espera ninguna versión de %s", exe));
  const auto expected = VersionNumbers(version);
  if (!expected)
    throw EUpdateRefused(kit::Format(
        "La versión que la plataforma espera de %s (%s) no son cuatro grupos de cifras como "
        "1.1.0.0; no se actualizó",
        exe, version));
  const std::string system_dir = Setting("SysInfo.Client." + request.Installation, "SystemDir");
  if (request.Installation.empty() || system_dir.empty())
    throw EUpdateRefused(
        kit::Format("La instalación cliente \"%s\" no es conocida", request.Installation));
  const std::string installed = kit::IncludeTrailingPathDelimiter(system_dir) + exe;
  const std::string distribution = Setting("Distribution", "Folder");
  if (distribution.empty())
    throw EUpdateRefused("La plataforma no tiene carpeta de distribución ([Distribution] Folder)");
  const std::string build =
      kit::IncludeTrailingPathDelimiter(config_.ResolvePath(distribution)) + version + "/" + exe;
  log_(kit::Format("Versión esperada %s: %s; instalado: %s", version, build, installed));

  // The build is checked before anything runs or changes, on the bytes read from the one
  // descriptor that every later step uses.
  kit::os::PinnedFile verified;
  if (const kit::os::IoResult read = kit::os::PinnedFile::Read(build, verified, kMaxBuildBytes);
      !read.Ok())
    throw EUpdateRefused(kit::Format("No se encontró %s (%s)", build, read.Text));
  const std::string& bytes = verified.Bytes();
  const std::string published = kit::LowerCase(Setting("Distribution." + exe, version));
  if (published.empty())
    throw EUpdateRefused(kit::Format(
        "La plataforma no publica la huella SHA-256 de %s %s; no se actualizó", exe, version));
  const std::string actual = Sha256Hex(bytes);
  if (actual != published)
    throw EUpdateRefused(
        kit::Format("La huella SHA-256 de %s (%s) no es la publicada para %s %s; no se actualizó",
                    build, actual, exe, version));
  const auto resource = kit::os::VersionResource::Parse(
      kit::os::VersionResource::FindSection(bytes).value_or(std::string()));
  const auto stamped = resource ? resource->FixedFileVersion() : std::nullopt;
  if (!stamped ||
      std::array<uint32_t, 4>{stamped->first >> 16, stamped->first & 0xFFFF, stamped->second >> 16,
                              stamped->second & 0xFFFF} != *expected)
    throw EUpdateRefused(kit::Format("%s no lleva la versión %s; no se actualizó", build, version));
  log_(kit::Format("Compilación verificada: SHA-256 %s, versión %s", actual, version));
  result.Version = version;
  result.SystemDir = system_dir;
  result.Installed = installed;
  // The pinned file leaves with its bytes, so `bytes`, a reference into it, must not be used from
  // here on.
  result.Build = std::move(verified);
  return result;
}

int TUpdateAdministrator::Run(const UpdateRequest& request, UpdateServiceClient* service) {
  kit::os::Env& env = kit::os::CurrentEnv();
  const VerifiedBuild verified = Verify(request);
  const std::string& installed = verified.Installed;
  const std::string& version = verified.Version;
  const std::string& bytes = verified.Build.Bytes();

  if (!kit::IsWritableFolder(verified.SystemDir)) {
    // Root's installation: the update service replaces the file, after checking it all again.
    std::unique_ptr<UpdateServiceClient> own;
    // `own` keeps the default client alive to the end of this branch, since `service` and the
    // callback below still point to it.
    if (!service) service = (own = MakeUpdateServiceClient()).get();
    log_(
        kit::Format("%s no es escribible por este usuario: se pide la actualización al servicio "
                    "de actualización",
                    verified.SystemDir));
    const kit::os::PinnedFile installed_file = service->Install(request, verified);
    // The service makes its own checks, so what it installed is compared with the bytes verified
    // here. On a difference the failure is reported first, which has the service put its backup
    // back, and the client is not started.
    if (installed_file.Bytes() != bytes) {
      service->Outcome(false, "lo instalado no es la compilación verificada");
      throw EUpdateRefused(kit::Format(
          "El servicio de actualización instaló en %s otra cosa que la compilación verificada; "
          "se restauró la versión anterior",
          installed));
    }
    log_(kit::Format("%s reemplazado por la versión %s por el servicio de actualización", installed,
                     version));
    bool restored = false;
    // On a failed launch Restart runs this callback and then throws, so the success outcome below
    // is sent only after a start.
    const int pid = Restart(request, verified, installed_file, [&] {
      log_(service->Outcome(false, "no pudo iniciarse"));
      restored = true;
    });
    if (!restored) log_(service->Outcome(true, std::to_string(pid)));
    return pid;
  }

  // Replaced in one rename; the old file stays as the backup until the new one has started.
  std::string old_bytes;
  if (const kit::os::IoResult read = env.ReadFile(installed, old_bytes); !read.Ok())
    throw EUpdateRefused(kit::Format("No se pudo leer %s (%s)", installed, read.Text));
  const std::string backup = installed + kBackupSuffix;
  // The backup is a copy and not a move, so the installed name still exists while it is written.
  // Mode 0755 makes it executable, because a restore renames this very file into place.
  if (const kit::os::IoResult saved = env.WriteFileAtomic(backup, old_bytes, 0755); !saved.Ok())
    throw EUpdateRefused(kit::Format("No se pudo guardar %s (%s)", backup, saved.Text));
  // What starts is the file written here from the verified bytes, held open: whoever may write
  // the client folder can put another file under its name, but never have it started.
  kit::os::PinnedFile written_file;
  if (const kit::os::IoResult written =
          kit::os::PinnedFile::Write(installed, bytes, 0755, &written_file);
      !written.Ok()) {
    env.DeleteFile(backup);
    throw EUpdateRefused(kit::Format("No se pudo reemplazar %s (%s)", installed, written.Text));
  }
  log_(
      kit::Format("%s reemplazado por la versión %s (anterior en %s)", installed, version, backup));
  // Restoring renames the backup over the new file, which brings the old contents back and removes
  // the backup's name in one step.
  const int pid =
      Restart(request, verified, written_file, [&] { env.RenameFile(backup, installed, true); });
  env.DeleteFile(backup);
  return pid;
}

// Shared by both branches of Run, which differ only in `restore`. `installed` must stay open until
// Launch returns, because the request carries just its descriptor.
int TUpdateAdministrator::Restart(const UpdateRequest& request, const VerifiedBuild& build,
                                  const kit::os::PinnedFile& installed,
                                  const std::function<void()>& restore) {
  kit::os::Env& env = kit::os::CurrentEnv();
  kit::os::LaunchRequest restart;
  restart.Program = build.Installed;
  restart.ProgramDescriptor = installed.Descriptor();
  restart.Arguments = request.ClientArguments;
  restart.WorkingFolder = build.SystemDir;
  if (request.PasswordText) kit::os::HandPasswordOnPipe(restart, *request.PasswordText);
  const kit::os::LaunchResult started = env.Launch(restart);
  if (!started.Result.Ok()) {
    restore();
    throw EUpdateRefused(kit::Format("%s no pudo iniciarse (%s); se restauró la versión anterior",
                                     build.Installed, started.Result.Text));
  }
  log_(kit::Format("%s %s iniciado (pid %d)", build.Installed, build.Version, started.Pid));
  return started.Pid;
}

}  // namespace qv
