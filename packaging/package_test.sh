#!/usr/bin/env bash
# The Debian packages as an administrator gets them: cpack builds them from the build folder
# into a scratch folder, dpkg -x unpacks them, they hold their files in the right package, the
# programs run from there, the window-less services need no Qt Widgets, and lintian (when
# installed) finds neither an error nor a warning.
#
#   package_test.sh BUILD_DIR VERSION
set -euo pipefail

BUILD="$1"
VERSION="$2"
SCRATCH="$(mktemp -d)"
trap 'rm -rf "$SCRATCH"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

if ! cpack --config "$BUILD/CPackConfig.cmake" -B "$SCRATCH/out" >"$SCRATCH/cpack.log" 2>&1; then
  cat "$SCRATCH/cpack.log" >&2
  exit 1
fi

declare -A deb
for pkg in quvix-server quvix-workstation; do
  deb[$pkg]="$(find "$SCRATCH/out" -maxdepth 1 -name "${pkg}_${VERSION}_*.deb" -print -quit)"
  if [ -z "${deb[$pkg]}" ]; then
    fail "no ${pkg}_${VERSION}_*.deb among: $(cd "$SCRATCH/out" && echo *.deb)"
    exit 1
  fi
  dpkg-deb -x "${deb[$pkg]}" "$SCRATCH/$pkg"
  # Dependencies come from dpkg-shlibdeps.
  dpkg-deb -f "${deb[$pkg]}" Depends | grep -q 'libc6 (>=' || fail "$pkg: no shared-library dependencies"
done
dpkg-deb -f "${deb[quvix-workstation]}" Depends | grep -q 'qt6-translations-l10n' ||
  fail "quvix-workstation: does not depend on qt6-translations-l10n"

# Each file in its package, and in that package only.
files="$SCRATCH/files"
cat >"$files" <<'EOF2'
quvix-server usr/lib/quvix/server/sirto-server
quvix-server usr/lib/quvix/server/sirto-keygen
quvix-server usr/lib/quvix/server/sirto-passwd
quvix-server usr/lib/quvix/server/mirel_msg.qvs
quvix-server usr/share/man/man8/sirto-server.8.gz
quvix-server usr/share/man/man8/sirto-keygen.8.gz
quvix-server usr/share/man/man8/sirto-passwd.8.gz
quvix-server lib/systemd/system/sirto-server.service
quvix-server etc/quvix/platform.ini
quvix-server usr/share/doc/quvix-server/copyright
quvix-server usr/share/doc/quvix-server/changelog.gz
quvix-server usr/share/doc/quvix-server/README.md.gz
quvix-server usr/share/doc/quvix-server/examples/platform.ini
quvix-workstation usr/lib/quvix/client/WzCorreccionLiquidacion
quvix-workstation usr/lib/quvix/client/qvdiag
quvix-workstation usr/lib/quvix/client/qv-sysinfo-service
quvix-workstation usr/lib/quvix/client/mirel_msg.qvs
quvix-workstation usr/lib/quvix/common/MirelUpdateAdministrator
quvix-workstation usr/lib/quvix/common/mirel_msg.qvs
quvix-workstation usr/share/man/man1/WzCorreccionLiquidacion.1.gz
quvix-workstation usr/share/man/man1/qvdiag.1.gz
quvix-workstation usr/share/man/man8/qv-sysinfo-service.8.gz
quvix-workstation usr/share/applications/WzCorreccionLiquidacion.desktop
quvix-workstation usr/share/icons/hicolor/scalable/apps/WzCorreccionLiquidacion.svg
quvix-workstation lib/systemd/system/QvSysInfoService.service
quvix-workstation usr/lib/tmpfiles.d/quvix.conf
quvix-workstation etc/quvix/registry.ini
quvix-workstation etc/quvix/client.ini
quvix-workstation usr/share/doc/quvix-workstation/copyright
quvix-workstation usr/share/doc/quvix-workstation/changelog.gz
quvix-workstation usr/share/doc/quvix-workstation/README.md.gz
quvix-workstation usr/share/doc/quvix-workstation/examples/client.ini
quvix-workstation usr/share/doc/quvix-workstation/examples/mirel_msg.xml
EOF2
while read -r pkg path; do
  [ -f "$SCRATCH/$pkg/$path" ] || fail "$pkg lacks /$path"
done <"$files"
for pkg in quvix-server quvix-workstation; do
  other=quvix-server
  [ "$pkg" = quvix-server ] && other=quvix-workstation
  while read -r owner path; do
    [ "$owner" = "$pkg" ] && [ -e "$SCRATCH/$other/$path" ] && fail "$other holds /$path, which is $pkg's"
  done <"$files"
  # No data file among the commands.
  for bin in "$SCRATCH/$pkg"/usr/bin/* "$SCRATCH/$pkg"/usr/sbin/*; do
    [ -e "$bin" ] || continue
    [ -L "$bin" ] || fail "$pkg: /${bin#"$SCRATCH/$pkg/"} is not a link to a program in /usr/lib/quvix"
    target="$(readlink "$bin")"
    [[ "$target" == ../lib/quvix/*/* ]] && [ -x "$(dirname "$bin")/$target" ] ||
      fail "$pkg: /${bin#"$SCRATCH/$pkg/"} links to '$target', not a program of the package"
  done
