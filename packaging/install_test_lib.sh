# Shared by the tests that install the packages on this machine (sourced, not run). They run as
# root on a machine without a Quvix installation of its own, and leave it as they found it: every
# process they start is stopped, the packages purged, and the accounts, groups and files they
# made removed. Status 77 is a skip (CTest's SKIP_RETURN_CODE).
#
# The caller sets BUILD and VERSION and calls install_test_start first.

SCRATCH=""
failures=0
PIDS=()
MADE_USERS=()
GROUP_EXISTED=0
SYSINFO_EXISTED=0
SERVER_ACCOUNT_EXISTED=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

skip() {
  echo "SKIPPED: $*"
  exit 77
}

# Stops everything the test started and removes what it made, whatever state it reached.
install_test_cleanup() {
  local pid
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${PIDS[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
  # What runs as the accounts this test made (a restarted wizard, an update administrator
  # showing its box), by process id.
  local user uid status
  for user in "${MADE_USERS[@]}"; do
    uid="$(id -u "$user" 2>/dev/null)" || continue
    for status in /proc/[0-9]*/status; do
      if awk -v uid="$uid" '$1 == "Uid:" && $2 == uid { found = 1 } END { exit !found }' "$status" 2>/dev/null; then
        pid="${status#/proc/}"
        kill -KILL "${pid%/status}" 2>/dev/null || true
      fi
    done
  done
  for pkg in quvix-workstation quvix-server; do
    if dpkg -s "$pkg" >/dev/null 2>&1; then
      DEBIAN_FRONTEND=noninteractive apt-get purge -y -q "$pkg" >>"$SCRATCH/purge.log" 2>&1 ||
        fail "apt-get purge $pkg failed: $(tail -n 5 "$SCRATCH/purge.log")"
    fi
  done
  for user in "${MADE_USERS[@]}"; do userdel -f "$user" >/dev/null 2>&1 || true; done
  # What a purge keeps (README, "Packages"), made by this test.
  [ "$SYSINFO_EXISTED" = 1 ] || deluser --system qv-sysinfo >/dev/null 2>&1 || true
  [ "$SERVER_ACCOUNT_EXISTED" = 1 ] || deluser --system sirto-server >/dev/null 2>&1 || true
  [ "$GROUP_EXISTED" = 1 ] || delgroup --system quvix >/dev/null 2>&1 || true
  rm -f /etc/quvix/sirto-server.key /etc/quvix/client-key.ini /etc/quvix/ca.pem
  rmdir /etc/quvix 2>/dev/null || true
  rm -rf /run/quvix /var/lib/quvix
  [ -n "$SCRATCH" ] && rm -rf "$SCRATCH"
}

# Refuses to touch a machine that has Quvix of its own; builds the packages as package_test.sh
# does (cpack from the build folder, nothing rebuilt) into $SCRATCH/out.
install_test_start() {
  [ "$(id -u)" = 0 ] || skip "needs root to install packages"
  command -v apt-get >/dev/null && command -v dpkg >/dev/null || skip "needs apt-get and dpkg"
  [ -x /usr/bin/Xvfb ] || skip "Xvfb is not installed"
  command -v xwininfo >/dev/null || skip "xwininfo (x11-utils) is not installed"
  if dpkg -l 'quvix-*' 2>/dev/null | grep -q '^ii' || [ -e /etc/quvix ] || [ -e /usr/lib/quvix ]; then
    skip "Quvix is installed on this machine; the test installs and purges its own"
  fi
  getent group quvix >/dev/null && GROUP_EXISTED=1
  getent passwd qv-sysinfo >/dev/null && SYSINFO_EXISTED=1
  getent passwd sirto-server >/dev/null && SERVER_ACCOUNT_EXISTED=1
  SCRATCH="$(mktemp -d /var/tmp/quvix-install-XXXXXX)"
  chmod 0755 "$SCRATCH"
  trap install_test_cleanup EXIT
  if ! cpack --config "$BUILD/CPackConfig.cmake" -B "$SCRATCH/out" >"$SCRATCH/cpack.log" 2>&1; then
    cat "$SCRATCH/cpack.log" >&2
    exit 1
  fi
  DEB_SERVER="$(find "$SCRATCH/out" -maxdepth 1 -name "quvix-server_${VERSION}_*.deb" -print -quit)"
  DEB_WORKSTATION="$(find "$SCRATCH/out" -maxdepth 1 -name "quvix-workstation_${VERSION}_*.deb" -print -quit)"
  [ -n "$DEB_SERVER" ] && [ -n "$DEB_WORKSTATION" ] || { echo "no packages of $VERSION" >&2; exit 1; }
}

# Installs packages (.deb files) as an administrator would.
install_packages() {
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$@" \
    >"$SCRATCH/install.log" 2>&1 || { cat "$SCRATCH/install.log" >&2; exit 1; }
}

# A payroll user of the workstation: a real account in the group quvix, with a home of its own
# under the scratch folder.
make_payroll_user() {
  local user="$1"
  userdel -f "$user" >/dev/null 2>&1 || true
  mkdir -p "$SCRATCH/home/$user"
  useradd --home-dir "$SCRATCH/home/$user" --no-create-home --groups quvix --shell /bin/sh "$user"
  MADE_USERS+=("$user")
  chown "$user:" "$SCRATCH/home/$user"
  chmod 0700 "$SCRATCH/home/$user"
}

# Runs a command as `user`, with the groups a log-in gives (quvix among them) and an
# environment of its own.
as_user() {
  local user="$1"
  shift
  setpriv --reuid="$user" --regid="$(id -g "$user")" --init-groups \
    env -i HOME="$SCRATCH/home/$user" USER="$user" LOGNAME="$user" PATH=/usr/bin:/bin:/usr/sbin \
    LANG=C.UTF-8 "$@"
}

# Waits (bounded) until `test` succeeds: test is a command.
eventually() {
  local tries="$1"
  shift
  for _ in $(seq "$tries"); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

# The pid of a running process whose first argument is `path`; the wizard keeps its /proc files
# from everyone but root, so its first argument is what tells it.
running_from() {
  local cmdline first
  for cmdline in /proc/[0-9]*/cmdline; do
    IFS= read -r -d "" first 2>/dev/null <"$cmdline" || continue
    [ "$first" = "$1" ] && { cmdline="${cmdline#/proc/}"; echo "${cmdline%/cmdline}"; return 0; }
  done
  return 1
}

# The file version `qvdiag version` reads.
file_version() {
  qvdiag version "$1" | sed -n 's/^File Version: *//p'
}

# The names of the windows of the X display $DISPLAY_NUMBER.
window_names() {
  xwininfo -display ":$DISPLAY_NUMBER" -root -tree 2>/dev/null | sed -n 's/^ *0x[0-9a-f]* "\(.*\)": .*/\1/p'
}

window_shown() {
  window_names | grep -qF -- "$1"
}

# The user's desktop: an X server of the user's own (so the wizard runs as the desktop's user),
# its display number in DISPLAY_NUMBER.
start_desktop() {
  local user="$1"
  : >"$SCRATCH/display"
  chown "$user:" "$SCRATCH/display"
  as_user "$user" sh -c "exec Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>$SCRATCH/display" \
    >"$SCRATCH/xvfb.log" 2>&1 &
  PIDS+=($!)
  eventually 100 grep -q '[0-9]' "$SCRATCH/display" || { cat "$SCRATCH/xvfb.log" >&2; exit 1; }
  DISPLAY_NUMBER="$(tr -dc 0-9 <"$SCRATCH/display")"
}

# Waits (bounded) for a process to print `pattern` in `file`; its output is shown when it does not.
wait_for_line() {
  local file="$1" pattern="$2"
  eventually 100 grep -q -- "$pattern" "$file" || { cat "$file" >&2; exit 1; }
}

HOSTS_MARK="# quvix install test"

# Runs the README's block NAME (ROLE-N) as root in this shell, its output to NAME.out and its
# standard input from the file `input`; what it starts in the background is stopped at the end.
run_block() {
  local block="$SCRATCH/set-up/$1.sh"
  # shellcheck disable=SC1090
  . "$block" >"$SCRATCH/set-up/$1.out" 2>&1 <"${2:-/dev/null}" || {
    echo "the README's block $1 failed:" >&2
    cat "$block" "$SCRATCH/set-up/$1.out" >&2
    exit 1
  }
  if grep -q '&$' "$block"; then PIDS+=($!); fi
}

# Both packages installed, and a platform server and one workstation on this machine set up as
# the README says: its code blocks marked "set-up: server" and "set-up: workstation", in order;
# what it says in words is done here. The platform user ADMIN has `password` (also the first
# line of $SCRATCH/password) and company 1 is the demo company, in $SCRATCH/db/company.db,
# which the group quvix may write (the wizard opens the embedded database itself); `user` is a
# payroll user of the workstation. The pids of sirto-server and qv-sysinfo-service are left in
# server_pid and sysinfo_pid.
set_up_as_the_readme() {
  local user="$1" password="$2"
  # The README's platform server is "payroll-server"; here it is this machine.
  if ! getent hosts payroll-server >/dev/null; then
    echo "127.0.0.1 payroll-server $HOSTS_MARK" >>/etc/hosts
    trap 'sed -i "/ $HOSTS_MARK\$/d" /etc/hosts; install_test_cleanup' EXIT
  fi
  install_packages "$DEB_SERVER" "$DEB_WORKSTATION"
  # What the administrator's terminal showed (the password hash among it) is the administrator's.
  mkdir -p -m 0700 "$SCRATCH/set-up"
  awk -v dir="$SCRATCH/set-up" '
    /<!-- set-up: [a-z]+ -->/ { role = $0; sub(/.*set-up: /, "", role); sub(/ -->.*/, "", role); armed = 1; next }
    armed && /^ *```/ && !inside { inside = 1; n[role]++; file = dir "/" role "-" n[role] ".sh"; printf "" >file; next }
    inside && /^ *```/ { inside = 0; armed = 0; close(file); next }
    inside { sub(/^   /, ""); print >>file }
  ' "$ROOT/README.md"
  [ "$(ls "$SCRATCH/set-up" | grep -c '^server-')" = 3 ] && [ "$(ls "$SCRATCH/set-up" | grep -c '^workstation-')" = 4 ] ||
    { echo "the README's set-up blocks are not the 3 + 4 this test knows: $(ls "$SCRATCH/set-up")" >&2; exit 1; }

  # The platform server.
  mkdir -p "$SCRATCH/db"
  cp "$BUILD/demo/company.db" "$SCRATCH/db/company.db"
  chgrp -R quvix "$SCRATCH/db"
  chmod 2770 "$SCRATCH/db"
  chmod 0660 "$SCRATCH/db/company.db"
  run_block server-1
  printf '%s\n' "$password" >"$SCRATCH/password"
  run_block server-2 "$SCRATCH/password"
  local hash_line
  hash_line="$(grep '^Password=' "$SCRATCH/set-up/server-2.out")" ||
    { echo "sirto-passwd printed no Password= line" >&2; exit 1; }
  # "Then edit the file": the company and the user.
  sed -i "s|^Name=Company name\$|Name=Metalúrgica del Plata S.A.|" /etc/quvix/platform.ini
  sed -i "s|^ConnectionString=Provider=SQLOLEDB.1;.*|ConnectionString=Provider=SQLite;Data Source=$SCRATCH/db/company.db|" \
    /etc/quvix/platform.ini
  printf '\n[User.ADMIN]\nName=Administrador\n%s\nProcesses=*\n' "$hash_line" >>/etc/quvix/platform.ini
  run_block server-3
  wait_for_line "$SCRATCH/set-up/server-3.out" '^sirto-server tcp'
  server_pid="${PIDS[-1]}"

  # The workstation.
  run_block workstation-1
  # "add its two lines under [...\Platform]"
  grep -E '^SessionKey(Exponent|Modulus)=' /etc/quvix/client-key.ini >"$SCRATCH/key-lines"
  sed -i "/^ConfigFile=/r $SCRATCH/key-lines" /etc/quvix/registry.ini
  run_block workstation-2
  run_block workstation-3
  wait_for_line "$SCRATCH/set-up/workstation-3.out" '^qv-sysinfo-service port'
  sysinfo_pid="${PIDS[-1]}"
  run_block workstation-4
  wait_for_line "$SCRATCH/set-up/workstation-4.out" '^qv-update-service socket'
  # "adduser maria quvix"
  make_payroll_user "$user"
}
