#!/usr/bin/env bash
# Benchmark of the running program under Wine (not a ctest): on a ready
# 320x240 solid scene, the time from a Space key press to the verdict on the
# label (median, min, max over TRIGGERS presses) and the program's CPU time per
# ready frame (its fixed pauses cost no CPU).
#
#   bench-e2e.sh [BUILD_WIN64_DIR [TRIGGERS]]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/run-e2e.sh" bench "${1:-$here/../../build/win64}" "${2:-50}"
