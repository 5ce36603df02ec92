/*
 * Replaces one installed program at the request of a local peer and settles the fate of the old
 * one by what the peer then reports. On the service side, Serve identifies the peer, reads and
 * checks its request and passes the names to Update, which verifies the build, swaps the file,
 * hands back its descriptor and waits for the outcome. SocketUpdateServiceClient speaks the other
 * half over a single connection: Install opens it and Outcome finishes with it, so they must be
 * called in that order. Both halves share the keywords and split messages with Fields.
 */
#include "platform/UpdateService.h"

#include <vector>

#include "kit/os/CurrentEnv.h"
#include "kit/os/ProgramFolder.h"
#include "kit/sys/SysUtils.h"

namespace qv {

namespace {

constexpr const char* kRequest = "ACTUALIZAR";
constexpr const char* kInstalled = "INSTALADO";
constexpr const char* kError = "ERROR";
constexpr const char* kStarted = "INICIADO";
constexpr const char* kFailed = "FALLO";
constexpr const char* kConfirmed = "CONFIRMADO";
constexpr const char* kRestored = "RESTAURADO";
constexpr const char* kBackupSuffix = ".anterior";
constexpr size_t kMessageLimit = 4096;
constexpr std::chrono::milliseconds kSendWait{5000};
// The service reads and hashes the build and may be serving another peer first.
constexpr std::chrono::milliseconds kAnswerWait{120000};

// Splits at tabs and keeps empty fields: "a\t\tb" gives three, the middle one empty, and an empty
// message gives one empty field. The result has at least one element, which is what lets callers
// read fields[0] without a size check, even after a failed Receive.
std::vector<std::string> Fields(const std::string& message) {
  std::vector<std::string> fields;
  size_t at = 0;
  for (size_t tab; (tab = message.find('\t', at)) != std::string::npos; at = tab + 1)
    fields.push_back(message.substr(at, tab - at));
  fields.push_back(message.substr(at));
  return fields;
}

// A text that goes into one field of a message: no tab, no line break.
std::string Field(std::string text) {
  // Each character is swapped for one space, so the length stays the same and multi-byte UTF-8
  // text survives: none of its bytes can equal a tab or a line break.
  for (char& c : text)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return text;
}

}  // namespace

TUpdateService::TUpdateService(std::function<PlatformConfig()> config,
                               UpdateServiceSettings settings, LogLine log, LogLine error)
    : config_(std::move(config)),
      settings_(std::move(settings)),
      log_(std::move(log)),
      error_(std::move(error)) {}

// Passes the peer through checks in a fixed order: identity, a request that arrives in time,
// membership, form. The first two failures are only logged; the later ones are also answered with
// ERROR.
void TUpdateService::Serve(kit::remote::LocalConnection& connection) {
  kit::remote::PeerCredentials peer;
  if (!connection.Peer(peer)) {
    error_("conexión rechazada: el sistema no dice quién la hizo");
    return;
  }
  const std::string who = kit::Format("uid %u (pid %d)", peer.Uid, peer.Pid);
  // The request is read before any answer, refusals too: a peer whose request is still unread
  // when the connection closes gets a reset instead of the answer.
  std::string message;
  if (const kit::os::IoResult read =
          connection.Receive(message, kMessageLimit, settings_.RequestWait);
      !read.Ok()) {
    error_(kit::Format("%s: no llegó un pedido (%s)", who, read.Text));
    return;
  }
  if (peer.Uid != 0 && !peer.InGroup(settings_.Group)) {
    const std::string refusal = kit::Format(
        "El usuario con uid %u no es miembro del grupo %s: no puede pedir "
        "actualizaciones",
        peer.Uid, settings_.GroupName);
    error_(refusal);
    connection.Send(std::string(kError) + "\t" + refusal, kSendWait);
    return;
  }
  const std::vector<std::string> fields = Fields(message);
  // Exactly three fields are needed, so fields[1] and fields[2] exist when Update is called.
  // "ACTUALIZAR\twizard\tQVX-1" passes; one more tab makes four fields and is refused.
  if (fields.size() != 3 || fields[0] != kRequest) {
    error_(kit::Format("%s: pedido no válido", who));
    connection.Send(std::string(kError) + "\tPedido no válido", kSendWait);
    return;
  }
  Update(connection, who, fields[1], fields[2]);
}

void TUpdateService::Update(kit::remote::LocalConnection& connection, const std::string& who,
                            const std::string& exe, const std::string& installation) {
  // The log gets the reason as it is, the peer gets it through Field so that it remains a single
  // field. The result of Send is not needed: the refusal is already logged and the request ends
  // here either way.
  auto refuse = [&](const std::string& reason) {
    error_(kit::Format("%s: %s", who, reason));
    connection.Send(std::string(kError) + "\t" + Field(reason), kSendWait);
  };
  // Declared outside the try because the second half still needs them: `folder` to drop or restore
  // the backup in the folder opened here, `installed` for its descriptor, `build` for the version
  // and path.
  kit::os::ProgramFolder folder;
  kit::os::PinnedFile installed;
  VerifiedBuild build;
  try {
    log_(kit::Format("pedido de %s: %s, instalación %s", who, exe, installation));
    UpdateRequest request;
    request.Mode = "EjecutableCliente";
    request.ExeName = exe;
    request.Installation = installation;
    // Calling config_() here gives each request its own configuration. Replace below writes the
    // bytes held in the verified result; the distribution file is not looked up again by name
    // between check and write.
    build = TUpdateAdministrator(config_(), log_).Verify(request);
    if (const kit::os::IoResult opened =
            kit::os::ProgramFolder::Open(settings_.InstallationRoot, build.SystemDir, folder);
        !opened.Ok()) {
      refuse(
          kit::Format("%s no está dentro de la instalación %s que administra este servicio "
                      "(%s); no se actualizó",
                      build.SystemDir, settings_.InstallationRoot, opened.Text));
      return;
    }
    if (const kit::os::IoResult replaced =
            folder.Replace(exe, build.Build.Bytes(), 0755, kBackupSuffix, installed);
        !replaced.Ok()) {
      refuse(kit::Format("No se pudo reemplazar %s (%s); no se actualizó", build.Installed,
                         replaced.Text));
      return;
    }
  } catch (const kit::Exception& e) {
    // An exception from any step above ends as the returned failures do: logged, answered with
    // ERROR, and no wait for an outcome.
    refuse(e.Message());
    return;
  }
  log_(kit::Format("%s reemplazado por la versión %s (anterior en %s%s)", build.Installed,
                   build.Version, build.Installed, kBackupSuffix));
  // The program is already replaced at this point, so a failed send is not a refusal. Nothing is
  // rolled back, since the peer's view is unknown; both versions stay on disk.
  if (const kit::os::IoResult sent =
          connection.Send(kit::Format("%s\t%s\t%s", kInstalled, build.Version, build.Installed),
                          kSendWait, installed.Descriptor());
      !sent.Ok()) {
    error_(kit::Format("%s: no se pudo responder (%s); quedan la versión %s y la anterior", who,
                       sent.Text, build.Version));
    return;
  }
  std::string outcome;
  const kit::os::IoResult read = connection.Receive(outcome, kMessageLimit, settings_.OutcomeWait);
  const std::vector<std::string> fields = Fields(outcome);
  if (read.Ok() && fields[0] == kStarted) {
    folder.DropBackup(exe, kBackupSuffix);
    log_(kit::Format("%s %s iniciado por %s", build.Installed, build.Version, who));
    connection.Send(kConfirmed, kSendWait);
  } else if (read.Ok() && fields[0] == kFailed) {
    const kit::os::IoResult restored = folder.RestoreBackup(exe, kBackupSuffix);
    if (restored.Ok()) {
      // A bare FALLO without a tab splits into one field, so the reason is read only if it is
      // there.
      log_(kit::Format("%s no pudo iniciarse (%s); se restauró la versión anterior",
                       build.Installed, fields.size() > 1 ? fields[1] : ""));
      connection.Send(kRestored, kSendWait);
    } else {
      error_(kit::Format("%s: no se pudo restaurar la versión anterior (%s)", build.Installed,
                         restored.Text));
      connection.Send(std::string(kError) + "\t" + Field(restored.Text), kSendWait);
    }
  } else {
    // Reached on a timeout, a lost connection or an unknown word. Nothing tells which program is
    // the good one, so neither is touched and no answer is sent. An outcome such as "LISTO" is
    // logged as "respuesta no válida".
    error_(
        kit::Format("%s: sin noticia del inicio de %s (%s); quedan la versión %s y la "
                    "anterior en %s%s",
                    who, build.Installed, read.Ok() ? "respuesta no válida" : read.Text,
                    build.Version, build.Installed, kBackupSuffix));
  }
}

// ---- the update administrator's side ---------------------------------------------------------

namespace {

// Keeps one connection across two calls, so an object handles one update at a time.
class SocketUpdateServiceClient : public UpdateServiceClient {
 public:
  explicit SocketUpdateServiceClient(std::string socket) : socket_(std::move(socket)) {}

