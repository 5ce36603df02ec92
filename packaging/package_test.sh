#!/usr/bin/env bash
# The Debian packages as an administrator gets them: cpack builds them from the build folder
# into a scratch folder, dpkg -x unpacks them, they hold their files in the right package, the
# programs run from there, and lintian (when installed) finds no error but the missing
# licence statement, which the project's owner has not chosen yet.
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
for pkg in quvix-client quvix-platform; do
  deb[$pkg]="$(find "$SCRATCH/out" -maxdepth 1 -name "${pkg}_${VERSION}_*.deb" -print -quit)"
  if [ -z "${deb[$pkg]}" ]; then
    fail "no ${pkg}_${VERSION}_*.deb among: $(cd "$SCRATCH/out" && echo *.deb)"
    exit 1
  fi
  dpkg-deb -x "${deb[$pkg]}" "$SCRATCH/$pkg"
  # Dependencies come from dpkg-shlibdeps.
  dpkg-deb -f "${deb[$pkg]}" Depends | grep -q 'libc6 (>=' || fail "$pkg: no shared-library dependencies"
done
dpkg-deb -f "${deb[quvix-client]}" Depends | grep -q 'qt6-translations-l10n' ||
  fail "quvix-client: does not depend on qt6-translations-l10n"

# Each file in its package.
while read -r pkg path; do
  [ -e "$SCRATCH/$pkg/$path" ] || fail "$pkg lacks /$path"
done <<'EOF'
quvix-client usr/bin/WzCorreccionLiquidacion
quvix-client usr/bin/qvdiag
quvix-client usr/bin/mirel_msg.qvs
quvix-client usr/share/man/man1/WzCorreccionLiquidacion.1.gz
quvix-client usr/share/man/man1/qvdiag.1.gz
quvix-client usr/share/applications/WzCorreccionLiquidacion.desktop
quvix-client usr/share/icons/hicolor/scalable/apps/WzCorreccionLiquidacion.svg
quvix-client usr/share/doc/quvix-client/changelog.gz
quvix-platform usr/sbin/sirto-server
quvix-platform usr/sbin/sirto-keygen
quvix-platform usr/sbin/qv-sysinfo-service
quvix-platform usr/sbin/mirel_msg.qvs
quvix-platform usr/lib/quvix/common/MirelUpdateAdministrator
quvix-platform usr/share/man/man8/qv-sysinfo-service.8.gz
quvix-platform lib/systemd/system/QvSysInfoService.service
quvix-platform usr/share/man/man8/sirto-server.8.gz
quvix-platform usr/share/man/man8/sirto-keygen.8.gz
quvix-platform lib/systemd/system/sirto-server.service
quvix-platform etc/quvix/registry.ini
quvix-platform usr/share/doc/quvix-platform/changelog.gz
EOF

# The changelog's latest entry is this version.
for pkg in quvix-client quvix-platform; do
  top="$(zcat "$SCRATCH/$pkg/usr/share/doc/$pkg/changelog.gz" | head -n1)"
  [[ "$top" == "quvix ($VERSION) "* ]] || fail "$pkg: changelog starts with '$top', not version $VERSION"
done

platform="$SCRATCH/quvix-platform"
dpkg-deb -I "${deb[quvix-platform]}" conffiles | grep -qx /etc/quvix/registry.ini ||
  fail "registry.ini is not a conffile"
for script in postinst prerm postrm; do
  dpkg-deb -I "${deb[quvix-platform]}" "$script" >"$SCRATCH/$script" || fail "no $script"
  sh -n "$SCRATCH/$script" || fail "$script does not parse"
done
# Continued lines joined, so each command is one line.
sed -e ':a' -e '/\\$/{N;s/\\\n//;ba}' "$SCRATCH/postinst" >"$SCRATCH/postinst.joined"
grep -q 'adduser .*--system .*--ingroup quvix .* sirto$' "$SCRATCH/postinst.joined" ||
  fail "postinst makes no system user sirto in the group quvix"
