#!/usr/bin/env bash
# scripts/install-deps on a Mac, run here: a `uname` that answers Darwin and a `brew` that
# records each call, one argument per line, answering `brew list` from a file. apt-get,
# dpkg-query and sudo are stubs that must never be called on that branch.
#   install_deps_test.sh <source dir>
set -uo pipefail
src="$1"
work="$(mktemp -d "${TMPDIR:-/tmp}/install-deps-test-XXXXXX")"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# A checkout whose path has a space, so that a path split by a shell shows.
checkout="$work/a checkout"
mkdir -p "$checkout/scripts" "$work/bin"
cp "$src/scripts/install-deps" "$src/scripts/Brewfile" "$checkout/scripts/"

cat >"$work/bin/uname" <<'STUB'
#!/bin/sh
[ "$1" = "-s" ] && { echo Darwin; exit 0; }
echo Darwin
STUB
cat >"$work/bin/brew" <<STUB
#!/bin/sh
{ echo "--- call"; for a in "\$@"; do echo "\$a"; done; } >>"$work/brew.log"
[ "\$1" = list ] && cat "$work/installed"
exit 0
STUB
for tool in apt-get dpkg-query sudo; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/forbidden.log"\nexit 1\n' "$tool" "$work" >"$work/bin/$tool"
done
chmod +x "$work/bin/"*

# Runs the copied install-deps with the stubs first on PATH; `$1` is what brew says is installed.
run() {
  printf '%s' "$1" >"$work/installed"
  rm -f "$work/brew.log" "$work/forbidden.log"
  PATH="$work/bin:/usr/bin:/bin" "$checkout/scripts/install-deps" >"$work/out" 2>"$work/err"
}
calls() { [ -f "$work/brew.log" ] && cat "$work/brew.log"; }
expect_calls() {
  local want="$1" what="$2"
  if [ "$(calls)" != "$want" ]; then
    fail "$what: brew was asked"
    calls | sed 's/^/    /'
    echo "  instead of"
    printf '%s\n' "$want" | sed 's/^/    /'
  fi
  [ -f "$work/forbidden.log" ] && fail "$what: the Debian tools were called: $(cat "$work/forbidden.log")"
}
list_call=$'--- call\nlist\n--formula\n-1'

# Nothing installed: one look at the installed formulae, then one install of every package.
run "" || fail "nothing installed: exit status $?: $(cat "$work/err")"
expect_calls "$list_call"$'\n--- call\ninstall\n--formula\ncmake\nninja\nccache\npkgconf\nqt\nboost\nnlohmann-json\ncli11\ngoogletest\ncpp-httplib' \
  "nothing installed"

# Some installed (qt@5 is not qt, boost-python3 is not boost): only the rest is installed.
run $'cmake\nqt@5\nqt\nboost-python3\nccache\ncpp-httplib\n' || fail "some installed: exit status $?"
expect_calls "$list_call"$'\n--- call\ninstall\n--formula\nninja\npkgconf\nboost\nnlohmann-json\ncli11\ngoogletest' \
  "some installed"

# Everything installed: nothing asked beyond the list, nothing printed.
run $'boost\ncli11\ncmake\nccache\ncpp-httplib\ngoogletest\nninja\nnlohmann-json\npkgconf\nqt\nwget\n' ||
  fail "all installed: exit status $?"
expect_calls "$list_call" "all installed"
[ -s "$work/out" ] && fail "all installed: printed $(cat "$work/out")"

# No Homebrew: one line saying where to get it, a failure status, and no apt-get.
rm "$work/bin/brew"
if run ""; then fail "no brew: exit status 0"; fi
grep -q "https://brew.sh" "$work/err" || fail "no brew: the message does not say how to get Homebrew: $(cat "$work/err")"
[ "$(wc -l <"$work/err")" -eq 1 ] || fail "no brew: more than one line: $(cat "$work/err")"
[ -f "$work/forbidden.log" ] && fail "no brew: the Debian tools were called: $(cat "$work/forbidden.log")"

if [ "$failures" -ne 0 ]; then
  echo "install-deps (macOS branch): $failures failure(s)"
  exit 1
fi
echo "install-deps (macOS branch): 4 cases passed"