  // The verified build is left unnamed because only the two names travel; the service verifies for
  // itself. Failures of the exchange are thrown as EUpdateRefused.
  kit::os::PinnedFile Install(const UpdateRequest& request, const VerifiedBuild&) override {
    if (const kit::os::IoResult connected = kit::remote::LocalConnection::Connect(socket_, c_);
        !connected.Ok())
      throw EUpdateRefused(kit::Format(
          "No se pudo contactar al servicio de actualización en %s (%s); no se actualizó", socket_,
          connected.Text));
    // Without Field, a tab inside a name would add a field: "a\tb" goes out as "a b" and the
    // service still counts three.
    if (const kit::os::IoResult sent =
            c_->Send(kit::Format("%s\t%s\t%s", kRequest, Field(request.ExeName),
                                 Field(request.Installation)),
                     kSendWait);
        !sent.Ok())
      throw EUpdateRefused(kit::Format(
          "El servicio de actualización no recibió el pedido (%s); no se actualizó", sent.Text));
    std::string answer;
    int descriptor = -1;
    if (const kit::os::IoResult read = c_->Receive(answer, kMessageLimit, kAnswerWait, &descriptor);
        !read.Ok())
      throw EUpdateRefused(kit::Format(
          "El servicio de actualización no respondió (%s); no se actualizó", read.Text));
    const std::vector<std::string> fields = Fields(answer);
    kit::os::PinnedFile installed;
    // The descriptor is taken up before the answer's keyword is looked at, whatever that says. A
    // value still at -1 means none came, and becomes a failure whose text can be shown below.
    const kit::os::IoResult taken =
        descriptor >= 0 ? kit::os::PinnedFile::FromDescriptor(descriptor, installed)
                        : kit::os::IoResult{kit::os::IoStatus::Failed, "sin descriptor"};
    if (fields[0] == kError)
      throw EUpdateRefused("El servicio de actualización rechazó el pedido: " +
                           (fields.size() > 1 ? fields[1] : std::string()));
    // Both parts are required. INSTALADO without a descriptor is reported as "sin descriptor"; a
    // wrong keyword with a good descriptor is reported as "mensaje".
    if (fields[0] != kInstalled || !taken.Ok())
      throw EUpdateRefused(
          kit::Format("Respuesta no válida del servicio de actualización (%s); no se actualizó",
                      taken.Ok() ? "mensaje" : taken.Text));
    return installed;
  }

