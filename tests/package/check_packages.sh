#!/usr/bin/env bash
# The release as a user gets it, from what ./run package wrote into DIR:
# - every archive holds exactly its list of files, and SHA256SUMS matches;
# - every date in them is the last commit's (the man page's month too);
# - the amd64 package installs with dpkg into a scratch root (its own dpkg
#   database; the machine is left alone), its velmaris finds the plug-in in
#   that root's /usr/lib/vst, Ardour's own scanner indexes it with its name,
#   vendor and unique ID, its VST3 scanner indexes the bundle in
#   /usr/lib/vst3, lilv runs the LV2 bundle in its /usr/lib/lv2,
#   Qtractor's scanner lists the CLAP edition in its /usr/lib/clap, and
#   removing the package leaves no file behind;
# - the arm64 package holds the same files, installs into such a root too,
#   and its velmaris finds its plug-in there (under qemu-aarch64);
# - the version is the project's everywhere, the Windows DLLs' version
#   resource included.
#   check_packages.sh DIR VERSION
set -uo pipefail
dir=$1 version=$2
failures=0 passes=0
check() {  # what, command...: one line per check
  local what=$1; shift
  if "$@"; then
    passes=$((passes + 1)); echo "ok: $what"
  else
    failures=$((failures + 1)); echo "FAILED: $what"; return 1
  fi
}
same_list() {  # expected (a here-string), actual command...
  local expected=$1; shift
  diff -u <(printf '%s\n' "$expected" | LC_ALL=C sort) <("$@" | LC_ALL=C sort)
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

deb=$dir/velmaris_${version}_amd64.deb
deb32=$dir/velmaris_${version}_i386.deb
deb_arm=$dir/velmaris_${version}_arm64.deb
# The aarch64 programs run here under the emulator.
aarch64_run=(qemu-aarch64 -L /usr/aarch64-linux-gnu)
tarball=$dir/velmaris-$version-linux.tar.gz
zipfile=$dir/velmaris-$version-windows.zip

package_files() {  # Debian architecture, deliverable
  cat <<EOF
./usr/bin/velmaris
./usr/lib/clap/Velmaris.clap
./usr/lib/lv2/Velmaris.lv2/manifest.ttl
./usr/lib/lv2/Velmaris.lv2/velmaris.so
./usr/lib/lv2/Velmaris.lv2/velmaris.ttl
./usr/lib/vst/$2.so
./usr/share/doc/velmaris/LICENSE
./usr/share/doc/velmaris/README.md
./usr/share/doc/velmaris/changelog.gz
./usr/share/doc/velmaris/copyright
./usr/share/man/man1/velmaris.1.gz
EOF
  case $1 in
    amd64) echo ./usr/lib/vst3/Velmaris.vst3/Contents/x86_64-linux/Velmaris.so ;;
    arm64) echo ./usr/lib/vst3/Velmaris.vst3/Contents/aarch64-linux/Velmaris.so ;;
    *) echo ./usr/lib/vst3/Velmaris.vst3/Contents/i386-linux/Velmaris.so
       echo ./usr/lib/vst3/Velmaris.vst3/Contents/i686-linux/Velmaris.so ;;
  esac
}
deb_files() { dpkg-deb --fsys-tarfile "$1" | tar -t | grep -v '/$'; }
check "amd64 package holds its files" same_list "$(package_files amd64 Velmaris64)" deb_files "$deb"
check "i386 package holds its files" same_list "$(package_files i386 Velmaris32)" deb_files "$deb32"
check "amd64 package is for amd64" test "$(dpkg-deb -f "$deb" Architecture)" = amd64
check "i386 package is for i386" test "$(dpkg-deb -f "$deb32" Architecture)" = i386
check "arm64 package holds its files" same_list "$(package_files arm64 Velmaris64)" deb_files "$deb_arm"
check "arm64 package is for arm64" test "$(dpkg-deb -f "$deb_arm" Architecture)" = arm64
check "arm64 package carries the project's version" test "$(dpkg-deb -f "$deb_arm" Version)" = "$version"
check "packages carry the project's version" test \
  "$(dpkg-deb -f "$deb" Version) $(dpkg-deb -f "$deb32" Version)" = "$version $version"
