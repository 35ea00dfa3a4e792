#!/usr/bin/env bash
# ctest wine32.*: runs a test command of the 32-bit build under Wine. Where
# wine32 is installed but the kernel cannot run 32-bit programs at all (its
# loader fails with "Exec format error"; some virtual machines' kernels are
# built that way), the test is reported skipped (exit 77) with the reason;
# without wine32 it fails.
#
#   wine32-test.sh COMMAND [ARGS...]
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/common.sh"
if ! quorlin_wine32_installed; then
  echo "wine32 is not installed (scripts/test installs wine32:i386)" >&2
  exit 1
fi
if ! quorlin_wine32_runs; then
  reason=$(/usr/lib/wine/wine --version 2>&1 | head -n 1 | sed 's/^.*line [0-9]*: //' || true)
  echo "SKIPPED: this kernel does not run 32-bit programs ($reason)"
  exit 77
fi
exec "$@"
