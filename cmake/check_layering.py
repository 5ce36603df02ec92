#!/usr/bin/env python3
"""Checks the direction of the folders of src/ and the OS boundary on every #include.

Usage: check_layering.py SRC_FOLDER

- kit never includes a folder of the system, and is ordered inside too (KIT_LEVELS): sys
  knows nothing of the others, os asks the operating system with sys's helpers, com builds on
  both, and ado, remote and ui each on those three, never on one another.
- kit/os is the one boundary to the operating system (kit/remote also speaks sockets and
  signals): elsewhere no OS header, no <csignal> and no "/proc" path; files through streams or
  <filesystem>, random bytes (getrandom, RAND_bytes, random_device) and the std::chrono clocks
  (kit/os's MonotonicClock reads the current Env's), only in kit/os. Test support may use all
  of these.
- The system folders point one way: a folder includes kit and folders of a lower level only;
  app sits above them all and qvdiag, the support engineers' front, above app.
- platform stands in for the outside components: it includes kit, and the system only where
  it must speak its peer's format (the exceptions below, each with its reason).
Prints every offending line and exits 1 when there is one.
"""

import os
import re
import sys

# Levels of the system folders: a folder may include kit and folders of a lower level.
# errors stands above data (its error recordsets) and host (the installations the system
# information service knows), and below logon, which shows its messages.
LEVELS = {
    "log": 1,
    "data": 1,
    "connection": 1,
    "host": 2,
    "errors": 3,
    "logon": 4,
    "app": 5,
    "qvdiag": 6,
}

# Levels inside kit: a folder of kit includes folders of a lower level only.
KIT_LEVELS = {
    "kit/sys": 0,
    "kit/os": 1,
    "kit/com": 2,
    "kit/ado": 3,
    "kit/remote": 3,
    "kit/ui": 3,
}

# platform -> system, by (including file or folder prefix, included header): why it is allowed.
PLATFORM_EXCEPTIONS = {
    ("platform/", "logon/ILogOn.h"): "the log-on object implements the system's interface",
    ("platform/", "connection/uDecodeConnStr.h"): "the encoder speaks the decoder's format",
    ("platform/SessionServer.cpp", "connection/uRSetTranf.h"):
        "the session server sends recordsets in the client's transfer format",
    ("platform/programs/sirto_server_main.cpp", "connection/RecordsetDispatch.h"):
        "the server's objects answer in the client's dispatch format",
    ("platform/SessionServer.cpp", "log/uManagedLogFile.h"): "the server writes the family's log",
    ("platform/SessionTestSupport.h", "connection/UControlesMix.h"):
        "tests log on as the workstation does before asking for a connection string",
    ("platform/LogOnObject.cpp", "connection/UControlesMix.h"):
        "the log-on object reaches the session server as the wizard does",
    ("platform/programs/sirto_server_main.cpp", "log/uManagedLogFile.h"):
        "the server writes the family's log",
    ("platform/SessionServer_test.cpp", "connection/"): "the test plays the client",
    ("platform/ServiceRunner_test.cpp", "connection/"): "the test plays the client",
    ("platform/PlatformSession_test.cpp", "connection/"): "the test plays the client",
    ("platform/ServiceRunner.cpp", "log/uManagedLogFile.h"):
        "both services write their start, stop and reload to the family's log",
    ("platform/QvSysInfoService.cpp", "log/uManagedLogFile.h"): "the service writes the family's log",
    ("platform/programs/qv_sysinfo_service_main.cpp", "log/uManagedLogFile.h"):
        "the service writes the family's log",
    ("platform/programs/mirel_update_administrator_main.cpp", "log/uManagedLogFile.h"):
        "the update administrator writes the family's log",
    ("platform/programs/qv_update_service_main.cpp", "log/uManagedLogFile.h"):
        "the update service writes the family's log",
    ("platform/QvSysInfoService.h", "host/SysInfoChannel.h"):
        "the service reads the channel's key and port as its clients do",
    ("platform/programs/", "errors/UExceptionDriver_Client.h"):
        "every program of the family installs the framework's error hooks when it starts",
}

# Tests anywhere may run the platform's stand-ins as child processes, as a peer would.
PLATFORM_TEST_SUPPORT = "platform/ServerProcessTestSupport.h"

# app -> platform: the wizard registers the platform's in-process stand-ins (local activation),
# as the platform's installation would on Windows; its tests drive them.
APP_PLATFORM_PREFIXES = ("app/programs/", "app/AppTestSupport.h", "app/ufrmWzCorreccionLiquidacion_test.cpp")

