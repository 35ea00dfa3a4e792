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


# Records folders: report and retune check everything before writing.
mkdir -p recs empty
printf '\xef\xbb\xbf日時,端末,No.,トリガー,平均色相,モデル色相,許容差,判定下限,判定上限,割合,判定,左,上,幅,高さ,画像幅,画像高さ,所要時間(ms),画像\r\n' >recs/20261214_A.csv
printf '2026-12-14 09:00:00.000,A,1,キー,125.5,120,5,115,125,105%%,NG,0,0,10,10,64,48,50.000,\r\n' >>recs/20261214_A.csv
printf '2026-12-14 09:00:01.000,A,2,キー,121,120,5,115,125,101%%,OK,0,0,10,10,64,48,50.000,\r\n' >>recs/20261214_A.csv
printf '2026-12-14 09:00:02.000,A,3,キー,1' >>recs/20261214_A.csv
expect_error report-needs-output "report needs -o" -- report recs
expect_error report-bad-date "bad date for --from" -- report recs --from 2026-02-30 -o r.html
expect_error report-no-folder "needs FOLDER" -- report -o r.html
expect_error retune-not-a-folder "not a folder" -- retune nothing
expect_error retune-no-files "no record files" -- retune empty
expect_error retune-dates-reversed "--from is after --to" -- retune recs --from 2026-12-15 --to 2026-12-14
expect_error retune-out-of-range "no record files" -- retune recs --from 2026-12-15
mkdir recs/20261213_B.csv
expect_error report-unreadable-file "20261213_B.csv: cannot read" -- report recs -o r.html
[ -e r.html ] && { failed=$((failed + 1)); echo "FAIL report-unreadable-file: a report was written"; }
rmdir recs/20261213_B.csv
expect report-writes-the-file 0 "検査レポート r.html：期間 2026-12-14 〜 2026-12-14、記録 2 件（NG 1 件）、読み飛ばした行 1" -- \
  report recs --to 2026-12-14 -o r.html
if grep -q '<h1>検査レポート</h1>' r.html && grep -q '読み飛ばした行</th><td class="n">1<' r.html; then
  passed=$((passed + 1))
else
  failed=$((failed + 1)); echo "FAIL report-content: no report, or the cut line not counted"
fi
# tolerance 5 in use; the 125.5 passes from 6 on.
out=$(run retune recs | tr -d '\r')
if [ "$(printf '%s\n' "$out" | sed -n '1,3p;8,9p')" = "期間 2026-12-14 〜 2026-12-14：記録 2 件、読み飛ばした行 1
   許容差        OK        NG    OK->NG    NG->OK  記録時
        0         0         2         1         0
        5         1         1         0         0  * 2 件
        6         2         0         0         1" ]; then
  passed=$((passed + 1))
else
  failed=$((failed + 1)); printf 'FAIL retune-table:\n%s\n' "$out"
fi
for help in help --help; do
  out=$(run $help 2>"$work/err" | tr -d '\r'); rc=${PIPESTATUS[0]}
  if [ "$rc" = 0 ] && [ ! -s "$work/err" ] && [[ "$out" == *"quorlin-probe report FOLDER"* ]] &&
     [[ "$out" == *"quorlin-probe retune FOLDER"* ]] && [[ "$out" == *"report: 記録フォルダー FOLDER の検査記録"* ]]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1)); echo "FAIL $help: exit $rc"
  fi
done
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
