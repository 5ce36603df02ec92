// The cost of one written line of the process logger against a bare open-append-close of the
// same line.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "Ratio.h"
#include "kit/os/Registry.h"
#include "log/uManagedLogFile.h"
#include "log/uQvPaths.h"

namespace {

const std::string kLine =
    "2026/12/15 10:00:00:000 | 416666 | #EXCEP | TAbstractLogueo.ActivateLogon(Excepción: "
    "EOleException - mensaje)\r\n";

std::filesystem::path Folder() {
  static std::filesystem::path folder = [] {
    auto f = std::filesystem::temp_directory_path() / ("qvbench-log-" + std::to_string(getpid()));
    std::filesystem::create_directories(f);
    return f;
  }();
  return folder;
}

// Bounded file growth for both sides: a fresh file every so many lines.
constexpr int kLinesPerFile = 10000;

void BM_RawAppend(benchmark::State& state) {
  std::string path = (Folder() / "raw.log").string();
  int n = 0;
  for (auto _ : state) {
    if (++n % kLinesPerFile == 0) ::unlink(path.c_str());
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (::write(fd, kLine.data(), kLine.size()) < 0) state.SkipWithError("write failed");
    ::close(fd);
  }
}

void BM_ManagedLog(benchmark::State& state) {
  qv::SetLogParam("FileName", "managed.log");
  std::string path = qv::TManagedLogFile::LogFilePath();
  int n = 0;
  for (auto _ : state) {
    if (++n % kLinesPerFile == 0) ::unlink(path.c_str());
    if (!qv::TManagedLogFile::Log(qv::ltError, "TAbstractLogueo.ActivateLogon")) {
      state.SkipWithError("line not written");
      break;
    }
  }
}

BENCHMARK(BM_RawAppend);
BENCHMARK(BM_ManagedLog);

}  // namespace

int main(int argc, char** argv) {
  auto registry = std::make_shared<kit::os::MemoryRegistry>(false);
  registry->WriteString("HKEY_LOCAL_MACHINE",
                        "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell "
                        "Folders",
                        "Common AppData", Folder().string() + "/");
  kit::os::SetCurrentRegistry(registry);
  int rc = qvbench::RunWithRatio(argc, argv, "BM_ManagedLog", "BM_RawAppend", 3.0);
  std::filesystem::remove_all(Folder());
  return rc;
}
