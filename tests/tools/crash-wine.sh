#!/usr/bin/env bash
# ctest wine.settings_crash, wine32.settings_crash and wine.record_crash: a
# crash harness driving the Windows build of its writer under Wine, killed
# with SIGKILL (the Unix process of a Windows program is the program itself).
#
#   crash-wine.sh HARNESS WRITER_EXE WORKDIR KILLS MAX_DELAY_MS
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/common.sh"
usage="usage: crash-wine.sh HARNESS WRITER_EXE WORKDIR KILLS MAX_DELAY_MS"
harness=${1:?$usage}
writer=${2:?$usage}
work=${3:?$usage}
kills=${4:?$usage}
max_delay_ms=${5:?$usage}
[ -f "$writer" ] || { echo "missing $writer (build the win64 or win32 preset)" >&2; exit 1; }
own_display=0
if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
  own_display=1
  ensure_display
fi
ensure_prefix
set +e
"$harness" --wine --work "$work" --kills "$kills" --max-delay-ms "$max_delay_ms" -- "$QUORLIN_ROOT/scripts/lib/wine-exec" "$writer"
rc=$?
[ "$own_display" = 1 ] && end_wine_session
exit $rc
