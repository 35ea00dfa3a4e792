#!/usr/bin/env bash
# ctest release.package: scripts/release twice, from two checkouts of the same
# commit into two build folders, then what a factory engineer gets:
#   - both runs give byte-identical packages (zips, installer, exes inside);
#   - each zip holds exactly the expected files under one top folder, the
#     exes for the right machine, the texts as Windows editors want them;
#   - SHA256SUMS covers every package;
#   - the exes' version resources as Windows reads them (version_info.exe);
#   - the installer's tables (files, components, folders, shortcut, the data
#     folder's permissions, the search for an earlier per-user data folder);
#   - under Wine, in a prefix of its own: over the earlier per-user package
#     whose folder still holds settings, the install stops and names that
#     folder; with its contents moved as the guide says, it replaces that
#     package and keeps them; the installed program, started in the
#     shortcut's working folder (%ProgramData%\Solvena) with another user's
#     profile folders than the installer's, stores a model (end-to-end
#     scenario model-store); removal takes the program and leaves the
#     settings and records; a newer version installed over it replaces it
#     and keeps them too.
#
#   release-test.sh WIN64_BUILD WORK_DIR
# WIN64_BUILD supplies the driver, version_info.exe and the simulators.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/lib/common.sh"
source "$here/../../scripts/lib/install-sims.sh"

win64=$(cd "${1:?usage: release-test.sh WIN64_BUILD WORK_DIR}" && pwd)
work=${2:?usage: release-test.sh WIN64_BUILD WORK_DIR}
root=$QUORLIN_ROOT
version=$(head -n 1 "$root/VERSION" | tr -d '\r')
top="quorlin-$version"

failed=0
pass() { echo "PASS  $*"; }
fail() { echo "FAIL  $*"; failed=$((failed + 1)); }
check() { # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}
same() { # same DESCRIPTION EXPECTED ACTUAL
  if [ "$2" = "$3" ]; then
    pass "$1"
  else
    fail "$1"
    diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") | sed 's/^/      /' || true
  fi
}

rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)

# --- Two independent builds ------------------------------------------------
# The second from a clone elsewhere, holding the same files as this tree, so
# no path of either checkout or build folder may show in the packages.
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct HEAD)}
export QUORLIN_RELEASE_JOBS=${QUORLIN_RELEASE_JOBS:-1}
git clone -q --shared --no-checkout "$root" "$work/src-b"
git -C "$work/src-b" checkout -q "$(git -C "$root" rev-parse HEAD)"
(cd "$root" && git ls-files -z --cached --others --exclude-standard | tar --null -T - -cf -) |
  tar -C "$work/src-b" -xf -

QUORLIN_RELEASE_DIST="$work/dist-a" QUORLIN_RELEASE_BUILD="$work/build-a" "$root/scripts/release" >"$work/release-a.log" 2>&1 ||
  { cat "$work/release-a.log"; echo "FAIL  scripts/release (first build)"; exit 1; }
QUORLIN_RELEASE_DIST="$work/dist-b" QUORLIN_RELEASE_BUILD="$work/build-b" "$work/src-b/scripts/release" >"$work/release-b.log" 2>&1 ||
  { cat "$work/release-b.log"; echo "FAIL  scripts/release (second build)"; exit 1; }
dist="$work/dist-a"

same "dist/ holds the two zips, the installer and SHA256SUMS" \
  "$(printf '%s\n' SHA256SUMS "$top-win32.zip" "$top-win64.zip" "$top-x64.msi")" "$(ls "$dist")"
