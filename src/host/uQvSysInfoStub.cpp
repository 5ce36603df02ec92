#include "host/uQvSysInfoStub.h"

#include <array>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "connection/uDecodeConnStr.h"
#include "host/SysInfoChannel.h"
#include "host/uQvWinUser.h"
#include "kit/os/Clock.h"
#include "kit/os/CurrentEnv.h"
#include "kit/os/Env.h"
#include "kit/os/IniFiles.h"
#include "kit/sys/DateUtils.h"
#include "kit/sys/Exceptions.h"
#include "kit/sys/SysUtils.h"
#include "log/uQvPaths.h"

namespace qv {

namespace {

constexpr const char* kNotEvaluated =
    "No fue posible evaluar el estado del Servicio de Información del Sistema. \r\nEs necesario "
    "instalar y activar el servicio para que esta aplicación funcione \r\nadecuadamente.";
constexpr const char* kNotRunning =
    "El Servicio de Información del Sistema se encuentra en estado %s. \r\nEs necesario activar "
    "el servicio para que esta aplicación funcione adecuadamente.";
constexpr const char* kErrorName = "SysInfoException";
constexpr const char* kLastRead = "LastRead=";
constexpr const char* kPlatformClientName = "Client";
constexpr int kQueries = 4;
constexpr int kDefaultPause = 2;
int call_time_out_ms = 10000;

// The caches of the process; used from the user-interface thread, so not locked. Each keeps its
// entries as the platform does (NAME=HEX-ANSWER LastRead=TIME in a string list) and, beside
// them, each entry decoded under its name without case, so a hit costs a hash lookup.
// Names compare as the string list compares them: ASCII letters without case.
struct Decoded {
  std::string answer;
  int64_t read_at;  // Env's coarse seconds
};
using DecodedIndex =
    std::unordered_map<std::string, Decoded, kit::SameTextKeyHash, kit::SameTextKeyEqual>;

std::unique_ptr<kit::StringList> client_cache;
std::unique_ptr<kit::StringList> platform_client_cache;
DecodedIndex client_index, platform_client_index;

DecodedIndex& IndexOf(const kit::StringList* cache) {
  return cache == platform_client_cache.get() ? platform_client_index : client_index;
}

std::string StateName(kit::os::ServiceState state) {
  using kit::os::ServiceState;
  switch (state) {
    case ServiceState::Stopped:
      return "detenido";
    case ServiceState::StartPending:
      return "pendiente de inicio";
    case ServiceState::StopPending:
      return "pendiente de detenerse";
    case ServiceState::Running:
      return "";
    case ServiceState::ContinuePending:
      return "pendiente de continuar";
    case ServiceState::PausePending:
      return "pendiente de pausado";
    case ServiceState::Paused:
      return "pausado";
    default:
      return "desconocido";
  }
}

// The date-time as the run-time library writes a floating-point number; "C" digits whatever the
// locale.
std::string DateTimeText(double value) {
  char buffer[64];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, r.ptr);
}

double DateTimeOf(std::string_view text) {
  double value = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  return r.ec == std::errc() ? value : 0;
}

// The decoded answer kept for `name` while it is younger than a minute, else nullptr (an older
// one is dropped, and Cached then looks in the string list): what a hit costs.
const std::string* Fresh(kit::StringList* cache, const std::string& name) {
  if (!cache) return nullptr;
  DecodedIndex& decoded = IndexOf(cache);
  const auto it = decoded.find(name);
  if (it == decoded.end()) return nullptr;
  if (kit::os::CurrentEnv().CoarseSeconds() - it->second.read_at > 60) {
    decoded.erase(it);
    return nullptr;
  }
  return &it->second.answer;
}

// The answer the string list keeps for `name` when it is younger than a minute (an entry the
// decoded index lacks); an older one is deleted. Asked after Fresh.
std::optional<std::string> Cached(kit::StringList* cache, const std::string& name) {
  if (!cache) return std::nullopt;
  const int index = cache->IndexOfName(name);
  if (index < 0) return std::nullopt;
  const std::string entry = cache->ValueFromIndex(index);
  const size_t marker = entry.find(kLastRead);
  double read_at = 0;
  if (marker != std::string::npos)
    read_at = DateTimeOf(std::string_view(entry).substr(marker + 9, 100));
  if (kit::Now() - read_at > 1.0 / 1440) {
    cache->Delete(index);
    return std::nullopt;
  }
  return HexDecode(std::string_view(entry).substr(0, marker));
}

void Keep(kit::StringList* cache, const std::string& name, const std::string& answer) {
  if (!cache) return;
  const int index = cache->IndexOfName(name);
  if (index >= 0) cache->Delete(index);
  DecodedIndex& decoded = IndexOf(cache);
  decoded.erase(name);
  if (answer.find(kErrorName) != std::string::npos) return;
  cache->Add(name + "=" + HexEncode(answer) + kLastRead + DateTimeText(kit::Now()));
  decoded.emplace(name, Decoded{answer, kit::os::CurrentEnv().CoarseSeconds()});
}

// The process's channel to the service, kept between calls (the handshake costs a round trip)
// while the port, the key and the time-out stay the same.
struct Channel {
  std::mutex mutex;
  int port = 0, timeout_ms = 0;
  std::array<uint8_t, kit::remote::SealKey::kSize> key{};
  std::unique_ptr<kit::remote::SealedClient> client;
  bool answered = false;  // the connection has carried a call
};
Channel& TheChannel() {
  static Channel* channel = new Channel();
  return *channel;
}

// One remote call: the service's state first, then the operation; every failure an entry.
std::string Call(const std::string& operation, const kit::remote::CallParams& params) {
  try {
    TQvSysInfoStub::CheckServiceRunning();
    const int port = SysInfoServicePort();
    const kit::remote::SealKey key = SysInfoChannelKey();
    const int timeout_ms = TQvSysInfoStub::CallTimeOutMs();
    Channel& channel = TheChannel();
    std::lock_guard lock(channel.mutex);
    auto fresh = [&] {
      channel.client =
          std::make_unique<kit::remote::SealedClient>("127.0.0.1", port, key, timeout_ms);
      channel.port = port;
      channel.key = key.Bytes();
      channel.timeout_ms = timeout_ms;
      channel.answered = false;
    };
    if (!channel.client || channel.port != port || channel.key != key.Bytes() ||
        channel.timeout_ms != timeout_ms)
      fresh();
    try {
      std::string answer = channel.client->Call(operation, params);
      channel.answered = true;
      return answer;
    } catch (const kit::remote::ERemoteCallError&) {
      throw;  // the service's own answer: the channel is fine
    } catch (const kit::Exception&) {
      // A kept connection the service has closed meanwhile (its idle limit) is opened again
      // once; the calls are queries, so asking twice changes nothing.
      if (!channel.answered) {
        channel.client.reset();
        throw;
      }
      fresh();
      std::string answer = channel.client->Call(operation, params);
      channel.answered = true;
      return answer;
    }
  } catch (const kit::Exception& e) {
    return SysInfoErrorEntry(e.Message());
  }
}

}  // namespace

