#!/bin/bash
# Makes the Debian packages of a build folder, unpacks them into a scratch root, checks what
# they hold and runs it: the server's init and serve on loopback with the shipped settings
# file, the client (when built) offscreen up to its unreachable-server message.
# Usage: test_packages.sh BUILD_FOLDER CPACK CLIENT(0|1)
set -euo pipefail
build=$1 cpack=$2 with_client=$3
scratch=$(mktemp -d /tmp/velorum-packages-XXXXXX)
root=$scratch/root
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

echo "== packages"
"$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; fail "cpack"; }
server_deb=$(echo "$scratch"/out/velorum-server_*.deb)
[ -f "$server_deb" ] || fail "no velorum-server package"
debs=("$server_deb")
if [ "$with_client" = 1 ]; then
  client_deb=$(echo "$scratch"/out/velorum_*.deb)
  [ -f "$client_deb" ] || fail "no velorum package"
  debs+=("$client_deb")
fi

expect_field() {  # PACKAGE FIELD TEXT…: the field holds every text
  local value
  value=$(dpkg-deb -f "$1" "$2")
  shift 2
  for text in "$@"; do [[ $value == *"$text"* ]] || fail "$text not in: $value"; done
}
expect_field "$server_deb" Package velorum-server
expect_field "$server_deb" Depends adduser libmicrohttpd libsqlite3 libc6
if [ "$with_client" = 1 ]; then
  expect_field "$client_deb" Package velorum
  expect_field "$client_deb" Depends libqt6widgets6 libcurl libc6
fi

echo "== files"
for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$root"; done
files=(usr/bin/velorum-server lib/systemd/system/velorum-server.service
  etc/velorum/velorum-server.conf)
if [ "$with_client" = 1 ]; then
  files+=(usr/lib/velorum/velorum usr/bin/velorum usr/bin/velorum-installation
    usr/lib/velorum/data/шаблон.xls usr/lib/velorum/data/статистика.xls
    usr/share/applications/velorum.desktop usr/share/icons/hicolor/48x48/apps/velorum.png
    usr/share/icons/hicolor/128x128/apps/velorum.png)
fi
for file in "${files[@]}"; do [ -e "$root/$file" ] || fail "$file is missing"; done
unit=$root/lib/systemd/system/velorum-server.service
for line in User=velorum StateDirectory=velorum ProtectSystem=strict ProtectHome=yes \
  NoNewPrivileges=yes PrivateTmp=yes StandardOutput=journal \
  "ExecStart=/usr/bin/velorum-server serve --config /etc/velorum/velorum-server.conf" \
  SystemCallFilter=@system-service "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX" \
  ProtectProc=invisible ProcSubset=pid PrivateUsers=yes RemoveIPC=yes DevicePolicy=closed \
  MemoryMax=3G; do
  grep -qx "$line" "$unit" || fail "$line not in the unit"
done
# systemd's own rating of the unit's exposure, 0.0 (none) to 10.0, at most 2.0 here.
if command -v systemd-analyze >/dev/null; then
  exposure=$(systemd-analyze security --offline=true "$unit" 2>&1 |
    sed -n 's/.*Overall exposure level for .*: \([0-9.]*\).*/\1/p')
  [ -n "$exposure" ] || fail "systemd-analyze gave no rating"
  awk -v e="$exposure" 'BEGIN { exit !(e <= 2.0) }' || fail "the unit is rated $exposure"
  echo "unit exposure: $exposure"
fi
if [ "$with_client" = 1 ]; then
  grep -qx "Exec=velorum" "$root/usr/share/applications/velorum.desktop" || fail "desktop entry"
fi

control=$scratch/control
dpkg-deb -e "$server_deb" "$control"
[ "$(cat "$control/conffiles")" = /etc/velorum/velorum-server.conf ] || fail "conffiles"
for script in postinst prerm postrm; do
  [ -x "$control/$script" ] || fail "$script is missing"
  sh -n "$control/$script" || fail "$script does not parse"
done
grep -q "adduser --system" "$control/postinst" || fail "postinst makes no system user"
grep -q "install -d -o velorum -g velorum" "$control/postinst" || fail "postinst makes no folder"
if grep -Eq "rm |rmdir|deluser" "$control/postrm"; then fail "postrm deletes something"; fi

echo "== installed server"
server=$root/usr/bin/velorum-server
register=$scratch/register.db
"$server" init --db "$register" >/dev/null
port=$(free_port)
"$server" serve --config "$root/etc/velorum/velorum-server.conf" --db "$register" \
  --port "$port" --backup-dir "$scratch/backups" >"$scratch/serve.log" 2>&1 &
server_pid=$!
for _ in $(seq 100); do
  if python3 -c "import urllib.request; urllib.request.urlopen('http://127.0.0.1:$port/root/timestamp', timeout=1)" 2>/dev/null; then
    break
  fi
  sleep 0.2
done
python3 -c "import urllib.request; print(urllib.request.urlopen('http://127.0.0.1:$port/root/timestamp', timeout=5).read().decode())" ||
  { cat "$scratch/serve.log"; fail "the installed server does not answer"; }
"$server" status --db "$register" | grep -qxE "schema version: [1-9][0-9]*" || fail "status"
kill -TERM "$server_pid"
wait "$server_pid" || { cat "$scratch/serve.log"; fail "serve did not stop cleanly"; }
server_pid=

if [ "$with_client" = 1 ]; then
  echo "== installed client"
  "$root/usr/bin/velorum-installation" "$root/etc/velorum/installation.xml" 127.0.0.1 >/dev/null
  mkdir -p "$scratch/work" "$scratch/run"
  chmod 700 "$scratch/run"
  printf '<?xml version="1.0" encoding="UTF-8"?>\r\n<config>\r\n\t<connection>\r\n\t\t<ip>127.0.0.1</ip>\r\n\t\t<port>%s</port>\r\n\t\t<mo_id>1</mo_id>\r\n\t</connection>\r\n</config>\r\n' \
    "$(free_port)" >"$scratch/work/config.xml"
  output=$(cd "$scratch/work" && QT_QPA_PLATFORM=offscreen VELORUM_TEST_CLOSE_DIALOGS=1 \
    XDG_RUNTIME_DIR="$scratch/run" timeout 60 "$root/usr/bin/velorum")
  expected="dialog: Ошибка! | Удаленный сервер не отвечает. Проверьте подключение к ведомственной сети."
  [ "$output" = "$expected" ] || fail "the installed client said: $output"
fi
echo "packages checked"
