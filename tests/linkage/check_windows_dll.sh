#!/bin/sh
# Checks what the Windows loader sees of a DLL: the two entry names and
# nothing else exported, both at one address (or the names given); no DLL imported beyond KERNEL32
# and the system C runtime (so no MinGW runtime DLL has to travel with it);
# the right machine; ASLR and DEP; a version resource; no x87 arithmetic in
# our code. Prints what it imports. Given other export names (the CLAP
# edition's clap_entry), those and nothing else.
#   check_windows_dll.sh OBJDUMP DLL FORMAT [EXPORTS]
#   (FORMAT as objdump names it; EXPORTS space-separated, sorted)
set -u
objdump=$1
dll=$2
format=$3
expected_exports=${4:-VSTPluginMain main}
failed=0
fail() { echo "FAIL: $*"; failed=1; }

[ -f "$dll" ] || { echo "FAIL: no DLL at $dll"; exit 1; }
headers=$("$objdump" -p "$dll")

"$objdump" -f "$dll" | grep -q "file format $format\$" || fail "not a $format file"

# The name table lists exports by name, the address table their addresses.
exports=$(printf "%s\n" "$headers" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
  awk '/^\t\[/ { print $NF }' | sort | tr '\n' ' ')
[ "$exports" = "$expected_exports " ] || fail "exports are '$exports', expected '$expected_exports'"
if [ "$expected_exports" = "VSTPluginMain main" ]; then
  addresses=$(printf "%s\n" "$headers" | sed -n '/^Export Address Table --/,/^$/p' |
    awk '/Export RVA/ { print $(NF-2) }' | sort -u | wc -l)
  [ "$addresses" -eq 1 ] || fail "VSTPluginMain and main are not one function"
fi

imports=$(printf "%s\n" "$headers" | awk '/DLL Name:/ { print $3 }')
for library in $imports; do
  case $(echo "$library" | tr 'A-Z' 'a-z') in
    kernel32.dll | msvcrt.dll) ;;
    *) fail "imports $library, which not every Windows has" ;;
  esac
done
[ -n "$imports" ] || fail "no import table found"

characteristics=$(printf "%s\n" "$headers" | sed -n '/^DllCharacteristics/,/^[A-Z]/p')
for flag in DYNAMIC_BASE NX_COMPAT; do
  printf "%s\n" "$characteristics" | grep -q "$flag" || fail "not marked $flag"
done

"$objdump" -h "$dll" | grep -q ' \.rsrc ' || fail "no resources (the version resource is missing)"

# Arithmetic is SSE2 only. The static C and C++ runtimes bring a little x87
# code that never serves ours: the number formatting of the message printed
# when a C++ program terminates, and sqrt's path for arguments it rejects
# (the inline sqrtsd answers every other one). MinGW also keeps the lists of
# constructor and destructor pointers in .text: data, which the disassembler
# decodes as whatever instructions their bytes happen to spell.
runtime_x87='___gdtoa|__gdtoa|___mingw_pformat|__mingw_pformat|___pformat_cvt|__pformat_cvt|_sqrt|sqrt'
runtime_x87=$runtime_x87'|___CTOR_LIST__|__CTOR_LIST__|___DTOR_LIST__|__DTOR_LIST__'
x87=$("$objdump" -d --no-show-raw-insn "$dll" | awk -v allowed="^<($runtime_x87)>:\$" '
  /^[0-9a-f]+ <.*>:$/ { function_name = $2; next }
  NF >= 2 {
    split($0, field, "\t"); split(field[2], word, " ")
    if (word[1] ~ /^f(i|add|sub|mul|div|ldcw|n?stcw|n?stsw|sin|cos|sqrt|prem|ptan|patan|yl2x|2xm1|scale|rndint|u?com|chs|abs)/ &&
        function_name !~ allowed && function_name !~ /^<\./)
      count[function_name " " word[1]]++
  }
  END { for (key in count) print key }' | sort | tr '\n' ' ')
[ -z "$x87" ] || fail "x87 arithmetic in the code: $x87"

echo "$(basename "$dll") imports:"
printf "%s\n" "$headers" | awk '/DLL Name:/ { name = $3; next }
  name && /^\t[0-9a-f]+\t +[0-9]+ / { functions[name] = functions[name] " " $3 }
  END { for (name in functions) print "  " name ":" functions[name] }'

[ $failed -eq 0 ] && echo "OK: $dll"
exit $failed
