#!/usr/bin/env bash
# The whole deployment on this machine, as the README sets it up: both packages installed, the
# platform server and one workstation configured by the README's own code blocks (those marked
# "set-up: server" and "set-up: workstation", run in order; what the README says in words, the
# test does itself), the services started by hand as their accounts, `qvdiag check` passing
# every line for a payroll user, that user (a real account in the group quvix) making a whole
# correction in the wizard under an X server of their own, and a company added to the running
# platform server served after SIGHUP. Everything it made goes at the end
# (install_test_lib.sh).
#
#   install_e2e_test.sh BUILD_DIR VERSION
set -euo pipefail

BUILD="$1"
VERSION="$2"
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(dirname "$HERE")"
# shellcheck source=install_test_lib.sh
. "$HERE/install_test_lib.sh"

USER_NAME=qvtmaria
PASSWORD='Prueba.E2e-2026'

command -v xdotool >/dev/null || skip "xdotool is not installed"
command -v sqlite3 >/dev/null || skip "sqlite3 is not installed"
install_test_start
set_up_as_the_readme "$USER_NAME" "$PASSWORD"

# --- qvdiag check, as the payroll user -----------------------------------------------------
status=0
as_user "$USER_NAME" qvdiag check --user ADMIN <"$SCRATCH/password" >"$SCRATCH/check.out" 2>&1 || status=$?
cat "$SCRATCH/check.out"
[ "$status" = 0 ] || fail "qvdiag check ended with status $status"
[ "$(grep -c '^OK   ' "$SCRATCH/check.out")" = 8 ] || fail "qvdiag check did not pass its 8 lines"

# --- no platform secret for the payroll user -----------------------------------------------
# What only the platform server may know: the password hash, the company's connection string
# and the server's private key. Not one file the user can read holds any of them.
grep -E '^Password=pbkdf2-sha256\$' /etc/quvix/platform.ini | head -n 1 | cut -d= -f2- >"$SCRATCH/secrets"
grep -E '^ConnectionString=' /etc/quvix/platform.ini | head -n 1 | cut -d= -f2- >>"$SCRATCH/secrets"
grep -v -E '^\s*(;|#|\[|$)' /etc/quvix/sirto-server.key | head -n 1 | cut -d= -f2- >>"$SCRATCH/secrets"
[ "$(grep -c . "$SCRATCH/secrets")" = 3 ] || fail "the secrets to look for were not found: $(cat "$SCRATCH/secrets")"
chmod 0644 "$SCRATCH/secrets"
leaks="$(as_user "$USER_NAME" find /etc /usr /var /run /tmp /home -xdev -type f -readable \
  ! -path "$SCRATCH/secrets" -exec grep -l -F -f "$SCRATCH/secrets" {} + 2>/dev/null || true)"
rm -f "$SCRATCH/secrets"
[ -z "$leaks" ] || fail "$USER_NAME can read a platform secret in: $leaks"
# The connection string goes to a logged-on session only, and for its own company.
as_user "$USER_NAME" qvdiag connstr 1 </dev/null >"$SCRATCH/connstr0.out" 2>&1 &&
  fail "qvdiag connstr without a log-on was answered: $(cat "$SCRATCH/connstr0.out")"
as_user "$USER_NAME" qvdiag connstr --user ADMIN 1 <"$SCRATCH/password" >"$SCRATCH/connstr1.out" 2>&1 ||
  fail "qvdiag connstr of company 1 after a log-on: $(cat "$SCRATCH/connstr1.out")"
grep -q "^connection string: Provider=SQLite;Data Source=$SCRATCH/db/company.db" "$SCRATCH/connstr1.out" ||
  fail "company 1's connection string was not given: $(cat "$SCRATCH/connstr1.out")"

# --- a whole correction in the wizard ------------------------------------------------------
audit_rows() { sqlite3 "$SCRATCH/db/company.db" 'select count(*) from AUDITORIA_INTERNA_PROCESO'; }
rows_before="$(audit_rows)"
start_desktop "$USER_NAME"
export DISPLAY=":$DISPLAY_NUMBER"
printf '(%s)' "$PASSWORD" | as_user "$USER_NAME" DISPLAY="$DISPLAY" QUVIX_PASSWORD_PIPE=stdin \
  /usr/bin/WzCorreccionLiquidacion "" "" ADMIN 1 "" "" >"$SCRATCH/wizard.out" 2>&1 &
