#!/usr/bin/env bash
# scripts/demo stopped as a user stops it: Ctrl-C (SIGINT to its process group, as the terminal
# sends it) once the simulator, the browser and the operator are up. Afterwards no process the
# demo started is alive and the simulator's port is free. Every process the demo starts carries
# a mark in its environment, which is how they are found. Runs the built programs (no build),
# a headless Chromium, and a network of its own where the machine allows one (port 9222).
#   demo_test.sh <source dir> <build dir>
set -uo pipefail
src="$1"
build="$2"

[ "$(uname -s)" = Linux ] || { echo "SKIP: needs /proc"; exit 77; }
for tool in setsid python3 curl; do
  command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: no $tool"; exit 77; }
done
for prog in quorvane-sim quorvane-operator; do
  [ -x "$build/bin/$prog" ] || { echo "SKIP: $build/bin/$prog not built"; exit 77; }
done
if [ -z "${QUORVANE_TEST_BROWSER:-}" ] && [ ! -x /usr/lib/chromium/chromium ] && ! command -v chromium >/dev/null; then
  echo "SKIP: no Chromium"
  exit 77
fi
# Port 9222 of its own: the same test again inside its own network namespace.
if [ -z "${QUORVANE_OWN_NETWORK:-}" ] && [ -x "$build/tests/own_network" ]; then
  exec "$build/tests/own_network" bash "$0" "$@"
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/demo-test-XXXXXX")"
mark="QUORVANE_DEMO_TEST_MARK=$$-$RANDOM"
demo_pid=""

# The processes that carry the mark: "pid command" lines.
marked() {
  local p
  for env in /proc/[0-9]*/environ; do
    p="${env#/proc/}"
    p="${p%/environ}"
    if { tr '\0' '\n' <"$env"; } 2>/dev/null | grep -qx "$mark"; then
      echo "$p $({ tr '\0' ' ' <"/proc/$p/cmdline"; } 2>/dev/null | cut -c1-120)"
    fi
  done
}
# Whatever is left ends here, by its id, whether the test passed or not.
finish() {
  local p
  [ -n "$demo_pid" ] && kill -KILL -- "-$demo_pid" 2>/dev/null
  for p in $(marked | cut -d' ' -f1); do kill -KILL "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap finish EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# A build directory of the test's own (the demo writes its files under it), with the built programs.
mkdir -p "$work/build"
ln -s "$build/bin" "$work/build/bin"
unset DISPLAY WAYLAND_DISPLAY
env "$mark" QUORVANE_BUILD_DIR="$work/build" QUORVANE_DEMO_BUILT=1 \
  setsid bash "$src/scripts/demo" >"$work/demo.out" 2>&1 </dev/null &
demo_pid=$!

# Up: the operator has started betting ("operator rodando."); a minute at most.
up=""
for _ in $(seq 1 300); do
  grep -q "operator rodando" "$work/demo.out" && { up=1; break; }
  kill -0 "$demo_pid" 2>/dev/null || break
  sleep 0.2
done
port="$(sed -n 's/.*SIM_READY port=\([0-9]*\).*/\1/p' "$work/build/demo/sim.out" 2>/dev/null)"
if [ -z "$up" ] || [ -z "$port" ]; then
  fail "the demo did not come up"
  cat "$work/demo.out"
  exit 1
fi
started="$(marked)"
for what in quorvane-sim quorvane-operator chromium; do
  grep -q "$what" <<<"$started" || fail "no $what among the demo's processes: $started"
done

# Ctrl-C, then the demo's own end (its summary and report take a few seconds).
kill -INT -- "-$demo_pid"
for _ in $(seq 1 300); do
  kill -0 "$demo_pid" 2>/dev/null || break
  sleep 0.2
done
if kill -0 "$demo_pid" 2>/dev/null; then
  fail "the demo did not end after Ctrl-C"
else
  wait "$demo_pid"
  demo_pid=""
fi

left="$(marked)"
[ -z "$left" ] || fail "still running after the demo ended:
$left"
for p in "$port" 9222; do
  if (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then fail "port $p still answers"; fi
done
grep -q "resumo" "$work/demo.out" || fail "no summary after Ctrl-C: $(cat "$work/demo.out")"

[ "$failures" -eq 0 ] || exit 1
echo "ok"
