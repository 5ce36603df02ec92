// The session server's LogOn as a peer calls it: the user, password, company, process number,
// reported account and token lines of the input (one per line), after the installation value
// the call's gate admitted. A password log-on that succeeds hands out a token, which then logs
// the same user on by single sign-on and no one else; the raw input is also read as a token and
// as a token's payload.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kit/com/Variant.h"
#include "kit/sys/Exceptions.h"
#include "logon/ILogOn.h"
#include "platform/PasswordHash.h"
#include "platform/SessionServer.h"

namespace {

constexpr const char* kInstallation = "QVX-FUZZ-0001";

std::shared_ptr<qv::TSirtoSession> Server() {
  static std::shared_ptr<qv::TSirtoSession> server = [] {
    char path[] = "/tmp/qv-fuzz-platform-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd >= 0) ::close(fd);
    std::ofstream(path) << "[Platform]\nInstallationValue=" << kInstallation
                        << "\n[Company.1]\nName=Uno\nConnectionString=Provider=SQLite;Data "
                           "Source=:memory:\n[User.MENU]\nName=Menu\nSingleSignOn=1\nProcesses=*\n"
                           "Password="
                        << qv::HashPassword("clave", 1)
                        << "\n[User.OTRO]\nProcesses=3\nPassword=" << qv::HashPassword("otra", 1)
                        << "\nStatus=2\n";
    auto config = std::make_shared<const qv::PlatformConfig>(qv::PlatformConfig::Load(path));
    ::unlink(path);
    return std::make_shared<qv::TSirtoSession>(config, qv::ServerKey(), qv::FillerBits(),
                                               std::make_shared<qv::SessionTable>(480));
  }();
  return server;
}

std::string Value(const kit::Variant& answer, const std::string& name) {
  for (size_t i = 0; i + 1 < answer.ArrayElementCount(); i += 2)
    if (answer.GetElementAt(i).ToString() == name) return answer.GetElementAt(i + 1).ToString();
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  for (size_t start = 0; lines.size() < 6;) {
    const size_t end = input.find('\n', start);
    lines.push_back(
        input.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  lines.resize(6);
  qv::TokenClaims claims;
  qv::ParseTokenClaims(input, claims);
  qv::TSirtoSession& server = *Server();
  try {
    const int process = std::atoi(lines[3].c_str());
    const kit::Variant answer =
        server.LogOn(kInstallation, lines[0], lines[1], lines[2], process, lines[4], lines[5]);
    if (!answer.IsArray()) __builtin_trap();
    const std::string token = Value(answer, "Token");
    if (Value(answer, "Status") == "0" && !token.empty() && lines[1] != qv::kSinClave) {
      // The token serves its own user by single sign-on, and nobody else.
      const kit::Variant again =
          server.LogOn(kInstallation, lines[0], qv::kSinClave, lines[2], process, lines[4], token);
      if (Value(again, "Status") != "0") __builtin_trap();
      const kit::Variant other =
          server.LogOn(kInstallation, "OTRO", qv::kSinClave, lines[2], process, lines[4], token);
      if (Value(other, "Status") == "0") __builtin_trap();
    }
  } catch (const kit::Exception&) {
    // Refusing is the server's job.
  }
  return 0;
}
