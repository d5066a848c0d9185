#!/usr/bin/env bash
# ./run install and ./run uninstall as a user meets them, in scratch folders:
# a home (--user: ~/.vst, ~/.lv2, ~/.local) and a PREFIX (the system
# layout). After each install velmaris finds the plug-in that install put
# in place, Ardour's scanner indexes it and lilv runs the LV2 bundle;
# Qtractor's scanner lists the CLAP edition (~/.clap, PREFIX/lib/clap);
# uninstall then removes exactly
# what the install made, leaving what was there before.
#   check_install.sh SOURCE
set -uo pipefail
source_dir=$1
failures=0 passes=0
check() {  # what, command...
  local what=$1; shift
  if "$@"; then
    passes=$((passes + 1)); echo "ok: $what"
  else
    failures=$((failures + 1)); echo "FAILED: $what"; return 1
  fi
}
work=$(mktemp -d)
# The installs below run with a scratch HOME that has no compiler cache, as
# a new user's has none: uninstall must leave it as it was, cache and all.
unset CCACHE_DIR
trap 'rm -rf "$work"' EXIT

tree() { (cd "$1" && find . -mindepth 1 | LC_ALL=C sort); }
plugin_named() {  # velmaris: the plug-in it runs by default, as a canonical path
  local path
  path=$(env -u VELMARIS_PLUGIN "$1" info | sed -n 's/^plug-in *\(.*\) ([^)]*)$/\1/p')
  [ -n "$path" ] && realpath -m "$path"
}
scanned() {  # plug-in: Ardour's scanner indexes it as Velmaris by quillmoth
  local cache=$work/cache-$RANDOM
  XDG_CACHE_HOME=$cache LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst-scanner \
    -f "$1" >/dev/null 2>&1
  grep -q 'id="1986358381" name="Velmaris" creator="quillmoth"' "$cache"/ardour7/vst/*.v2i
}
vst3_scanned() {  # VST3 bundle: Ardour's VST3 scanner indexes it as Velmaris by quillmoth
  local cache=$work/cache-$RANDOM
  XDG_CACHE_HOME=$cache LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst3-scanner \
    -f "$1" >/dev/null 2>&1
  grep -q 'uid="56535476656C6D76656C6D6172697300" name="Velmaris" vendor="quillmoth"' \
    "$cache"/ardour7/vst/*.v3i
}
lv2_runs() {  # folder of LV2 bundles: lilv finds the LV2 edition there and runs it
  LV2_PATH=$1 lv2bench -n 4096 urn:quillmoth:velmaris 2>/dev/null | grep -q ' urn:quillmoth:velmaris$'
}
clap_listed() {  # file: Qtractor's scanner lists it, 2 in, 2 out, 3 parameters
  echo "CLAP:$1" | /usr/lib/x86_64-linux-gnu/qtractor/qtractor_plugin_scan 2>/dev/null |
    grep -q '^CLAP|Velmaris|2:2|0:0|3:0|'
}
run_quietly() {  # command...: its output only when it fails
  "$@" >"$work/run.log" 2>&1 || { cat "$work/run.log"; return 1; }
}

# The developer's own tree is not the install's.
developer_cache=$source_dir/build/x86_64/CMakeCache.txt
developer_before=$(cat "$developer_cache" 2>/dev/null)

# The home, with a plug-in of someone else's already in ~/.vst.
home=$work/home
mkdir -p "$home/.vst"
: >"$home/.vst/another.so"
before=$(tree "$home")
check "./run install --user into a home" run_quietly env HOME="$home" "$source_dir/run" install --user
check "the home holds the plug-in, the LV2 bundle, velmaris, its man page and docs" diff -u \
  <(printf '%s\n' ./.clap/Velmaris.clap ./.lv2/Velmaris.lv2/manifest.ttl ./.lv2/Velmaris.lv2/velmaris.so \
      ./.lv2/Velmaris.lv2/velmaris.ttl ./.local/bin/velmaris ./.local/share/doc/velmaris/LICENSE \
      ./.local/share/doc/velmaris/README.md ./.local/share/man/man1/velmaris.1.gz \
      ./.local/share/velmaris/installed ./.vst/Velmaris64.so ./.vst/another.so \
      ./.vst3/Velmaris.vst3/Contents/x86_64-linux/Velmaris.so | LC_ALL=C sort) \
  <(cd "$home" && find . -type f | LC_ALL=C sort)
check "the user's velmaris runs ~/.vst/Velmaris64.so" \
  test "$(HOME=$home plugin_named "$home/.local/bin/velmaris")" = "$(realpath -m "$home/.vst/Velmaris64.so")"
check "Ardour's scanner indexes ~/.vst/Velmaris64.so" scanned "$home/.vst/Velmaris64.so"
check "lilv's lv2bench finds and runs ~/.lv2/Velmaris.lv2" lv2_runs "$home/.lv2"
check "Qtractor's scanner lists ~/.clap/Velmaris.clap" clap_listed "$home/.clap/Velmaris.clap"
check "Ardour's VST3 scanner indexes ~/.vst3/Velmaris.vst3" vst3_scanned "$home/.vst3/Velmaris.vst3"
# A second install over the first records what the first one made, too.
check "./run install --user again" run_quietly env HOME="$home" "$source_dir/run" install --user
check "./run uninstall --user" run_quietly env HOME="$home" "$source_dir/run" uninstall --user
check "the home is as it was" diff -u <(echo "$before") <(tree "$home")

# A prefix, as for a system install.
prefix=$work/prefix
check "PREFIX=... ./run install" run_quietly env PREFIX="$prefix" "$source_dir/run" install
check "the prefix holds lib/vst, lib/lv2, lib/clap, bin and share" diff -u \
  <(printf '%s\n' ./bin/velmaris ./lib/clap/Velmaris.clap ./lib/lv2/Velmaris.lv2/manifest.ttl \
      ./lib/lv2/Velmaris.lv2/velmaris.so \
      ./lib/lv2/Velmaris.lv2/velmaris.ttl ./lib/vst/Velmaris64.so ./share/doc/velmaris/LICENSE \
      ./share/doc/velmaris/README.md ./share/man/man1/velmaris.1.gz ./share/velmaris/installed \
      ./lib/vst3/Velmaris.vst3/Contents/x86_64-linux/Velmaris.so | LC_ALL=C sort) \
  <(cd "$prefix" && find . -type f | LC_ALL=C sort)
check "its velmaris runs lib/vst/Velmaris64.so" \
  test "$(plugin_named "$prefix/bin/velmaris")" = "$(realpath -m "$prefix/lib/vst/Velmaris64.so")"
check "Ardour's scanner indexes lib/vst/Velmaris64.so" scanned "$prefix/lib/vst/Velmaris64.so"
check "lilv's lv2bench finds and runs lib/lv2/Velmaris.lv2" lv2_runs "$prefix/lib/lv2"
check "Qtractor's scanner lists lib/clap/Velmaris.clap" clap_listed "$prefix/lib/clap/Velmaris.clap"
check "Ardour's VST3 scanner indexes lib/vst3/Velmaris.vst3" vst3_scanned \
  "$prefix/lib/vst3/Velmaris.vst3"
check "PREFIX=... ./run uninstall" run_quietly env PREFIX="$prefix" "$source_dir/run" uninstall
check "the prefix is gone, as the install made it" test ! -e "$prefix"

check "build/x86_64 is configured as it was" test "$(cat "$developer_cache" 2>/dev/null)" = \
  "$developer_before"

echo "$passes passed, $failures failed"
[ "$failures" = 0 ]
