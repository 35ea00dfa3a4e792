#!/usr/bin/env bash
# ctest wine.camsim_check and wine32.camsim_check: installs the simulators of
# the build into the project's Wine prefix, then runs the camera
# simulator's self-check in a fresh folder. The folder is kept (and named)
# when a check fails.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/lib/common.sh"
source "$here/../../scripts/lib/install-sims.sh"

build=${1:?usage: run-camsim-check.sh BUILD_DIR}
check="$build/sim/check/camsim_check.exe"
[ -f "$check" ] || { echo "missing $check (build the win64 or win32 preset)" >&2; exit 1; }

ensure_display
ensure_prefix
install_simulators "$build"

work=$(mktemp -d "${TMPDIR:-/tmp}/camsim-check.XXXXXX")
cd "$work"
set +e
quorlin_wine "$check" "$(_quorlin_windows_path "$work")" | tee "$work/camsim_check.out"
rc=${PIPESTATUS[0]}
set -e
# A crash can end the process with status 0 under Wine: demand the summary.
if [ $rc -eq 0 ] && ! grep -Eq '^[0-9]+ passed, 0 failed' "$work/camsim_check.out"; then
  echo "camsim_check ended without its summary line" >&2
  rc=1
fi
if [ $rc -eq 0 ]; then
  rm -rf "$work"
else
  echo "camsim_check failed (exit $rc); its folder with camsim.ini and camsim.log: $work" >&2
fi
exit $rc
