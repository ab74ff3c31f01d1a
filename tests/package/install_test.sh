#!/usr/bin/env bash
# Installs the release files of scripts/release.sh into scratch roots and
# runs the installed program as a user would, on a WAV made here with pauses
# at 1.0-2.0 s and 3.0-3.5 s:
#   - the .deb, unpacked with dpkg -x, with its control fields checked
#     (name, version, architecture, Depends: ffmpeg and libc6), an apt-get
#     install of it simulated, and lintian run on it at -I -E --pedantic:
#     any tag fails (but for the "misspellings" it reads in machine code,
#     words that stand nowhere in src/); its copyright names the runtime linked into the
#     program, in a Files: stanza of its own;
#   - the tarball, extracted as it comes, its program needing no shared
#     library but glibc's;
#   - the zip, its file list checked against the tarball's;
#   - the npm packages, installed from their .tgz files into a scratch
#     project with no registry and run through the API, the command
#     (npx quenfold-silence) and an abort.
# Each installed program must print the document with both pauses, valid
# against the installed schemas; each tree must hold the manual page, which
# renders without a warning and never hyphenates a message text, and every
# relative link of its README must resolve inside it; every archive must
# match SHA256SUMS. The files are named by the version of the checkout
# (cmake/version.cmake): a release's, or a development build's that names
# the commit, and the manual page, the .deb and the npm package say it.
# Usage: tests/package/install_test.sh DIST_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dist=$(realpath "$1")
declare -A ver
while IFS='=' read -r key value; do ver[$key]=$value; done < <(cmake -P "$here/../../cmake/version.cmake")
version=${ver[version]} deb_version=${ver[deb_version]}
scratch=$(mktemp -d /tmp/qs-install.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

(cd "$dist" && sha256sum --check --quiet SHA256SUMS) || fail "SHA256SUMS does not match"
# A build of any commit but a release's says which commit it is.
if [[ ${ver[release]} != TRUE ]]; then
  commit=$(git -C "$here" rev-parse HEAD)
  [[ $version =~ ^${ver[base]}-dev\.[0-9]+\+g([0-9a-f]+)(\.dirty)?$ && $commit == "${BASH_REMATCH[1]}"* ]] ||
    fail "version $version of an untagged build does not name commit $commit"
fi

ffmpeg -v error -nostdin -y -f lavfi \
  -i "aevalsrc='0.5*sin(2*PI*440*t)*not(between(t,1,2))*not(between(t,3,3.5))':s=48000:d=5" \
  "$scratch/two pauses.wav"

# The manual page in an installed tree renders without a warning and is
# this version's; at any width no message text is broken by a hyphen.
check_manual() {
  local what=$1 page=$2
  [[ -f "$page" ]] || { fail "$what: no manual page at $page"; return; }
  local warnings
  warnings=$( (if [[ $page == *.gz ]]; then zcat -- "$page"; else cat -- "$page"; fi) |
    groff -man -Tutf8 -ww -z 2>&1) || fail "$what: groff failed on $page"
  [[ -z "$warnings" ]] || fail "$what: $page renders with warnings: $warnings"
  (if [[ $page == *.gz ]]; then zcat -- "$page"; else cat -- "$page"; fi) |
    grep -q "^\.TH QUENFOLD-SILENCE 1 [^ ]* \"quenfold-silence $version\"" ||
    fail "$what: $page is not the manual page of version $version"
  local width
  for width in 52 60 66 71 78 80 87 96; do
    (if [[ $page == *.gz ]]; then zcat -- "$page"; else cat -- "$page"; fi) |
      groff -man -Tutf8 -rLL="${width}n" 2>/dev/null | python3 -c '
import re, sys
text = re.sub(r".\x08", "", sys.stdin.read())
flat = re.sub(r"\s+", " ", text)
for message in ("FFmpeg not found", "Input file not found", "Input file has no audio stream",
                "FFmpeg did not read the input file", "FFmpeg error: exit code N"):
    if "\"" + message + "\"" not in flat:
        sys.exit(f"\"{message}\" is broken at {sys.argv[1]} columns")
' "$width" || fail "$what: $page"
  done
}

# Every relative link and image of the README shipped in a tree leads to a
# file or folder inside that tree.
check_links() {
  local what=$1 readme=$2 root=$3
  python3 - "$readme" "$root" <<'PY' || fail "$what: README links that do not resolve (above)"
import os, re, sys
readme, root = sys.argv[1], os.path.realpath(sys.argv[2])
text = open(readme, encoding="utf-8").read()
text = re.sub(r"^```.*?^```", "", text, flags=re.S | re.M)  # links in code are text
targets = re.findall(r"\]\(([^)\s]+)\)", text)
bad = []
for target in targets:
    if re.match(r"^[a-z][a-z0-9+.-]*:", target) or target.startswith("#"):
        continue
    path = os.path.realpath(os.path.join(os.path.dirname(readme), target.split("#")[0]))
    if not (path == root or path.startswith(root + os.sep)) or not os.path.exists(path):
        bad.append(target)
for target in bad:
    print(f"  {readme}: {target}", file=sys.stderr)
if not targets:
    print(f"  {readme}: no relative link at all", file=sys.stderr)
sys.exit(1 if bad or not targets else 0)
PY
}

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
deb=$dist/quenfold-silence_${deb_version}_amd64.deb
if [[ -f "$deb" ]]; then
  field() { dpkg-deb --field "$deb" "$1"; }
  [[ $(field Package) == quenfold-silence ]] || fail "deb: Package is $(field Package)"
  [[ $(field Version) == "$deb_version" ]] || fail "deb: Version is $(field Version)"
  [[ $(field Architecture) == amd64 ]] || fail "deb: Architecture is $(field Architecture)"
  [[ $(field Depends) =~ ^ffmpeg,\ libc6\ \(\>=\ 2\.[0-9]+\)$ ]] || fail "deb: Depends is '$(field Depends)'"
  # apt would take it as it is, its dependency met (a simulation only).
  apt-get --simulate --quiet install "$deb" 2>&1 | grep -q '^Inst quenfold-silence ' ||
    fail "deb: apt-get would not install it: $(apt-get --simulate install "$deb" 2>&1 | tail -3)"
  lintian_tags=$(lintian --fail-on none -I -E --pedantic "$deb" 2>&1 |
    grep -v '^running with root privileges' | grep -v '^$' || true)
  # lintian reads every run of printable bytes in the program as words, its
  # machine code too, and finds "misspellings" such as "wTH" there that move
  # with every build. A misspelt word that stands nowhere in src/ is such a
  # run; one of the program's own texts stays a failure.
  lintian_tags=$(while IFS= read -r tag; do
    if [[ $tag =~ ^I:\ quenfold-silence:\ spelling-error-in-binary\ ([^ ]+)\  ]] &&
      ! grep -rqwF -- "${BASH_REMATCH[1]}" "$here/../../src"; then
      continue
    fi
    printf '%s\n' "$tag"
  done <<<"$lintian_tags")
  [[ -z "$lintian_tags" ]] || fail "deb: lintian: $lintian_tags"
  dpkg -x "$deb" "$scratch/deb-root"
  doc=$scratch/deb-root/usr/share/doc/quenfold-silence
  for f in README.md THIRD-PARTY-NOTICES.md copyright changelog.gz; do
    [[ -f "$doc/$f" ]] || fail "deb: no /usr/share/doc/quenfold-silence/$f"
  done
  [[ ! -e "$doc/LICENSE" ]] || fail "deb: a LICENSE beside copyright"
  for line in 'Files: usr/bin/quenfold-silence' 'License: Expat and GPL-3+ with GCC-exception-3.1' \
    'License: GPL-3+ with GCC-exception-3.1'; do
    grep -qxF "$line" "$doc/copyright" || fail "deb: copyright has no line '$line'"
  done
  # Debian's changelog: this version at the top, compressed with gzip -9n.
  changelog=$scratch/deb-root/usr/share/doc/quenfold-silence/changelog.gz
  [[ $(zcat -- "$changelog" | head -1) == "quenfold-silence ($deb_version) "* ]] ||
    fail "deb: changelog.gz does not start with version $deb_version"
  check_manual deb "$scratch/deb-root/usr/share/man/man1/quenfold-silence.1.gz"
  check_links deb "$scratch/deb-root/usr/share/doc/quenfold-silence/README.md" "$scratch/deb-root"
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
  for f in LICENSE THIRD-PARTY-NOTICES.md; do
    [[ -f "$top/share/doc/quenfold-silence/$f" ]] || fail "tarball: no $f"
  done
  # glibc is the system's; the C++ runtime is inside.
  needed=$(readelf --dynamic "$top/bin/quenfold-silence" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
  [[ $needed == "ld-linux-x86-64.so.2 libc.so.6 libm.so.6 " ]] ||
    fail "tarball: the program needs $needed"
  check_program tarball "$top/bin/quenfold-silence" "$top/share/quenfold-silence/schema"
  check_manual tarball "$top/share/man/man1/quenfold-silence.1.gz"
  check_links tarball "$top/share/doc/quenfold-silence/README.md" "$top"
else
  fail "no $tarball"
fi

# The zip: the Windows program and the same texts and schemas.
zipfile=$dist/quenfold-silence-$version-windows-x86_64.zip
if [[ -f "$zipfile" ]]; then
  got=$(python3 -c 'import sys, zipfile; print("\n".join(sorted(zipfile.ZipFile(sys.argv[1]).namelist())))' "$zipfile")
  top=quenfold-silence-$version-windows-x86_64
  want=$(printf '%s\n' "$top/CHANGELOG.md" "$top/LICENSE" "$top/README.md" \
    "$top/THIRD-PARTY-NOTICES.md" \
    "$top/docs/quenfold-silence.1" "$top/docs/silences.png" \
    "$top/quenfold-silence.exe" "$top/schema/failure.schema.json" \
    "$top/schema/progress-event.schema.json" \
    "$top/schema/request.schema.json" "$top/schema/result.schema.json")
  [[ "$got" == "$want" ]] || fail "zip holds: $got"
  python3 - "$zipfile" "$top/quenfold-silence.exe" <<'PY' || fail "zip: the program is no Windows x86-64 executable"
import struct, sys, zipfile
exe = zipfile.ZipFile(sys.argv[1]).read(sys.argv[2])
pe = struct.unpack_from("<I", exe, 0x3C)[0]
assert exe[:2] == b"MZ" and exe[pe:pe + 4] == b"PE\0\0", "no PE header"
assert struct.unpack_from("<H", exe, pe + 4)[0] == 0x8664, "not x86-64"
PY
  mkdir "$scratch/zip-root"
  python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' \
    "$zipfile" "$scratch/zip-root"
  check_manual zip "$scratch/zip-root/$top/docs/quenfold-silence.1"
  check_links zip "$scratch/zip-root/$top/README.md" "$scratch/zip-root/$top"
else
  fail "no $zipfile"
fi

# The npm packages, installed from their files into a scratch project as a
# host installs them, offline (no registry), and run through the API, the
# command and an abort on the WAV; each carries the licence, the changelog
# and the repository's third-party notices; the Windows package refuses to
# install here.
tgz=$dist/quenfold-silence-$version.tgz
linux_tgz=$dist/quenfold-silence-linux-x64-$version.tgz
win_tgz=$dist/quenfold-silence-win32-x64-$version.tgz
if [[ -f "$tgz" && -f "$linux_tgz" && -f "$win_tgz" ]]; then
  notices=$(cd "$here/../.." && ls -d THIRD-PARTY-NOTICES* THIRD_PARTY_NOTICES* 2>/dev/null || true)
  for f in "$tgz" "$linux_tgz" "$win_tgz"; do
    listing=$(tar -tzf "$f")
    for text in LICENSE CHANGELOG.md $notices; do
      grep -qx "package/$text" <<<"$listing" || fail "npm: $(basename "$f") holds no $text"
    done
  done
  grep -qx package/bin/quenfold-silence <<<"$(tar -tzf "$linux_tgz")" || fail "npm: no program in $linux_tgz"
  grep -qx package/bin/quenfold-silence.exe <<<"$(tar -tzf "$win_tgz")" || fail "npm: no program in $win_tgz"
  for f in "$tgz" "$linux_tgz" "$win_tgz"; do
    got=$(tar -xzOf "$f" package/package.json | node -p 'JSON.parse(require("fs").readFileSync(0, "utf8")).version')
    [[ $got == "$version" ]] || fail "npm: $(basename "$f") has version $got"
  done
  mkdir "$scratch/npm-host"
  (cd "$scratch/npm-host" && npm init -y >/dev/null &&
    npm install --offline --no-audit --no-fund --loglevel=error "$tgz" "$linux_tgz" >/dev/null) ||
    fail "npm: the packages do not install from $tgz and $linux_tgz"
  (cd "$scratch/npm-host" && node -e '
const { detectSilences } = require("quenfold-silence");
detectSilences(process.argv[1], { options: { minSilenceMs: 250 } }).then((doc) => {
  const want = [[1.0, 2.0], [3.0, 3.5]];
  const ok = doc.ok === true && doc.silenceRanges.length === 2 &&
    doc.silenceRanges.every((r, i) => Math.abs(r[0] - want[i][0]) <= 0.001 &&
                                      Math.abs(r[1] - want[i][1]) <= 0.001);
  if (!ok) { console.error(JSON.stringify(doc)); process.exit(1); }
}, (error) => { console.error(error); process.exit(1); });
' "$scratch/two pauses.wav") || fail "npm: the installed package does not give the document"
  # The command: what the installed program itself prints on each stream,
  # and its exit status, for a run and for a usage error.
  program=$scratch/npm-host/node_modules/quenfold-silence-linux-x64/bin/quenfold-silence
  for words in '-- "../two pauses.wav" "{\"options\": {\"minSilenceMs\": 250}}"' ''; do
    for how in npx direct; do
      status=0
      if [[ $how == npx ]]; then run=(npx --offline quenfold-silence); else run=("$program"); fi
      (cd "$scratch/npm-host" && eval '"${run[@]}" '"$words" >"$scratch/$how.out" 2>"$scratch/$how.err") || status=$?
      echo "$status" >"$scratch/$how.status"
    done
    for stream in out err status; do
      cmp -s "$scratch/npx.$stream" "$scratch/direct.$stream" ||
        fail "npm: npx quenfold-silence $words: std$stream differs from the program's: $(cat "$scratch/npx.$stream")"
    done
  done
  # An abort while FFmpeg reads a long file rejects with its AbortError,
  # the cancel document its cause, and leaves no process behind.
  ffmpeg -v error -nostdin -y -f lavfi -i "sine=f=440:r=48000:d=2400" "$scratch/long.wav"
  (cd "$scratch/npm-host" && node -e '
const { detectSilences } = require("quenfold-silence");
const controller = new AbortController();
setTimeout(() => controller.abort(), 300);
detectSilences(process.argv[1], {}, { signal: controller.signal }).then((doc) => {
  console.error("resolved:", JSON.stringify(doc)); process.exit(1);
}, (err) => {
  const cause = JSON.stringify(err.cause);
  if (err !== controller.signal.reason || err.name !== "AbortError" ||
      cause !== JSON.stringify({ ok: false, message: "", code: "INTERRUPTED" })) {
    console.error(err, cause); process.exit(1);
  }
});
' "$scratch/long.wav") || fail "npm: an abort does not reject with the AbortError"
  pgrep -f -- "$scratch/long.wav" >/dev/null && fail "npm: a process still reads long.wav after the abort"
  # On another platform npm refuses the platform package outright.
  mkdir "$scratch/npm-other"
  out=$(cd "$scratch/npm-other" && npm init -y >/dev/null &&
    npm install --offline --no-audit --no-fund "$win_tgz" 2>&1) &&
    fail "npm: the Windows package installs on Linux"
  grep -q EBADPLATFORM <<<"$out" || fail "npm: the Windows package fails to install but not for its platform: $out"
else
  fail "no $tgz, $linux_tgz or $win_tgz"
fi

if ((failures)); then
  echo "== release files: $failures failures" >&2
  exit 1
fi
echo "== release files install and run"
