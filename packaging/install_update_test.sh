#!/usr/bin/env bash
# A client update on a workstation installed from its package and set up as the README says:
# the installed wizard is older than the build the platform publishes; a payroll user (a real
# account in the group quvix) starts it under an X server of its own; it hands over to the
# update administrator, which has qv-update-service (root) replace it, and it starts again at
# the new version. Then a build with
# a wrong SHA-256 is refused: the user is shown why, and the installed program stays as it was.
# Everything it made goes at the end (install_test_lib.sh).
#
#   install_update_test.sh BUILD_DIR VERSION
set -euo pipefail

BUILD="$1"
VERSION="$2"
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(dirname "$HERE")"
# shellcheck source=install_test_lib.sh
. "$HERE/install_test_lib.sh"

USER_NAME=qvtinstmaria
PASSWORD='Prueba.Upd-2026'
WIZARD=/usr/lib/quvix/client/WzCorreccionLiquidacion
NEWER="${VERSION%.*}.$((${VERSION##*.} + 1))"
REFUSED="${VERSION%.*}.$((${VERSION##*.} + 2))"

install_test_start
set_up_as_the_readme "$USER_NAME" "$PASSWORD"

# The newer build published as the README's "How updates reach a packaged workstation" says, and
# one with a SHA-256 that is not its own; the platform server expects the newer one.
mkdir -p /var/lib/quvix/dist/"$NEWER" /var/lib/quvix/dist/"$REFUSED"
qvdiag version "$WIZARD" --stamp "$NEWER" --output /var/lib/quvix/dist/"$NEWER"/WzCorreccionLiquidacion >/dev/null
qvdiag version "$WIZARD" --stamp "$REFUSED" --output /var/lib/quvix/dist/"$REFUSED"/WzCorreccionLiquidacion >/dev/null
sed -i 's/^UpdateAutomatico=.*/UpdateAutomatico=True/' /etc/quvix/client.ini
{
  echo
  echo "[Versions]"
  echo "WzCorreccionLiquidacion=$NEWER"
  echo "[Distribution]"
  echo "Folder=/var/lib/quvix/dist"
  echo "[Distribution.WzCorreccionLiquidacion]"
  echo "$NEWER=$(sha256sum /var/lib/quvix/dist/"$NEWER"/WzCorreccionLiquidacion | cut -d' ' -f1)"
  echo "$REFUSED=$(printf 'not this build' | sha256sum | cut -d' ' -f1)"
} >>/etc/quvix/client.ini
# Which version the platform expects, on both sides: the server's [Versions] for the log-on, the
# workstation's for what the update may install. Both take it without a restart.
expect_version() {
  sed -i "s/^WzCorreccionLiquidacion=.*/WzCorreccionLiquidacion=$1/" /etc/quvix/client.ini
  if grep -q '^WzCorreccionLiquidacion=' /etc/quvix/platform.ini; then
    sed -i "s/^WzCorreccionLiquidacion=.*/WzCorreccionLiquidacion=$1/" /etc/quvix/platform.ini
  else
    sed -i "s/^\[Versions\]\$/[Versions]\nWzCorreccionLiquidacion=$1/" /etc/quvix/platform.ini
  fi
  local out count
  # Each service says when it has read its settings again.
  for out in "$SCRATCH/set-up/server-3.out" "$SCRATCH/set-up/workstation-3.out"; do
    count="$(grep -c 'reloaded its configuration' "$out" || true)"
    echo "$count" >"$out.reloads"
  done
  kill -HUP "$server_pid" "$sysinfo_pid"
  for out in "$SCRATCH/set-up/server-3.out" "$SCRATCH/set-up/workstation-3.out"; do
    count="$(cat "$out.reloads")"
    eventually 100 sh -c "[ \$(grep -c 'reloaded its configuration' '$out') -gt $count ]" ||
      { cat "$out" >&2; exit 1; }
  done
}
expect_version "$NEWER"
# Every line of every program in the shared log (README, "The diagnostic log").
sed -i 's/^Archivo_Texto_Nivel=.*/Archivo_Texto_Nivel=39\r/' /var/lib/Quvix/Log.Ini
[ "$(stat -c '%U:%G %a' /run/quvix/QvUpdateService.sock)" = "root:quvix 660" ] ||
  fail "the update service's socket is $(stat -c '%U:%G %a' /run/quvix/QvUpdateService.sock)"
