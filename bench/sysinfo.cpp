// The system information service's client, GetClient of one installation:
// - answered from the process's cache, against a lookup of the same answer in a plain
//   std::unordered_map;
// - asked of the service (another data option, which is never cached) over the sealed channel
//   on loopback, against a bare loopback TCP round trip of the same bytes: connect, send the
//   request, read the answer, close, as the client does per call.
// The service runs in this process on an ephemeral port; the machine's service manager answers
// "running" at once (what asking it costs is the machine's, not the client's).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "Ratio.h"
#include "host/SysInfoChannel.h"
#include "host/uQvSysInfoStub.h"
#include "kit/os/CurrentEnv.h"
#include "kit/os/Env.h"
#include "kit/os/Registry.h"
#include "platform/QvSysInfoService.h"

namespace {

constexpr const char* kKey = "6C1F0E9A2B3D4C5E6F708192A3B4C5D6";
constexpr const char* kInstallation = "QVX-BENCH";

class RunningServiceEnv : public kit::os::EnvWrapper {
 public:
  RunningServiceEnv() : EnvWrapper(kit::os::Env::Default()) {}
  kit::os::ServiceState QueryService(const std::string&) const override {
    return kit::os::ServiceState::Running;
  }
};

struct Fixture {
  std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("qvbench-sysinfo-" + std::to_string(getpid()));
  std::shared_ptr<RunningServiceEnv> env = std::make_shared<RunningServiceEnv>();
  std::unique_ptr<qv::SysInfoServiceHost> service;
  std::string request, answer;  // the bytes of one uncached call, for the bare round trip

  Fixture() {
    std::filesystem::create_directories(folder / "appdata" / "Quvix");
    std::ofstream(folder / "platform.ini")
        << "[SysInfo.Client." << kInstallation << "]\nSystemDir=/opt/quvix/client\n"
        << "[SysInfo.Client." << kInstallation << ".3]\nUpdateAutomatico=True\nOtro=<S>valor<S>\n";
    kit::os::SetCurrentEnv(env);
    auto config = std::make_shared<const qv::PlatformConfig>(
        qv::PlatformConfig::Load((folder / "platform.ini").string()));
    qv::SysInfoServiceConfig settings;
    settings.Port = 0;
    service = std::make_unique<qv::SysInfoServiceHost>(config, kit::remote::SealKey::FromHex(kKey),
                                                       settings);
    service->Start();
    auto registry = std::make_shared<kit::os::MemoryRegistry>();
    registry->WriteString("HKEY_LOCAL_MACHINE", qv::kSysInfoKey, "ChannelKey", kKey);
    registry->WriteString("HKEY_LOCAL_MACHINE", qv::kSysInfoKey, "Port",
                          std::to_string(service->Port()));
    registry->WriteString("HKEY_LOCAL_MACHINE",
                          "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell "
                          "Folders",
                          "Common AppData", (folder / "appdata").string() + "/");
    kit::os::SetCurrentRegistry(registry);
    qv::TQvSysInfoStub::CreateCaches();
    answer = qv::TQvSysInfoStub::GetClient(kInstallation, 3);
    request = std::string("GetClient HLNumber=") + kInstallation + " UserName=bench DataOption=3";
  }
  ~Fixture() {
    qv::TQvSysInfoStub::FreeCaches();
    service->Stop();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
};

// Made by the first benchmark that runs; main ends it, so its folder and service go.
std::unique_ptr<Fixture>& SharedSlot() {
  static std::unique_ptr<Fixture> fixture;
  return fixture;
}

Fixture& Shared() {
  std::unique_ptr<Fixture>& fixture = SharedSlot();
  if (!fixture) fixture = std::make_unique<Fixture>();
  return *fixture;
}

// Both sides take the installation's key as the caller gives it and hand back a copy of the
// answer, as GetClient does.
void BM_MapLookup(benchmark::State& state) {
  Shared();
  std::unordered_map<std::string, std::string> answers{
      {kInstallation, qv::TQvSysInfoStub::GetClient(kInstallation, 0)}, {"OTRA", "x"}};
  const std::string key = kInstallation;
  for (auto _ : state) {
    benchmark::DoNotOptimize(key.data());
    std::string answer = answers.find(key)->second;
    benchmark::DoNotOptimize(answer.data());
  }
}

void BM_CachedGetClient(benchmark::State& state) {
  Shared();
  const std::string key = kInstallation;
  qv::TQvSysInfoStub::GetClient(key, 0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(key.data());
    std::string answer = qv::TQvSysInfoStub::GetClient(key, 0);
    benchmark::DoNotOptimize(answer.data());
  }
}

// A loopback server that reads `in` bytes and answers `out` bytes per connection.
class BareServer {
 public:
  BareServer(size_t in, size_t out) : in_(in), answer_(out, 'a') {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 64);
    socklen_t size = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      std::string buffer(in_, '\0');
      while (!stop_) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        size_t got = 0;
        for (ssize_t n; got < in_ && (n = ::read(fd, buffer.data() + got, in_ - got)) > 0;)
          got += static_cast<size_t>(n);
        (void)!::write(fd, answer_.data(), answer_.size());
        ::close(fd);
      }
    });
  }
  ~BareServer() {
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  int Port() const { return port_; }

 private:
  size_t in_;
  std::string answer_;
  int listener_ = -1, port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void BM_BareLoopbackRoundTrip(benchmark::State& state) {
  Fixture& f = Shared();
  BareServer server(f.request.size(), f.answer.size());
  std::string buffer(f.answer.size(), '\0');
  for (auto _ : state) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(server.Port()));
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    (void)!::write(fd, f.request.data(), f.request.size());
    size_t got = 0;
    for (ssize_t n;
         got < buffer.size() && (n = ::read(fd, buffer.data() + got, buffer.size() - got)) > 0;)
      got += static_cast<size_t>(n);
    ::close(fd);
    benchmark::DoNotOptimize(got);
  }
}

void BM_UncachedGetClient(benchmark::State& state) {
  Shared();
  for (auto _ : state) benchmark::DoNotOptimize(qv::TQvSysInfoStub::GetClient(kInstallation, 3));
}

BENCHMARK(BM_MapLookup);
BENCHMARK(BM_CachedGetClient);
BENCHMARK(BM_BareLoopbackRoundTrip)->UseRealTime();
BENCHMARK(BM_UncachedGetClient)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // This machine's speed swings for seconds at a time; fifteen short repetitions a side, spread
  // at random over the run, give each side its share of the fast spells (the command line still
  // wins).
  std::vector<char*> args(argv, argv + argc);
  char repetitions[] = "--benchmark_repetitions=15";
  char min_time[] = "--benchmark_min_time=0.1";
  args.insert(args.begin() + (argc > 0 ? 1 : 0), {repetitions, min_time});
  qvbench::RatioReporter reporter(true);
  qvbench::RunBenchmarks(static_cast<int>(args.size()), args.data(), reporter);
  SharedSlot().reset();
  return qvbench::GoalsStatus(
      {qvbench::PrintRatio(reporter, "BM_CachedGetClient", "BM_MapLookup", 3),
       qvbench::PrintRatio(reporter, "BM_UncachedGetClient", "BM_BareLoopbackRoundTrip", 2)});
}