std::string SysInfoErrorEntry(const std::string& message) {
  return std::string(kErrorName) + "=" + kit::StringReplace(message, "\r\n", "", {.all = true});
}

int TQvSysInfoStub::CallTimeOutMs() {
  return call_time_out_ms;
}

void TQvSysInfoStub::SetCallTimeOutMs(int milliseconds) {
  call_time_out_ms = milliseconds;
}

void TQvSysInfoStub::CreateCaches() {
  client_cache = std::make_unique<kit::StringList>();
  platform_client_cache = std::make_unique<kit::StringList>();
  client_index.clear();
  platform_client_index.clear();
}

void TQvSysInfoStub::FreeCaches() {
  {
    Channel& channel = TheChannel();
    std::lock_guard lock(channel.mutex);
    channel.client.reset();
  }
  client_cache.reset();
  platform_client_cache.reset();
  client_index.clear();
  platform_client_index.clear();
}

kit::StringList* TQvSysInfoStub::ClientCache() {
  return client_cache.get();
}

kit::StringList* TQvSysInfoStub::PlatformClientCache() {
  return platform_client_cache.get();
}

namespace {
constexpr size_t kMaxServicesIniSize = 1u << 20;
}  // namespace

int TQvSysInfoStub::ReattemptsSleep() {
  kit::os::Env& env = kit::os::CurrentEnv();
  const std::string folder = TQvPaths::MakerDataFolder("");
  const std::string path = folder + "Services.Ini";
  std::string text;
  // A file of the shared folder: never through a link, never a FIFO or a device, and bounded,
  // so no member of the group can hold or swell the reader. Anything else reads as missing.
  if (folder.empty() || !env.ReadRegularFile(path, text, kMaxServicesIniSize).Ok())
    return kDefaultPause;
  const kit::MemIniFile ini = kit::MemIniFile::FromText(text);
  const int pause = ini.ReadInteger("SysInfoService", "ReattemptsSleep", -1);
  if (pause != -1) return pause;
  // The value is written for the administrator to see and change; the old file stays whole if
  // the disk is full.
  kit::StringList lines;
  lines.SetText(text);
  int section = -1;
  for (int i = 0; i < lines.Count() && section < 0; ++i)
    if (kit::SameText(kit::Trim(lines.Strings(i)), "[SysInfoService]")) section = i;
  if (section < 0) {
    lines.Add("[SysInfoService]");
    lines.Add("ReattemptsSleep=2");
  } else {
    int at = section + 1;
    while (at < lines.Count() && !kit::Trim(lines.Strings(at)).starts_with("[")) ++at;
    // Any unreadable value of the key gives way to the new one.
    for (int i = at - 1; i > section; --i)
      if (kit::SameText(kit::Trim(lines.Names(i)), "ReattemptsSleep")) {
        lines.Delete(i);
        --at;
      }
    lines.Insert(at, "ReattemptsSleep=2");
  }
  env.WriteFileAtomic(path, lines.Text());
  return kDefaultPause;
}

