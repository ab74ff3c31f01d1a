#!/usr/bin/env bash
# Installs the release files of scripts/release.sh into scratch roots and
# runs the installed program as a user would, on a WAV made here with pauses
# at 1.0-2.0 s and 3.0-3.5 s:
#   - the .deb, unpacked with dpkg -x, with its control fields checked
#     (name, version, architecture, Depends: ffmpeg) and an apt-get install
#     of it simulated;
#   - the tarball, extracted as it comes;
#   - the zip, its file list checked against the tarball's.
# Each installed program must print the document with both pauses, valid
# against the installed schemas, and every archive must match SHA256SUMS.
# Usage: tests/package/install_test.sh DIST_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dist=$(realpath "$1")
version=$(sed -n 's/^project(quenfold_silence VERSION \([0-9.]*\).*/\1/p' "$here/../../CMakeLists.txt")
scratch=$(mktemp -d /tmp/qs-install.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

(cd "$dist" && sha256sum --check --quiet SHA256SUMS) || fail "SHA256SUMS does not match"

ffmpeg -v error -nostdin -y -f lavfi \
  -i "aevalsrc='0.5*sin(2*PI*440*t)*not(between(t,1,2))*not(between(t,3,3.5))':s=48000:d=5" \
  "$scratch/two pauses.wav"

# Runs an installed program on the WAV and checks its document.
check_program() {
  local what=$1 program=$2 schemas=$3
  [[ -x "$program" ]] || { fail "$what: no program at $program"; return; }
  local out
  out=$(cd "$scratch" && env -i PATH=/usr/bin:/bin "$program" "two pauses.wav" \
    '{"options": {"minSilenceMs": 250}}')
  printf '%s\n' "$out" >"$scratch/document.json"
  # The pauses to within a millisecond: FFmpeg logs six significant digits.
  python3 - "$scratch/document.json" <<'PY' || fail "$what: unexpected document: $out"
import json, sys
doc = json.load(open(sys.argv[1]))
assert doc["ok"] is True and doc["path"] == "two pauses.wav", doc
want = [[1.0, 2.0], [3.0, 3.5]]
got = doc["silenceRanges"]
assert len(got) == len(want), got
assert all(abs(g - w) <= 0.001 for gp, wp in zip(got, want) for g, w in zip(gp, wp)), got
PY
  python3 "$here/../schema/validate_documents.py" "$schemas" \
    --documents "$scratch/document.json" >/dev/null || fail "$what: document not valid against $schemas"
}

# The Debian package.
deb=$dist/quenfold-silence_${version}_amd64.deb
if [[ -f "$deb" ]]; then
  field() { dpkg-deb --field "$deb" "$1"; }
  [[ $(field Package) == quenfold-silence ]] || fail "deb: Package is $(field Package)"
  [[ $(field Version) == "$version" ]] || fail "deb: Version is $(field Version)"
  [[ $(field Architecture) == amd64 ]] || fail "deb: Architecture is $(field Architecture)"
  [[ $(field Depends) == ffmpeg ]] || fail "deb: Depends is '$(field Depends)'"
  # apt would take it as it is, its dependency met (a simulation only).
  apt-get --simulate --quiet install "$deb" 2>&1 | grep -q '^Inst quenfold-silence ' ||
    fail "deb: apt-get would not install it: $(apt-get --simulate install "$deb" 2>&1 | tail -3)"
  dpkg -x "$deb" "$scratch/deb-root"
  for f in usr/share/doc/quenfold-silence/README.md usr/share/doc/quenfold-silence/LICENSE; do
    [[ -f "$scratch/deb-root/$f" ]] || fail "deb: no /$f"
  done
  check_program deb "$scratch/deb-root/usr/bin/quenfold-silence" \
    "$scratch/deb-root/usr/share/quenfold-silence/schema"
else
  fail "no $deb"
fi

# The tarball.
tarball=$dist/quenfold-silence-$version-linux-x86_64.tar.gz
if [[ -f "$tarball" ]]; then
  mkdir "$scratch/tar-root"
  tar -C "$scratch/tar-root" -xzf "$tarball"
  top=$scratch/tar-root/quenfold-silence-$version-linux-x86_64
  [[ -f "$top/share/doc/quenfold-silence/LICENSE" ]] || fail "tarball: no LICENSE"
  if readelf --program-headers "$top/bin/quenfold-silence" | grep -q INTERP; then
    fail "tarball: the program is not static"
  fi
  check_program tarball "$top/bin/quenfold-silence" "$top/share/quenfold-silence/schema"
else
  fail "no $tarball"
fi

# The zip: the Windows program and the same texts and schemas.
zipfile=$dist/quenfold-silence-$version-windows-x86_64.zip
if [[ -f "$zipfile" ]]; then
  got=$(python3 -c 'import sys, zipfile; print("\n".join(sorted(zipfile.ZipFile(sys.argv[1]).namelist())))' "$zipfile")
  top=quenfold-silence-$version-windows-x86_64
  want=$(printf '%s\n' "$top/CHANGELOG.md" "$top/LICENSE" "$top/README.md" \
    "$top/quenfold-silence.exe" "$top/schema/failure.schema.json" \
    "$top/schema/request.schema.json" "$top/schema/result.schema.json")
  [[ "$got" == "$want" ]] || fail "zip holds: $got"
  python3 - "$zipfile" "$top/quenfold-silence.exe" <<'PY' || fail "zip: the program is no Windows x86-64 executable"
import struct, sys, zipfile
exe = zipfile.ZipFile(sys.argv[1]).read(sys.argv[2])
pe = struct.unpack_from("<I", exe, 0x3C)[0]
assert exe[:2] == b"MZ" and exe[pe:pe + 4] == b"PE\0\0", "no PE header"
assert struct.unpack_from("<H", exe, pe + 4)[0] == 0x8664, "not x86-64"
PY
else
  fail "no $zipfile"
fi

if ((failures)); then
  echo "== release files: $failures failures" >&2
  exit 1
fi
echo "== release files install and run"
