# Shared by scripts/test, scripts/demo and scripts/bench: the build, a private
# Wine prefix in the build tree, a persistent wineserver and a private Xvfb.
# Everything started here is stopped by the process ids kept here.

KORVEL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD_DIR=${BUILD_DIR:-$KORVEL_ROOT/build}
# KORVEL_JOBS: how many compilers and test programs run at once (default: every core).
# KORVEL_TARGET: build only that target (default: everything).

korvel_need_setup() {
  command -v i686-w64-mingw32-g++-posix >/dev/null 2>&1 || return 0
  command -v wine >/dev/null 2>&1 || return 0
  command -v Xvfb >/dev/null 2>&1 || return 0
  command -v cmake >/dev/null 2>&1 || return 0
  command -v ninja >/dev/null 2>&1 || return 0
  [ -f /usr/include/nlohmann/json.hpp ] || return 0
  [ -f /usr/include/stb/stb_image.h ] || return 0
  [ -f /usr/src/googletest/CMakeLists.txt ] || return 0
  [ -f /usr/i686-w64-mingw32/lib/libgcrypt.a ] || return 0
  [ -f /usr/share/unicode/UnicodeData.txt ] || return 0
  command -v openssl >/dev/null 2>&1 || return 0
  command -v swtpm >/dev/null 2>&1 || return 0
  dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q 'install ok installed' || return 0
  return 1
}

korvel_setup() {
  if korvel_need_setup; then
    bash "$KORVEL_ROOT/scripts/setup"
  fi
}

korvel_build() {
  cmake -S "$KORVEL_ROOT" -B "$BUILD_DIR" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$KORVEL_ROOT/cmake/mingw-i686-posix.cmake" "$@" >"$BUILD_DIR.configure.log" 2>&1 \
    || { cat "$BUILD_DIR.configure.log"; return 1; }
  cmake --build "$BUILD_DIR" -j "${KORVEL_JOBS:-$(nproc)}" ${KORVEL_TARGET:+--target "$KORVEL_TARGET"}
}

KORVEL_PIDS=()

# The test programs that load the session world's wtsapi32.dll in place of
# Wine's own (tests/standins/session_world).
KORVEL_WORLD_PROGRAMS="test_app_side.exe"

korvel_stop() {
  local pid
  # The prefix's own server ends its Wine processes (services, devices) first:
  # once the server is gone they no longer hear from it and linger.
  if [ -n "${WINEPREFIX:-}" ]; then
    WINEPREFIX=$WINEPREFIX timeout 30 wineserver -k 2>/dev/null || true
  fi
  for pid in "${KORVEL_PIDS[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${KORVEL_PIDS[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  KORVEL_PIDS=()
}

# Starts Xvfb on a free display and exports DISPLAY.
korvel_start_xvfb() {
  local fdfile
  fdfile=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$fdfile" </dev/null >"$BUILD_DIR/xvfb.log" 2>&1 &
  KORVEL_PIDS+=($!)
  local i
  for i in $(seq 1 100); do
    [ -s "$fdfile" ] && break
    sleep 0.1
  done
  if [ ! -s "$fdfile" ]; then
    echo "Xvfb did not start; see $BUILD_DIR/xvfb.log" >&2
    rm -f "$fdfile"
    return 1
  fi
  export DISPLAY=":$(tr -d '[:space:]' <"$fdfile")"
  rm -f "$fdfile"
}

# A private 32-bit prefix, initialised once; a persistent wineserver; one
# warm-up run with every stream redirected so that Wine's services never hold
# a caller's pipes.
korvel_start_wine() {
  export WINEPREFIX="$BUILD_DIR/wineprefix"
  export WINEARCH=win32
  export WINEDEBUG=-all
  # Wine's credential prompt is not implemented, and Wine has no TPM: the
  # prefix loads the test tree's stand-ins credui.dll, tbs.dll and ncrypt.dll
  # (copied into its system folder below) instead. The TPM stand-ins answer
  # "no TPM" unless a test points them at its simulator.
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;credui=n,b;tbs=n,b;ncrypt=n,b"
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    rm -rf "$WINEPREFIX"
    wineboot -i </dev/null >"$BUILD_DIR/wineboot.log" 2>&1 || { cat "$BUILD_DIR/wineboot.log"; return 1; }
    wineserver -w
  fi
  local standin
  for standin in credui tbs ncrypt; do
    if [ -f "$BUILD_DIR/bin/$standin.dll" ]; then
      cp -f "$BUILD_DIR/bin/$standin.dll" "$WINEPREFIX/drive_c/windows/system32/$standin.dll"
    fi
  done
  # The session world's wtsapi32.dll lies in the system folder too, but Wine
  # keeps loading its own there, except for the programs that the prefix's
  # per-program overrides name (see the end).
  if [ -f "$BUILD_DIR/bin/session_world.dll" ]; then
    cp -f "$BUILD_DIR/bin/session_world.dll" "$WINEPREFIX/drive_c/windows/system32/wtsapi32.dll"
  fi
  wineserver -f -p </dev/null >"$BUILD_DIR/wineserver.log" 2>&1 &
  KORVEL_PIDS+=($!)
  wine cmd /c exit </dev/null >"$BUILD_DIR/wine-warmup.log" 2>&1 || true
  # Xvfb runs no window manager: windows that Wine leaves to one make every
  # DestroyWindow wait two seconds for it.
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f </dev/null >>"$BUILD_DIR/wine-warmup.log" 2>&1 || true
  # Per-program DLL overrides: the test programs of the assistant's desktop
  # load the session world's wtsapi32.dll; the tests' helper adds the
  # programs they start for the time a world lives
  # (tests/support/session_world.h). What an earlier run left is cleared.
  wine reg delete 'HKCU\Software\Wine\AppDefaults' /f </dev/null >>"$BUILD_DIR/wine-warmup.log" 2>&1 || true
  local program
  for program in $KORVEL_WORLD_PROGRAMS; do
    wine reg add "HKCU\\Software\\Wine\\AppDefaults\\$program\\DllOverrides" /v wtsapi32 /d native,builtin /f \
      </dev/null >>"$BUILD_DIR/wine-warmup.log" 2>&1 || true
  done
}
