#!/usr/bin/env bash
# Makes the folder that npm pack turns into the package: the files of
# packages/node that ship, the stripped Linux and Windows programs in bin/,
# the schemas and the licence. packages/node/package.json must hold the
# project's version (X.Y.Z); the staged one gets the build's whole version,
# which marks a development build (cmake/version.cmake).
#   packages/node/scripts/stage.sh BUILD_LINUX BUILD_WIN OUT_DIR
# BUILD_LINUX and BUILD_WIN are CMake build folders (native and MinGW-w64)
# with the program built; OUT_DIR is made anew.
set -euo pipefail
[[ $# -eq 3 ]] || { echo "usage: $0 BUILD_LINUX BUILD_WIN OUT_DIR" >&2; exit 2; }
here=$(cd "$(dirname "$0")/.." && pwd)
root=$(cd "$here/../.." && pwd)
linux=$1 windows=$2 out=$(realpath -m "$3")

program_version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$linux/CMakeCache.txt")
build_version=$(sed -n 's/^QS_VERSION:INTERNAL=//p' "$linux/CMakeCache.txt")
package_version=$(node -p 'require(process.argv[1]).version' "$here/package.json")
if [[ $program_version != "$package_version" ]]; then
  echo "stage.sh: packages/node/package.json has version $package_version, the program $program_version" >&2
  exit 1
fi

rm -rf "$out"
mkdir -p "$out/schema"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cmake --install "$linux" --strip --prefix "$tmp/linux" >/dev/null
cmake --install "$windows" --strip --prefix "$tmp/windows" >/dev/null
install -D -m 755 "$tmp/linux/bin/quenfold-silence" "$out/bin/linux-x64/quenfold-silence"
install -D -m 755 "$tmp/windows/quenfold-silence.exe" "$out/bin/win32-x64/quenfold-silence.exe"
cp -R "$here"/{package.json,README.md,index.js,index.d.ts,schema.d.ts,lib} "$out/"
cp "$root"/schema/*.schema.json "$out/schema/"
cp "$root/LICENSE" "$out/"
node -e '
const fs = require("fs");
const [file, version] = process.argv.slice(1);
const manifest = JSON.parse(fs.readFileSync(file, "utf8"));
manifest.version = version;
fs.writeFileSync(file, JSON.stringify(manifest, null, 2) + "\n");
' "$out/package.json" "$build_version"
