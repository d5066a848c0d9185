#!/usr/bin/env bash
# Writes the packages and archives of a release into OUT from built trees:
#   velmaris_<version>_amd64.deb, velmaris_<version>_i386.deb,
#   velmaris_<version>_arm64.deb
#       Debian packages made with dpkg-shlibdeps and dpkg-deb from the
#       install() rules (prefix /usr), checked by lintian: an error fails;
#   velmaris-<version>-linux.tar.gz
#       the three Linux deliverables (dist/linux-*), velmaris for each, the
#       VST3 bundle with its Linux libraries, README, licence;
#   velmaris-<version>-windows.zip
#       both Windows DLLs (dist/windows-*), the VST3 bundle with both
#       Windows libraries, the CLAP editions in x86_64/ and x86/ (both are
#       Velmaris.clap), README, licence; skipped with a note while the
#       Windows deliverables are not built;
#   SHA256SUMS.
#
#   build-packages.sh SOURCE BUILD OUT
# BUILD holds the trees x86_64, i386 and aarch64; SOURCE/dist their dist
# layout.
set -euo pipefail
source_dir=$1 build=$2 out=$3
here=$(cd "$(dirname "$0")" && pwd)

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/x86_64/CMakeCache.txt")
[ -n "$version" ] || { echo "no project version in $build/x86_64/CMakeCache.txt" >&2; exit 1; }
maintainer=${VELMARIS_MAINTAINER:-quillmoth <velmaris@quillmoth.example>}
# Dates and file times from the last commit, so the same sources give the
# same packages.
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null || date +%s)}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
rm -f "$out"/velmaris_*.deb "$out"/velmaris-*.tar.gz "$out"/velmaris-*.zip "$out"/SHA256SUMS

fill() {  # template: replaces @NAME@ by the shell variable of that name
  # (Depends holds alternatives, "a | b": its expression is cut at #.)
  sed -e "s|@VERSION@|$version|g" -e "s|@ARCH@|${arch:-}|g" -e "s|@MAINTAINER@|$maintainer|g" \
      -e "s|@INSTALLED_SIZE@|${installed_size:-}|g" -e "s#@DEPENDS@#${depends:-}#g" \
      -e "s|@DELIVERABLE@|${deliverable:-}|g" -e "s|@WIDTH@|${width:-}|g" \
      -e "s|@DATE@|$(date -u -R -d "@$SOURCE_DATE_EPOCH")|g" "$1"
}

