#!/bin/sh
# Runs Windows programs under Wine in a private prefix, without a display:
#   wine-run.sh PREFIX --start          make the prefix if needed, start its server
#   wine-run.sh PREFIX PROGRAM ARGS...  run PROGRAM, exit with its status
#   wine-run.sh PREFIX --stop           end the prefix's server and its processes
#
# Wine's background processes (services, device manager) inherit the standard
# handles of the program that starts them, so a reader of this script's pipe
# could wait for them long after the program ended: the program writes to
# files, which are copied out once it is done.
set -u
prefix=$1
case $prefix in /*) ;; *) prefix=$PWD/$prefix ;; esac
shift
WINEPREFIX=$prefix
WINEARCH=win64
WINEDEBUG=-all
# No prompts to install Mono or Gecko: nothing here needs .NET or HTML.
WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX WINEARCH WINEDEBUG WINEDLLOVERRIDES
unset DISPLAY WAYLAND_DISPLAY

case "${1:-}" in
  --start)
    mkdir -p "$prefix"
    # A server that outlives each test, with its output in the prefix; should
    # --stop never come (an interrupted run), it ends a minute after the last
    # program.
    wineserver -p60 >"$prefix/server.log" 2>&1 </dev/null
    wine wineboot --init >"$prefix/boot.log" 2>&1 </dev/null || { cat "$prefix/boot.log"; exit 1; }
    exit 0 ;;
  --stop)
    wineserver -k >/dev/null 2>&1
    exit 0 ;;
esac

mkdir -p "$prefix/runs"
out=$(mktemp "$prefix/runs/run.XXXXXX") || exit 1
wine "$@" >"$out.stdout" 2>"$out.stderr"
status=$?
cat "$out.stdout"
cat "$out.stderr" >&2
rm -f "$out" "$out.stdout" "$out.stderr"
exit $status
