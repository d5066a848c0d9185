#!/bin/sh
# Checks what a host's loader sees of a deliverable: its entry names and
# nothing else exported (VSTPluginMain and main as one function, unless
# other names are given), no library needed beyond the C and C++ runtimes, no
# relocations in the code, no executable stack, the right machine, no x87
# arithmetic (on AArch64: no fused multiply-add). Prints the newest symbol versions it needs, so the oldest usable
# glibc can be read off.
#   check_deliverable.sh LIBRARY MACHINE [EXPORTS]
#   (MACHINE as readelf names it; EXPORTS space-separated, sorted; OBJDUMP
#   in the environment names the machine's objdump, for a cross build)
set -u
lib=$1
machine=$2
expected_exports=${3:-VSTPluginMain main}
objdump=${OBJDUMP:-objdump}
failed=0
fail() { echo "FAIL: $*"; failed=1; }

[ -f "$lib" ] || { echo "FAIL: no deliverable at $lib"; exit 1; }

exports=$(nm -D --defined-only "$lib" | awk '{ print $NF }' | sort | tr '\n' ' ')
[ "$exports" = "$expected_exports " ] || fail "exports are '$exports', expected '$expected_exports'"

if [ "$expected_exports" = "VSTPluginMain main" ]; then
  addresses=$(nm -D --defined-only "$lib" | awk '$NF == "VSTPluginMain" || $NF == "main" { print $1 }' | sort -u | wc -l)
  [ "$addresses" -eq 1 ] || fail "VSTPluginMain and main are not one function"
fi

needed=$(readelf -dW "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for library in $needed; do
  case $library in
    libc.so.6 | libm.so.6 | libstdc++.so.6 | libgcc_s.so.1) ;;
    *) fail "needs $library" ;;
  esac
done

readelf -dW "$lib" | grep -q TEXTREL && fail "has relocations in its code (TEXTREL)"

stack=$(readelf -lW "$lib" | awk '$1 == "GNU_STACK" { print $(NF-1) }')
[ "$stack" = "RW" ] || fail "stack flags are '$stack', expected RW (glibc refuses to load an executable stack)"

readelf -hW "$lib" | grep -q "Machine: *$machine" || fail "not built for $machine"

# On AArch64 no multiplication may be fused with an addition: the single
# rounding would change the bits. (No instruction of that machine starts
# with these letters otherwise.)
if [ "$machine" = AArch64 ]; then
  fused=$("$objdump" -d --no-show-raw-insn "$lib" | awk -F'\t' 'NF >= 2 { split($2, word, " "); print word[1] }' |
    grep -E '^f(n?madd|n?msub|mla|mls)$' | sort | uniq -c | tr '\n' ' ')
  [ -z "$fused" ] || fail "fused multiply-add in the code: $fused"
fi

# Arithmetic is SSE2 only: the x87 unit's wider precision would change the
# bits. Loads and stores of st(0) remain, as the i386 convention returns
# floating-point results there.
[ "$machine" = AArch64 ] || x87=$("$objdump" -d --no-show-raw-insn "$lib" | awk -F'\t' 'NF >= 2 { split($2, word, " "); print word[1] }' |
  grep -E '^f(i|add|sub|mul|div|ldcw|n?stcw|n?stsw|sin|cos|sqrt|prem|ptan|patan|yl2x|2xm1|scale|rndint|u?com|chs|abs)' |
  sort | uniq -c | tr '\n' ' ')
[ -z "${x87:-}" ] || fail "x87 arithmetic in the code: $x87"

glibc=$("$objdump" -T "$lib" | grep -o 'GLIBC_[0-9][0-9.]*' | sed 's/GLIBC_//' | sort -uV | tail -n 1)
glibcxx=$("$objdump" -T "$lib" | grep -o 'GLIBCXX_[0-9][0-9.]*' | sed 's/GLIBCXX_//' | sort -uV | tail -n 1)
echo "$(basename "$lib"): needs glibc ${glibc:-none} and libstdc++ GLIBCXX_${glibcxx:-none}"
[ -n "$glibc" ] || fail "no glibc symbol version found"

[ $failed -eq 0 ] && echo "OK: $lib"
exit $failed
