#!/usr/bin/env bash
# Runs Windows programs under Wine, headless, in a private Wine prefix that is
# created once and then reused (it lives in the cache, outside the checkout).
#
#   tools/wine-env.sh run PROGRAM.exe [ARG...]   run it; stdin, stdout, stderr
#                                                and the exit code pass through
#   tools/wine-env.sh init                       only create the prefix
#   source tools/wine-env.sh                     export WINEPREFIX, WINEDEBUG, ...
#                                                and create the prefix
#
# "tools/wine-env.sh run" is the launcher prefix for tests that start the
# Windows build. Wine keeps only the low 8 bits of an exit code; a program
# killed by an exception exits with the low byte of its code (an access
# violation, 0xC0000005, gives 5). A failure of the launcher itself (no Wine,
# no prefix, no program named) exits with 125.
#
# Environment: ORACLE_WINEPREFIX (default: <cache>/wineprefix, where <cache>
# is $ORACLE_CACHE or ~/.cache/tarot-oracle), WINE (default: wine).

_oracle_wine_setup() {
  local cache="${ORACLE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tarot-oracle}"
  export WINEPREFIX="${ORACLE_WINEPREFIX:-$cache/wineprefix}"
  export WINEARCH=win64
  # Quiet standard error: a program's own diagnostics are all that remain.
  export WINEDEBUG=-all
  # No Mono or Gecko (their installers would ask through a window), no desktop
  # menu entries, and no debugger on a crash: winedbg would print its report
  # on the program's standard output.
  export WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=d;winedbg.exe=d"
  # Console programs need no X server.
  unset DISPLAY WAYLAND_DISPLAY
  WINE="${WINE:-wine}"

  if ! command -v "$WINE" >/dev/null; then
    echo "wine-env: $WINE not found (Debian: apt-get install wine wine64)" >&2
    return 1
  fi
  [ -f "$WINEPREFIX/.oracle-complete" ] && return 0

  # One initialiser at a time: parallel test runs wait instead of racing. An
  # unfinished prefix is not removed (the folder may be the user's own); wineboot
  # completes it.
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    [ -f "$WINEPREFIX/.oracle-complete" ] && exit 0
    echo "wine-env: creating the Wine prefix $WINEPREFIX" >&2
    start=$(date +%s)
    "$WINE" wineboot --init >/dev/null 2>&1 || { echo "wine-env: wineboot --init failed" >&2; exit 1; }
    # wineboot returns before the server has written the registry to disk.
    wineserver -w
    touch "$WINEPREFIX/.oracle-complete"
    echo "wine-env: prefix ready in $(($(date +%s) - start)) s" >&2
  ) 9>"$WINEPREFIX.lock"
}

if [ "${BASH_SOURCE[0]}" != "$0" ]; then
  _oracle_wine_setup
  return $?
fi

set -uo pipefail
case "${1:-}" in
  run)
    shift
    [ $# -gt 0 ] || { echo "wine-env: run needs a program" >&2; exit 125; }
    _oracle_wine_setup || exit 125
    exec "$WINE" "$@"
    ;;
  init)
    _oracle_wine_setup || exit 125
    ;;
  *)
    echo "usage: $0 run PROGRAM.exe [ARG...] | $0 init | source $0" >&2
    exit 125
    ;;
esac