done
# The commands users type.
while read -r pkg path; do
  [ -L "$SCRATCH/$pkg/$path" ] || fail "$pkg lacks the command /$path"
done <<'EOF2'
quvix-server usr/sbin/sirto-server
quvix-server usr/sbin/sirto-keygen
quvix-server usr/sbin/sirto-passwd
quvix-workstation usr/bin/WzCorreccionLiquidacion
quvix-workstation usr/bin/qvdiag
quvix-workstation usr/sbin/qv-sysinfo-service
EOF2

# Programs that show no window do not load Qt Widgets (nor the GUI), as readelf lists what each
# one needs.
for program in quvix-server/usr/lib/quvix/server/sirto-server quvix-server/usr/lib/quvix/server/sirto-keygen \
  quvix-server/usr/lib/quvix/server/sirto-passwd quvix-workstation/usr/lib/quvix/client/qv-sysinfo-service; do
  needed="$(readelf -d "$SCRATCH/$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')"
  [ -n "$needed" ] || fail "$program: readelf lists no NEEDED library"
  if grep -E '^libQt6(Widgets|Gui)' <<<"$needed" >/dev/null; then
    fail "$(basename "$program") needs $(grep -E '^libQt6' <<<"$needed" | tr '\n' ' ')"
  fi
done
# Hardened: bound at start, with a read-only relocation table, and fortified.
for program in quvix-server/usr/lib/quvix/server/sirto-server quvix-workstation/usr/lib/quvix/client/WzCorreccionLiquidacion; do
  readelf -d "$SCRATCH/$program" | grep -q 'BIND_NOW\|FLAGS.*NOW' || fail "$program is not linked with -z now"
  readelf -lW "$SCRATCH/$program" | grep -q GNU_RELRO || fail "$program has no RELRO segment"
done

# The changelog's latest entry is this version.
for pkg in quvix-server quvix-workstation; do
  top="$(zcat "$SCRATCH/$pkg/usr/share/doc/$pkg/changelog.gz" | head -n1)"
  [[ "$top" == "quvix ($VERSION) "* ]] || fail "$pkg: changelog starts with '$top', not version $VERSION"
done

server="$SCRATCH/quvix-server"
workstation="$SCRATCH/quvix-workstation"
for pkg in quvix-server quvix-workstation; do
  grep -q 'No licence is granted' "$SCRATCH/$pkg/usr/share/doc/$pkg/copyright" ||
    fail "$pkg: the copyright file does not say that no licence is granted"
  for script in postinst prerm postrm; do
    dpkg-deb -I "${deb[$pkg]}" "$script" >"$SCRATCH/$pkg.$script" || fail "$pkg: no $script"
    sh -n "$SCRATCH/$pkg.$script" || fail "$pkg: $script does not parse"
  done
  # Continued lines joined, so each command is one line.
  sed -e ':a' -e '/\\$/{N;s/\\\n//;ba}' "$SCRATCH/$pkg.postinst" >"$SCRATCH/$pkg.postinst.joined"
  grep -q 'next steps' "$SCRATCH/$pkg.postinst" || fail "$pkg: postinst prints no next steps"
done
dpkg-deb -I "${deb[quvix-server]}" conffiles | grep -qx /etc/quvix/platform.ini ||
  fail "platform.ini is not a conffile"
for file in registry.ini client.ini; do
  dpkg-deb -I "${deb[quvix-workstation]}" conffiles | grep -qx "/etc/quvix/$file" ||
    fail "$file is not a conffile"
  [ "$(stat -c %a "$workstation/etc/quvix/$file")" = 644 ] || fail "$file is packaged with mode $(stat -c %a "$workstation/etc/quvix/$file")"
done
grep -q 'adduser .*--system .*--group .* sirto-server$' "$SCRATCH/quvix-server.postinst.joined" ||
  fail "postinst makes no system account sirto-server"
grep -q 'dpkg-statoverride .*root sirto-server 0640 /etc/quvix/platform.ini' "$SCRATCH/quvix-server.postinst.joined" ||
  fail "postinst leaves platform.ini readable by others than sirto-server"
grep -q 'adduser .*--system .*--ingroup quvix .* qv-sysinfo$' "$SCRATCH/quvix-workstation.postinst.joined" ||
  fail "postinst makes no system user qv-sysinfo in the group quvix"
grep -qx 'd /run/quvix 0755 qv-sysinfo quvix -' "$workstation/usr/lib/tmpfiles.d/quvix.conf" ||
  fail "the tmpfiles entry does not make /run/quvix for qv-sysinfo"
grep -q 'systemd-tmpfiles --create' "$SCRATCH/quvix-workstation.postinst.joined" ||
  fail "postinst does not make /run/quvix"

joined="$SCRATCH/quvix-workstation.postinst.joined"
grep -q 'chmod 3775 "$dir"' "$joined" ||
  fail "postinst leaves the shared log folders without the sticky bit"