grep -q 'dpkg-statoverride .*root quvix 0640 /etc/quvix/registry.ini' "$SCRATCH/postinst.joined" ||
  fail "postinst leaves registry.ini readable by all"

grep -q 'chmod 3775 "$dir"' "$SCRATCH/postinst.joined" ||
  fail "postinst leaves the shared log folders without the sticky bit"
grep -q 'cat /usr/share/quvix-platform/Log.Ini' "$SCRATCH/postinst.joined" &&
  grep -q 'chmod 0644 "$tmp"' "$SCRATCH/postinst.joined" && grep -q 'chmod go-w "$ini"' "$SCRATCH/postinst.joined" ||
  fail "postinst does not make Log.Ini root's, writable by root alone"
# The default settings are those a program writes on its first log call, for the shared folder.
ini="$platform/usr/share/quvix-platform/Log.Ini"
[ "$(head -n 1 "$ini")" = $'[LogFileHelp]\r' ] || fail "Log.Ini does not start with the help banner"
grep -qx $'Archivo_Texto_Directorio=/var/lib/Quvix/Logs/\r' "$ini" ||
  fail "Log.Ini does not name the shared log folder"
[ "$(stat -c %a "$ini")" = 644 ] || fail "Log.Ini is packaged with mode $(stat -c %a "$ini")"

# Each unit runs a program of the package as the platform's user.
for name in sirto-server QvSysInfoService; do
  unit="$platform/lib/systemd/system/$name.service"
  exec_start="$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$unit")"
  [ -x "$platform$exec_start" ] || fail "$name: the unit's ExecStart '$exec_start' is not in the package"
  for line in User=sirto Group=quvix ReadWritePaths=/var/lib/Quvix; do
    grep -qx "$line" "$unit" || fail "$name: the unit lacks $line"
  done
done

# The registry template points the common data folder at /var/lib.
grep -qxF 'Common AppData=/var/lib' "$platform/etc/quvix/registry.ini" ||
  fail "registry.ini does not set Common AppData=/var/lib"

# The launcher starts a program of the package.
client="$SCRATCH/quvix-client"
desktop_exec="$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$client/usr/share/applications/WzCorreccionLiquidacion.desktop")"
[ -x "$client/usr/bin/$desktop_exec" ] || fail "the launcher runs '$desktop_exec', not in the package"

# The unpacked programs answer --version with their version resource (it survives stripping)
# and --help on standard output. Nothing of this user's settings is read.
mkdir -p "$SCRATCH/home" "$SCRATCH/runtime"
chmod 700 "$SCRATCH/runtime"
: >"$SCRATCH/registry.ini"
run() {
  env HOME="$SCRATCH/home" XDG_RUNTIME_DIR="$SCRATCH/runtime" QUVIX_REGISTRY="$SCRATCH/registry.ini" \
    QT_QPA_PLATFORM=offscreen timeout 20 "$@"
}
for program in quvix-client/usr/bin/WzCorreccionLiquidacion quvix-client/usr/bin/qvdiag \
  quvix-platform/usr/sbin/sirto-server quvix-platform/usr/sbin/sirto-keygen \
  quvix-platform/usr/sbin/qv-sysinfo-service; do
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
  lintian --tag-display-limit 0 "${deb[quvix-client]}" "${deb[quvix-platform]}" \
    >"$SCRATCH/lintian" 2>&1 || status=$?
  cat "$SCRATCH/lintian"
  echo
  # 1 is lintian's own failure; 2 says it found errors, which are read below.
  [ "$status" -ne 1 ] || fail "lintian failed"
  errors="$(grep '^E: ' "$SCRATCH/lintian" | grep -v ': no-copyright-file$' || true)"
  [ -z "$errors" ] || fail "lintian errors:
$errors"
else
  echo "lintian is not installed: packages not checked by it"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "packages: $(basename "${deb[quvix-client]}") $(basename "${deb[quvix-platform]}")"
