#!/bin/sh
# Runs Windows programs under Wine in a private prefix, without a display:
#   wine-run.sh PREFIX --start          make the prefix if needed, start its server
#   wine-run.sh PREFIX PROGRAM ARGS...  run PROGRAM, exit with its status (124 when
#                                       it ran past VELMARIS_WINE_TIMEOUT, 600 s)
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
# No prompts to install Mono or Gecko: nothing here needs .NET or HTML; no
# menu entries or file associations for the desktop.
WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# What Wine writes outside the prefix (the user's profile folders, empty
# menu folders) goes into a home of the prefix's own.
HOME=$prefix/home
XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_CACHE_HOME=$HOME/.cache
export WINEPREFIX WINEARCH WINEDEBUG WINEDLLOVERRIDES
export HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME
unset DISPLAY WAYLAND_DISPLAY

case "${1:-}" in
  --start)
    mkdir -p "$prefix" "$HOME"
    # A server that outlives each test, with its output in the prefix; should
    # --stop never come (an interrupted run), it ends a minute after the last
    # program.
    wineserver -p60 >"$prefix/server.log" 2>&1 </dev/null
    wine wineboot --init >"$prefix/boot.log" 2>&1 </dev/null || { cat "$prefix/boot.log"; exit 1; }
    exit 0 ;;
  --stop)
    wineserver -k >/dev/null 2>&1
    wineserver -w >/dev/null 2>&1
    # Debian's Wine keeps the server's socket in a folder of its own below
    # the temporary folder and names it in the prefix; a new prefix (a new
    # clone) would leave one more behind each time.
    if [ -f "$prefix/wineserver" ]; then
      folder=${TMPDIR:-/tmp}/$(cat "$prefix/wineserver")
      case $folder in */wine-??????) rm -rf "$folder" ;; esac
      rm -f "$prefix/wineserver"
    fi
    exit 0 ;;
esac

mkdir -p "$prefix/runs"
out=$(mktemp "$prefix/runs/run.XXXXXX") || exit 1
# A program that hangs under Wine fails its test instead of holding up the
# run: each of ours takes seconds.
limit=${VELMARIS_WINE_TIMEOUT:-600}
timeout --foreground --kill-after=10 "$limit" wine "$@" >"$out.stdout" 2>"$out.stderr"
status=$?
cat "$out.stdout"
cat "$out.stderr" >&2
[ $status -eq 124 ] && echo "wine-run.sh: $1 still ran after $limit s, ended" >&2
rm -f "$out" "$out.stdout" "$out.stderr"
exit $status
