#!/usr/bin/env bash
# The operator's guide (docs/guide/index.html) as it is opened from the
# shipped guide folder, rendered by headless Chromium: every picture decodes,
# every in-page link has its target and every relative link its file, and
# the page needs nothing from outside (no script, no http(s) address).
# Args: GUIDE_FOLDER. Exit 77 (skipped) when Chromium is not installed.
set -uo pipefail
guide=$(cd "$1" && pwd) || exit 1
browser=$(command -v chromium || command -v chromium-browser || true)
[ -n "$browser" ] || { echo "chromium is not installed: skipped"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=$((failed + 1)); }
chrome() { timeout 120 "$browser" --headless --no-sandbox --disable-gpu --no-first-run --user-data-dir="$work/profile" "$@" 2>/dev/null; }

cp -r "$guide" "$work/guide"
page="$work/guide/index.html"
[ -s "$page" ] || { echo "no guide at $guide/index.html"; exit 1; }

grep -qi '<script' "$page" && fail "the page holds a script"
grep -qiE '\bon[a-z]+="' "$page" && fail "the page holds an event handler"
outside=$(grep -oiE 'https?://[^" )<]*' "$page" | grep -v '^http://www.w3.org/2000/svg$' | sort -u)
[ -z "$outside" ] || fail "addresses out of the page: $outside"
grep -qiE '<(link|iframe|object|embed)|@import|url\(' "$page" && fail "the page loads something"

# Relative links and pictures reach their files beside the page.
files=0
while read -r target; do
  files=$((files + 1))
  target=${target%%#*}
  [ -f "$work/guide/$target" ] || fail "link or picture to a missing file: $target"
done < <(grep -oE '(href|src)="[^"#][^"]*"' "$page" | sed -E 's/^(href|src)="//; s/"$//')
[ "$files" -gt 0 ] || fail "no pictures found"

chrome --window-size=900,4000 --screenshot="$work/shot.png" "file://$page" >/dev/null
if [ ! -s "$work/shot.png" ] || [ "$(head -c 8 "$work/shot.png" | od -An -tx1 | tr -d ' \n')" != 89504e470d0a1a0a ]; then
  fail "no screenshot"
fi

cat >"$work/guide/check.html" <<'EOF'
<!DOCTYPE html><html><body><iframe id="g" src="index.html" width="900" height="600"></iframe>
<pre id="result">pending</pre>
<script>
document.getElementById('g').addEventListener('load', function () {
  var doc = this.contentDocument, imgs = doc.images, broken = [], missing = [];
  for (var i = 0; i < imgs.length; ++i)
    if (!(imgs[i].complete && imgs[i].naturalWidth > 0)) broken.push(imgs[i].getAttribute('src'));
  var links = doc.querySelectorAll('a[href^="#"]');
  for (var k = 0; k < links.length; ++k) {
    var id = links[k].getAttribute('href').slice(1);
    if (!id || !doc.getElementById(id)) missing.push(links[k].getAttribute('href'));
  }
  var drawn = 0, svgs = doc.querySelectorAll('svg');
  for (var s = 0; s < svgs.length; ++s) { var b = svgs[s].getBoundingClientRect(); if (b.width > 100 && b.height > 50) ++drawn; }
  document.getElementById('result').textContent = 'RESULT images=' + imgs.length + ' broken=' + broken.length +
      ' anchors=' + links.length + ' missing=' + missing.length + ' svg=' + svgs.length + ' drawn=' + drawn +
      ' scripts=' + doc.scripts.length + ' list=' + broken.concat(missing).join(',');
});
</script></body></html>
EOF
result=$(chrome --allow-file-access-from-files --virtual-time-budget=15000 --dump-dom "file://$work/guide/check.html" |
         grep -oE 'RESULT images=[0-9][^<]*' | head -n 1)
echo "${result:-no result from the browser}"
read -r images broken anchors missing svg drawn scripts < <(echo "$result" |
  sed -E 's/RESULT images=([0-9]+) broken=([0-9]+) anchors=([0-9]+) missing=([0-9]+) svg=([0-9]+) drawn=([0-9]+) scripts=([0-9]+).*/\1 \2 \3 \4 \5 \6 \7/')
if [ -z "${images:-}" ]; then
  fail "the browser gave no result"
else
  [ "$images" -gt 0 ] || fail "no pictures shown"
  [ "$broken" = 0 ] || fail "$broken broken pictures ($result)"
  [ "$anchors" -gt 0 ] || fail "no in-page links"
  [ "$missing" = 0 ] || fail "$missing in-page links without a target ($result)"
  [ "$svg" -ge 1 ] && [ "$drawn" = "$svg" ] || fail "the timing diagram is not drawn"
  [ "$scripts" = 0 ] || fail "$scripts scripts in the page"
fi

[ "$failed" = 0 ] && echo "guide_browser: passed"
[ "$failed" = 0 ]
