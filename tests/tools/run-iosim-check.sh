#!/usr/bin/env bash
# ctest wine.iosim_check and wine32.iosim_check: installs the simulators of
# the build into the project's Wine prefix, then runs the I/O unit
# simulators' self-check in a fresh folder. The folder is kept (and named)
# when a check fails.
#   run-iosim-check.sh BUILD_DIR [--bench]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/lib/common.sh"
source "$here/../../scripts/lib/install-sims.sh"

build=$(cd "${1:?usage: run-iosim-check.sh BUILD_DIR [--bench]}" && pwd)
shift
check="$build/sim/check/io/iosim_check.exe"
[ -f "$check" ] || { echo "missing $check (build the win64 or win32 preset)" >&2; exit 1; }

ensure_display
ensure_prefix
install_simulators "$build"

work=$(mktemp -d "${TMPDIR:-/tmp}/iosim-check.XXXXXX")
cd "$work"
set +e
quorlin_wine "$check" "$@" | tee "$work/iosim_check.out"
rc=${PIPESTATUS[0]}
set -e
# A crash can end the process with status 0 under Wine: demand the summary.
if [ $# -eq 0 ] && [ $rc -eq 0 ] && ! grep -Eq '^[0-9]+ passed, 0 failed' "$work/iosim_check.out"; then
  echo "iosim_check ended without its summary line" >&2
  rc=1
fi
if [ $rc -eq 0 ]; then
  rm -rf "$work"
else
  echo "iosim_check failed (exit $rc); its folder with iosim.ini and iosim.log: $work" >&2
fi
exit $rc
