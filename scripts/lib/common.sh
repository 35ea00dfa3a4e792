# Shared set-up for scripts/test and scripts/run: packages, locale, builds,
# the Wine prefix and a virtual display. Sourced, not run.

QUORLIN_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
QUORLIN_BUILD="$QUORLIN_ROOT/build"

# What running the program and the headless demo needs (scripts/run): the
# 64-bit cross compiler, quorlin-probe's native build, Wine, a virtual
# display, the Japanese font and locale, Wine's own fonts (Marlett draws the
# caption buttons), and PNG conversion.
quorlin_run_packages=(
  cmake ninja-build g++ make
  g++-mingw-w64-x86-64-posix
  wine wine64 xvfb xauth x11-utils imagemagick
  fonts-ipafont-gothic locales fonts-wine
)
# Everything the tests and the packages need besides (scripts/test, scripts/release).
# OpenCV's colour conversion only for the benchmarks' comparison (never linked
# into the program or its tests).
quorlin_packages=(
  "${quorlin_run_packages[@]}"
  libgtest-dev libgmock-dev libbenchmark-dev libopencv-imgproc-dev
  clang libclang-rt-14-dev llvm-14
  mingw-w64 g++-mingw-w64-i686-posix
  wine32:i386 xdotool chromium
  zip unzip wixl msitools faketime
)

log() { printf '== %s\n' "$*" >&2; }

# Installs whatever of the packages above is missing (root, or sudo when not
# root): all of them, or with "run" only what running the program needs.
ensure_packages() {
  local missing=() p
  local list=quorlin_packages
  [ "${1:-}" = run ] && list=quorlin_run_packages
  local -n wanted=$list
  for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  log "installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  # The 32-bit Wine loader comes from the i386 side of the archive.
  if [[ " ${missing[*]}" == *:i386* ]] && [ "$(dpkg --print-architecture)" != i386 ] &&
     ! dpkg --print-foreign-architectures | grep -qx i386; then
    log "adding the i386 architecture (for wine32)"
    "${sudo[@]}" dpkg --add-architecture i386
  fi
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# Japanese text under Wine needs the ja_JP.UTF-8 locale.
ensure_locale() {
  if ! locale -a 2>/dev/null | grep -qi '^ja_JP\.utf-\?8$'; then
    log "generating ja_JP.UTF-8"
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    "${sudo[@]}" sed -i 's/^# *\(ja_JP.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    grep -q '^ja_JP.UTF-8 UTF-8' /etc/locale.gen || echo 'ja_JP.UTF-8 UTF-8' | "${sudo[@]}" tee -a /etc/locale.gen >/dev/null
    "${sudo[@]}" locale-gen >/dev/null
    locale -a 2>/dev/null | grep -qi '^ja_JP\.utf-\?8$' ||
      log "warning: ja_JP.UTF-8 could not be made; Japanese text under Wine will not show"
  fi
}

# build_preset PRESET [cmake -D options for the configure step...]
build_preset() {
  local preset=$1
  shift
  log "configure and build: $preset"
  cmake --preset "$preset" -S "$QUORLIN_ROOT" "$@" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)"
}

# Only what running the program and the demo needs: the program, the
# simulators and the demo (win64), and quorlin-probe (native). A
# build folder made first here has no tests or benchmarks; one that
# scripts/test made keeps them, and only these targets are built.
build_for_run() {
  local preset
  for preset in win64 linux; do
    local opts=()
    [ -f "$QUORLIN_BUILD/$preset/CMakeCache.txt" ] || opts=(-DQUORLIN_TESTS=OFF -DQUORLIN_BENCH=OFF)
    log "configure: $preset"
    # Without the tests the preset's test folders go unused: no warning for them.
    cmake --preset "$preset" -S "$QUORLIN_ROOT" --no-warn-unused-cli "${opts[@]}" >/dev/null
  done
  log "build: the program, the simulators, the demo, quorlin-probe"
  cmake --build --preset win64 -j "$(nproc)" --target quorlin avicap32 iosim_hid iosim_setupapi quorlin_demo
  cmake --build --preset linux -j "$(nproc)" --target quorlin-probe
}

build_all() {
  build_preset win64 -DQUORLIN_TESTS=ON
  build_preset win32 -DQUORLIN_TESTS=ON
  # The unit tests under AddressSanitizer and UndefinedBehaviorSanitizer
  # (linux-asan) and the libFuzzer targets (linux-fuzz) are built before the
  # linux build, whose ctest runs them as asan.unit_tests and fuzz.<name>.
  # QUORLIN_SANITIZERS=0 leaves them out, even when built by an earlier run.
  if [ "${QUORLIN_SANITIZERS:-1}" != 0 ]; then
    build_preset linux-asan
    build_preset linux-fuzz
    build_preset linux -DQUORLIN_TESTS=ON -DQUORLIN_BENCH=ON
  else
    log "QUORLIN_SANITIZERS=0: no sanitizer or fuzzing runs"
    build_preset linux -DQUORLIN_TESTS=ON -DQUORLIN_BENCH=ON -DQUORLIN_ASAN_DIR= -DQUORLIN_FUZZ_DIR=
  fi
}