debian_package() {  # Debian architecture, tree, deliverable, width[, strip]
  local arch=$1 tree=$2 deliverable=$3 width=$4 strip=${5:-strip}
  local source=$work/$arch root=$work/$arch/debian/velmaris
  mkdir -p "$root"
  DESTDIR=$root cmake --install "$build/$tree" --prefix /usr >/dev/null
  local doc=$root/usr/share/doc/velmaris
  cp "$here/debian/copyright" "$doc/copyright"
  fill "$here/debian/changelog.in" | gzip -9n >"$doc/changelog.gz"
  # As dh_strip does: the symbols a debugger wants are no use to a host.
  find "$root" -type f \( -name '*.so' -o -name '*.clap' -o -path '*/bin/*' \) -exec \
    "$strip" --strip-unneeded --remove-section=.comment --remove-section=.note {} +
  find "$root" -type d -exec chmod 755 {} +
  find "$root" -type f -exec chmod 644 {} +
  chmod 755 "$root"/usr/bin/*
  find "$root" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

  # dpkg-shlibdeps reads the libraries' own Debian records for the
  # versions the binaries need.
  mkdir -p "$source/debian" "$root/DEBIAN"
  printf 'Source: velmaris\n\nPackage: velmaris\nArchitecture: any\n' >"$source/debian/control"
  local depends installed_size
  depends=$(cd "$source" && DEB_HOST_ARCH=$arch dpkg-shlibdeps -O \
    $(find debian/velmaris -type f \( -name '*.so' -o -name '*.clap' -o -path '*/bin/*' \)) |
    sed -n 's/^shlibs:Depends=//p')
  installed_size=$(du -sk --apparent-size "$root/usr" | cut -f1)
  fill "$here/debian/control.in" >"$root/DEBIAN/control"
  (cd "$root" && find usr -type f | LC_ALL=C sort | xargs md5sum) >"$root/DEBIAN/md5sums"
  chmod 644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"

  local deb=$out/velmaris_${version}_${arch}.deb
  dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
  echo "wrote $deb"
  # Errors fail; warnings are shown (none are left: see docs/building.md).
  # lintian keeps caches of what it read in the temporary folder and leaves
  # them there: ours goes with the rest of the work.
  TMPDIR=$work lintian --fail-on error "$deb" 2> >(grep -v 'root privileges' >&2) | sed 's/^/  lintian: /' ||
    { echo "lintian found errors in $deb" >&2; return 1; }
}

debian_package amd64 x86_64 Velmaris64 64-bit
debian_package i386 i386 Velmaris32 32-bit
# The aarch64 tree is cross-built: its binaries need the cross binutils' strip.
debian_package arm64 aarch64 Velmaris64 "64-bit ARM" aarch64-linux-gnu-strip

# The archives: one folder named after the release, files sorted, owned by
# root, dated from the last commit.
archive_folder() {  # name: makes and prints the folder
  local folder=$work/archives/$1
  mkdir -p "$folder"
  cp "$source_dir/README.md" "$source_dir/LICENSE" "$folder/"
  echo "$folder"
}

name=velmaris-$version-linux
folder=$(archive_folder "$name")
for tree in x86_64 i386 aarch64; do
  [ -d "$source_dir/dist/linux-$tree" ] || { echo "no dist/linux-$tree: build first" >&2; exit 1; }
  cp -r "$source_dir/dist/linux-$tree" "$folder/$tree"
  cp "$build/$tree/cli/velmaris" "$folder/$tree/velmaris"
done
# The VST3 bundle with its Linux libraries.
for folder_name in x86_64-linux i386-linux i686-linux aarch64-linux; do
  library=$source_dir/dist/Velmaris.vst3/Contents/$folder_name/Velmaris.so
  [ -f "$library" ] || { echo "no $library: build first" >&2; exit 1; }
  mkdir -p "$folder/Velmaris.vst3/Contents/$folder_name"
  cp "$library" "$folder/Velmaris.vst3/Contents/$folder_name/"
done
tar -C "$work/archives" --sort=name --owner=0 --group=0 --numeric-owner \
  --mtime="@$SOURCE_DATE_EPOCH" -cf - "$name" | gzip -9n >"$out/$name.tar.gz"
echo "wrote $out/$name.tar.gz"

name=velmaris-$version-windows
if [ -f "$source_dir/dist/windows-x86_64/Velmaris64.dll" ] &&
   [ -f "$source_dir/dist/windows-x86/Velmaris32.dll" ]; then
  folder=$(archive_folder "$name")
  cp "$source_dir/dist/windows-x86_64/Velmaris64.dll" "$source_dir/dist/windows-x86/Velmaris32.dll" \
    "$folder/"
  for arch in x86_64 x86; do
    mkdir -p "$folder/$arch"
    cp "$source_dir/dist/windows-$arch/Velmaris.clap" "$folder/$arch/"
  done
  # The VST3 bundle with both DLLs.
  for folder_name in x86_64-win x86-win; do
    mkdir -p "$folder/Velmaris.vst3/Contents/$folder_name"
    cp "$source_dir/dist/Velmaris.vst3/Contents/$folder_name/Velmaris.vst3" \
      "$folder/Velmaris.vst3/Contents/$folder_name/"
  done
  find "$folder" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
  (cd "$work/archives" && find "$name" | LC_ALL=C sort | TZ=UTC zip -X -q -@ "$out/$name.zip")
  echo "wrote $out/$name.zip"
else
  echo "skipped $name.zip: the Windows DLLs (dist/windows-x86_64/Velmaris64.dll," \
       "dist/windows-x86/Velmaris32.dll) are not built"
fi

(cd "$out" && sha256sum velmaris* >SHA256SUMS)
echo "wrote $out/SHA256SUMS"
