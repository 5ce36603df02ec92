#include "host/DesktopShell.h"

#include "kit/os/CurrentEnv.h"
#include "kit/sys/SysUtils.h"

namespace qv {

std::vector<std::string> XDisplaySockets(const std::string& display) {
  const size_t colon = display.rfind(':');
  if (colon == std::string::npos) return {};
  const std::string host = display.substr(0, colon);
  if (!host.empty() && host != "unix") return {};  // served over the network, not here
  std::string number = display.substr(colon + 1);
  number = number.substr(0, number.find('.'));  // the screen does not matter
  int n = 0;
  if (!kit::TryStrToInt(number, n) || n < 0) return {};
  // X servers listen on the abstract name and on the path; either tells who serves.
  const std::string path = "/tmp/.X11-unix/X" + number;
  return {path, "@" + path};
}

std::optional<std::string> WaylandDisplaySocket(const std::string& wayland_display,
                                                const std::string& runtime_dir) {
  if (wayland_display.empty()) return std::nullopt;
  if (wayland_display.front() == '/') return wayland_display;
  if (runtime_dir.empty()) return std::nullopt;
  return runtime_dir + "/" + wayland_display;
}

std::optional<std::string> DesktopShellImage(const std::vector<kit::os::ProcessInfo>& table) {
  auto& env = kit::os::CurrentEnv();
  std::vector<std::string> sockets;
  if (auto wayland = WaylandDisplaySocket(env.GetVariable("WAYLAND_DISPLAY").value_or(""),
                                          env.GetVariable("XDG_RUNTIME_DIR").value_or("")))
    sockets.push_back(*wayland);
  for (auto& x : XDisplaySockets(env.GetVariable("DISPLAY").value_or("")))
    sockets.push_back(std::move(x));
  for (const std::string& socket : sockets) {
    const int pid = env.UnixSocketListener(socket);
    if (pid <= 0) continue;
    for (const auto& p : table)
      if (p.Pid == pid) return p.ImagePath;
  }
  return std::nullopt;
}

}  // namespace qv
