#!/usr/bin/env bash
# Runs one fuzz target for a bounded time on a fresh copy of its seeds (new
# inputs never land in the source tree). Fails on a crash, leak, timeout,
# failed check or any sanitizer report, and then prints the input that did it.
#
#   run-fuzz.sh FUZZER SEED_DIR WORK_DIR SECONDS [libFuzzer options...]
set -uo pipefail

fuzzer=$1 seeds=$2 work=$3 seconds=$4
shift 4

rm -rf "$work"
mkdir -p "$work/corpus" "$work/artifacts"
cp -R "$seeds"/. "$work/corpus/"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Readable stack traces in reports (package llvm-14 names it llvm-symbolizer-14).
if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ]; then
  for s in llvm-symbolizer llvm-symbolizer-14; do
    if command -v "$s" >/dev/null; then export ASAN_SYMBOLIZER_PATH=$(command -v "$s"); break; fi
  done
fi
# Files a target writes (the settings file) go to a folder of this run, on
# tmpfs when there is one: they are flushed on every write.
tmp=$(mktemp -d /dev/shm/quorlin-fuzz.XXXXXX 2>/dev/null) || tmp=$(mkdir -p "$work/tmp" && echo "$work/tmp")
trap 'rm -rf "$tmp"' EXIT
export TMPDIR=$tmp
log="$work/fuzz.log"
"$fuzzer" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=20 -max_len=8192 -print_final_stats=1 \
  -artifact_prefix="$work/artifacts/" "$@" "$work/corpus" >"$log" 2>&1
status=$?

# A report that somehow did not end the process still fails the run.
if grep -qE 'ERROR: (Address|Leak|UndefinedBehavior)Sanitizer|runtime error:|FUZZ CHECK FAILED|deadly signal' "$log"; then
  [ "$status" -eq 0 ] && status=1
fi

if [ "$status" -ne 0 ]; then
  echo "fuzzer failed (exit $status); last lines of $log:"
  tail -n 120 "$log"
  for f in "$work"/artifacts/*; do
    [ -f "$f" ] || continue
    echo "--- $f ($(wc -c <"$f") bytes), to add to $seeds as a regression seed:"
    od -An -tx1 -v "$f" | head -n 64
  done
  exit 1
fi
grep -E '^(INFO: Seed|#[0-9]+[[:space:]]+(INITED|DONE))|stat::number_of_executed_units|stat::new_units_added' "$log"
exit 0
