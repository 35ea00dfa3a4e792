#!/usr/bin/env bash
# ctest wine.e2e.<scenario>: runs one end-to-end scenario of quorlin.exe under
# Wine. The driver runs inside a Wine virtual desktop of its own, so window
# frames, the close box and activation behave as on Windows, and it starts
# the program from there. Prints the driver's lines; on failure also the
# camera simulator's log and the path of a screenshot, and keeps the folder.
# BUILD_DIR is the win64 or the win32 build: its quorlin.exe and simulators
# are used. The driver is always 64-bit: the win64 build's, or the one named
# by QUORLIN_E2E_DRIVER.
#
#   run-e2e.sh SCENARIO [BUILD_DIR [TRIGGERS]]    (SCENARIO bench: benchmark)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/lib/common.sh"
source "$here/../../scripts/lib/install-sims.sh"

scenario=${1:?usage: run-e2e.sh SCENARIO [BUILD_DIR [TRIGGERS]]}
build=$(cd "${2:-$QUORLIN_BUILD/win64}" && pwd)
driver=${QUORLIN_E2E_DRIVER:-$build/tests/e2e/e2e_driver.exe}
program="$build/quorlin.exe"
for f in "$driver" "$program"; do
  [ -f "$f" ] || { echo "missing $f (build the win64 preset, and win32 for the 32-bit program)" >&2; exit 1; }
done

own_display=0
if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
  own_display=1
fi
ensure_display
ensure_prefix
install_simulators "$build"

work=$(mktemp -d "${TMPDIR:-/tmp}/quorlin-e2e.$scenario.XXXXXX")
result="$work/result.txt"
screenshot="$work/screen.png"

# The first failing check gets a picture of the screen while the program is
# still up; a watcher looks for it.
(
  while [ ! -f "$work/.done" ]; do
    if [ -f "$result" ] && grep -q '^FAIL' "$result"; then
      import -window root "$screenshot" 2>/dev/null
      break
    fi
    sleep 0.2
  done
) &
watcher=$!

# Wine reads DLL overrides from the environment its session starts with, so
# the scenario without a capture library gets its own: the system folder's
# avicap32.dll switched off for every process of the session.
if [ "$scenario" = no-capture-library ]; then
  export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}avicap32=d"
fi

# A desktop name of our own: Wine programs of the same prefix on another
# display keep theirs. Explorer does not hand the driver's exit code back,
# so result.txt decides. A longer scenario sets its own bound
# (QUORLIN_E2E_SECONDS, below its ctest TIMEOUT).
export -f quorlin_wine64
# Wine on a busy machine now and then fails to bring a process up; a driver
# that never started (no result.txt, no timeout) is started again, twice at
# most, and the log says so.
set +e
for attempt in 1 2 3; do
  timeout --kill-after=10 "${QUORLIN_E2E_SECONDS:-270}" bash -c 'quorlin_wine64 "$@"' _ explorer "/desktop=e2e-$$,1280x1024" \
    "$(_quorlin_windows_path "$driver")" "$scenario" "$(_quorlin_windows_path "$work")" \
    "$(_quorlin_windows_path "$program")" ${3:+"$3"} >"$work/driver.out" 2>&1
  launcher=$?
  [ -f "$result" ] || [ "$launcher" = 124 ] || [ "$launcher" = 137 ] && break
  echo "the driver did not start (try $attempt, launcher exit $launcher):" >&2
  cat "$work/driver.out" >&2
  sleep 1
done
set -e
touch "$work/.done"
wait "$watcher" 2>/dev/null || true
# Our private display goes with us: Wine's processes of the prefix end first
# (a prefix of its own, as the display).
[ "$own_display" = 1 ] && end_wine_session

if [ -f "$result" ]; then
  cat "$result"
else
  echo "the driver wrote no $result (launcher exit $launcher):"
  cat "$work/driver.out"
fi

passed=0
if [ -f "$result" ] && tail -n 1 "$result" | grep -Eq '^[1-9][0-9]* passed, 0 failed'; then
  passed=1
fi
if [ "$passed" = 1 ]; then
  rm -rf "$work"
  exit 0
fi

echo "--- camsim.log (runs of frame lines shortened)"
if [ -f "$work/camsim.log" ]; then
  awk '/^frame /{ if (!n) first=$0; n++; last=$0; next }
       { if (n) { print first; if (n > 2) print "  ... " n-2 " frames ..."; if (n > 1) print last; n=0 } print }
       END { if (n) { print first; if (n > 2) print "  ... " n-2 " frames ..."; if (n > 1) print last } }' \
    "$work/camsim.log"
else
  echo "(none)"
fi
[ -f "$screenshot" ] || import -window root "$screenshot" 2>/dev/null || true
echo "screenshot: $screenshot"
echo "scenario folder kept: $work"
exit 1
