#!/usr/bin/env bash
# quorlin-probe report as the quality engineer opens it: a records folder with
# NG pictures (one of them missing and one damaged) and a line cut short,
# rendered by headless Chromium. Checks the page draws, every embedded
# picture decodes, the charts are there (an I-MR chart per model, and per
# product type when the records carry two) with no text over another as laid
# out, no heading of the NG list broken inside a word, a short log prints on
# few pages, and the page needs nothing from outside: no script, no http(s)
# address, links that reach the pictures.
# Args: RUNNER (empty for native, or the Wine runner) PROBE RECORD_GEN.
# Exit 77 (skipped) when Chromium is not installed.
set -uo pipefail
abspath() { [ -n "$1" ] && echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
runner=$(abspath "$1")
probe=$(abspath "$2")
gen=$(abspath "$3")
browser=$(command -v chromium || command -v chromium-browser || true)
[ -n "$browser" ] || { echo "chromium is not installed: skipped"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
failed=0
fail() { echo "FAIL: $*"; failed=$((failed + 1)); }
run() { if [ -n "$runner" ]; then "$runner" "$probe" "$@"; else "$probe" "$@"; fi; }
chrome() { timeout 120 "$browser" --headless --no-sandbox --disable-gpu --no-first-run --user-data-dir="$work/profile" "$@" 2>/dev/null; }

"$gen" rec --start 2026-12-01 --days 2 --stations 2 --per-day 300 --pictures --missing-picture || exit 1
printf '2026-12-02 23:59:59.000,LINE2-PC,9' >>rec/20261202_LINE2-PC.csv   # killed mid-write
# One picture damaged on disk: the page must say so, not show a broken image.
damaged=$(ls rec/pictures/20261202/*.bmp | tail -n 1)
printf 'BMnot a picture' >"$damaged"
mkdir out

run report rec -o out/report.html >stdout.txt 2>stderr.txt
rc=$?
[ "$rc" = 0 ] || { echo "report exited $rc: $(cat stderr.txt)"; exit 1; }
grep -q "^検査レポート out/report.html：期間 2026-12-01 〜 2026-12-02、記録 1200 件（NG [0-9]* 件）、読み飛ばした行 1" stdout.txt ||
  fail "the summary is not printed: $(cat stdout.txt)"
page=out/report.html
[ -s "$page" ] || { echo "no report written"; exit 1; }

# Self-contained: no script, no address out, nothing loaded but data: URIs.
grep -qi '<script' "$page" && fail "the page holds a script"
outside=$(grep -oiE 'https?://[^" )<]*' "$page" | grep -v '^http://www.w3.org/2000/svg$' | sort -u)
[ -z "$outside" ] || fail "addresses out of the page: $outside"
grep -qiE '<(link|iframe|object|embed)|@import|url\(' "$page" && fail "the page loads something"
grep -oE ' src="[^"]*' "$page" | grep -v '^ src="data:image/bmp;base64,' && fail "an image not embedded"
grep -q '読み飛ばした行</th><td class="n">1<' "$page" || fail "the cut line is not counted as skipped"
[ "$(grep -o '画像なし' "$page" | wc -l)" = 2 ] || fail "画像なし is not shown for exactly the missing and the damaged picture"

# Every picture link reaches its file from the report's folder.
links=0
while read -r href; do
  links=$((links + 1))
  [ -f "out/$href" ] || fail "link to a missing file: $href"
done < <(grep -oE 'href="[^"]*\.bmp"' "$page" | sed 's/^href="//; s/"$//')
[ "$links" -gt 0 ] || fail "no picture links"

# A screenshot: the page renders.
chrome --window-size=800,3000 --screenshot="$work/shot.png" "file://$work/$page" >/dev/null
if [ ! -s shot.png ] || [ "$(head -c 8 shot.png | od -An -tx1 | tr -d ' \n')" != 89504e470d0a1a0a ]; then
  fail "no screenshot"
fi

# In the browser: count the images that did not decode and the charts drawn.
cat >out/check.html <<'EOF'
<!DOCTYPE html><html><body><iframe id="r" width="800" height="600"></iframe>
<pre id="result">pending</pre>
<script>
var frame = document.getElementById('r');
frame.addEventListener('load', function () {
  var doc = this.contentDocument, imgs = doc.images, broken = 0;
  for (var i = 0; i < imgs.length; ++i) if (!(imgs[i].complete && imgs[i].naturalWidth > 0)) ++broken;
  var drawn = 0, svgs = doc.querySelectorAll('svg'), overlaps = 0, which = [], labels = 0, control = 0;
  for (var k = 0; k < svgs.length; ++k) {
    var b = svgs[k].getBoundingClientRect(); if (b.width > 100 && b.height > 50) ++drawn;
    if (/I-MR/.test(svgs[k].getAttribute('aria-label'))) ++control;
    // Every two texts of a chart, as laid out: their boxes must not meet.
    var texts = svgs[k].querySelectorAll('text'), boxes = [];
    for (var i = 0; i < texts.length; ++i) boxes.push(texts[i].getBoundingClientRect());
    labels += texts.length;
    for (var i = 0; i < boxes.length; ++i)
      for (var j = i + 1; j < boxes.length; ++j) {
        var p = boxes[i], q = boxes[j];
        if (p.left < q.right - 0.5 && q.left < p.right - 0.5 && p.top < q.bottom - 0.5 && q.top < p.bottom - 0.5) {
          ++overlaps;
          if (which.length < 5) which.push('[' + texts[i].textContent + '|' + texts[j].textContent + ']');
        }
      }
  }
  // The NG list's headings: no word broken over two lines.
  var heads = doc.querySelectorAll('table.nglist th'), wrapped = 0, range = doc.createRange();
  for (var h = 0; h < heads.length; ++h)
    for (var n = heads[h].firstChild; n; n = n.nextSibling) {
      if (n.nodeType !== 3) continue;
      range.selectNodeContents(n);
      if (range.getClientRects().length > 1) { ++wrapped; if (which.length < 5) which.push('[' + n.textContent + ']'); }
    }
  document.getElementById('result').textContent = 'RESULT images=' + imgs.length + ' broken=' + broken +
      ' svg=' + svgs.length + ' drawn=' + drawn + ' scripts=' + doc.scripts.length + ' control=' + control +
      ' labels=' + labels + ' overlaps=' + overlaps + ' wrapped=' + wrapped + ' ' + which.join('');
});
frame.src = location.hash.slice(1);  // the report measured, beside this page
</script></body></html>
EOF
# measure PAGE: sets images broken svg drawn scripts control labels overlaps wrapped and result.
measure() {
  result=$(chrome --allow-file-access-from-files --virtual-time-budget=15000 --dump-dom "file://$work/out/check.html#$1" |
           grep -oE 'RESULT images=[0-9][^<]*' | head -n 1)
  echo "$1: ${result:-no result from the browser}"
  read -r images broken svg drawn scripts control labels overlaps wrapped < <(echo "$result" |
    sed -E 's/RESULT images=([0-9]+) broken=([0-9]+) svg=([0-9]+) drawn=([0-9]+) scripts=([0-9]+) control=([0-9]+) labels=([0-9]+) overlaps=([0-9]+) wrapped=([0-9]+).*/\1 \2 \3 \4 \5 \6 \7 \8 \9/')
  [ -n "${wrapped:-}" ] ||
    { fail "the browser gave no result for $1"; images=0 broken=0 svg=0 drawn=0 scripts=0 control=0 labels=0 overlaps=0 wrapped=0; }
}
measure report.html
[ "$images" -gt 0 ] || fail "no thumbnails shown"
[ "$broken" = 0 ] || fail "$broken broken images"
# 時間, 日, 推移, 分布, then one histogram per station and per model.
[ "$svg" -ge 4 ] || fail "only $svg charts"
[ "$drawn" = "$svg" ] || fail "only $drawn of $svg charts have a size"
[ "$scripts" = 0 ] || fail "$scripts scripts in the page"
# Two models: an I-MR chart each. No chart text (ticks, dates, limits, titles) covers another.
[ "$control" = 2 ] || fail "$control I-MR charts, not one per model"
[ "$labels" -gt 100 ] || fail "only $labels chart texts measured"
[ "$overlaps" = 0 ] || fail "$overlaps chart texts overlap: $result"
[ "$wrapped" = 0 ] || fail "$wrapped NG list headings broken over two lines: $result"

# Printed, the NG list's head row comes again on every page it runs over.
grep -q '<table class="nglist"><thead>' "$page" || fail "the NG list has no <thead>"
if command -v pdftotext >/dev/null; then
  chrome --no-pdf-header-footer --print-to-pdf="$work/report.pdf" "file://$work/$page" >/dev/null
  listed=0 headed=0 n=$(strings "$work/report.pdf" | grep -c '/Type */Page\b')
  for ((i = 1; i <= n; i++)); do
    text=$(pdftotext -f $i -l $i -layout "$work/report.pdf" - 2>/dev/null)
    grep -q 'LINE[0-9]-PC .*（[0-9]*〜[0-9]*）' <<<"$text" || continue
    listed=$((listed + 1))
    grep -q 'トリガー' <<<"$text" && headed=$((headed + 1))
  done
  echo "NG list: on $listed printed pages, headed on $headed"
  [ "$listed" -ge 2 ] && [ "$headed" = "$listed" ] || fail "the NG list's head row is not on each of its $listed pages"
fi

# The dozen records of a demo session print on a few A4 pages, not one a section.
"$gen" small --start 2026-12-14 --days 1 --stations 1 --per-day 12 >/dev/null || exit 1
run report small -o out/small.html >/dev/null 2>&1 || fail "no report of 12 records"
chrome --no-pdf-header-footer --print-to-pdf="$work/small.pdf" "file://$work/out/small.html" >/dev/null
pages=$(strings "$work/small.pdf" 2>/dev/null | grep -c '/Type */Page\b')
echo "12 records: $pages A4 pages"
[ "$pages" -ge 1 ] && [ "$pages" -le 4 ] || fail "12 records print on $pages pages"

# Time axes and day bars on other ranges: a dozen records in a day, a year of
# one station (days, not hours), a week of three stations.
"$gen" year --start 2026-01-01 --days 365 --stations 1 --per-day 20 >/dev/null || exit 1
"$gen" week --start 2026-12-01 --days 7 --stations 3 --per-day 50 >/dev/null || exit 1
for range in small year week; do
  [ "$range" = small ] || run report $range -o out/$range.html >/dev/null 2>&1 || fail "no report of $range"
  measure $range.html
  [ "$control" -ge 1 ] || fail "no I-MR chart in $range"
  [ "$overlaps" = 0 ] || fail "$overlaps chart texts overlap in $range: $result"
  [ "$wrapped" = 0 ] || fail "$wrapped NG list headings broken over two lines in $range: $result"
done

# Two product types: the first station goes over to type 2 at noon and back
# to type 1 the next morning. A section and an I-MR chart per type, each
# change marked on the whole trend and on the station's, nothing overlapping.
"$gen" types --start 2026-12-01 --days 2 --stations 2 --per-day 100 --types >/dev/null || exit 1
run report types -o out/types.html >/dev/null 2>&1 || fail "no report of two types"
measure types.html
[ "$control" = 2 ] || fail "$control I-MR charts with two types, not one per type"
[ "$overlaps" = 0 ] || fail "$overlaps chart texts overlap with two types: $result"
[ "$wrapped" = 0 ] || fail "$wrapped NG list headings broken over two lines with two types: $result"
[ "$drawn" = "$svg" ] || fail "only $drawn of $svg charts have a size with two types"
for piece in '<h2>品種ごとの判定</h2>' '<h2>品種 1：赤キャップ</h2>' '<h2>品種 2：青キャップ</h2>' \
             '<tr><th>品種</th><td>品種 1：赤キャップ、品種 2：青キャップ</td></tr>'; do
  grep -qF "$piece" out/types.html || fail "no $piece with two types"
done
marks=$(grep -o 'class="typechange"' out/types.html | wc -l)
[ "$marks" = 6 ] || fail "$marks type changes marked, not 3 on the whole trend and 3 on LINE1-PC's"
grep -q '<h2>モデル：' out/types.html && fail "model sections repeat the type sections"

[ "$failed" = 0 ] && echo "report_browser: passed"
[ "$failed" = 0 ]
