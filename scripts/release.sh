#!/usr/bin/env bash
# Builds the release files into dist/ (or the directory given):
#   quenfold-silence-VERSION-linux-x86_64.tar.gz   static program, README,
#                                                  LICENSE, CHANGELOG, schemas
#   quenfold-silence-VERSION-windows-x86_64.zip    static .exe, the same files
#   quenfold-silence_VERSION_amd64.deb             the Debian package (CPack),
#                                                  depends on ffmpeg
#   SHA256SUMS
# VERSION is the one in CMakeLists.txt. Each archive holds one folder named
# like the archive; the tarball's folder has the layout of cmake --install
# (bin/, share/). File times (the last commit's) and owners (root) are
# fixed, so the archives change only when the files in them do.
# Usage: scripts/release.sh [dist dir]
set -euo pipefail
cd "$(dirname "$0")/.."
dist=$(realpath -m "${1:-dist}")
scripts/install_deps.sh release >&2

linux=build/release-linux
windows=build/release-windows
cmake -S . -B "$linux" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DQS_STATIC_PROGRAM=ON >/dev/null
ninja -C "$linux" quenfold-silence
cmake -S . -B "$windows" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
ninja -C "$windows" quenfold-silence

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$linux/CMakeCache.txt")
[[ -n "$version" ]] || { echo "release.sh: no project version" >&2; exit 1; }
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}

rm -rf "$dist"
mkdir -p "$dist"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

name=quenfold-silence-$version-linux-x86_64
cmake --install "$linux" --strip --prefix "$stage/$name" >/dev/null
tar -C "$stage" --sort=name --owner=0 --group=0 --numeric-owner \
  --mtime="@$SOURCE_DATE_EPOCH" -czf "$dist/$name.tar.gz" "$name"

name=quenfold-silence-$version-windows-x86_64
cmake --install "$windows" --strip --prefix "$stage/$name" >/dev/null
find "$stage/$name" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
(cd "$stage" && find "$name" | LC_ALL=C sort | zip -q -X -D "$dist/$name.zip" -@)

(cd "$linux" && cpack -G DEB -B "$stage/deb" >/dev/null)
cp "$stage/deb/quenfold-silence_${version}_amd64.deb" "$dist/"

(cd "$dist" && sha256sum -- *.tar.gz *.zip *.deb >SHA256SUMS)
ls -l "$dist"

# The npm package quenfold-silence-VERSION.tgz: packages/node with both
# programs, packed from a staged copy.
packages/node/scripts/stage.sh "$linux" "$windows" "$stage/npm"
(cd "$stage/npm" && npm pack --loglevel=warn --ignore-scripts --pack-destination "$dist" >/dev/null)
(cd "$dist" && sha256sum -- "quenfold-silence-$version.tgz" >>SHA256SUMS)
ls -l "$dist/quenfold-silence-$version.tgz"
