// The first determination of whether the program runs as the desktop's interactive user against
// a bare scan of /proc that reads the same files of every process and makes nothing of them.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Ratio.h"
#include "host/uQvWinUser.h"
#include "kit/os/Registry.h"

namespace {

std::filesystem::path Folder() {
  static std::filesystem::path folder = [] {
    auto f = std::filesystem::temp_directory_path() / ("qvbench-host-" + std::to_string(getpid()));
    std::filesystem::create_directories(f);
    return f;
  }();
  return folder;
}

size_t ReadAll(const std::string& path) {
  char buffer[4096];
  size_t total = 0;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) total += static_cast<size_t>(n);
  ::close(fd);
  return total;
}

void BM_BareProcScan(benchmark::State& state) {
  for (auto _ : state) {
    size_t bytes = 0;
    DIR* proc = ::opendir("/proc");
    while (struct dirent* entry = ::readdir(proc)) {
      if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
      const std::string dir = std::string("/proc/") + entry->d_name;
      for (const char* file : {"/stat", "/cmdline", "/status", "/cgroup", "/sessionid"})
        bytes += ReadAll(dir + file);
      char link[4096];
      const ssize_t n = ::readlink((dir + "/exe").c_str(), link, sizeof link);
      if (n > 0) bytes += static_cast<size_t>(n);
    }
    ::closedir(proc);
    benchmark::DoNotOptimize(bytes);
  }
}

void BM_IsUserInteractive(benchmark::State& state) {
  for (auto _ : state) {
    qv::TQvWinUser::Initialize();  // forgets the last determination
    benchmark::DoNotOptimize(qv::TQvWinUser::isUserInteractive());
  }
  qv::TQvWinUser::Finalize();
}

BENCHMARK(BM_BareProcScan);
BENCHMARK(BM_IsUserInteractive);

}  // namespace

int main(int argc, char** argv) {
  // The log goes to a folder of the run's own (at the default level the report lines are
  // filtered out, as on a workstation), and the registry is silent about the shell.
  auto registry = std::make_shared<kit::os::MemoryRegistry>(false);
  registry->WriteString("HKEY_LOCAL_MACHINE",
                        "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell "
                        "Folders",
                        "Common AppData", Folder().string() + "/");
  kit::os::SetCurrentRegistry(registry);
  int rc = qvbench::RunWithRatio(argc, argv, "BM_IsUserInteractive", "BM_BareProcScan", 1.5);
  std::filesystem::remove_all(Folder());
  return rc;
}