# The machine a Windows program is built for: i386 or x86_64 (fails for
# anything else). Read from the PE header: e_lfanew at 0x3c, then "PE\0\0"
# and the machine field.
quorlin_pe_machine() {
  local at machine
  at=$(od -An -t u4 -j 60 -N 4 "$1" 2>/dev/null | tr -d ' ')
  [ -n "$at" ] || return 1
  machine=$(od -An -t x2 -j $((at + 4)) -N 2 "$1" 2>/dev/null | tr -d ' ')
  case $machine in
    014c) echo i386 ;;
    8664) echo x86_64 ;;
    *) return 1 ;;
  esac
}

# Runs a 64-bit Windows program. Debian's `wine` starts the 32-bit loader
# whenever wine32 is installed, and that cannot start on a kernel without
# 32-bit support; the 64-bit loader runs 64-bit programs either way.
quorlin_wine64() {
  if [ -x /usr/lib/wine/wine64 ]; then
    WINELOADER=/usr/lib/wine/wine64 /usr/lib/wine/wine64 "$@"
  else
    wine "$@"
  fi
}

# Runs a Windows program of ours with the loader of its bitness
# (scripts/lib/wine-exec).
quorlin_wine() {
  "$QUORLIN_ROOT/scripts/lib/wine-exec" "$@"
}

# Whether this machine runs 32-bit Windows programs: wine32 is installed and
# the kernel runs 32-bit Linux programs (some virtual machines' kernels do
# not: the loader then fails with "Exec format error").
quorlin_wine32_installed() {
  [ -x /usr/lib/wine/wine ]
}
quorlin_wine32_runs() {
  quorlin_wine32_installed && /usr/lib/wine/wine --version >/dev/null 2>&1
}

# Environment for every Wine process of ours.
wine_env() {
  # QUORLIN_WINEPREFIX lets parallel runs keep out of each other's way.
  export WINEPREFIX="${QUORLIN_WINEPREFIX:-$QUORLIN_BUILD/wine}"
  export WINEARCH=win64
  export WINEDEBUG=-all
  # No Mono or Gecko install prompts.
  export WINEDLLOVERRIDES="mscoree,mshtml="
  # A shell that started before the locale was generated (a first run) keeps
  # glibc's failed look into the locale archive and warns on the assignment;
  # the programs it starts load the new locale fine, so the warning is noise.
  { export LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8; } 2>/dev/null
}

# Ends every Wine process of the prefix and waits until its wineserver is
# gone: the next Wine program of the prefix otherwise may reach the dying
# server and fail to start.
# Never fails (no server may be running), also under set -e.
end_wine_session() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
}

# Starts Xvfb when there is no display; it lives as long as the calling shell.
# Tests that start side by side (the long run and the 10-minute I/O absence
# begin together) take turns through a lock until their server answers: two
# picking the same free number would share one server, and the first to end
# would take it away from the other.
ensure_display() {
  if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then return 0; fi
  local n
  exec 8>/tmp/.quorlin-display.lock
  flock 8
  for n in $(seq 90 140); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break
  done
  Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 8>&- &
  QUORLIN_XVFB_PID=$!
  export DISPLAY=":$n"
  local i
  for i in $(seq 1 100); do
    xdpyinfo >/dev/null 2>&1 && break
    sleep 0.1
  done
  exec 8>&-
  trap 'kill "$QUORLIN_XVFB_PID" 2>/dev/null' EXIT
}

# Creates the Wine prefix when missing. A prefix made before wine32 was
# installed has no 32-bit system folder (syswow64 without kernel32.dll) and
# cannot start 32-bit programs ("could not load kernel32.dll"): where 32-bit
# programs can run, such a prefix is made afresh, once (a marker in the new
# prefix says so). Tests running side by side take turns through a lock
# beside the prefix.
ensure_prefix() {
  wine_env
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ -f "$WINEPREFIX/system.reg" ] && [ ! -f "$WINEPREFIX/drive_c/windows/syswow64/kernel32.dll" ] &&
       [ ! -f "$WINEPREFIX/.made-with-wine32" ] && quorlin_wine32_runs; then
      log "the Wine prefix in $WINEPREFIX has no 32-bit support: making it afresh"
      wineserver -k 9>&- 2>/dev/null || true
      wineserver -w 9>&- 2>/dev/null || true
      rm -rf "$WINEPREFIX"
    fi
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      log "creating Wine prefix in $WINEPREFIX"
      # Not the lock: the wineserver started here outlives this step.
      quorlin_wine64 wineboot -i 9>&- >/dev/null 2>&1 || true
      wineserver -w 9>&-
      if quorlin_wine32_runs; then
        touch "$WINEPREFIX/.made-with-wine32"
        [ -f "$WINEPREFIX/drive_c/windows/syswow64/kernel32.dll" ] ||
          log "warning: the new prefix has no 32-bit system folder; 32-bit programs will not start"
      fi
    fi
    # Caption buttons are drawn with Marlett, which Wine takes only from the
    # prefix's Fonts folder; without it the close box shows an "r".
    local marlett=/usr/share/wine/fonts/marlett.ttf fonts="$WINEPREFIX/drive_c/windows/Fonts"
    if [ -f "$marlett" ] && [ -d "$fonts" ] && ! cmp -s "$marlett" "$fonts/marlett.ttf"; then
      cp "$marlett" "$fonts/marlett.ttf"
    fi
  ) 9>"$WINEPREFIX.lock"
}
