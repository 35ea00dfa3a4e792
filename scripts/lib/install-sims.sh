# Installs the platform-library simulators (built by the win64 and win32
# presets) into the project's Wine prefix. Sourced after common.sh; call
# install_simulators after ensure_prefix.
#
# The DLLs go into the prefix's system folder under the platform names: the
# 64-bit ones into system32, the 32-bit ones into syswow64 (the system folder
# a 32-bit program sees). Wine
# prefers its own builtin DLLs, so a per-program override (AppDefaults) makes
# only our programs load the simulators; Wine's own programs keep the builtins.

quorlin_sim_dlls=(avicap32 hid setupapi)
quorlin_sim_programs=(quorlin.exe camsim_check.exe e2e_driver.exe iosim_check.exe)

# Prints the path of a built simulator DLL, or nothing. The decoys under
# sim/check/ (there to prove they are never loaded) are not simulators.
_quorlin_sim_dll() {
  local build=$1 name=$2
  if [ -f "$build/sim/$name.dll" ]; then
    printf '%s\n' "$build/sim/$name.dll"
    return
  fi
  find "$build/sim" -name "$name.dll" -not -path '*/check/*' -not -path '*/lib/*' 2>/dev/null | sort | head -n 1
}

# True when user.reg already has "<dll>"="native,builtin" for the program.
# Wine writes user.reg lazily, so a value set moments ago may be missed; it is
# then simply set again.
_quorlin_override_present() {
  local exe=$1 dll=$2 reg="$WINEPREFIX/user.reg"
  [ -f "$reg" ] || return 1
  awk -v key="[software\\\\\\\\wine\\\\\\\\appdefaults\\\\\\\\$exe\\\\\\\\dlloverrides]" \
      -v val="\"$dll\"=\"native,builtin\"" '
    /^\[/ { insec = (index(tolower($0), key) == 1); next }
    insec && tolower($0) == val { found = 1 }
    END { exit found ? 0 : 1 }' "$reg"
}

# Windows form of a Unix path inside the prefix's Z: drive (the root).
_quorlin_windows_path() {
  local p=$1
  if [ "$(readlink "$WINEPREFIX/dosdevices/z:" 2>/dev/null)" = "/" ]; then
    printf 'Z:%s\n' "${p//\//\\}"
  else
    winepath -w "$p" 2>/dev/null
  fi
}

_quorlin_sim_overrides() {
  local missing=() exe dll
  for exe in "${quorlin_sim_programs[@]}"; do
    for dll in "$@"; do
      _quorlin_override_present "$exe" "$dll" || missing+=("$exe:$dll")
    done
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local regfile entry
  regfile=$(mktemp "${TMPDIR:-/tmp}/quorlin-sims.XXXXXX.reg")
  {
    printf 'REGEDIT4\r\n\r\n'
    for entry in "${missing[@]}"; do
      printf '[HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\%s\\DllOverrides]\r\n' "${entry%%:*}"
      printf '"%s"="native,builtin"\r\n\r\n' "${entry#*:}"
    done
  } >"$regfile"
  log "setting DLL overrides for our programs: ${missing[*]}"
  quorlin_wine64 regedit /S "$(_quorlin_windows_path "$regfile")" >/dev/null 2>&1
  local rc=$?
  rm -f "$regfile"
  return $rc
}

# install_simulators BUILD_DIR (the win64 or the win32 build)
install_simulators() {
  local build=${1:?usage: install_simulators BUILD_DIR}
  [ -n "${WINEPREFIX:-}" ] || wine_env
  local name src sys tmp installed=()
  for name in "${quorlin_sim_dlls[@]}"; do
    src=$(_quorlin_sim_dll "$build" "$name")
    [ -n "$src" ] || continue
    case $(quorlin_pe_machine "$src" || true) in
      i386) sys="$WINEPREFIX/drive_c/windows/syswow64" ;;
      x86_64) sys="$WINEPREFIX/drive_c/windows/system32" ;;
      *) log "$src is no Windows DLL"; return 1 ;;
    esac
    mkdir -p "$sys"
    if ! cmp -s "$src" "$sys/$name.dll"; then
      # Renamed into place: a program still running keeps the file it mapped.
      tmp="$sys/.$name.dll.$$"
      cp -f "$src" "$tmp" && mv -f "$tmp" "$sys/$name.dll" || { rm -f "$tmp"; return 1; }
      log "installed simulator $name.dll in ${sys##*/}"
    fi
    installed+=("$name")
  done
  if [ ${#installed[@]} -eq 0 ]; then
    log "no simulator DLLs under $build/sim"
    return 1
  fi
  _quorlin_sim_overrides "${installed[@]}"
}
