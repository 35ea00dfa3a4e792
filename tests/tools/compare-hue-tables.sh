#!/usr/bin/env bash
# Usage: compare-hue-tables.sh NATIVE_PROBE WINDOWS_PROBE_EXE
# Writes the hue of every colour with the native quorlin-probe and with the
# Windows one under Wine, and compares the two tables byte for byte. Exit 0
# only when they are identical; otherwise the first differing colours are
# printed. Table: 16,777,216 little-endian 16-bit hues, index
# red + 256 * green + 65536 * blue.
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 NATIVE_PROBE WINDOWS_PROBE_EXE" >&2
  exit 2
fi
native=$1
windows=$2
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/hue-tables.XXXXXX")
trap 'rm -rf "$work"' EXIT
native_table=$work/A
windows_table=$work/B

# Wine maps drive Z: to the Unix root; the Windows program gets a DOS path.
dos_path() { printf 'Z:%s' "${1//\//\\}"; }

if ! "$native" hue-table "$native_table"; then
  echo "compare-hue-tables: native probe failed" >&2
  exit 1
fi
if ! "$here/wine-run.sh" "$windows" hue-table "$(dos_path "$windows_table")"; then
  echo "compare-hue-tables: Windows probe failed" >&2
  exit 1
fi

expected=$((16777216 * 2))
for t in "$native_table" "$windows_table"; do
  if [ ! -f "$t" ] || [ "$(stat -c %s "$t")" -ne "$expected" ]; then
    echo "compare-hue-tables: $(basename "$t") is not a table of $expected bytes" >&2
    exit 1
  fi
done

if cmp -s "$native_table" "$windows_table"; then
  echo "hue tables identical (16777216 colours)"
  exit 0
fi

# cmp -l lists differing bytes (1-based offsets); two bytes make one colour.
hue_at() {  # file index
  od -An -t u2 --endian=little -j $(($2 * 2)) -N 2 "$1" | tr -d ' '
}
echo "hue tables differ; first differing colours:"
shown=0
last=-1
while read -r offset _ _; do
  index=$(((offset - 1) / 2))
  [ "$index" -eq "$last" ] && continue
  last=$index
  printf '  colour (%d, %d, %d): native %s, windows %s\n' \
    $((index & 255)) $(((index >> 8) & 255)) $((index >> 16)) \
    "$(hue_at "$native_table" "$index")" "$(hue_at "$windows_table" "$index")"
  shown=$((shown + 1))
  [ "$shown" -ge 10 ] && break
done < <(cmp -l "$native_table" "$windows_table" 2>/dev/null || true)
total=$(cmp -l "$native_table" "$windows_table" 2>/dev/null | awk '{ print int(($1 - 1) / 2) }' | uniq | wc -l || true)
echo "  ... $total colours differ in all"
exit 1
