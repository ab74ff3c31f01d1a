#!/usr/bin/env bash
# scripts/release.sh and the folder it writes into: a folder holding any
# file it does not write is refused, and nothing in it changes; a folder
# holding only release files gets this version's replaced and keeps those
# of other versions. The accepted case builds the release (fast once the
# release step of scripts/test.sh has built it).
# Then the release names: in a clone of HEAD tagged as the release while
# CHANGELOG.md still lists Unreleased changes, release.sh refuses before it
# builds anything; once the changelog names the version, the clone's
# release files, and its manual page, carry the plain version.
# Usage: tests/scripts/release_dir_test.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
release=$here/../../scripts/release.sh
declare -A ver
while IFS='=' read -r key value; do ver[$key]=$value; done < <(cmake -P "$here/../../cmake/version.cmake")
version=${ver[version]} deb_version=${ver[deb_version]} base=${ver[base]}
scratch=$(mktemp -d /tmp/qs-release-dir.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# Every name, type and content under a folder, to compare before and after.
listing() { (cd "$1" && find . -printf '%y %p\n' | LC_ALL=C sort && find . -type f -exec sha256sum {} + | LC_ALL=C sort); }

# name: what the folder holds besides release files
refused() {
  local name=$1 dist=$scratch/$1
  local before
  before=$(listing "$dist")
  if bash "$release" "$dist" >"$scratch/$name.log" 2>&1; then
    fail "$name: release.sh wrote into it"
  fi
  grep -q 'nothing written' "$scratch/$name.log" || fail "$name: no refusal: $(tail -3 "$scratch/$name.log")"
  [[ $(listing "$dist") == "$before" ]] || fail "$name: the folder changed"
}
mkdir -p "$scratch/user-file" "$scratch/user-folder/notes" "$scratch/beside-release-files"
echo "my notes" >"$scratch/user-file/notes.txt"
echo "kept" >"$scratch/user-folder/notes/a.txt"
echo "old" >"$scratch/beside-release-files/quenfold-silence_${deb_version}_amd64.deb"
echo "mine" >"$scratch/beside-release-files/README"
for name in user-file user-folder beside-release-files; do
  refused "$name"
done
echo "a file" >"$scratch/plain-file"
if bash "$release" "$scratch/plain-file" >/dev/null 2>&1; then
  fail "plain-file: release.sh took a file for its folder"
fi
[[ $(cat "$scratch/plain-file") == "a file" ]] || fail "plain-file: the file changed"

# Only release files: this version's are replaced, an older one stays.
dist=$scratch/releases
mkdir "$dist"
echo "older" >"$dist/quenfold-silence-0.0.1-linux-x86_64.tar.gz"
echo "stale" >"$dist/quenfold-silence-$version-windows-x86_64.zip"
echo "stale" >"$dist/SHA256SUMS"
if bash "$release" "$dist" >"$scratch/releases.log" 2>&1; then
  [[ $(cat "$dist/quenfold-silence-0.0.1-linux-x86_64.tar.gz") == older ]] ||
    fail "releases: the older version's file changed"
  (cd "$dist" && sha256sum --check --quiet SHA256SUMS) || fail "releases: SHA256SUMS does not match"
  for f in "quenfold-silence-$version-linux-x86_64.tar.gz" \
    "quenfold-silence-$version-windows-x86_64.zip" "quenfold-silence_${deb_version}_amd64.deb"; do
    grep -q " $f\$" "$dist/SHA256SUMS" || fail "releases: SHA256SUMS does not list $f"
  done
else
  fail "releases: release.sh refused a folder of release files: $(tail -3 "$scratch/releases.log")"
fi

# Release names need the tag and a changelog that names the version.
clone=$scratch/clone
git clone --quiet "$here/../.." "$clone"
git -C "$clone" -c user.name=test -c user.email=test@invalid tag -a "v$base" -m "v$base"
if grep -q '^## Unreleased' "$clone/CHANGELOG.md"; then
  if bash "$clone/scripts/release.sh" "$scratch/tagged-unreleased" >"$scratch/tagged.log" 2>&1; then
    fail "tagged with Unreleased changes: release.sh wrote release files"
  fi
  grep -q "HEAD is tagged v$base, but CHANGELOG.md still has entries under \"## Unreleased\"; nothing written" \
    "$scratch/tagged.log" || fail "tagged with Unreleased changes: no refusal: $(tail -3 "$scratch/tagged.log")"
  [[ ! -e "$scratch/tagged-unreleased" && ! -e "$clone/build" ]] ||
    fail "tagged with Unreleased changes: something was built or written"
  # The changes become the version's; the tag moves to that commit.
  sed -i "s/^## Unreleased\$/## $base/" "$clone/CHANGELOG.md"
  git -C "$clone" -c user.name=test -c user.email=test@invalid commit --quiet -am "Version $base"
  git -C "$clone" -c user.name=test -c user.email=test@invalid tag -f -a "v$base" -m "v$base" >/dev/null
fi
if bash "$clone/scripts/release.sh" "$scratch/tagged" >"$scratch/tagged.log" 2>&1; then
  got=$(find "$scratch/tagged" -mindepth 1 -printf '%f\n' | LC_ALL=C sort | tr '\n' ' ')
  want="SHA256SUMS quenfold-silence-$base-linux-x86_64.tar.gz quenfold-silence-$base-windows-x86_64.zip quenfold-silence-$base.tgz quenfold-silence-linux-x64-$base.tgz quenfold-silence-win32-x64-$base.tgz quenfold-silence_${base}_amd64.deb "
  [[ $got == "$want" ]] || fail "tagged release: files $got"
  tar -xzOf "$scratch/tagged/quenfold-silence-$base-linux-x86_64.tar.gz" \
    "quenfold-silence-$base-linux-x86_64/share/man/man1/quenfold-silence.1.gz" | zcat |
    grep -q "^\.TH .* \"quenfold-silence $base\"" || fail "tagged release: the manual page is not version $base's"
else
  fail "tagged release: release.sh refused: $(tail -3 "$scratch/tagged.log")"
fi

if ((failures)); then
  exit 1
fi
echo "release.sh folder: refused and accepted as expected"
