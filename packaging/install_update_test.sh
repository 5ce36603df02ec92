#!/usr/bin/env bash
# A client update on a workstation installed from its package: the installed wizard is older
# than the build the platform publishes; a payroll user (a real account in the group quvix)
# starts it under an X server of its own; it hands over to the update administrator, which has
# qv-update-service (root) replace it, and it starts again at the new version. Then a build with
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

install_test_start
install_packages "$DEB_WORKSTATION"
WIZARD=/usr/lib/quvix/client/WzCorreccionLiquidacion
USER_NAME=qvtinstmaria
INSTALLATION=QVX-0001
NEWER="${VERSION%.*}.$((${VERSION##*.} + 1))"
REFUSED="${VERSION%.*}.$((${VERSION##*.} + 2))"

# The workstation's settings: the registry as the README's set-up writes it, and client settings
# that also carry what the log-on object reads of the platform (the demo's company and user) and
# the published build.
mkdir -p "$SCRATCH/db" /var/lib/quvix/dist/"$NEWER" /var/lib/quvix/dist/"$REFUSED"
install -m 0640 -g quvix "$ROOT/demo/sirto-server.key" /etc/quvix/sirto-server.key
cp "$BUILD/demo/company.db" "$SCRATCH/db/company.db"
key="$(openssl rand -hex 16)"
sed -i "s/^;ChannelKey=.*/ChannelKey=$key/" /etc/quvix/registry.ini
sed -i "s/^;InstallationValue=.*/InstallationValue=$INSTALLATION/" /etc/quvix/registry.ini
grep -E '^SessionKey(Exponent|Modulus)=' "$ROOT/demo/registry.ini" >"$SCRATCH/keylines"
sed -i "/^ConfigFile=/r $SCRATCH/keylines" /etc/quvix/registry.ini
sed -i "s/CHANGE-ME/$INSTALLATION/" /etc/quvix/client.ini
sed -i 's/^UpdateAutomatico=.*/UpdateAutomatico=True/' /etc/quvix/client.ini
sed -i 's/^ConnectionType=.*/ConnectionType=0\nKeyFile=\/etc\/quvix\/sirto-server.key/' /etc/quvix/client.ini
qvdiag version "$WIZARD" --stamp "$NEWER" --output /var/lib/quvix/dist/"$NEWER"/WzCorreccionLiquidacion >/dev/null
qvdiag version "$WIZARD" --stamp "$REFUSED" --output /var/lib/quvix/dist/"$REFUSED"/WzCorreccionLiquidacion >/dev/null
{
  echo
  echo "[Versions]"
  echo "WzCorreccionLiquidacion=$NEWER"
  echo "[Distribution]"
  echo "Folder=/var/lib/quvix/dist"
  echo "[Distribution.WzCorreccionLiquidacion]"
  echo "$NEWER=$(sha256sum /var/lib/quvix/dist/"$NEWER"/WzCorreccionLiquidacion | cut -d' ' -f1)"
  echo "$REFUSED=$(printf 'not this build' | sha256sum | cut -d' ' -f1)"
  echo "[Company.1]"
  echo "Name=Metalúrgica del Plata S.A."
  echo "ConnectionString=Provider=SQLite;Data Source=$SCRATCH/db/company.db"
  sed -n '/^\[User.ADMIN\]/,/^$/p' "$ROOT/demo/platform.ini"
} >>/etc/quvix/client.ini

# Every line of every program in the shared log (README, "The diagnostic log").
sed -i 's/^Archivo_Texto_Nivel=.*/Archivo_Texto_Nivel=39\r/' /var/lib/Quvix/Log.Ini
make_payroll_user "$USER_NAME"
chown "$USER_NAME:" "$SCRATCH/db" "$SCRATCH/db/company.db"

# The services, started by hand as the README says.
setpriv --reuid=qv-sysinfo --regid=quvix --init-groups \
  qv-sysinfo-service --config /etc/quvix/client.ini >"$SCRATCH/sysinfo.out" 2>&1 &
PIDS+=($!)
qv-update-service --config /etc/quvix/client.ini >"$SCRATCH/update-service.out" 2>&1 &
PIDS+=($!)
wait_for_line "$SCRATCH/sysinfo.out" '^qv-sysinfo-service port'
wait_for_line "$SCRATCH/update-service.out" '^qv-update-service socket'
[ "$(stat -c '%U:%G %a' /run/quvix/QvUpdateService.sock)" = "root:quvix 660" ] ||
  fail "the update service's socket is $(stat -c '%U:%G %a' /run/quvix/QvUpdateService.sock)"

start_desktop "$USER_NAME"

# Starts the installed wizard as the platform's menu does, the password on a pipe; its status.
start_wizard() {
  local status=0
  printf '(%s)' Admin.2012 | as_user "$USER_NAME" DISPLAY=":$DISPLAY_NUMBER" QUVIX_PASSWORD_PIPE=stdin \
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
grep -q "iniciado por uid $(id -u "$USER_NAME")" "$SCRATCH/update-service.out" ||
  fail "the update service did not log the restart: $(cat "$SCRATCH/update-service.out")"

# 2. A build whose SHA-256 is not the one published: refused, shown, nothing changed.
new_hash="$(sha256sum "$WIZARD" | cut -d' ' -f1)"
[ "$new_hash" != "$old_hash" ] || fail "the update did not change the installed file"
sed -i "s/^WzCorreccionLiquidacion=$NEWER$/WzCorreccionLiquidacion=$REFUSED/" /etc/quvix/client.ini
: >"$SCRATCH/wizard.out"
status="$(start_wizard)"
[ "$status" = 6 ] || fail "the wizard ended with status $status before the refused update, not 6"
eventually 300 window_shown "Error" ||
  fail "no message box for the refused update: $(window_names)"
eventually 100 logged "mostrado al usuario: No se pudo actualizar WzCorreccionLiquidacion" ||
  fail "the update administrator did not log the message it showed"
log_text | grep -q "no es la publicada" || fail "the refusal does not say the SHA-256 is not the published one"
# The update administrator's own check refused it: the service was never asked to install it.
grep -q "Versión esperada $REFUSED" "$SCRATCH/update-service.out" &&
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
