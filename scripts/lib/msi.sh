# The x64 installer from a staged package folder: used by scripts/release,
# and by the release test for a newer version of the same files (the
# upgrade check). Sourced after common.sh; needs wixl, msibuild (msitools)
# and faketime.

# quorlin_guid NAME: a GUID from a name (the layout of a name-based UUID,
# from SHA-1), so the installer's codes stay the same for the same input.
quorlin_guid() {
  local h
  h=$(printf '%s' "$1" | sha1sum | cut -c1-32)
  printf '%s-%s-5%s-%x%s-%s\n' "${h:0:8}" "${h:8:4}" "${h:13:3}" $(( (0x${h:16:1} & 3) | 8 )) "${h:17:3}" "${h:20:12}" |
    tr '[:lower:]' '[:upper:]'
}

# _quorlin_guide_wxi OUT_FILES OUT_REFS, in the staged folder: one component
# a file of the guide, in the same folders as in the source tree.
_quorlin_guide_wxi() {
  local files=$1 refs=$2
  printf '<?xml version="1.0" encoding="utf-8"?>\n<Include>\n' >"$files"
  printf '<?xml version="1.0" encoding="utf-8"?>\n<Include>\n' >"$refs"
  _quorlin_guide_dir guide guide "$files" "$refs"
  printf '</Include>\n' >>"$files"
  printf '</Include>\n' >>"$refs"
}
_quorlin_guide_dir() {
  local dir=$1 rel=$2 files=$3 refs=$4 entry name id
  id="g$(printf '%s' "$rel" | sha1sum | cut -c1-16)"
  printf '<Directory Id="%s" Name="%s">\n' "$id" "${rel##*/}" >>"$files"
  while IFS= read -r entry; do
    name=${entry##*/}
    if [ -d "$entry" ]; then
      _quorlin_guide_dir "$entry" "$rel/$name" "$files" "$refs"
      continue
    fi
    id="g$(printf '%s' "$rel/$name" | sha1sum | cut -c1-16)"
    printf '<Component Id="%s" Guid="%s" Win64="yes"><File Id="%s" Name="%s" Source="%s" KeyPath="yes"/></Component>\n' \
      "$id" "$(quorlin_guid "quorlin component $rel/$name")" "$id" "$name" "$entry" >>"$files"
    printf '<ComponentRef Id="%s"/>\n' "$id" >>"$refs"
  done < <(find "$dir" -mindepth 1 -maxdepth 1 | LC_ALL=C sort)
  printf '</Directory>\n' >>"$files"
}

# _quorlin_msi_tables DIR: the tables wixl cannot write, as .idt files.
#  - The data folder's permissions (Windows Installer 5.0): they replace the
#    folder's own, so SYSTEM and Administrators keep full control beside
#    Users' modify (read, write, delete: 0x1301bf), inherited by what the
#    program writes in it, so any operator can change any other's files.
#  - The earlier package's data folder, from the path it noted in HKCU (the
#    64-bit view), and the quorlin.ini in it.
_quorlin_msi_tables() {
  local dir=$1
  printf '%s\r\n' $'MsiLockPermissionsEx\tLockObject\tTable\tSDDL\tCondition' $'s72\ts72\ts32\ts0\tS255' \
    $'MsiLockPermissionsEx\tMsiLockPermissionsEx' \
    $'DataFolder\tDataFolder\tCreateFolder\tD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;BU)\t' \
    >"$dir/MsiLockPermissionsEx.idt"
  printf '%s\r\n' $'Signature_\tParent\tPath\tDepth' $'s72\tS72\tS255\tI2' $'DrLocator\tSignature_\tParent\tPath' \
    $'OldDataIni\tOldDataDir\t\t0' >"$dir/DrLocator.idt"
}

# quorlin_msi STAGED VERSION COMMIT EPOCH OUT.msi
#   STAGED  the package folder (quorlin.exe, quorlin-probe.exe, texts, guide/)
#   VERSION as in the VERSION file (1.02.0); the installer's is numeric (1.2.0)
#   COMMIT  names the build: the product and package codes derive from it
#   EPOCH   the package's date (SOURCE_DATE_EPOCH)
# wixl takes the files by paths relative to where it runs. It stamps the
# package with the time of the run and a random package code: it runs at
# EPOCH on a frozen clock (faketime -f), and the package code is then set to
# one of our own.
quorlin_msi() {
  local staged=$1 version=$2 commit=$3 epoch=$4 out=$5
  local msi_version package_code frozen tmp major minor patch rc=0
  IFS=. read -r major minor patch <<<"$version"
  msi_version="$((10#$major)).$((10#$minor)).$((10#$patch))"
  package_code=$(quorlin_guid "quorlin package $version $commit")
  frozen=$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S')
  out=$(cd "$(dirname "$out")" && pwd)/$(basename "$out")
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/quorlin-msi.XXXXXX")
  (
    set -e
    cd "$staged"
    _quorlin_guide_wxi "$tmp/guide.wxi" "$tmp/guide-refs.wxi"
    rm -f "$out"
    TZ=UTC faketime -f "$frozen" wixl -a x64 -I "$tmp" -D Version="$msi_version" \
      -D ProductCode="$(quorlin_guid "quorlin product $version $commit")" -D PackageCode="$package_code" \
      -D Files=. -D Guide=guide.wxi -D GuideRefs=guide-refs.wxi \
      -o "$out" "$QUORLIN_ROOT/packaging/quorlin.wxs"
    # wixl leaves the database in code page 0, where Japanese cannot be
    # stored: switch it to 932 (Shift_JIS, what Japanese Windows reads) and
    # put the Japanese texts in.
    printf '\r\n\r\n932\t_ForceCodepage\r\n' >"$tmp/_ForceCodepage.idt"
    TZ=UTC faketime -f "$frozen" msibuild "$out" -i "$tmp/_ForceCodepage.idt"
    TZ=UTC faketime -f "$frozen" msibuild "$out" \
      -q "UPDATE \`Property\` SET \`Value\` = 'ソルベナ' WHERE \`Property\` = 'ProductName'" \
      -q "UPDATE \`Property\` SET \`Value\` = 'ソルベナ' WHERE \`Property\` = 'Manufacturer'" \
      -q "UPDATE \`Feature\` SET \`Title\` = 'ソルベナ' WHERE \`Feature\` = 'Complete'" \
      -q "UPDATE \`Shortcut\` SET \`Name\` = 'ソルベナ', \`Description\` = 'ソルベナ 色検査' WHERE \`Shortcut\` = 'StartMenuShortcut'" \
      -q "UPDATE \`LaunchCondition\` SET \`Description\` = 'より新しいバージョンのソルベナがインストールされています。' WHERE \`Condition\` = 'NOT WIX_DOWNGRADE_DETECTED'"
    _quorlin_msi_tables "$tmp"
    TZ=UTC faketime -f "$frozen" msibuild "$out" -i "$tmp/MsiLockPermissionsEx.idt" -i "$tmp/DrLocator.idt"
    # Attributes 276: 64-bit (256), registry key path (4), permanent (16).
    TZ=UTC faketime -f "$frozen" msibuild "$out" \
      -q "UPDATE \`Component\` SET \`Attributes\` = 276 WHERE \`Component\` = 'Data'" \
      -q "INSERT INTO \`RegLocator\` (\`Signature_\`, \`Root\`, \`Key\`, \`Name\`, \`Type\`) VALUES ('OldDataDir', 1, 'Software\\Solvena\\Solvena', 'DataFolder', 16)" \
      -q "INSERT INTO \`Signature\` (\`Signature\`, \`FileName\`) VALUES ('OldDataIni', 'quorlin.ini')" \
      -q "INSERT INTO \`AppSearch\` (\`Property\`, \`Signature_\`) VALUES ('OLDDATAFOLDER', 'OldDataDir')" \
      -q "INSERT INTO \`AppSearch\` (\`Property\`, \`Signature_\`) VALUES ('OLDDATAINI', 'OldDataIni')" \
      -q "INSERT INTO \`InstallUISequence\` (\`Action\`, \`Sequence\`) VALUES ('AppSearch', 50)" \
      -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('AppSearch', 50)" \
      -q "UPDATE \`LaunchCondition\` SET \`Description\` = '以前のバージョンの設定と検査記録が [OLDDATAFOLDER] にあります。操作ガイドの「インストール」に従って、このフォルダーの中身を [CommonAppDataFolder]Solvena に移してから、もう一度インストールしてください。' WHERE \`Condition\` = 'Installed OR NOT OLDDATAINI'"
    TZ=UTC faketime -f "$frozen" msibuild "$out" -s "ソルベナ 色検査" "ソルベナ" "x64;1041" "{$package_code}"
  ) || rc=$?
  rm -rf "$tmp"
  return $rc
}
