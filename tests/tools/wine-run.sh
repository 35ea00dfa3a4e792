#!/usr/bin/env bash
# Runs a Windows program of ours (64-bit or 32-bit) under Wine in the
# project's prefix, on the current display or on a private virtual one. Exit
# code is the program's.
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/common.sh"
own_display=0
if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
  own_display=1
  ensure_display
fi
ensure_prefix
prog=$1; shift
set +e
quorlin_wine "$prog" "$@"
rc=$?
# Our private display goes with us: end Wine's processes first so none of
# them reports a lost X connection.
[ "$own_display" = 1 ] && end_wine_session
exit $rc