licence_in_package() {
  dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/velmaris/LICENSE | cmp -s - "$(dirname "$0")/../../LICENSE"
}
check "the package's licence is LICENSE" licence_in_package

tar_files() { tar -tzf "$tarball" | grep -v '/$'; }
check "Linux archive holds its files" same_list "$(
  for arch in x86_64 i386 aarch64; do
    deliverable=Velmaris$([ $arch = i386 ] && echo 32 || echo 64).so
    printf '%s\n' "velmaris-$version-linux/$arch/$deliverable" "velmaris-$version-linux/$arch/velmaris" \
      "velmaris-$version-linux/$arch/Velmaris.lv2/manifest.ttl" \
      "velmaris-$version-linux/$arch/Velmaris.lv2/velmaris.so" \
      "velmaris-$version-linux/$arch/Velmaris.lv2/velmaris.ttl" \
      "velmaris-$version-linux/$arch/Velmaris.clap"
  done
  for folder in x86_64-linux i386-linux i686-linux aarch64-linux; do
    echo "velmaris-$version-linux/Velmaris.vst3/Contents/$folder/Velmaris.so"
  done
  printf '%s\n' "velmaris-$version-linux/README.md" "velmaris-$version-linux/LICENSE")" tar_files
if [ -f "$zipfile" ]; then
  zip_files() { unzip -Z1 "$zipfile" | grep -v '/$'; }
  check "Windows archive holds its files" same_list "$(printf '%s\n' \
    "velmaris-$version-windows/Velmaris64.dll" "velmaris-$version-windows/Velmaris32.dll" \
    "velmaris-$version-windows/x86_64/Velmaris.clap" "velmaris-$version-windows/x86/Velmaris.clap" \
    "velmaris-$version-windows/Velmaris.vst3/Contents/x86_64-win/Velmaris.vst3" \
    "velmaris-$version-windows/Velmaris.vst3/Contents/x86-win/Velmaris.vst3" \
    "velmaris-$version-windows/README.md" "velmaris-$version-windows/LICENSE")" zip_files
  for dll in Velmaris64 Velmaris32; do
    version_resource() {  # the FileVersion string of the DLL's version resource (UTF-16)
      unzip -p "$zipfile" "velmaris-$version-windows/$1.dll" | strings -el | grep -A1 -x FileVersion |
        tail -n 1
    }
    check "$dll.dll's version resource says $version" test "$(version_resource $dll)" = "$version"
    header_time() {  # the time stamp of the DLL's COFF header, 8 bytes into its PE header
      local pe
      pe=$(unzip -p "$zipfile" "velmaris-$version-windows/$1.dll" | od -An -tu4 -j 60 -N 4)
      unzip -p "$zipfile" "velmaris-$version-windows/$1.dll" | od -An -tu4 -j $((pe + 8)) -N 4 |
        tr -d ' '
    }
    check "$dll.dll's header is dated from the last commit, as the archive is" \
      test "$(header_time $dll)" = "$(git -C "$(dirname "$0")" log -1 --format=%ct)"
  done
  for arch in x86_64 x86; do
    clap_header_time() {  # as header_time, for the CLAP edition of the architecture
      local member=velmaris-$version-windows/$1/Velmaris.clap pe
      pe=$(unzip -p "$zipfile" "$member" | od -An -tu4 -j 60 -N 4)
      unzip -p "$zipfile" "$member" | od -An -tu4 -j $((pe + 8)) -N 4 | tr -d ' '
    }
    clap_version_resource() {  # as version_resource, for the CLAP edition of the architecture
      unzip -p "$zipfile" "velmaris-$version-windows/$1/Velmaris.clap" | strings -el |
        grep -A1 -x FileVersion | tail -n 1
    }
    check "$arch/Velmaris.clap's version resource says $version" \
      test "$(clap_version_resource $arch)" = "$version"
    check "$arch/Velmaris.clap's header is dated from the last commit, as the archive is" \
      test "$(clap_header_time $arch)" = "$(git -C "$(dirname "$0")" log -1 --format=%ct)"
  done
  for folder in x86_64-win x86-win; do
    vst3_dll() { unzip -p "$zipfile" "velmaris-$version-windows/Velmaris.vst3/Contents/$1/Velmaris.vst3"; }
    check "the VST3 DLL in $folder has a version resource of $version" \
      test "$(vst3_dll $folder | strings -el | grep -A1 -x FileVersion | tail -n 1)" = "$version"
    vst3_header_time() {
      local pe
      pe=$(vst3_dll "$1" | od -An -tu4 -j 60 -N 4)
      vst3_dll "$1" | od -An -tu4 -j $((pe + 8)) -N 4 | tr -d ' '
    }
    check "the VST3 DLL in $folder is dated from the last commit" \
      test "$(vst3_header_time $folder)" = "$(git -C "$(dirname "$0")" log -1 --format=%ct)"
  done
