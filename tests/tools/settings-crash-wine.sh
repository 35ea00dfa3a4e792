#!/usr/bin/env bash
# ctest wine.settings_crash and wine32.settings_crash: the crash test of the
# settings file with a Windows build of the writer under Wine, killed with
# SIGKILL (the Unix process of a Windows program is the program itself).
#
#   settings-crash-wine.sh HARNESS WRITER_EXE WORKDIR [KILLS [MAX_DELAY_MS]]
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/common.sh"
harness=${1:?usage: settings-crash-wine.sh HARNESS WRITER_EXE WORKDIR [KILLS [MAX_DELAY_MS]]}
writer=${2:?}
work=${3:?}
[ -f "$writer" ] || { echo "missing $writer (build the win64 or win32 preset)" >&2; exit 1; }
own_display=0
if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
  own_display=1
  ensure_display
fi
ensure_prefix
set +e
"$harness" --wine --work "$work" --kills "${4:-40}" --max-delay-ms "${5:-150}" -- "$QUORLIN_ROOT/scripts/lib/wine-exec" "$writer"
rc=$?
[ "$own_display" = 1 ] && end_wine_session
exit $rc
