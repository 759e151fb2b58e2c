#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The catalogue's pages in a real browser, served by a real server on
# loopback: a catalogue of six machines, one of them with a label and a CPU
# name that are markup. Each page (the index, filtered and sorted; a
# machine; a CPU; a sweep) is sent with its policy as a header and in the
# page; its dumped DOM holds what it should, and the hostile text shows as
# text and never runs, as served, and with the policy taken out of the page
# (while a planted script does run there); a listener that stands before
# the page's own policy hears no violation.
# Usage: catalogue_in_browser.sh BUILD_DIR
set -euo pipefail
bin=$(cd "$1" && pwd)
server_port=$(cd "$(dirname "$0")/../../tools" && pwd)/server-port
browser=$(command -v chromium-headless-shell || echo /usr/lib/chromium/chromium-headless-shell)
[ -x "$browser" ] || { echo "chromium-headless-shell is not installed (tools/install-deps installs it)" >&2; exit 1; }
work=$(mktemp -d)
server=""
trap '[ -z "$server" ] || kill -TERM "$server" 2>/dev/null || true; [ -n "${KEEP:-}" ] && echo "kept $work" >&2 || rm -rf "$work"' EXIT
cd "$work"

fail() {
  echo "catalogue_in_browser: $*" >&2
  exit 1
}
# No network but this machine's loopback, where the server is.
browse() {
  "$browser" --no-sandbox --disable-gpu --hide-scrollbars --no-first-run --disable-extensions \
    --disable-background-networking --user-data-dir="$work/profile" \
    --host-resolver-rules="MAP * ~NOTFOUND, EXCLUDE 127.0.0.1" --enable-logging=stderr --v=0 "$@"
}

# Six machines of a sweep each, the last a hostile one; the sweeps are the
# real benchmark's, short.
hostile_label="<script>document.documentElement.dataset.pwned='label'</script>"
hostile_cpu="<img src=x onerror=document.documentElement.dataset.pwned='cpu'>"
"$bin/sievebench-sweep" --program "$bin/sievebench" --limits 1e5,1e6 --repeat 3 --label base --json base.json \
  >/dev/null 2>&1 || fail "the sweep failed"
for machine in 1 2 3 4 5; do
  sed "s|\"label\": \"base\"|\"label\": \"lab-$machine\"|" base.json >"lab-$machine.json"
done
sed -e "s|\"label\": \"base\"|\"label\": \"$hostile_label\"|" -e "0,/\"cpu\": \"[^\"]*\"/s||\"cpu\": \"$hostile_cpu\"|" \
  base.json >hostile.json
"$bin/sievebench-archive" add catalogue.db lab-*.json hostile.json >/dev/null || fail "the archive refused a file"
# In the foreground, timeout passes a TERM to the server alone; otherwise it
# sends a second to its whole group, which meets a sanitized server in its
# exit-time leak check and can hang it there.
timeout --foreground -k 5 300 "$bin/sievebench-server" serve --archive catalogue.db --listen 127.0.0.1:0 >server.out 2>&1 &
server=$!
port=$("$server_port" server.out) || fail "the server did not start: $(cat server.out)"
root=http://127.0.0.1:$port
sha=$(sha256sum hostile.json | cut -c1-64)
hostile_id=$(curl -s "$root/api/v1/machines" | python3 -c '
import json, sys
print([m["id"] for m in json.load(sys.stdin)["machines"] if m["label"].startswith("<script>")][0])')
cpu_query=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1]))' "$hostile_cpu")

listener="<script>document.addEventListener('securitypolicyviolation', function (e) {
  var root = document.documentElement;
  root.setAttribute('data-violations', (root.getAttribute('data-violations') || '') + e.violatedDirective + ' ');
});</script>"
pages=("/" "/?q=script&sort=cores&desc=1" "/machine/$hostile_id" "/cpu?name=$cpu_query" "/sweep/$sha")
for index in "${!pages[@]}"; do
  page=${pages[$index]}
  curl -s -D "head-$index" -o "page-$index.html" "$root$page"
  grep -q '^HTTP/1.1 200' "head-$index" || fail "$page: $(head -1 "head-$index")"
  grep -qi "^Content-Security-Policy: default-src 'none';" "head-$index" || fail "$page: no policy header"
  grep -qF "Content-Security-Policy\" content=\"default-src 'none';" "page-$index.html" || fail "$page: no policy in the page"
  # As served, with the header's policy.
  browse --dump-dom "$root$page" >"served-$index.dom" 2>"served-$index.log"
  ! grep -q 'data-pwned' "served-$index.dom" || fail "$page: text from a file ran as a script"
  grep -qF "&lt;script&gt;document.documentElement.dataset.pwned='label'&lt;/script&gt;" "served-$index.dom" ||
    grep -qF "&lt;img src=x onerror=document.documentElement.dataset.pwned='cpu'&gt;" "served-$index.dom" ||
    fail "$page: the hostile text is not shown"
  # The same bytes as a file, the policy taken out: the escaping alone holds.
  sed '/Content-Security-Policy/d' "page-$index.html" >"unguarded-$index.html"
  browse --dump-dom "file://$work/unguarded-$index.html" >"unguarded-$index.dom" 2>/dev/null
  ! grep -q 'data-pwned' "unguarded-$index.dom" || fail "$page without its policy: text from a file ran as a script"
  # Its own policy, watched from before it.
  awk -v listener="$listener" '{ print } /^<head>$/ { print listener }' "page-$index.html" >"watched-$index.html"
  browse --dump-dom "file://$work/watched-$index.html" >"watched-$index.dom" 2>"watched-$index.log"
  ! grep -q 'data-violations="' "watched-$index.dom" || fail "$page broke its own policy"
done
sed 's|<body>|<body><script>document.documentElement.dataset.pwned="control"</script>|' unguarded-0.html >control.html
browse --dump-dom "file://$work/control.html" >control.dom 2>/dev/null
grep -q 'data-pwned="control"' control.dom || fail "a planted script did not run: the checks above prove nothing"

# What each page is for.
[ "$(grep -c '<a href="/machine/' served-0.dom)" -ge 6 ] || fail "the index does not list the six machines"
[ "$(grep -c '<tr><td><a href="/machine/' served-1.dom)" -eq 1 ] || fail "the index's filter did not keep the one machine"
grep -qF 'faster than [90% interval]' served-2.dom || fail "the machine page has no placement"
[ "$(grep -c '<svg' served-3.dom)" -ge 2 ] || fail "the CPU page has no chart per limit"
grep -qF 'this sweep' served-4.dom || fail "the sweep page does not mark the sweep on its charts"
kill -TERM "$server"
status=0
wait "$server" || status=$?
[ "$status" -eq 0 ] || fail "the server did not stop cleanly (status $status): $(cat server.out)"
server=""
echo "catalogue_in_browser: ${#pages[@]} pages served with their policy, their text inert with or without it"
