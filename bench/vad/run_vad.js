#!/usr/bin/env node
// Runs one of the two peer voice activity detectors over raw recordings
// (16 kHz mono signed 16-bit little-endian, as bench/speech_quality.py
// writes them) and prints, for each file given, one JSON line:
//   {"file": "...", "speech": [[startSeconds, endSeconds], ...]}
//
//   node run_vad.js webrtc FILE...   node-vad (the WebRTC VAD), mode 3
//   node run_vad.js silero FILE...   @ricky0123/vad-node (Silero)
//
// The WebRTC VAD decides on every 30 ms frame by itself; the segments are
// its runs of voiced frames, with no hangover added, since the benchmark
// drops silences shorter than the program's own minimum anyway.
// Silero takes 32 ms frames with three frames of hangover instead of the
// library's eight 96 ms ones (0.77 s), which would hide every pause shorter
// than about a second; its thresholds are the library's defaults.
// The library's own log lines go to standard error.
"use strict";

const fs = require("fs");

const RATE = 16000;

function readSamples(path) {
  const bytes = fs.readFileSync(path);
  return new Int16Array(bytes.buffer, bytes.byteOffset, bytes.length >> 1);
}

async function webrtc(path) {
  const VAD = require("node-vad");
  const vad = new VAD(VAD.Mode.VERY_AGGRESSIVE);
  const bytes = fs.readFileSync(path);
  const frameBytes = (RATE * 30) / 1000 * 2;
  const segments = [];
  let open = null;
  for (let i = 0; i + frameBytes <= bytes.length; i += frameBytes) {
    const event = await vad.processAudio(bytes.subarray(i, i + frameBytes), RATE);
    if (event === VAD.Event.ERROR)
      throw new Error(`node-vad failed at byte ${i} of ${path}`);
    const t = i / 2 / RATE;
    if (event === VAD.Event.VOICE) {
      if (open === null)
        open = t;
    } else if (open !== null) {
      segments.push([open, t]);
      open = null;
    }
  }
  if (open !== null)
    segments.push([open, bytes.length / 2 / RATE]);
  return segments;
}

let sileroVad = null;

async function silero(path) {
  if (sileroVad === null) {
    const { NonRealTimeVAD } = require("@ricky0123/vad-node");
    sileroVad = await NonRealTimeVAD.new({
      frameSamples: 512,
      redemptionFrames: 3,
      // onnxruntime spreads each 32 ms frame over every core by default and
      // spins the idle ones: one thread does the same work at a small
      // fraction of the CPU time, and keeps the figures comparable with
      // the single-threaded FFmpeg filters.
      ortConfig: (ort) => {
        const create = ort.InferenceSession.create.bind(ort.InferenceSession);
        ort.InferenceSession.create = (model, options) =>
          create(model, { intraOpNumThreads: 1, interOpNumThreads: 1,
                          logSeverityLevel: 3, ...options });
      },
    });
  }
  const ints = readSamples(path);
  const audio = new Float32Array(ints.length);
  for (let i = 0; i < ints.length; ++i)
    audio[i] = ints[i] / 32768;
  const segments = [];
  for await (const { start, end } of sileroVad.run(audio, RATE))
    segments.push([start / 1000, end / 1000]);
  return segments;
}

async function main() {
  const [kind, ...files] = process.argv.slice(2);
  const detect = { webrtc, silero }[kind];
  if (!detect || files.length === 0) {
    process.stderr.write("usage: run_vad.js webrtc|silero FILE...\n");
    process.exit(2);
  }
  for (const file of files)
    process.stdout.write(JSON.stringify({ file, speech: await detect(file) }) + "\n");
}

main().catch((e) => {
  process.stderr.write(`${e.stack || e}\n`);
  process.exit(1);
});
