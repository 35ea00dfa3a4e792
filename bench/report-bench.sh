#!/usr/bin/env bash
# quorlin-probe report on a year of records: 10 million inspections (about
# 1 GB of CSV, 365 days x 2 stations, ~1% NG) on one core. Prints the wall
# time and the peak memory; the aim is under 60 s and under 256 MB.
# The report reads the folder twice (figures and control limits, then the
# control-chart rules). Not a test: run by hand on a quiet machine. Args:
# [BUILD_DIR] (build/linux).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/linux}" && pwd)
probe=$build/quorlin-probe
gen=$build/tests/record_gen
[ -x "$probe" ] && [ -x "$gen" ] || { echo "build the linux preset first ($probe, $gen)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (package time)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/quorlin-report-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "generating 10,000,000 records in $work ..."
"$gen" "$work/rec" --start 2026-01-01 --days 365 --stations 2 --per-day 13699
echo "records folder: $(du -sh "$work/rec" | cut -f1) in $(ls "$work/rec" | wc -l) files"

measure() {
  local name=$1; shift
  taskset -c 0 /usr/bin/time -v "$@" 2>"$work/time.txt" >"$work/stdout.txt" ||
    { cat "$work/time.txt" >&2; exit 1; }
  local wall rss
  wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time.txt")
  rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")
  printf '%-7s wall %s  max RSS %d MB\n' "$name" "$wall" $((rss / 1024))
}
measure report "$probe" report "$work/rec" -o "$work/report.html"
echo "report.html: $(du -h "$work/report.html" | cut -f1)"
measure retune "$probe" retune "$work/rec"
