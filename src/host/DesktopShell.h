// The desktop's shell found at run time: the process that serves the display the program shows
// on, i.e. the Wayland compositor listening on the socket of WAYLAND_DISPLAY, else the X server
// listening on the socket of DISPLAY. A program started from the desktop, or under xvfb-run, has
// one; a program started by a service without a display has none.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kit/os/Env.h"

namespace qv {

// The unix socket paths a display name is served on, most likely first: for DISPLAY ":N",
// "unix:N" or "/path:N" (a local display; a display on another host has none), for
// WAYLAND_DISPLAY a name under XDG_RUNTIME_DIR or an absolute path.
std::vector<std::string> XDisplaySockets(const std::string& display);
std::optional<std::string> WaylandDisplaySocket(const std::string& wayland_display,
                                                const std::string& runtime_dir);

// The full image text of the process in `table` that serves the program's display.
std::optional<std::string> DesktopShellImage(const std::vector<kit::os::ProcessInfo>& table);

}  // namespace qv
