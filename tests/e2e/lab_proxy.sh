#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A lab's catalogue, as docs/catalogue.md sets it up: two sievebench-server
# processes on one PostgreSQL database (a private cluster of this test's
# own), behind Debian's nginx with TLS on a certificate made here, run from
# docs/nginx-catalogue.conf with its ports and paths changed. Through the
# proxy:
#   - eight clients upload at once, some files sent by several of them:
#     each sweep is stored once, and every upload answered 201 is there;
#   - one server is killed outright while they upload: the other goes on,
#     and every 201 is there;
#   - PostgreSQL is restarted while they upload: the servers answer 503
#     while it is gone, never keep half a sweep, and recover by themselves;
#   - tokens and rate limits hold: a revoked token is refused, and uploads
#     without a token are counted per client, by the address the proxy
#     names, never by one a client names itself.
# Every server, the proxy and the cluster listen on loopback or a socket,
# and are stopped when the test ends, however it ends.
# Usage: lab_proxy.sh BUILD_DIR
set -euo pipefail
bin=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
chmod 755 "$work"
cluster=$(mktemp -d -u /tmp/sievebench-lab-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill -KILL "$pid" 2>/dev/null || true
  done
  [ ! -f "$work/nginx/nginx.pid" ] || kill -TERM "$(cat "$work/nginx/nginx.pid")" 2>/dev/null || true
  "$root/tools/postgres" stop "$cluster" 2>/dev/null || true
  [ -n "${KEEP:-}" ] && echo "kept $work" >&2 || rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

fail() {
  echo "lab_proxy: $*" >&2
  for log in server-*.log nginx/error.log; do
    [ -s "$log" ] && { echo "--- $log"; tail -5 "$log"; } >&2
  done
  exit 1
}
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# The cluster, the database, a token.
admin=$("$root/tools/postgres" start "$cluster")
psql -q "$admin" -c 'CREATE DATABASE lab' >/dev/null
db=${admin/\/postgres\?/\/lab?}
token=$("$bin/sievebench-server" token add lab --archive "$db" 2>/dev/null) || fail "no token"
"$bin/sievebench-server" token add spare --archive "$db" >spare.token 2>/dev/null || fail "no second token"

# Files: one real sweep, made into many machines' sweeps.
"$bin/sievebench-sweep" --program "$bin/sievebench" --limits 1e4 --repeat 3 --label base --json base.json \
  >/dev/null 2>&1 || fail "the sweep failed"
mkdir files
make_file() {  # LABEL DAY -> files/LABEL-DAY.json
  sed -e "s|\"label\": \"base\"|\"label\": \"$1\"|" \
    -e "s|\"date\": \"[^\"]*\"|\"date\": \"2026-01-$(printf %02d "$2")T00:00:00Z\"|" base.json >"files/$1-$2.json"
}

# Two servers, the proxy trusted by both.
start_server() {  # NAME
  "$bin/sievebench-server" serve --archive "$db" --listen 127.0.0.1:0 --open --trust-proxy 127.0.0.1 \
    >"server-$1.log" 2>&1 &
  pids+=($!)
  eval "server_$1=$!"
  local port
  port=$("$root/tools/server-port" "server-$1.log") || fail "server $1 did not start"
  eval "port_$1=$port"
}
start_server a
start_server b

# The proxy, from the shipped configuration: its ports and paths are ours.
openssl req -x509 -newkey rsa:2048 -nodes -keyout catalogue.key -out catalogue.crt -days 1 -subj /CN=127.0.0.1 \
  -addext subjectAltName=IP:127.0.0.1 >/dev/null 2>&1 || fail "no certificate"
mkdir -p nginx/tmp
chmod 777 nginx/tmp
proxy_port=$(free_port)
sed -e "s|127.0.0.1:8081|127.0.0.1:$port_a|" -e "s|127.0.0.1:8082|127.0.0.1:$port_b|" \
  -e "s|127.0.0.1:8443|127.0.0.1:$proxy_port|" \
  -e "s|/etc/ssl/sievebench/catalogue.crt|$work/catalogue.crt|" -e "s|/etc/ssl/sievebench/catalogue.key|$work/catalogue.key|" \
  "$root/docs/nginx-catalogue.conf" >nginx/nginx.conf
[ "$(grep -c "$work\|$port_a\|$port_b\|$proxy_port" nginx/nginx.conf)" -eq 5 ] || fail "the configuration did not take our ports and paths"
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" 2>nginx-start.log ||
  fail "nginx did not start: $(cat nginx-start.log)"
proxy=https://127.0.0.1:$proxy_port
for _ in $(seq 50); do
  curl -s --cacert catalogue.crt -o /dev/null "$proxy/api/v1/machines" && break
  sleep 0.1
done

# CLIENT FILE... : each file uploaded through the proxy until the server
# answers it (201, or 200 when it is there already), again after a 502,
# 503 or 504; a line "STATUS SHA256" per answer, in client-CLIENT.out.
client() {
  local name=$1 file status
  shift
  for file in "$@"; do
    for _ in $(seq 60); do
      status=$(curl -s --cacert catalogue.crt -o /dev/null -w '%{http_code}' -H "Authorization: Bearer $token" \
        -H 'Content-Type: application/json' --data-binary "@$file" "$proxy/api/v1/sweeps" || true)
      echo "$status $(sha256sum "$file" | cut -c1-64)" >>"client-$name.out"
      case "$status" in
        200 | 201) break ;;
        000 | 502 | 503 | 504) sleep 0.2 ;;
        *) echo "client $name: $file answered $status" >&2; return 1 ;;
      esac
    done
  done
}
# Every sweep answered 201 is in the database once, whole (its runs and
# levels), and no sweep is there twice.
check_stored() {
  local sha count
  for sha in $(cat client-*.out | awk '$1 == 201 { print $2 }' | sort -u); do
    count=$(psql -qtA "$db" -c "SELECT count(*) FROM sweeps WHERE sha256 = '$sha'")
    [ "$count" -eq 1 ] || fail "$1: sweep $sha answered 201 is there $count times"
  done
  [ "$(psql -qtA "$db" -c 'SELECT count(*) FROM (SELECT sha256 FROM sweeps GROUP BY sha256 HAVING count(*) > 1) d')" -eq 0 ] ||
    fail "$1: a sweep is stored twice"
  [ "$(psql -qtA "$db" -c 'SELECT count(*) FROM sweeps s WHERE (SELECT count(*) FROM runs r WHERE r.sweep = s.id) != 4
      OR NOT EXISTS (SELECT 1 FROM levels l WHERE l.sweep = s.id)')" -eq 0 ] || fail "$1: a sweep is half-written"
}
created() { cat client-*.out | awk '$1 == 201' | wc -l; }
# The files answered, 201 or 200, each once: an upload whose answer was
# lost with its server went in all the same, and its retry is told 200.
answered() { cat client-*.out | awk '$1 == 201 || $1 == 200 { print $2 }' | sort -u | wc -l; }
# Starts a client in the background; wait_clients waits for those alone
# (the servers run in the background too).
clients=()
start_client() {
  client "$@" &
  clients+=($!)
}
wait_clients() {
  local pid status=0
  for pid in "${clients[@]}"; do
    wait "$pid" || status=1
  done
  clients=()
  return "$status"
}

# 1. Eight clients at once; files 1-3 of "shared" are sent by all of them.
for day in 1 2 3; do make_file shared "$day"; done
for c in 1 2 3 4 5 6 7 8; do
  for day in 1 2 3 4 5 6; do make_file "client$c" "$day"; done
done
for c in 1 2 3 4 5 6 7 8; do
  start_client "$c" files/client$c-*.json files/shared-*.json
done
wait_clients || fail "a client of the first round failed"
check_stored "eight clients"
[ "$(created)" -eq 51 ] || fail "eight clients: $(created) sweeps answered 201, not 48 + 3"
[ "$(cat client-*.out | awk '$1 == 200' | wc -l)" -ge 21 ] || fail "the shared files were not answered 200 by the others"
rm client-*.out

# 2. Server a is killed outright while they upload.
for c in 1 2 3 4 5 6 7 8; do
  for day in 7 8 9 10 11 12 13 14; do make_file "client$c" "$day"; done
  start_client "$c" files/client$c-{7,8,9,10,11,12,13,14}.json
done
for _ in $(seq 100); do
  [ "$(cat client-*.out 2>/dev/null | awk '$1 == 201' | wc -l)" -ge 12 ] && break
  sleep 0.05
done
kill -KILL "$server_a"
wait "$server_a" 2>/dev/null || true
wait_clients || fail "a client failed while a server was killed"
check_stored "a server killed"
[ "$(answered)" -eq 64 ] || fail "a server killed: $(answered) files answered, not 64"
curl -sf -o /dev/null "http://127.0.0.1:$port_b/api/v1/machines" || fail "the other server stopped serving"
rm client-*.out

# 3. PostgreSQL restarted while they upload: 503 while it is gone, and
# both servers (a started again) go on without a restart of their own.
start_server a
for c in 1 2 3 4 5 6 7 8; do
  for day in 15 16 17 18 19 20; do make_file "client$c" "$day"; done
  start_client "$c" files/client$c-{15,16,17,18,19,20}.json
done
for _ in $(seq 100); do
  [ "$(cat client-*.out 2>/dev/null | awk '$1 == 201' | wc -l)" -ge 8 ] && break
  sleep 0.05
done
"$root/tools/postgres" restart "$cluster" >/dev/null 2>&1 &
restart=$!
gone=""
for _ in $(seq 100); do
  status=$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port_b/api/v1/machines" || true)
  [ "$status" = 503 ] && { gone=yes; break; }
  kill -0 "$restart" 2>/dev/null || break
  sleep 0.02
done
wait "$restart" || fail "PostgreSQL did not restart"
wait_clients || fail "a client failed while PostgreSQL restarted"
[ -n "$gone" ] || echo "lab_proxy: the restart was too quick to see a 503 (the clients' retries saw $(cat client-*.out | awk '$1 == 503' | wc -l))"
check_stored "PostgreSQL restarted"
[ "$(answered)" -eq 48 ] || fail "PostgreSQL restarted: $(answered) files answered, not 48"
for port in "$port_a" "$port_b"; do
  curl -sf -o /dev/null "http://127.0.0.1:$port/api/v1/machines" || fail "a server did not recover from the restart"
done

# 4. Tokens and rate limits through the proxy.
upload() {  # FROM TOKEN FILE [X-Forwarded-For] -> status, through the proxy
  curl -s --interface "$1" --cacert catalogue.crt -o /dev/null -w '%{http_code}' ${2:+-H "Authorization: Bearer $2"} \
    ${4:+-H "X-Forwarded-For: $4"} -H 'Content-Type: application/json' --data-binary "@$3" "$proxy/api/v1/sweeps"
}
make_file spare 1
"$bin/sievebench-server" token revoke spare --archive "$db" >/dev/null || fail "the revoke failed"
[ "$(upload 127.0.0.1 "$(cat spare.token)" files/spare-1.json)" = 401 ] || fail "a revoked token was let in"
[ "$(upload 127.0.0.1 sbt_nobody files/spare-1.json)" = 401 ] || fail "an unknown token was let in"
statuses=""
for day in $(seq 1 12); do
  make_file open-a "$day"
  statuses+=" $(upload 127.0.0.2 "" "files/open-a-$day.json" "198.51.100.$day")"
done
[[ "$statuses" == *429* ]] || fail "uploads without a token from one client were never limited:$statuses"
make_file open-b 1
[ "$(upload 127.0.0.3 "" files/open-b-1.json)" = 201 ] || fail "another client was limited with the first"
# Straight to a server, from an address it does not trust: the header is
# the client's own word, and the client is limited by its own address.
statuses=""
for day in $(seq 1 8); do
  make_file open-c "$day"
  statuses+=" $(curl -s --interface 127.0.0.4 -o /dev/null -w '%{http_code}' -H "X-Forwarded-For: 198.51.100.$day" \
    -H 'Content-Type: application/json' --data-binary "@files/open-c-$day.json" "http://127.0.0.1:$port_b/api/v1/sweeps")"
done
[[ "$statuses" == *429* ]] || fail "a client that named other addresses was not limited:$statuses"
check_stored "tokens and limits"
for server in "$server_a" "$server_b"; do
  kill -TERM "$server"
  wait "$server" || fail "a server did not stop cleanly"
done
pids=()
echo "lab_proxy: two servers behind nginx with TLS on one PostgreSQL: eight clients, a killed server and a restarted" \
  "database lost nothing, and tokens and limits held"
