#!/usr/bin/env bash
# Builds the program, makes a five-second WAV with two pauses (1.0-2.0 s and
# 3.0-3.5 s) and prints the document the program writes for it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install_deps.sh program >&2
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DQS_STATIC_PROGRAM=ON >&2
ninja -C build/release quenfold-silence >&2
sample=build/release/sample.wav
ffmpeg -v error -y -f lavfi \
  -i "aevalsrc='0.5*sin(2*PI*440*t)*not(between(t,1,2))*not(between(t,3,3.5))':s=48000:d=5" \
  "$sample"
build/release/quenfold-silence "$sample" '{"options": {"minSilenceMs": 250}}'
