#!/usr/bin/env bash
# Installs, with apt-get, whatever this machine lacks for one of four jobs:
#   scripts/install_deps.sh program   the compiler, CMake, Ninja and FFmpeg
#   scripts/install_deps.sh release   that and the MinGW-w64 cross compiler,
#                                     zip, and Node.js and npm for the npm
#                                     package, for scripts/release.sh
#   scripts/install_deps.sh tests     all that and GoogleTest, Google
#                                     Benchmark, clang with libFuzzer, the
#                                     MinGW-w64 cross compiler, Wine, and
#                                     espeak-ng and sox for the noise
#                                     benchmark, Python with jsonschema, zip,
#                                     lintian and groff for the schema,
#                                     release, manual page and picture checks,
#                                     Node.js and npm for packages/node, git
#                                     for the README test's fresh clone
#   scripts/install_deps.sh bench     the program's packages, Google
#                                     Benchmark, espeak-ng, sox and Python
#                                     for bench/; for bench/speech_quality.py
#                                     real speech (the Asterisk prompts of
#                                     four speakers, G.722), Node.js with npm
#                                     and make for the peer detectors in
#                                     bench/vad (npm ci builds node-vad
#                                     against the installed Node headers)
set -euo pipefail

packages=(cmake ninja-build g++ ffmpeg)
case "${1:-}" in
program) ;;
release) packages+=(g++-mingw-w64-x86-64 zip nodejs npm) ;;
tests)
  packages+=(googletest libgtest-dev libbenchmark-dev clang libclang-rt-14-dev
             espeak-ng sox
             g++-mingw-w64-x86-64 wine64 wine python3 python3-jsonschema zip
             lintian groff-base nodejs npm git)
  ;;
bench)
  packages+=(libbenchmark-dev espeak-ng sox python3 make
             asterisk-core-sounds-en-g722 asterisk-core-sounds-fr-g722
             asterisk-core-sounds-it-g722 asterisk-core-sounds-ru-g722
             flite festival festvox-us-slt-hts nodejs npm)
  ;;
*)
  echo "usage: $0 program|release|tests|bench" >&2
  exit 2
  ;;
esac

# Installed packages and what they provide: a NodeSource nodejs provides
# (and conflicts with) npm, which apt must then not be asked for.
present=$(dpkg-query -W -f='${Status}\t${Package}, ${Provides}\n' 2>/dev/null |
  sed -n 's/^install ok installed\t//p' | tr ',' '\n' | sed 's/ *(.*//; s/^ *//')
missing=()
for p in "${packages[@]}"; do
  grep -qxF -- "$p" <<<"$present" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO=sudo
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends \
    "${missing[@]}"
fi