else
  echo "note: no Windows archive to check"
fi
check "SHA256SUMS matches every file" bash -c "cd '$dir' && sha256sum --quiet -c SHA256SUMS &&
  test \"\$(wc -l <SHA256SUMS)\" = \"\$(ls velmaris* | wc -l)\""

# Every date comes from the last commit: the files' times in each package
# and archive, and the man page's month in each package; and that month is
# the commit's, not the build's, for a commit of another month too.
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
commit_time=${SOURCE_DATE_EPOCH:-$(git -C "$source_dir" log -1 --format=%ct)}
packaged=("$deb" "$deb32" "$deb_arm" "$tarball")
[ -f "$zipfile" ] && packaged+=("$zipfile")
check "every file in the packages and archives is dated from the last commit" \
  python3 "$here/dates.py" "$commit_time" "${packaged[@]}"
man_month() {  # the month a man page (gzipped, on stdin) gives as its date
  zcat | sed -n 's/^\.TH [^"]*"1" "\([^"]*\)".*/\1/p'
}
for package in "$deb" "$deb32" "$deb_arm"; do
  check "$(dpkg-deb -f "$package" Architecture) package's man page is dated the last commit's month" \
    test "$(dpkg-deb --fsys-tarfile "$package" | tar -xO ./usr/share/man/man1/velmaris.1.gz |
            man_month)" = "$(LC_ALL=C date -u -d "@$commit_time" '+%B %Y')"
done
other_month() {  # a commit of February 2001 dates the page that month, whenever it is made
  local repository=$work/commit-2001 stamp=$work/source_date
  git init -q "$repository" &&
  GIT_COMMITTER_DATE=2001-02-03T04:05:06Z git -C "$repository" -c user.name=v -c user.email=v@v \
    commit -q --allow-empty -m dated &&
  env -u SOURCE_DATE_EPOCH cmake -DSOURCE_DIR="$repository" -DSTAMP="$stamp" \
    -P "$source_dir/cmake/VelmarisSourceDate.cmake" &&
  dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/bin/velmaris >"$work/velmaris" &&
  chmod +x "$work/velmaris" &&
  cmake -DHELP2MAN="$(command -v help2man)" -DPROGRAM="$work/velmaris" -DVERSION="$version" \
    -DINCLUDE="$source_dir/packaging/velmaris.h2m" -DDATE_FILE="$stamp" \
    -DOUTPUT="$work/velmaris.1" -P "$source_dir/packaging/man_page.cmake" &&
  test "$(man_month <"$work/velmaris.1.gz")" = "February 2001"
}
check "a commit of another month dates the man page that month" other_month

