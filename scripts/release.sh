#!/usr/bin/env bash
# Builds the release files into dist/ (or the directory given):
#   quenfold-silence-VERSION-linux-x86_64.tar.gz   the program (C++ runtime
#                                                  inside, glibc shared),
#                                                  README, LICENSE,
#                                                  THIRD-PARTY-NOTICES,
#                                                  CHANGELOG, schemas
#   quenfold-silence-VERSION-windows-x86_64.zip    static .exe, the same files
#   quenfold-silence_DEBVERSION_amd64.deb          the Debian package (CPack),
#                                                  depends on ffmpeg and libc6
#   quenfold-silence-VERSION.tgz                   the npm package (npm pack)
#   quenfold-silence-linux-x64-VERSION.tgz         its platform packages, one
#   quenfold-silence-win32-x64-VERSION.tgz         program each
#   SHA256SUMS
# VERSION is cmake/version.cmake's: the one in CMakeLists.txt for a release
# (HEAD tagged vX.Y.Z, no uncommitted changes, CHANGELOG.md with an X.Y.Z
# section and nothing under Unreleased), else X.Y.Z-dev.N+gCOMMIT, a
# development build's; DEBVERSION is Debian's form of it (~ for -). A HEAD
# tagged as the release that fails the other conditions is refused before
# anything is built. Each archive holds one folder named like the archive;
# the tarball's folder has the layout of cmake --install (bin/, share/).
# File times (the last commit's) and owners (root) are fixed, so the
# archives change only when the files in them do.
#
# The dist dir is created when missing. An existing one may hold only the
# files a run writes (the release files of any version and SHA256SUMS):
# those of this version are replaced, the others stay. A dist dir that
# holds anything else is refused before anything is built or written, so
# no file a user kept there is ever lost.
# Usage: scripts/release.sh [dist dir]
set -euo pipefail
cd "$(dirname "$0")/.."
dist=$(realpath -m "${1:-dist}")
if [[ -e "$dist" && ! -d "$dist" ]]; then
  echo "release.sh: $dist is not a directory" >&2
  exit 1
fi
if [[ -d "$dist" ]]; then
  foreign=$(find "$dist" -mindepth 1 -maxdepth 1 ! \( -type f \( \
    -name 'quenfold-silence-*-linux-x86_64.tar.gz' -o \
    -name 'quenfold-silence-*-windows-x86_64.zip' -o \
    -name 'quenfold-silence_*_amd64.deb' -o -name 'quenfold-silence-*.tgz' -o \
    -name SHA256SUMS \) \) -printf '  %f\n')
  if [[ -n "$foreign" ]]; then
    printf 'release.sh: %s holds files that are no release files; nothing written:\n%s\n' \
      "$dist" "$foreign" >&2
    exit 1
  fi
fi
# A tagged release must be one: checked before anything is built.
declare -A ver
while IFS='=' read -r key value; do ver[$key]=$value; done < <(cmake -P cmake/version.cmake)
if [[ ${ver[tagged]} == TRUE && ${ver[release]} != TRUE ]]; then
  echo "release.sh: HEAD is tagged v${ver[base]}, but ${ver[reason]}; nothing written" >&2
  exit 1
fi
scripts/install_deps.sh release >&2
# A DESTDIR in the environment would move the staged installs below.
unset DESTDIR

linux=build/release-linux
windows=build/release-windows
# Debian's hardening (dpkg-buildflags' defaults): checked bounds where the
# compiler knows them, a stack guard, and relocations read-only after start.
cmake -S . -B "$linux" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DQS_STATIC_PROGRAM=ON "-DCMAKE_CXX_FLAGS=-D_FORTIFY_SOURCE=2 -fstack-protector-strong" \
  "-DCMAKE_EXE_LINKER_FLAGS=-Wl,-z,relro -Wl,-z,now" >/dev/null
ninja -C "$linux" quenfold-silence
cmake -S . -B "$windows" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
ninja -C "$windows" quenfold-silence

version=$(sed -n 's/^QS_VERSION:INTERNAL=//p' "$linux/CMakeCache.txt")
deb_version=$(sed -n 's/^QS_DEB_VERSION:INTERNAL=//p' "$linux/CMakeCache.txt")
[[ -n "$version" && -n "$deb_version" ]] || { echo "release.sh: no project version" >&2; exit 1; }
echo "release.sh: version $version" >&2
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
out=$stage/out
mkdir "$out"

name=quenfold-silence-$version-linux-x86_64
cmake --install "$linux" --strip --prefix "$stage/$name" >/dev/null
tar -C "$stage" --sort=name --owner=0 --group=0 --numeric-owner \
  --mtime="@$SOURCE_DATE_EPOCH" -czf "$out/$name.tar.gz" "$name"

name=quenfold-silence-$version-windows-x86_64
cmake --install "$windows" --strip --prefix "$stage/$name" >/dev/null
find "$stage/$name" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
(cd "$stage" && find "$name" | LC_ALL=C sort | zip -q -X -D "$out/$name.zip" -@)

(cd "$linux" && cpack -G DEB -B "$stage/deb" >/dev/null)
cp "$stage/deb/quenfold-silence_${deb_version}_amd64.deb" "$out/"

# SHA256SUMS lists this version's files only.
(cd "$out" && sha256sum -- *.tar.gz *.zip *.deb >SHA256SUMS)
mkdir -p "$dist"
for f in "$out"/*; do
  mv -f "$f" "$dist/"
done
ls -l "$dist"

# The npm packages: quenfold-silence-VERSION.tgz (the API and the command)
# and one per platform, quenfold-silence-linux-x64-VERSION.tgz and
# quenfold-silence-win32-x64-VERSION.tgz (the program), packed from staged
# copies.
packages/node/scripts/stage.sh "$linux" "$windows" "$stage/npm"
npm_files=()
for package in quenfold-silence quenfold-silence-linux-x64 quenfold-silence-win32-x64; do
  npm_files+=("$(cd "$stage/npm/$package" &&
    npm pack --json --loglevel=warn --ignore-scripts --pack-destination "$dist" |
    node -e 'console.log(JSON.parse(require("fs").readFileSync(0, "utf8"))[0].filename)')")
done
(cd "$dist" && sha256sum -- "${npm_files[@]}" >>SHA256SUMS)
(cd "$dist" && ls -l -- "${npm_files[@]}")
