#!/usr/bin/env bash
# Makes the folders that npm pack turns into the packages: the main package
# (the files of packages/node that ship, the schemas) and one package per
# platform (platforms/KEY with the stripped program in bin/), each with the
# licence, the changelog and, when the repository has them, the third-party
# notices. packages/node/package.json must hold the project's version
# (X.Y.Z); the staged packages get the build's whole version, which marks a
# development build (cmake/version.cmake).
#   packages/node/scripts/stage.sh BUILD_LINUX BUILD_WIN OUT_DIR
# BUILD_LINUX and BUILD_WIN are CMake build folders (native and MinGW-w64)
# with the program built; OUT_DIR is made anew and holds one folder per
# package, named as the package: quenfold-silence,
# quenfold-silence-linux-x64 and quenfold-silence-win32-x64.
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
main=$out/quenfold-silence
mkdir -p "$main/schema"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cmake --install "$linux" --strip --prefix "$tmp/linux" >/dev/null
cmake --install "$windows" --strip --prefix "$tmp/windows" >/dev/null
cp -R "$here"/{package.json,README.md,index.js,index.d.ts,schema.d.ts,lib,bin} "$main/"
cp "$root"/schema/*.schema.json "$main/schema/"
for key in linux-x64 win32-x64; do
  cp -R "$here/platforms/$key" "$out/quenfold-silence-$key"
done
install -D -m 755 "$tmp/linux/bin/quenfold-silence" "$out/quenfold-silence-linux-x64/bin/quenfold-silence"
install -D -m 755 "$tmp/windows/quenfold-silence.exe" "$out/quenfold-silence-win32-x64/bin/quenfold-silence.exe"
shopt -s nullglob
for dir in "$out"/*/; do
  cp "$root/LICENSE" "$root/CHANGELOG.md" "$dir"
  for notice in "$root"/THIRD-PARTY-NOTICES* "$root"/THIRD_PARTY_NOTICES*; do
    cp "$notice" "$dir"
  done
done

# Every package carries the build's version, and the main package asks for
# its platform packages at exactly that version.
node - "$out" "$build_version" <<'JS'
const fs = require('node:fs');
const path = require('node:path');
const [out, version] = process.argv.slice(2);
const read = (name) => JSON.parse(fs.readFileSync(path.join(out, name, 'package.json'), 'utf8'));
const write = (name, json) => fs.writeFileSync(path.join(out, name, 'package.json'), `${JSON.stringify(json, null, 2)}\n`);
const main = read('quenfold-silence');
main.version = version;
for (const name of Object.keys(main.optionalDependencies)) {
  const platform = read(name);
  platform.version = main.version;
  main.optionalDependencies[name] = main.version;
  write(name, platform);
}
write('quenfold-silence', main);
JS
