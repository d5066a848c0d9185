#!/bin/sh
# The bundle as LV2's own tools see it.
#   check_bundle.sh validate BUNDLE          lv2_validate (sord_validate) reports no error,
#                                            the version is a release one, the licence MIT
#   check_bundle.sh info BUNDLE EXPECTED     lv2info's description, its paths left out, is EXPECTED
set -u
mode=$1
bundle=$2
[ -d "$bundle" ] || { echo "FAIL: no bundle at $bundle"; exit 1; }

case $mode in
  validate)
    report=$(lv2_validate "$bundle/manifest.ttl" "$bundle/velmaris.ttl" 2>&1)
    status=$?
    echo "$report"
    [ $status -eq 0 ] && echo "$report" | grep -q '^Found 0 errors' || { echo "FAIL: lv2_validate"; exit 1; }
    # What the validator leaves to the author: a release's version (a minor
    # version above 0, both even, or hosts take it for a development one)
    # and the licence.
    triples=$(sordi "$bundle/velmaris.ttl" 2>/dev/null)
    number() {
      echo "$triples" | sed -n "s|^<urn:quillmoth:velmaris> <http://lv2plug.in/ns/lv2core#$1> \"\([0-9]*\)\".*|\1|p"
    }
    minor=$(number minorVersion) micro=$(number microVersion)
    echo "version: minor ${minor:-none}, micro ${micro:-none}"
    if [ -z "$minor" ] || [ -z "$micro" ] || [ "$minor" -eq 0 ] || [ $((minor % 2)) -ne 0 ] ||
       [ $((micro % 2)) -ne 0 ]; then
      echo "FAIL: not a release version for LV2 hosts"
      exit 1
    fi
    echo "$triples" | grep -qF '<urn:quillmoth:velmaris> <http://usefulinc.com/ns/doap#license> <http://opensource.org/licenses/MIT> .' ||
      { echo "FAIL: no MIT licence"; exit 1; }
    ;;
  info)
    # lilv loads every entry of an LV2_PATH folder as a bundle: give it one
    # holding ours alone, and the installed specifications for the classes.
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' EXIT
    ln -s "$(cd "$bundle" && pwd)" "$scratch/Velmaris.lv2"
    LV2_PATH="$scratch:/usr/lib/lv2" lv2info urn:quillmoth:velmaris 2>/dev/null |
      grep -v 'file://' | sed 's/[[:space:]]*$//' >"$scratch/actual"
    if ! diff -u "$3" "$scratch/actual"; then
      echo "FAIL: lv2info differs from $3"
      exit 1
    fi
    echo "OK: lv2info shows what $3 holds"
    ;;
  *) echo "usage: check_bundle.sh validate|info BUNDLE [EXPECTED]"; exit 2 ;;
esac
