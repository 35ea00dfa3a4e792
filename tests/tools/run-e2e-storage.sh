#!/usr/bin/env bash
# ctest wine.e2e.settings-read-only-folder and wine.e2e.settings-full-disk:
# the end-to-end scenario of that name with the program's folder on storage
# that refuses writes. Root passes every permission check, so a mount does it:
#   read-only-folder  a read-only bind mount of a folder; the driver prepares
#                     its files through the writable original
#   full-disk         a 1 MiB tmpfs, filled up by the driver
# camsim.log in the folder is a link to a file outside, so the camera
# simulator still logs. Exits 77 (ctest: skipped) when a mount is refused.
# Unmounts and removes everything on every way out.
#
#   run-e2e-storage.sh read-only-folder|full-disk [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
kind=${1:?usage: run-e2e-storage.sh read-only-folder|full-disk [BUILD_DIR]}
build=${2:-}

base=$(mktemp -d "${TMPDIR:-/tmp}/quorlin-storage.XXXXXX")
folder=$base/folder
staging=$base/staging
mkdir "$folder"
mounted=0

cleanup() {
  if [ "$mounted" = 1 ]; then
    # Wine processes that still sit in the folder let go within moments.
    local i
    for i in $(seq 1 50); do
      umount "$folder" 2>/dev/null && { mounted=0; break; }
      sleep 0.2
    done
    [ "$mounted" = 1 ] && umount -l "$folder" 2>/dev/null && mounted=0
    [ "$mounted" = 1 ] && echo "could not unmount $folder" >&2
  fi
  [ "$mounted" = 1 ] || rm -rf "$base"
}
trap cleanup EXIT

skip() {
  echo "SKIPPED: $*"
  exit 77
}

touch "$base/camsim.log"
case "$kind" in
  read-only-folder)
    mkdir "$staging"
    ln -s "$base/camsim.log" "$staging/camsim.log"
    mount --bind "$staging" "$folder" 2>"$base/mount.err" || skip "bind mount refused: $(cat "$base/mount.err")"
    mounted=1
    mount -o remount,bind,ro "$folder" 2>"$base/mount.err" || skip "read-only remount refused: $(cat "$base/mount.err")"
    export QUORLIN_E2E_STAGING=$staging
    ;;
  full-disk)
    mount -t tmpfs -o size=1m,mode=0755 tmpfs "$folder" 2>"$base/mount.err" || skip "tmpfs mount refused: $(cat "$base/mount.err")"
    mounted=1
    ln -s "$base/camsim.log" "$folder/camsim.log"
    ;;
  *)
    echo "unknown kind $kind" >&2
    exit 2
    ;;
esac
export QUORLIN_E2E_FOLDER=$folder

set +e
"$here/run-e2e.sh" "settings-$kind" ${build:+"$build"}
rc=$?
set -e
if [ "$rc" != 0 ]; then
  echo "--- camsim.log (last lines)"
  tail -n 20 "$base/camsim.log"
fi
exit $rc
