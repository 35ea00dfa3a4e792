#!/usr/bin/env bash
# ctest wine.record_hold: e2e_record_hold.exe under Wine (2,500 records
# through a day file held as Excel holds it, and through a folder gone for
# a session; see the program's opening comment).
#
#   record-hold-wine.sh PROGRAM_EXE WORKDIR
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/common.sh"
usage="usage: record-hold-wine.sh PROGRAM_EXE WORKDIR"
prog=${1:?$usage}
work=${2:?$usage}
[ -f "$prog" ] || { echo "missing $prog (build the win64 preset)" >&2; exit 1; }
own_display=0
if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
  own_display=1
  ensure_display
fi
ensure_prefix
rm -rf "$work"
mkdir -p "$work"
set +e
"$QUORLIN_ROOT/scripts/lib/wine-exec" "$prog" "Z:$(echo "$work" | tr / '\\')"
rc=$?
[ "$own_display" = 1 ] && end_wine_session
[ "$rc" = 0 ] && rm -rf "$work"
exit $rc