same "the second build gives the same file names" "$(ls "$dist")" "$(ls "$work/dist-b")"
for f in "$dist"/*; do
  check "$(basename "$f") is byte-identical in the second build" cmp -s "$f" "$work/dist-b/$(basename "$f")"
done
for arch in win64 win32; do
  for exe in quorlin.exe quorlin-probe.exe; do
    check "$arch $exe is byte-identical in the second build build folder" \
      cmp -s "$work/build-a/release-$arch/$exe" "$work/build-b/release-$arch/$exe"
  done
done
(cd "$dist" && sha256sum --quiet -c SHA256SUMS) && pass "SHA256SUMS matches the packages" || fail "SHA256SUMS matches the packages"

# --- The zips ----------------------------------------------------------------
guide_files=$(cd "$root/docs" && find guide -type f | sort | sed "s|^|$top/|")
expected=$(printf '%s\n' "$top/LICENSE.txt" "$guide_files" "$top/quorlin-probe.exe" "$top/quorlin.exe" \
  "$top/readme-ja.txt" | sort)
# A zip keeps times in 2-second steps, an odd second rounded up: a commit
# at hh:mm:59 shows as the next minute.
stamp=$(date -u -d "@$(((SOURCE_DATE_EPOCH + 1) / 2 * 2))" '+%Y%m%d.%H%M')
for arch in win64 win32; do
  zip="$dist/$top-$arch.zip"
  same "$arch zip: exactly the shipped files under $top/" "$expected" "$(unzip -Z1 "$zip" | sort)"
  # unzip -Z -T: the times as stored (DOS time, even seconds).
  same "$arch zip: every file dated at the commit (UTC)" "" \
    "$(unzip -Z -T "$zip" | awk -v s="$stamp" '$NF ~ /^quorlin-/ && substr($(NF-1),1,13) != s { print $NF " " $(NF-1) }')"
  out="$work/unzipped-$arch"
  mkdir -p "$out"
  unzip -q -o "$zip" -d "$out"
  want=x86_64
  [ "$arch" = win32 ] && want=i386
  for exe in quorlin.exe quorlin-probe.exe; do
    same "$arch zip: $exe is a $want program" "$want" "$(quorlin_pe_machine "$out/$top/$exe" || echo none)"
    # The PE header's link time (file header + 8) and the optional header's
    # checksum (file header + 20 + 64) are part of the bytes compared above;
    # the link time must not carry a date at all.
    at=$(od -An -t u4 -j 60 -N 4 "$out/$top/$exe" | tr -d ' ')
    same "$arch zip: $exe has no link time in its header" 0 "$(od -An -t u4 -j $((at + 8)) -N 4 "$out/$top/$exe" | tr -d ' ')"
    check "$arch zip: $exe names no build folder" bash -c "! grep -aq -e '$root' -e '$work' '$out/$top/$exe'"
  done
  for txt in LICENSE.txt readme-ja.txt; do
    check "$arch zip: $txt is UTF-8 with BOM" bash -c "head -c 3 '$out/$top/$txt' | od -An -tx1 | grep -q 'ef bb bf'"
    same "$arch zip: $txt has CRLF line ends only" "" "$(grep -c $'[^\r]$' "$out/$top/$txt" | grep -v '^0$' || true)"
  done
  check "$arch zip: readme names version $version" grep -q "Ver$version" "$out/$top/readme-ja.txt"
  check "$arch zip: guide/ is the operator's guide of the tree" diff -r "$root/docs/guide" "$out/$top/guide"
done
check "LICENSE.txt carries the GCC Runtime Library Exception" grep -q 'GCC RUNTIME LIBRARY EXCEPTION' "$work/unzipped-win64/$top/LICENSE.txt"
check "LICENSE.txt carries the winpthreads notice" grep -q 'winpthreads' "$work/unzipped-win64/$top/LICENSE.txt"

# --- Version resources, read by Windows' own API --------------------------------
export QUORLIN_WINEPREFIX=${QUORLIN_WINEPREFIX:-$work/wine}
own_display=0
if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then own_display=1; fi
ensure_display
rm -rf "$QUORLIN_WINEPREFIX"
ensure_prefix
# No menu entries or file associations in the host's home from the install.
export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winemenubuilder.exe=d"
IFS=. read -r major minor patch <<<"$version"
numbers="$((10#$major)).$((10#$minor)).$((10#$patch)).0"
for arch in win64 win32; do
  for exe in quorlin.exe quorlin-probe.exe; do
    description="ソルベナ 色検査"
    [ "$exe" = quorlin-probe.exe ] && description="ソルベナ 検査データ確認ツール"
    got=$(quorlin_wine64 "$win64/tests/version_info.exe" "$(_quorlin_windows_path "$work/unzipped-$arch/$top/$exe")" 2>&1 | tr -d '\r')
    same "$arch $exe: version resource" "FixedFileVersion=$numbers
FixedProductVersion=$numbers
FileType=0x1
Translation=041104b0
CompanyName=ソルベナ
FileDescription=$description
FileVersion=$version
InternalName=$exe
LegalCopyright=Copyright (C) 2026 ソルベナ
OriginalFilename=$exe
ProductName=ソルベナ
ProductVersion=$version" "$got"
  done
done

# --- The installer's tables --------------------------------------------------
msi="$dist/$top-x64.msi"
tables="$work/msi-tables"
mkdir -p "$tables"
for t in File Component Directory Shortcut Property CreateFolder Upgrade MsiLockPermissionsEx LockPermissions \
  AppSearch RegLocator DrLocator Signature LaunchCondition InstallExecuteSequence InstallUISequence; do
  { LC_ALL=C.UTF-8 msiinfo export "$msi" "$t" 2>/dev/null || true; } | tr -d '\r' | tail -n +4 >"$tables/$t"
done
# File table: File, Component_, FileName, ...; the long name after "|".
same "installer: the zip's files" \
  "$(printf '%s\n' "$expected" | sed "s|^$top/||; s|.*/||" | sort)" \
  "$(awk -F'\t' '{ n = $3; sub(/.*\|/, "", n); print n }' "$tables/File" | sort)"
