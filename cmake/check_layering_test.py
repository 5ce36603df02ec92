#!/usr/bin/env python3
"""The layering check on small trees made for each rule: it passes a tree that keeps the rules
and names the line of each one that breaks them.

Usage: check_layering_test.py
"""

import os
import subprocess
import sys
import tempfile

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_layering.py")

# A tree that keeps every rule: kit ordered inside, the OS reached from kit/os only.
GOOD = {
    "kit/sys/Text.h": '#include <string>\n',
    "kit/os/Env.h": '#include <fstream>\n#include <unistd.h>\n#include "kit/sys/Text.h"\n',
    "kit/os/Random.cpp": 'int F() { return getrandom(0, 0, 0); }\n',
    "kit/os/Clock.cpp": 'auto t = std::chrono::steady_clock::now();\n',
    "kit/remote/Poll_test.cpp": 'auto t = std::chrono::steady_clock::now();\n',
    "kit/com/Variant.h": '#include "kit/os/Env.h"\n',
    "kit/ado/Recordset.h": '#include "kit/com/Variant.h"\n',
    "kit/remote/Socket.cpp": '#include <sys/socket.h>\n#include <csignal>\n',
    "log/uLogFile.cpp": '#include "kit/os/Env.h"\n',
    "log/uLogFile_test.cpp": '#include <fstream>\n#include <random>\nstd::random_device d;\n',
}

# One file that breaks one rule each, and the reason the check gives.
BAD = [
    ("kit/sys/Up.h", '#include "kit/os/Env.h"\n', "kit/sys (level 0) includes kit/os (level 1)"),
    ("kit/ado/Side.h", '#include "kit/remote/Socket.h"\n',
     "kit/ado (level 3) includes kit/remote (level 3)"),
    ("log/Stream.cpp", '#include <fstream>\n', "files through <fstream> outside kit/os"),
    ("log/Paths.cpp", '#include <filesystem>\n', "files through <filesystem> outside kit/os"),
    ("kit/remote/Files.cpp", '#include <fstream>\n', "files through <fstream> outside kit/os"),
    ("log/Stop.cpp", '#include <csignal>\n', "OS header <csignal> outside kit/os"),
    ("data/Seed.cpp", 'unsigned s = std::random_device{}();\n',
     "random bytes not through Env::RandomBytes"),
    ("platform/Key.cpp", '#include <openssl/rand.h>\nint k = RAND_bytes(b, 16);\n',
     "a random source <openssl/rand.h> outside kit/os"),
    ("kit/remote/Token.cpp", 'long n = getrandom(b, 16, 0);\n',
     "random bytes not through Env::RandomBytes"),
    ("kit/sys/System.h", '#include "log/uLogFile.h"\n', "kit includes the system folder log"),
    ("kit/remote/Wait.cpp", 'auto t = std::chrono::steady_clock::now();\n',
     "a std::chrono clock outside kit/os, not through Env"),
    ("kit/remote/Wait.h", 'std::chrono::steady_clock::time_point at;\n',
     "a std::chrono clock outside kit/os, not through Env"),
    ("log/Stamp.cpp", 'auto t = std::chrono::system_clock::now();\n',
     "a std::chrono clock outside kit/os, not through Env"),
]


def run(files):
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                f.write(text)
        done = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
        return done.returncode, done.stdout


def main():
    failures = 0
    code, out = run(GOOD)
    if code != 0:
        print("a tree that keeps the rules fails:\n" + out)
        failures += 1
    for path, text, reason in BAD:
        code, out = run(dict(GOOD, **{path: text}))
        if code != 1 or ("src/%s:" % path) not in out or reason not in out:
            print("%s: expected \"%s\", got (exit %d):\n%s" % (path, reason, code, out))
            failures += 1
    if failures:
        print("%d case(s) of the layering check failed" % failures)
        return 1
    print("layering check: %d broken trees caught, the good one passes" % len(BAD))
    return 0


if __name__ == "__main__":
    sys.exit(main())
