// Fixtures shared by the log tests: a temporary common application data folder registered in
// an in-memory registry, so no test touches the machine's real "Log.Ini" or log files.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kit/os/CurrentEnv.h"
#include "kit/os/Env.h"
#include "kit/os/Registry.h"
#include "kit/sys/TestSupport.h"
#include "kit/sys/TextFile.h"
#include "log/uQvPaths.h"

namespace qv::testing {

inline const char kShellFolders[] =
    "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

class LogFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path();
    // Open to others as a folder made under the usual umask: some tests act as another user.
    std::filesystem::permissions(root_, std::filesystem::perms(0755));
    registry_ = std::make_shared<kit::os::MemoryRegistry>(false);
    registry_->WriteString("HKEY_LOCAL_MACHINE", kShellFolders, "Common AppData", Root() + "/");
    registry_guard_.emplace(registry_);
    TQvPaths::ClearCache();
  }

  void TearDown() override {
    registry_guard_.reset();
    TQvPaths::ClearCache();
    // A test may have closed the folder; the temporary folder removes it afterwards.
    std::error_code ec;
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ec);
  }

  std::string Root() const { return root_.string(); }
  std::string Maker() const { return Root() + "/Quvix/"; }
  std::string IniPath() const { return Maker() + "Log.Ini"; }
  std::string LogsFolder() const { return Maker() + "Logs/"; }

  static std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static void WriteBytes(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // The lines of a CR LF text, without their ends; fails the test on a bare LF.
  static std::vector<std::string> CrLfLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find("\r\n", start);
      EXPECT_NE(end, std::string::npos) << "unterminated line at " << start;
      if (end == std::string::npos) break;
      std::string line = text.substr(start, end - start);
      EXPECT_EQ(line.find('\n'), std::string::npos) << line;
      lines.push_back(line);
      start = end + 2;
    }
    return lines;
  }

  // Runs check where file permissions apply: directly for an ordinary user; as root, in a child
  // process that has dropped to the unprivileged user "nobody". True when check passed.
  static bool AsUnprivileged(const std::function<bool()>& check) {
    if (::geteuid() != 0) return check();
    pid_t pid = ::fork();
    if (pid == 0) {
      bool ok = ::setgid(65534) == 0 && ::setuid(65534) == 0 && check();
      ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  // Runs fn on a new thread, so it starts with empty logger parameters.
  static void OnFreshThread(const std::function<void()>& fn) { std::thread(fn).join(); }

  kit::test::TempDir dir_;
  std::filesystem::path root_;
  std::shared_ptr<kit::os::MemoryRegistry> registry_;
  std::optional<kit::os::ScopedRegistry> registry_guard_;
  // Whatever environment a test installs goes when the test ends.
  kit::os::ScopedEnv env_guard_{kit::os::CurrentEnvShared()};
};

}  // namespace qv::testing