file_dir() { # the folder a file's component installs into
  local comp dir
  comp=$(awk -F'\t' -v n="$1" '{ f = $3; sub(/.*\|/, "", f) } f == n { print $2 }' "$tables/File")
  dir=$(awk -F'\t' -v c="$comp" '$1 == c { print $3 }' "$tables/Component")
  echo "$dir"
}
dir_row() { awk -F'\t' -v d="$1" '$1 == d { n = $3; sub(/.*\|/, "", n); print $2 " " n }' "$tables/Directory"; }
install_dir=$(file_dir quorlin.exe)
same "installer: quorlin.exe goes to ProgramFiles64Folder\\Solvena" "ProgramFiles64Folder Solvena" "$(dir_row "$install_dir")"
same "installer: quorlin-probe.exe beside it" "$install_dir" "$(file_dir quorlin-probe.exe)"
same "installer: index.html in its guide folder" "$install_dir guide" "$(dir_row "$(file_dir index.html)")"
same "installer: components are 64-bit" "" \
  "$(awk -F'\t' '{ if (int($4 / 256) % 2 != 1) print $1 }' "$tables/Component")"
# Shortcut: Shortcut, Directory_, Name, Component_, Target, Arguments,
# Description, Hotkey, Icon_, IconIndex, ShowCmd, WkDir.
shortcut=$(awk -F'\t' '{ n = $3; sub(/.*\|/, "", n); print $2 " " n " " $5 " " $12 }' "$tables/Shortcut")
data_dir=$(awk '{ print $4 }' <<<"$shortcut")
same "installer: one Start-menu shortcut ソルベナ to quorlin.exe" \
  "ProgramMenuFolder ソルベナ [#quorlin.exe] $data_dir" "$shortcut"
same "installer: the shortcut starts in CommonAppDataFolder\\Solvena (%ProgramData%)" "CommonAppDataFolder Solvena" \
  "$(dir_row "$data_dir")"
data_comp=$(awk -F'\t' -v d="$data_dir" '$1 == d { print $2 }' "$tables/CreateFolder")
check "installer: the data folder is created" test -n "$data_comp"
# Attributes 16: a permanent component, which removal leaves in place.
check "installer: removal keeps the data folder (permanent component)" \
  awk -F'\t' -v c="$data_comp" '$1 == c && int($4 / 16) % 2 == 1 { found = 1 } END { exit !found }' "$tables/Component"
# MsiLockPermissionsEx: MsiLockPermissionsEx, LockObject, Table, SDDL,
# Condition. The descriptor replaces the folder's own: SYSTEM and
# Administrators full control, Users modify (0x1301bf), inherited by files
# and folders below; a protected list, so nothing else.
same "installer: the data folder's permissions: SYSTEM, Administrators full control, Users modify" \
  "$data_dir CreateFolder D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;BU) " \
  "$(awk -F'\t' '{ print $2 " " $3 " " $4 " " $5 }' "$tables/MsiLockPermissionsEx")"
same "installer: no LockPermissions rows beside them (Windows refuses both)" "" "$(cat "$tables/LockPermissions")"
same "installer: Windows Installer 5.0, which reads MsiLockPermissionsEx" 500 \
  "$(msiinfo suminfo "$msi" | awk '$1 == "Version:" { print $2 }')"