void TQvSysInfoStub::CheckServiceRunning() {
  kit::os::Env& env = kit::os::CurrentEnv();
  std::optional<int> pause;
  kit::os::ServiceState state = kit::os::ServiceState::CannotEvaluate;
  for (int query = 0; query < kQueries; ++query) {
    state = env.QueryService(kSysInfoServiceName);
    if (state == kit::os::ServiceState::CannotEvaluate ||
        state == kit::os::ServiceState::NotInstalled)
      throw kit::Exception(kNotEvaluated);
    if (state != kit::os::ServiceState::Stopped) break;
    if (!pause) pause = ReattemptsSleep();
    env.Sleep(std::chrono::seconds(std::max(*pause, 0)));
  }
  if (state != kit::os::ServiceState::Running)
    throw kit::Exception(kit::Format(kNotRunning, StateName(state)));
}

std::string TQvSysInfoStub::GetClient(const std::string& HLNumber, int DataOption) {
  if (DataOption == 0) {
    if (const std::string* hit = Fresh(client_cache.get(), HLNumber)) return *hit;
    if (auto answer = Cached(client_cache.get(), HLNumber)) return std::move(*answer);
  }
  const std::string answer =
      Call("GetClient", {{"HLNumber", kit::Variant(HLNumber)},
                         {"UserName", kit::Variant(TQvWinUser::getCurrentUserNameWithoutDomain())},
                         {"DataOption", kit::Variant(DataOption)}});
  if (DataOption == 0) Keep(client_cache.get(), HLNumber, answer);
  return answer;
}

std::string TQvSysInfoStub::GetPlatformClient() {
  if (const std::string* hit = Fresh(platform_client_cache.get(), kPlatformClientName)) return *hit;
  if (auto answer = Cached(platform_client_cache.get(), kPlatformClientName))
    return std::move(*answer);
  const std::string answer = Call("GetPlatformClient", {});
  Keep(platform_client_cache.get(), kPlatformClientName, answer);
  return answer;
}

std::string TQvSysInfoStub::GetServer(const std::string& HLNumber, int DataOption) {
  return Call("GetServer",
              {{"HLNumber", kit::Variant(HLNumber)}, {"DataOption", kit::Variant(DataOption)}});
}

std::string TQvSysInfoStub::GetServers(int TypeSystem) {
  return Call("GetServers", {{"TypeSystem", kit::Variant(TypeSystem)}});
}

}  // namespace qv