wizard=$!
PIDS+=("$wizard")
# The window that is given the keyboard's focus, pointed at too (there is no window manager).
window_of() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1; }
point_at() {
  local id=""
  eventually 300 sh -c "xdotool search --onlyvisible --name '$1' >/dev/null 2>&1" &&
    id="$(window_of "$1")"
  [ -n "$id" ] || { fail "no window '$1': $(window_names | tr '\n' '|')"; return 1; }
  xdotool windowfocus --sync "$id" mousemove --window "$id" 20 20
}
correct() {
  point_at "^Corrección de liquidaciones - Res. 3413/2012 - Empresa: Metalúrgica del Plata S.A.$" ||
    return 1
  # The payroll run, then the four concepts by their numbers; "&Aceptar".
  xdotool key Down Tab
  for concept in 1006 1007 9100 9101; do
    xdotool type --delay 50 "$concept"
    xdotool key Tab
  done
  xdotool key alt+a
  # The confirmation: "&Sí".
  point_at "^Advertencia$" || return 1
  xdotool key alt+s
  # "El proceso terminó exitosamente.", under the program's title.
  point_at "^WzCorreccionLiquidacion$" || return 1
  xdotool key Return
}
correct || true
ended=0
eventually 300 sh -c "! kill -0 $wizard 2>/dev/null" && ended=1
status=0
[ "$ended" = 1 ] && { wait "$wizard" || status=$?; }
[ "$ended" = 1 ] && [ "$status" = 0 ] ||
  fail "the wizard did not end with status 0 after the correction (ended $ended, status $status): $(cat "$SCRATCH/wizard.out")"
[ "$(audit_rows)" = $((rows_before + 1)) ] || fail "the correction left no audit row ($rows_before before, $(audit_rows) after)"

# --- a company added to the running platform server (README: kill -HUP PID) ---------------
cp "$BUILD/demo/company.db" "$SCRATCH/db/segunda.db"
chgrp quvix "$SCRATCH/db/segunda.db" && chmod 0660 "$SCRATCH/db/segunda.db"
printf '\n[Company.2]\nName=Segunda S.A.\nConnectionString=Provider=SQLite;Data Source=%s\n' \
  "$SCRATCH/db/segunda.db" >>/etc/quvix/platform.ini
kill -HUP "$server_pid"
eventually 100 grep -q 'reloaded its configuration' "$SCRATCH/set-up/server-3.out" ||
  fail "sirto-server did not reload: $(cat "$SCRATCH/set-up/server-3.out")"
as_user "$USER_NAME" qvdiag check --user ADMIN --company 2 <"$SCRATCH/password" >"$SCRATCH/check2.out" 2>&1 ||
  fail "qvdiag check of the company added: $(cat "$SCRATCH/check2.out")"
grep -q '^OK   database: company 2 (Segunda S.A.) opened' "$SCRATCH/check2.out" ||
  fail "the company added is not served without a restart: $(grep database "$SCRATCH/check2.out")"
kill -0 "$server_pid" 2>/dev/null || fail "sirto-server is no longer the one started"
# ADMIN may open both now; a user kept to company 1 is refused company 2's connection string.
printf '%s\n' "$PASSWORD" | sirto-passwd SOLO1 >"$SCRATCH/solo1-hash"
printf '\n[User.SOLO1]\nName=Solo la primera\n%s\nProcesses=*\nCompanies=1\n' \
  "$(grep -E '^Password=' "$SCRATCH/solo1-hash")" >>/etc/quvix/platform.ini
kill -HUP "$server_pid"
eventually 100 sh -c "[ \$(grep -c 'reloaded its configuration' '$SCRATCH/set-up/server-3.out') -ge 2 ]" ||
  fail "sirto-server did not reload a second time"
as_user "$USER_NAME" qvdiag connstr --user SOLO1 1 <"$SCRATCH/password" >"$SCRATCH/solo1.out" 2>&1 ||
  fail "SOLO1 did not get company 1's connection string: $(cat "$SCRATCH/solo1.out")"
as_user "$USER_NAME" qvdiag connstr --user SOLO1 2 <"$SCRATCH/password" >"$SCRATCH/solo2.out" 2>&1 &&
  fail "SOLO1 got company 2's connection string: $(cat "$SCRATCH/solo2.out")"
grep -q "La empresa 2 no existe." "$SCRATCH/solo2.out" ||
  fail "SOLO1's refusal of company 2 does not say why: $(cat "$SCRATCH/solo2.out")"

if [ "$failures" -ne 0 ]; then
  echo "--- logs" >&2
  tail -n 40 /var/lib/Quvix/Logs/*.log >&2 || true
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "installed, set up as the README says, no platform secret readable by $USER_NAME, checked, one correction made by $USER_NAME, a company added on SIGHUP and kept from a user of the other"