# The earlier package's folder: the path it noted in HKCU (64-bit view,
# a folder: type 16), and a quorlin.ini in it, found before the launch
# conditions in both sequences; while it is there, the install stops with a
# message naming it.
same "installer: looks up the earlier per-user data folder in HKCU" \
  "OldDataDir 1 Software\\Solvena\\Solvena DataFolder 16" \
  "$(awk -F'\t' '{ print $1, $2, $3, $4, $5 }' "$tables/RegLocator")"
same "installer: and a quorlin.ini in it" "OldDataIni OldDataDir 0 quorlin.ini" \
  "$(awk -F'\t' '{ print $1, $2, $3 $4 }' "$tables/DrLocator") $(awk -F'\t' '$1 == "OldDataIni" { print $2 }' "$tables/Signature")"
same "installer: as OLDDATAFOLDER and OLDDATAINI" "OLDDATAFOLDER OldDataDir
OLDDATAINI OldDataIni" "$(awk -F'\t' '{ print $1, $2 }' "$tables/AppSearch" | sort)"
for seq in InstallUISequence InstallExecuteSequence; do
  same "installer: $seq searches before the launch conditions" "AppSearch LaunchConditions" \
    "$(awk -F'\t' '$1 == "AppSearch" || $1 == "LaunchConditions" { print $3, $1 }' "$tables/$seq" | sort -n | awk '{ printf "%s%s", sep, $2; sep = " " }')"
done
same "installer: an earlier folder with settings stops the install and is named" \
  "Installed OR NOT OLDDATAINI	以前のバージョンの設定と検査記録が [OLDDATAFOLDER] にあります。操作ガイドの「インストール」に従って、このフォルダーの中身を [CommonAppDataFolder]Solvena に移してから、もう一度インストールしてください。" \
  "$(grep OLDDATAINI "$tables/LaunchCondition")"
property() { awk -F'\t' -v p="$1" '$1 == p { print $2 }' "$tables/Property"; }
same "installer: ProductVersion" "$((10#$major)).$((10#$minor)).$((10#$patch))" "$(property ProductVersion)"
same "installer: UpgradeCode" "{6F0B2C1E-3D47-4A8E-9C52-7B1E4D9A0C63}" "$(property UpgradeCode)"
same "installer: ProductName" "ソルベナ" "$(property ProductName)"
check "installer: a newer version replaces an older one (Upgrade table)" \
  grep -q '^{6F0B2C1E-3D47-4A8E-9C52-7B1E4D9A0C63}' "$tables/Upgrade"