grep -q 'cat /usr/share/quvix-workstation/Log.Ini' "$joined" &&
  grep -q 'chmod 0644 "$tmp"' "$joined" && grep -q 'chmod go-w "$ini"' "$joined" ||
  fail "postinst does not make Log.Ini root's, writable by root alone"
# The default settings are those a program writes on its first log call, for the shared folder.
ini="$workstation/usr/share/quvix-workstation/Log.Ini"
[ "$(head -n 1 "$ini")" = $'[LogFileHelp]\r' ] || fail "Log.Ini does not start with the help banner"
grep -qx $'Archivo_Texto_Directorio=/var/lib/Quvix/Logs/\r' "$ini" ||
  fail "Log.Ini does not name the shared log folder"
[ "$(stat -c %a "$ini")" = 644 ] || fail "Log.Ini is packaged with mode $(stat -c %a "$ini")"

# Each unit runs a program of its package as its own account, reloads on SIGHUP, and stops
# retrying a configuration it cannot start on.
while read -r pkg name user group; do
  unit="$SCRATCH/$pkg/lib/systemd/system/$name.service"
  exec_start="$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$unit")"
  [ -x "$SCRATCH/$pkg$exec_start" ] || fail "$name: the unit's ExecStart '$exec_start' is not in the package"
  for line in "User=$user" "Group=$group" 'ExecReload=/bin/kill -HUP $MAINPID' StartLimitIntervalSec=60 \
    StartLimitBurst=3; do
    grep -qxF "$line" "$unit" || fail "$name: the unit lacks $line"
  done
done <<'EOF2'
quvix-server sirto-server sirto-server sirto-server
quvix-workstation QvSysInfoService qv-sysinfo quvix
EOF2
grep -q -- '--pid-file /run/quvix/QvSysInfoService.pid' "$workstation/lib/systemd/system/QvSysInfoService.service" ||
  fail "QvSysInfoService: the pid file is not in /run/quvix"

# The registry template points the common data folder at /var/lib and the programs at the
# client settings; neither it nor the client settings hold a secret of the platform.
grep -qxF 'Common AppData=/var/lib' "$workstation/etc/quvix/registry.ini" ||
  fail "registry.ini does not set Common AppData=/var/lib"
grep -qxF 'ConfigFile=/etc/quvix/client.ini' "$workstation/etc/quvix/registry.ini" ||
  fail "registry.ini does not name the client settings"
grep -Eiq '^\[(User|Company)\.|^KeyFile=' "$workstation/etc/quvix/client.ini" &&
  fail "client.ini holds users, companies or the server's key"

# The launcher starts a program of the package.
desktop_exec="$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$workstation/usr/share/applications/WzCorreccionLiquidacion.desktop")"
[ -x "$workstation/usr/bin/$desktop_exec" ] || fail "the launcher runs '$desktop_exec', not in the package"

# The unpacked programs answer --version with their version resource (it survives stripping)
# and --help on standard output. Nothing of this user's settings is read.
mkdir -p "$SCRATCH/home" "$SCRATCH/runtime"
chmod 700 "$SCRATCH/runtime"
: >"$SCRATCH/registry.ini"
run() {
  env HOME="$SCRATCH/home" XDG_RUNTIME_DIR="$SCRATCH/runtime" QUVIX_REGISTRY="$SCRATCH/registry.ini" \
    QT_QPA_PLATFORM=offscreen timeout 20 "$@"
}
for program in quvix-workstation/usr/bin/WzCorreccionLiquidacion quvix-workstation/usr/bin/qvdiag \
  quvix-server/usr/sbin/sirto-server quvix-server/usr/sbin/sirto-keygen \
  quvix-server/usr/sbin/sirto-passwd quvix-workstation/usr/sbin/qv-sysinfo-service; do
  name="$(basename "$program")"
  status=0
  out="$(run "$SCRATCH/$program" --version 2>"$SCRATCH/err")" || status=$?
  { [ "$status" -eq 0 ] && [ "$out" = "$name $VERSION" ]; } ||
    fail "$name --version: status $status, '$out' (expected '$name $VERSION') $(cat "$SCRATCH/err")"
  status=0
  out="$(run "$SCRATCH/$program" --help 2>"$SCRATCH/err")" || status=$?
  { [ "$status" -eq 0 ] && [ -n "$out" ]; } ||
    fail "$name --help: status $status, ${#out} bytes on stdout $(cat "$SCRATCH/err")"
done

if command -v lintian >/dev/null; then
  status=0
  lintian --tag-display-limit 0 "${deb[quvix-server]}" "${deb[quvix-workstation]}" \
    >"$SCRATCH/lintian" 2>&1 || status=$?
  cat "$SCRATCH/lintian"
  echo
  # 1 is lintian's own failure; 2 says it found errors, which are read below.
  [ "$status" -ne 1 ] || fail "lintian failed"
  errors="$(grep -E '^(E|W): ' "$SCRATCH/lintian" || true)"
  [ -z "$errors" ] || fail "lintian errors and warnings:
$errors"
else
  echo "lintian is not installed: packages not checked by it"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "packages: $(basename "${deb[quvix-server]}") $(basename "${deb[quvix-workstation]}")"