start_desktop "$USER_NAME"

# Starts the installed wizard as the platform's menu does, the password on a pipe; its status.
start_wizard() {
  local status=0
  printf '(%s)' "$PASSWORD" | as_user "$USER_NAME" DISPLAY=":$DISPLAY_NUMBER" QUVIX_PASSWORD_PIPE=stdin \
    /usr/bin/WzCorreccionLiquidacion "" "" ADMIN 1 "" "" >>"$SCRATCH/wizard.out" 2>&1 || status=$?
  echo "$status"
}

log_text() { cat /var/lib/Quvix/Logs/*.log 2>/dev/null || true; }
logged() { log_text | grep -q -- "$1"; }

# 1. Older than the platform expects: handed over (status 6), replaced, started again.
old_hash="$(sha256sum "$WIZARD" | cut -d' ' -f1)"
status="$(start_wizard)"
[ "$status" = 6 ] || fail "the older wizard ended with status $status, not 6 (handed over): $(cat "$SCRATCH/wizard.out")"
pid=""
eventually 300 running_from "$WIZARD" >/dev/null && pid="$(running_from "$WIZARD")" ||
  fail "the wizard did not start again: $(log_text | grep -i 'actualiz\|MirelUpdate' | tail -n 20)"
[ "$(file_version "$WIZARD")" = "$NEWER" ] || fail "the installed wizard is $(file_version "$WIZARD"), not $NEWER"
[ "$(stat -c '%U:%G %a' "$WIZARD")" = "root:root 755" ] || fail "the new wizard is $(stat -c '%U:%G %a' "$WIZARD")"
[ ! -e "$WIZARD.anterior" ] || fail "the previous wizard is still beside the new one"
if [ -n "$pid" ]; then
  eventually 300 window_shown "Corrección de liquidaciones - Res. 3413/2012" ||
    fail "the restarted wizard shows no window: $(window_names)"
  # What runs is the file installed, the new build.
  cmp -s "/proc/$pid/exe" /var/lib/quvix/dist/"$NEWER"/WzCorreccionLiquidacion ||
    fail "the restarted wizard is not the build $NEWER"
  [ "$(stat -c %U "/proc/$pid")" = "$USER_NAME" ] || fail "the restarted wizard runs as $(stat -c %U "/proc/$pid")"
  kill "$pid"
  eventually 100 sh -c "! kill -0 $pid 2>/dev/null" || kill -9 "$pid"
fi
grep -q "iniciado por uid $(id -u "$USER_NAME")" "$SCRATCH/set-up/workstation-4.out" ||
  fail "the update service did not log the restart: $(cat "$SCRATCH/set-up/workstation-4.out")"

# 2. A build whose SHA-256 is not the one published: refused, shown, nothing changed.
new_hash="$(sha256sum "$WIZARD" | cut -d' ' -f1)"
[ "$new_hash" != "$old_hash" ] || fail "the update did not change the installed file"
expect_version "$REFUSED"
: >"$SCRATCH/wizard.out"
status="$(start_wizard)"
[ "$status" = 6 ] || fail "the wizard ended with status $status before the refused update, not 6"
eventually 300 window_shown "Error" ||
  fail "no message box for the refused update: $(window_names)"
eventually 100 logged "mostrado al usuario: No se pudo actualizar WzCorreccionLiquidacion" ||
  fail "the update administrator did not log the message it showed"
log_text | grep -q "no es la publicada" || fail "the refusal does not say the SHA-256 is not the published one"
# The update administrator's own check refused it: the service was never asked to install it.
grep -q "Versión esperada $REFUSED" "$SCRATCH/set-up/workstation-4.out" &&
  fail "the update service was asked for the refused build"
[ "$(sha256sum "$WIZARD" | cut -d' ' -f1)" = "$new_hash" ] || fail "the refused build changed the installed wizard"
[ ! -e "$WIZARD.anterior" ] || fail "the refused update left a backup"
running_from "$WIZARD" >/dev/null && fail "a wizard runs after the refused update"

if [ "$failures" -ne 0 ]; then
  echo "--- log" >&2
  log_text | tail -n 60 >&2
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "updated $VERSION -> $NEWER through qv-update-service; $REFUSED refused"