# --- Over the earlier per-user package, then a store under Wine -----------------
# An administrator installs; the operators are other users. The earlier
# package (tests/release/per-user.wxs, an older version number) kept the
# station's data in the installing user's %LOCALAPPDATA%\Solvena.
msi_dos=$(_quorlin_windows_path "$msi")
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
registered() { quorlin_wine64 reg query "$uninstall_key\\$1" >/dev/null 2>&1; }
# C:\... is drive_c in the prefix.
unix_of() { printf '%s/drive_c/%s' "$QUORLIN_WINEPREFIX" "$(printf '%s' "${1#[Cc]:\\}" | tr '\\' /)"; }
# msiexec's exit code as a Linux process sees it (modulo 256).
exit_of() { echo $(($1 % 256)); }
code_of() { LC_ALL=C.UTF-8 msiinfo export "$1" Property | tr -d '\r' | awk -F'\t' '$1 == "ProductCode" { print $2 }'; }
local_dos=$(quorlin_wine64 cmd /c 'echo %LOCALAPPDATA%' 2>/dev/null | tr -d '\r')
data_dos="$(quorlin_wine64 cmd /c 'echo %ProgramData%' 2>/dev/null | tr -d '\r')\\Solvena"
old_data=$(unix_of "$local_dos")/Solvena
data=$(unix_of "$data_dos")
program_dir="$QUORLIN_WINEPREFIX/drive_c/Program Files/Solvena"
(cd "$work/unzipped-win64/$top" && wixl -a x64 -D Version=0.9.0 -D Files=. -o "$work/per-user.msi" \
  "$root/tests/release/per-user.wxs")
per_user_code=$(code_of "$work/per-user.msi")
new_code=$(property ProductCode)
rc=0
quorlin_wine64 msiexec /i "$(_quorlin_windows_path "$work/per-user.msi")" /qn >"$work/per-user.log" 2>&1 || rc=$?
wineserver -w
same "the earlier per-user package installs" 0 "$rc"
check "the earlier package made $local_dos\\Solvena" test -d "$old_data"
# What the station had stored there.
mkdir -p "$work/station/records"
printf '[VideoCap]\r\nLeft=100\r\nTop=100\r\n' >"$work/station/quorlin.ini"
printf 'kept\r\n' >"$work/station/records/earlier.csv"
cp -r "$work/station/." "$old_data/"

rc=0
quorlin_wine64 msiexec /i "$msi_dos" /qn /l*v "$(_quorlin_windows_path "$work/refused.log")" >"$work/install.log" 2>&1 || rc=$?
wineserver -w
same "msiexec /i over a per-user folder with settings ends with 1603" "$(exit_of 1603)" "$rc"
check "refused: the install found the earlier folder $local_dos\\Solvena\\" \
  bash -c 'iconv -f CP932 -t UTF-8 "$1" | tr -d "\r" | grep -qxF "Property(S): OLDDATAFOLDER = $2"' _ "$work/refused.log" \
  "$local_dos\\Solvena\\"
if registered "$new_code"; then fail "refused: version $version is not installed"; else pass "refused: version $version is not installed"; fi
check "refused: the earlier package stays installed" registered "$per_user_code"
check "refused: the earlier folder is untouched" diff -r "$work/station" "$old_data"

# Moved as the guide says: copied into %ProgramData%\Solvena, the old folder
# deleted; then installed again.
mkdir -p "$data"
cp -r "$old_data/." "$data/"
rm -rf "$old_data"
rc=0
quorlin_wine64 msiexec /i "$msi_dos" /qn >>"$work/install.log" 2>&1 || rc=$?
wineserver -w
same "msiexec /i after moving the earlier folder ends with 0" 0 "$rc"
if registered "$per_user_code"; then fail "installed: the earlier package is replaced"; else pass "installed: the earlier package is replaced"; fi
check "installed: version $version is registered" registered "$new_code"
check "installed: the moved settings and records are untouched" diff -r "$work/station" "$data"
same "installed: HKLM notes the data folder" "$data_dos\\" \
  "$(quorlin_wine64 reg query 'HKLM\Software\Solvena\Solvena' /v DataFolder 2>/dev/null | tr -d '\r' | awk '$1 == "DataFolder" { print $3 }')"
# The shortcut is per-machine (ALLUSERS=1); Wine's installer puts it in the
# installing user's Start menu all the same.
shortcut_lnk() {
  local dir
  for dir in "$QUORLIN_WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs" \
             "$QUORLIN_WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming/Microsoft/Windows/Start Menu/Programs"; do
    [ -f "$dir/ソルベナ.lnk" ] && { echo "$dir/ソルベナ.lnk"; return 0; }
  done
  return 1
}
lnk=$(shortcut_lnk || true)
for f in quorlin.exe quorlin-probe.exe LICENSE.txt readme-ja.txt guide/index.html; do
  check "installed: $f is the package's" cmp -s "$program_dir/$f" "$work/unzipped-win64/$top/$f"
done
check "installed: the Start-menu shortcut ソルベナ" test -n "$lnk"
check "installed: the shortcut's working folder is $data_dos" \
  bash -c 'strings -el "$1" | grep -qiF "$2"' _ "${lnk:-/dev/null}" "$data_dos"

# An operator: the installed program started in the data folder under other
# profile folders than the administrator's, through a batch file that sets
# them for the driver and so for the program it starts; it stores a model
# through the model window and inspects with it.
install_simulators "$win64"
export -f quorlin_wine64
operator='C:\users\operator'
mkdir -p "$(unix_of "$operator")/AppData/Local" "$(unix_of "$operator")/AppData/Roaming"
printf '%s\r\n' '@echo off' "set USERPROFILE=$operator" "set LOCALAPPDATA=$operator\\AppData\\Local" \
  "set APPDATA=$operator\\AppData\\Roaming" "echo %LOCALAPPDATA%>\"$(_quorlin_windows_path "$work/operator-env.txt")\"" \
  "\"$(_quorlin_windows_path "$win64/tests/e2e/e2e_driver.exe")\" model-store \"$data_dos\" \"C:\\Program Files\\Solvena\\quorlin.exe\"" \
  >"$work/operator.cmd"
set +e
timeout --kill-after=10 270 bash -c 'quorlin_wine64 "$@"' _ explorer "/desktop=release-$$,1280x1024" \
  cmd /c "$(_quorlin_windows_path "$work/operator.cmd")" >"$work/driver.out" 2>&1
set -e
same "the operator's LOCALAPPDATA differs from the administrator's" "$operator\\AppData\\Local" \
  "$(tr -d '\r ' <"$work/operator-env.txt" 2>/dev/null)"
if [ -f "$data/result.txt" ]; then
  sed 's/^/  e2e: /' "$data/result.txt" | tr -d '\r'
  check "installed quorlin.exe stores a model in the data folder as another user (model-store)" \
    bash -c "tail -n 1 '$data/result.txt' | grep -Eq '^[1-9][0-9]* passed, 0 failed'"
else
  cat "$work/driver.out"
  fail "installed quorlin.exe stores a model in the data folder (no result from the driver)"
fi
check "the stored model is in the data folder's quorlin.ini" grep -q '^ACapWidth=320' "$data/quorlin.ini"
check "the records folder is untouched" diff -r "$work/station/records" "$data/records"
check "nothing in the operator's LOCALAPPDATA" test ! -e "$(unix_of "$operator")/AppData/Local/Solvena"
check "nothing in the administrator's LOCALAPPDATA" test ! -e "$old_data"
cp "$data/quorlin.ini" "$work/quorlin.ini.before-removal" 2>/dev/null || true

rc=0
quorlin_wine64 msiexec /x "$msi_dos" /qn >"$work/remove.log" 2>&1 || rc=$?
same "msiexec /x ends with 0" 0 "$rc"
wineserver -w
check "removed: the program folder is gone" test ! -e "$program_dir"
if shortcut_lnk >/dev/null; then fail "removed: the shortcut is gone"; else pass "removed: the shortcut is gone"; fi
check "removed: quorlin.ini with the model stays, unchanged" cmp -s "$data/quorlin.ini" "$work/quorlin.ini.before-removal"
check "removed: the records stay" diff -r "$work/station/records" "$data/records"
# --- A newer version replaces this one -----------------------------------------
# The same files as version x.y.(z+1), built the way scripts/release builds
# the installer: installed over this one, it leaves one product, the newer,
# and the user's settings; its removal then takes the program.
source "$root/scripts/lib/msi.sh"
newer_version="$major.$minor.$((10#$patch + 1))"
quorlin_msi "$work/unzipped-win64/$top" "$newer_version" upgrade-check "$SOURCE_DATE_EPOCH" "$work/newer.msi"
newer_dos=$(_quorlin_windows_path "$work/newer.msi")
old_code=$new_code
new_code=$(code_of "$work/newer.msi")
rc=0
quorlin_wine64 msiexec /i "$msi_dos" /qn >>"$work/install.log" 2>&1 || rc=$?
wineserver -w
same "msiexec /i again ends with 0" 0 "$rc"
rc=0
quorlin_wine64 msiexec /i "$newer_dos" /qn >"$work/upgrade.log" 2>&1 || rc=$?
wineserver -w
same "msiexec /i of version $newer_version over $version ends with 0" 0 "$rc"
if registered "$old_code"; then fail "upgrade: version $version is no longer installed"; else pass "upgrade: version $version is no longer installed"; fi
check "upgrade: version $newer_version is installed" registered "$new_code"
check "upgrade: quorlin.exe is there" test -f "$program_dir/quorlin.exe"
check "upgrade: quorlin.ini unchanged" cmp -s "$data/quorlin.ini" "$work/quorlin.ini.before-removal"
check "upgrade: the records stay" diff -r "$work/station/records" "$data/records"
rc=0
quorlin_wine64 msiexec /x "$newer_dos" /qn >>"$work/remove.log" 2>&1 || rc=$?
wineserver -w
same "msiexec /x of version $newer_version ends with 0" 0 "$rc"
check "removed after the upgrade: the program folder is gone" test ! -e "$program_dir"
check "removed after the upgrade: quorlin.ini stays" cmp -s "$data/quorlin.ini" "$work/quorlin.ini.before-removal"
check "removed after the upgrade: the records stay" diff -r "$work/station/records" "$data/records"

[ "$own_display" = 1 ] && end_wine_session

echo "$failed failed"
if [ "$failed" -eq 0 ]; then
  rm -rf "$work"
  exit 0
fi
echo "work folder kept: $work"
exit 1
