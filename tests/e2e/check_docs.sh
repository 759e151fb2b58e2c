#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The guides' checker fails what it is there to fail: a guide that holds
# passes, and each fault alone (a link to nothing, an anchor that names no
# heading, a session whose program now prints something else, an option the
# program no longer has, a path that moved, a block of no known kind, JSON
# that does not parse) fails with its own message.
# Usage: check_docs.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$(dirname "$0")/../.." && pwd)
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/docs" "$root/tools"
check() {
  python3 "$source/tools/check-docs" --root "$root" --build "$build" "$@"
}
fail() {
  echo "check_docs: $*" >&2
  exit 1
}

cat >"$root/docs/other.md" <<'EOF'
# Other
## Its part, with `code`!
EOF
cat >"$root/docs/good.md" <<'EOF'
# Good
See [the part](other.md#its-part-with-code) and [this one](#good).

<!-- varies: ^\d+ ms -->
```console
$ echo 100 | build/sievebench | grep 'total time'
7 ms total time.
$ echo 100 | build/sievebench | grep loop
28 loop-counter
```

<!-- ignores: ^noise -->
```console
$ printf 'kept\nnoise that comes and goes\n'
kept
```

```sh
sievebench-sweep --limits 1e3 --repeat 2 --json x.json
```

```json
{"format": "sievebench-sweep/4"}
```
EOF
check "$root/docs/good.md" "$root/docs/other.md" >"$root/good.out" || { cat "$root/good.out" >&2; fail "a guide that holds failed"; }

# Each fault and what the checker must say of it: fault text, then message.
faults=(
  "[x](missing.md)"$'\t'"a link to nothing: missing.md"
  "[x](other.md#nowhere)"$'\t'"no heading '#nowhere' in docs/other.md"
  $'```console\n$ echo 100 | build/sievebench | grep loop\n26 loop-counter\n```'$'\t'"printed something else"
  $'```sh\nsievebench-compare a.json --no-such-option\n```'$'\t'"sievebench-compare has no option --no-such-option"
  $'```sh\nsievebench-archive history lab.db --fail-slower 5\n```'$'\t'"sievebench-archive history has no option --fail-slower"
  "The reader is in \`results/no_such_file.h\`."$'\t'"a path that is not in the tree: results/no_such_file.h"
  $'```\nplain\n```'$'\t'"a code block of no known kind"
  $'```json\n{"format": }\n```'$'\t'"JSON that does not parse"
  $'```sh\nif then\n```'$'\t'"bash cannot read this block"
)
for fault in "${faults[@]}"; do
  text=${fault%%$'\t'*} message=${fault#*$'\t'}
  printf '# A fault\n\n%s\n' "$text" >"$root/docs/fault.md"
  if check "$root/docs/fault.md" >"$root/fault.out"; then
    fail "passed a guide with: $text"
  fi
  grep -qF -- "$message" "$root/fault.out" || { cat "$root/fault.out" >&2; fail "did not say '$message'"; }
done
echo "check_docs: the guide that holds passes; ${#faults[@]} faults fail, each with its message"
