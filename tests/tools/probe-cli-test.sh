#!/usr/bin/env bash
# quorlin-probe as an engineer uses it: outputs, exit codes, and errors that
# write nothing. Args: RUNNER (empty for native, or the Wine runner) PROBE.
set -uo pipefail
abspath() { [ -n "$1" ] && echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
runner=$(abspath "$1")
probe=$(abspath "$2")
data=$(cd "$(dirname "$0")/../data" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$data"/*.bmp "$work"/
cd "$work"

passed=0
failed=0
run() { if [ -n "$runner" ]; then "$runner" "$probe" "$@"; else "$probe" "$@"; fi; }

# expect NAME CODE EXPECTED_STDOUT -- ARGS...
expect() {
  local name=$1 code=$2 want=$3; shift 4
  local out err rc
  out=$(run "$@" 2>"$work/err" | tr -d '\r'); rc=${PIPESTATUS[0]}
  err=$(tr -d '\r' <"$work/err")
  if [ "$rc" = "$code" ] && [ "$out" = "$want" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    printf 'FAIL %s: exit %s (want %s)\n  out: %s\n  want: %s\n  err: %s\n' "$name" "$rc" "$code" "$out" "$want" "$err"
  fi
}

# expect_error NAME STDERR_FRAGMENT -- ARGS...: exit 2, nothing on stdout, one stderr line.
expect_error() {
  local name=$1 frag=$2; shift 3
  local out rc
  out=$(run "$@" 2>"$work/err" | tr -d '\r'); rc=${PIPESTATUS[0]}
  local err; err=$(tr -d '\r' <"$work/err")
  if [ "$rc" = 2 ] && [ -z "$out" ] && [[ "$err" == *"$frag"* ]] && [ "$(printf '%s\n' "$err" | wc -l)" = 1 ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    printf 'FAIL %s: exit %s, out "%s", err "%s" (want fragment "%s")\n' "$name" "$rc" "$out" "$err" "$frag"
  fi
}

expect hue-red 0 113 -- hue 255 0 0
expect hue-grey 0 90 -- hue 128 128 128
expect hue-seam 0 360 -- hue 38 0 255
expect measure-red 0 "sum=347136.0 count=3072 mean=113 rounded=113" -- measure red64x48.bmp 0 0 64 48
expect measure-topdown-top 0 "sum=72320.0 count=640 mean=113 rounded=113" -- measure redtop64x48_topdown.bmp 0 0 64 10
expect measure-topdown-bottom 0 "sum=110720.0 count=640 mean=173 rounded=173" -- measure redtop64x48_topdown.bmp 0 38 64 10
expect measure-padded-rows 0 "sum=5971.0 count=35 mean=170.6 rounded=171" -- measure odd7x5.bmp 0 0 7 5

expect_error hue-range "R must be 0 to 255" -- hue 256 0 0
expect_error hue-bad-number "bad number" -- hue 1x 0 0
expect_error measure-32bit "32-bit" -- measure rgb32.bmp 0 0 1 1
expect_error measure-truncated "truncated" -- measure truncated.bmp 0 0 1 1
expect_error measure-missing "cannot read" -- measure nothing.bmp 0 0 1 1
expect_error measure-outside "not inside" -- measure red64x48.bmp 60 0 5 5
expect_error measure-empty "not inside" -- measure red64x48.bmp 0 0 0 5
expect_error judge-no-model "no model" -- judge --settings none.ini red64x48.bmp
expect_error unknown-command "unknown command" -- frobnicate

expect set-width 0 "" -- setting set ACapWidth 64 --settings model.ini
for kv in ACapHeight=48 ALeft=8 ATop=8 AWidth=20 AHeight=20 AData129=113 AJudge=0; do
  expect "set-${kv%%=*}" 0 "" -- setting set "${kv%%=*}" "${kv#*=}" --settings model.ini
done
expect get-case-blind 0 113 -- setting get adata129 30 --settings model.ini
expect get-default 0 -7 -- setting get Missing -7 --settings model.ini
expect judge-ok 0 "red64x48.bmp: OK mean=113 percent=100" -- judge --settings model.ini red64x48.bmp
expect judge-ng 1 "red64x48.bmp: OK mean=113 percent=100
blue64x48.bmp: NG mean=353 percent=312" -- judge --settings model.ini red64x48.bmp blue64x48.bmp
expect_error judge-size-mismatch "stored for 64x48" -- judge --settings model.ini odd7x5.bmp
expect_error judge-bad-image-writes-nothing "32-bit" -- judge --settings model.ini red64x48.bmp rgb32.bmp
# the default settings file is quorlin.ini in the current folder
cp model.ini quorlin.ini
expect judge-default-settings 0 "red64x48.bmp: OK mean=113 percent=100" -- judge red64x48.bmp

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