# The plug-in velmaris info names, as a canonical path.
plugin_named() {  # velmaris [runner...]
  local path
  path=$(env -u VELMARIS_PLUGIN "${@:2}" "$1" info | sed -n 's/^plug-in *\(.*\.so\) (.*)$/\1/p')
  [ -n "$path" ] && realpath -m "$path"
}

# Unpacked, each velmaris finds the deliverable beside it.
tar -xzf "$tarball" -C "$work"
for arch in x86_64 i386; do
  deliverable=Velmaris$([ $arch = x86_64 ] && echo 64 || echo 32).so
  folder=$work/velmaris-$version-linux/$arch
  check "archive's $arch velmaris runs its own $deliverable" \
    test "$(plugin_named "$folder/velmaris")" = "$(realpath -m "$folder/$deliverable")"
done
folder=$work/velmaris-$version-linux/aarch64
check "archive's aarch64 velmaris runs its own Velmaris64.so" \
  test "$(plugin_named "$folder/velmaris" "${aarch64_run[@]}")" = "$(realpath -m "$folder/Velmaris64.so")"

# A scratch root with a dpkg database of its own. The libraries the package
# depends on are the machine's, not the root's: dpkg is told so, and the
# dependencies are checked against the machine instead.
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
: >"$root/var/lib/dpkg/status"
dpkg_root() { dpkg --root="$root" --force-not-root --force-depends --log=/dev/null "$@" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; return 1; }; }
check "amd64 package installs with dpkg -i" dpkg_root -i "$deb"
check "dpkg lists it as installed" bash -c \
  "dpkg-query --admindir='$root/var/lib/dpkg' -W -f='\${Status}' velmaris | grep -q 'install ok installed'"