OS_HEADER = re.compile(
    r"^(unistd|fcntl|dirent|pwd|grp|spawn|signal|poll|netdb|termios|dlfcn|time|utmp|utmpx|"
    r"shadow|syslog|ifaddrs|sched|link)\.h$|^(sys|arpa|netinet|linux|asm)/"
)
# Standard headers that reach the OS: signals like the OS headers; files only through kit/os.
SIGNAL_HEADER = re.compile(r"^csignal$")
FILE_HEADER = re.compile(r"^(fstream|filesystem)$")
RANDOM_HEADER = re.compile(r"^openssl/rand\.h$")
RANDOM = re.compile(r"\b(getrandom|RAND_bytes|RAND_priv_bytes)\s*\(|\brandom_device\b")
CLOCK = re.compile(r"\b(system_clock|steady_clock|high_resolution_clock)\b")
PROC = re.compile(r'"/proc(/|")')

# Files outside the boundary allowed one OS facility, with the reason.
OS_EXCEPTIONS = {
    ("kit/com/Variant.h", "sys/single_threaded.h"):
        "glibc's flag whether the process has one thread: a header, no call to the system",
    ("qvdiag/cmd_version.cpp", "sys/stat.h"):
        "checks the named file is a regular file on the descriptor it reads from",
    ("platform/programs/sirto_server_main.cpp", "sys/resource.h"):
        "the server raises its own descriptor limit at start",
}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def folder_of(path):
    parts = path.split("/")
    return "/".join(parts[:2]) if parts[0] == "kit" else parts[0]


def is_test_support(path):
    name = os.path.basename(path)
    return name.endswith("_test.cpp") or name.endswith("TestSupport.h")


def inside_boundary(path):
    return path.startswith("kit/os/") or path.startswith("kit/remote/") or is_test_support(path)


def inside_os(path):
    return path.startswith("kit/os/") or is_test_support(path)


def excepted(table, path, key):
    for (prefix, header), reason in table.items():
        if path.startswith(prefix) and key.startswith(header):
            return reason
    return None


def check_edge(path, header):
    """The reason an include of a header of ours is forbidden, or None."""
    src = folder_of(path)
    dst = folder_of(header)
    if src == dst:
        return None
    if src.startswith("kit/") and dst.startswith("kit/"):
        if src not in KIT_LEVELS or dst not in KIT_LEVELS:
            return "unknown folder in %s -> %s" % (src, dst)
        if KIT_LEVELS[dst] >= KIT_LEVELS[src]:
            return "%s (level %d) includes %s (level %d)" % (
                src, KIT_LEVELS[src], dst, KIT_LEVELS[dst])
        return None
    if dst.startswith("kit/"):
        return None
    if src.startswith("kit/"):
        return "kit includes the system folder %s" % dst
    if src == "platform":
        if excepted(PLATFORM_EXCEPTIONS, path, header):
            return None
        return "platform reaches into the system folder %s" % dst
    if dst == "platform":
        if src == "app" and path.startswith(APP_PLATFORM_PREFIXES):
            return None
        if src == "qvdiag":
            return None
        if header == PLATFORM_TEST_SUPPORT and is_test_support(path):
            return None
        return "%s includes the platform's stand-ins" % src
    if src not in LEVELS or dst not in LEVELS:
        return "unknown folder in %s -> %s" % (src, dst)
    if LEVELS[dst] >= LEVELS[src]:
        return "%s (level %d) includes %s (level %d)" % (src, LEVELS[src], dst, LEVELS[dst])
    return None


def check_file(root, path):
    problems = []
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
        lines = f.read().split("\n")
    boundary = inside_boundary(path)
    for number, line in enumerate(lines, 1):
        m = INCLUDE.match(line)
        if m:
            quote, header = m.groups()
            if quote == '"':
                reason = check_edge(path, header)
                if reason:
                    problems.append((number, reason))
            elif excepted(OS_EXCEPTIONS, path, header):
                pass
            elif not boundary and (OS_HEADER.search(header) or SIGNAL_HEADER.search(header)):
                problems.append((number, "OS header <%s> outside kit/os" % header))
            elif not inside_os(path) and FILE_HEADER.search(header):
                problems.append((number, "files through <%s> outside kit/os" % header))
            elif not inside_os(path) and RANDOM_HEADER.search(header):
                problems.append((number, "a random source <%s> outside kit/os" % header))
            continue
        code = line.split("//", 1)[0]
        if not inside_os(path) and RANDOM.search(code):
            problems.append((number, "random bytes not through Env::RandomBytes"))
        if not inside_os(path) and CLOCK.search(code):
            problems.append((number, "a std::chrono clock outside kit/os, not through Env"))
        if boundary:
            continue
        if PROC.search(code) and not excepted(OS_EXCEPTIONS, path, "/proc"):
            problems.append((number, "a /proc path outside kit/os"))
    return problems


def main(argv):
    if len(argv) != 2:
        print(__doc__)
        return 2
    root = argv[1]
    failures = 0
    for folder, _, files in sorted(os.walk(root)):
        for name in sorted(files):
            if not name.endswith((".cpp", ".h")):
                continue
            path = os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")
            for number, reason in check_file(root, path):
                print("src/%s:%d: %s" % (path, number, reason))
                failures += 1
    if failures:
        print("%d include(s) against the layering of DESIGN.md" % failures)
        return 1
    print("layering: every include of src/ follows the folders' direction")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