  std::string Outcome(bool started, const std::string& detail) override {
    if (!c_) return "sin conexión con el servicio de actualización";
    c_->Send(std::string(started ? kStarted : kFailed) + "\t" + Field(detail), kSendWait);
    std::string answer;
    const kit::os::IoResult read = c_->Receive(answer, kMessageLimit, kAnswerWait);
    // Done before the result is examined, so every return below leaves the connection released. A
    // second call then stops at the first check.
    c_.reset();
    if (!read.Ok()) return "el servicio de actualización no respondió: " + read.Text;
    if (answer == kConfirmed) return "el servicio de actualización quitó la versión anterior";
    if (answer == kRestored) return "el servicio de actualización restauró la versión anterior";
    return "el servicio de actualización respondió: " + answer;
  }

 private:
  std::string socket_;
  std::unique_ptr<kit::remote::LocalConnection> c_;
};

}  // namespace

std::unique_ptr<UpdateServiceClient> MakeUpdateServiceClient(const std::string& socket) {
  return std::make_unique<SocketUpdateServiceClient>(socket);
}

std::unique_ptr<UpdateServiceClient> MakeUpdateServiceClient() {
  return MakeUpdateServiceClient(kit::os::CurrentEnv().ServiceSocket(kUpdateServiceName));
}

}  // namespace qv