depends_met() {  # every dependency, as dpkg-shlibdeps wrote it, is met on this machine
  local dependency name minimum have
  while read -r dependency; do
    dependency=${dependency%% |*}  # of alternatives (libjack's), the first
    name=${dependency%% *}
    minimum=$(sed -n 's/.*(>= \(.*\))/\1/p' <<<"$dependency")
    have=$(dpkg-query -W -f='${Version}' "$name:amd64" 2>/dev/null) || return 1
    [ -z "$minimum" ] || dpkg --compare-versions "$have" ge "$minimum" || return 1
  done < <(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/^ *//')
}
check "its dependencies are met by the machine" depends_met
# velmaris live is a JACK client: the package brings libjack with it.
check "it depends on libjack" bash -c "dpkg-deb -f '$deb' Depends | grep -q 'libjack-jackd2-0'"

# The same sources give the same package wherever they were cloned.
check "no file it installed holds the path of the tree it was built in" \
  test -z "$(grep -rlaF "$source_dir/" "$root/usr")"

velmaris=$root/usr/bin/velmaris
check "velmaris --version says $version" bash -c "'$velmaris' --version | grep -q '^velmaris $version '"
info=$(env -u VELMARIS_PLUGIN "$velmaris" info 2>&1)
check "velmaris info finds the plug-in in /usr/lib/vst" \
  test "$(plugin_named "$velmaris")" = "$(realpath -m "$root/usr/lib/vst/Velmaris64.so")"
IFS=. read -r major minor patch <<<"$version"
check "the vendor version is $version as a number" \
  grep -qx "vendor version *$((major * 1000 + minor * 100 + patch * 10))" <<<"$info"
check "the man page renders" bash -c "MANWIDTH=80 man -l '$root/usr/share/man/man1/velmaris.1.gz' 2>&1 |
  grep -q 'velmaris - run VST 2.4 effects over audio files'"
check "troff has no warning about it at 80 columns" test -z "$(MANWIDTH=80 man --warnings \
  -l "$root/usr/share/man/man1/velmaris.1.gz" 2>&1 >/dev/null)"

# Ardour's scanner writes what it indexed into its cache as XML.
scanner=/usr/lib/ardour7/ardour-vst-scanner
if [ -x "$scanner" ]; then
  XDG_CACHE_HOME=$work/cache LD_LIBRARY_PATH=/usr/lib/ardour7 \
    "$scanner" -f "$root/usr/lib/vst/Velmaris64.so" >"$work/scan.log" 2>&1
  index=$(cat "$work"/cache/ardour7/vst/*.v2i 2>/dev/null)
  check "Ardour's scanner indexes Velmaris by quillmoth, ID 'velm'" bash -c \
    "grep -q '<VST2Info id=\"1986358381\" name=\"Velmaris\" creator=\"quillmoth\" category=\"Effect\"' <<<'$index'" ||
    cat "$work/scan.log"
else
  failures=$((failures + 1)); echo "FAILED: no Ardour scanner at $scanner (Debian's ardour)"
fi

# Ardour's VST3 scanner indexes the bundle in /usr/lib/vst3 by its class id.
vst3_scanner=/usr/lib/ardour7/ardour-vst3-scanner
vst3_indexed() {
  XDG_CACHE_HOME=$work/cache-vst3 LD_LIBRARY_PATH=/usr/lib/ardour7 \
    "$vst3_scanner" -f "$root/usr/lib/vst3/Velmaris.vst3" >"$work/scan-vst3.log" 2>&1
  grep -q '<VST3Info uid="56535476656C6D76656C6D6172697300" name="Velmaris" vendor="quillmoth"' \
    "$work"/cache-vst3/ardour7/vst/*.v3i 2>/dev/null || { cat "$work/scan-vst3.log"; return 1; }
}
check "Ardour's VST3 scanner indexes /usr/lib/vst3/Velmaris.vst3" vst3_indexed

lv2_runs() {  # lilv finds the LV2 edition in the root's /usr/lib/lv2 and runs it
  LV2_PATH=$root/usr/lib/lv2 lv2bench -n 4096 urn:quillmoth:velmaris 2>/dev/null |
    grep -q ' urn:quillmoth:velmaris$'
}
check "lilv's lv2bench finds and runs /usr/lib/lv2/Velmaris.lv2" lv2_runs

clap_listed() {  # Qtractor's scanner lists the CLAP edition: 2 in, 2 out, 3 parameters
  echo "CLAP:$root/usr/lib/clap/Velmaris.clap" |
    /usr/lib/x86_64-linux-gnu/qtractor/qtractor_plugin_scan 2>/dev/null |
    grep -q '^CLAP|Velmaris|2:2|0:0|3:0|'
}
check "Qtractor's scanner lists /usr/lib/clap/Velmaris.clap" clap_listed

check "dpkg -P removes it" dpkg_root -P velmaris
check "no file is left" test -z "$(find "$root/usr" -type f 2>/dev/null)"

# The arm64 package in the same root (whose dpkg knows no other
# architecture): its velmaris, emulated, finds the plug-in it installed.
check "arm64 package installs with dpkg -i" dpkg_root -i --force-architecture "$deb_arm"
check "its velmaris finds the plug-in in /usr/lib/vst" \
  test "$(plugin_named "$root/usr/bin/velmaris" "${aarch64_run[@]}")" = \
  "$(realpath -m "$root/usr/lib/vst/Velmaris64.so")"
arm_depends() {  # its dependencies are the runtimes, libsndfile and libjack, for arm64 too
  dpkg-deb -f "$deb_arm" Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//' | LC_ALL=C sort -u
}
check "it depends on the C and C++ runtimes, libsndfile and libjack alone" same_list \
  "$(printf '%s\n' libc6 libgcc-s1 libjack-jackd2-0 libsndfile1 libstdc++6)" arm_depends
check "dpkg -P removes the arm64 package" dpkg_root -P velmaris
check "no file of it is left" test -z "$(find "$root/usr" -type f 2>/dev/null)"

echo "$passes passed, $failures failed"
[ "$failures" = 0 ]
