'use strict';
// The package against the real program (QS_PROGRAM) and Debian's FFmpeg, on
// WAV files made here with FFmpeg.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync, spawn } = require('node:child_process');
const { detectSilences, parseDocument } = require('..');
const run = require('../lib/run');
const { withCode } = require('../lib/failure');
const { Limit, processors } = require('../lib/limit');

const PROGRAM = process.env.QS_PROGRAM;
const skip = PROGRAM ? false : 'QS_PROGRAM is not set';
let dir;
let pauses; // 10 s: tone, pauses at 2-3 s and 6-7.5 s
let long; // 40 min of tone at 48 kHz: a run of about two seconds

test.before(() => {
  if (skip) return;
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qs-node-'));
  pauses = path.join(dir, 'pauses.wav');
  long = path.join(dir, 'long.wav');
  const ffmpeg = (...args) => execFileSync('ffmpeg', ['-v', 'error', '-y', ...args]);
  ffmpeg('-f', 'lavfi', '-i', "aevalsrc='if(between(t,2,3)+between(t,6,7.5),0,0.5*sin(2*PI*440*t))':d=10:s=16000", pauses);
  ffmpeg('-f', 'lavfi', '-i', 'sine=f=440:r=48000:d=2400,volume=0.5', long);
});

test.after(() => {
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

// The processes whose command line names `file`, with their parents.
function processesOf(file) {
  const found = [];
  for (const pid of fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const argv = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0');
      if (!argv.includes(file)) continue;
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      found.push({ pid: Number(pid), ppid, name: path.basename(argv[0]) });
    } catch {
      // ended while we looked
    }
  }
  return found;
}

test('the document is the one the program prints on its command line, a failure with its code', { skip }, async () => {
  const cases = [
    [pauses, undefined],
    [pauses, { options: { thresholdDb: -40, minSilenceMs: '250', inPaddingMs: 40, outPaddingMs: 60 } }],
    [pauses, { options: { autoTune: true }, analysisRange: { startSeconds: 12.5 }, workArea: { enabled: 'yes', startSeconds: [1, { a: 'NaN' }] } }],
    [pauses, { options: { thresholdDb: '-inf' } }],
    [null, {}], // a missing input, named below
  ];
  for (const [name, request] of cases) {
    const input = name ?? path.join(dir, 'missing.wav');
    const direct = execFileSync(PROGRAM, run.programArgs(input, request, {}), { encoding: 'utf8' });
    const doc = await detectSilences(input, request, { programPath: PROGRAM });
    assert.deepEqual(doc, withCode(parseDocument(direct)), direct);
  }
  const doc = await detectSilences(pauses, { options: { minSilenceMs: 500 } }, { programPath: PROGRAM });
  assert.deepEqual(doc.silenceRanges.map(([s, e]) => [Math.round(s * 10) / 10, Math.round(e * 10) / 10]), [[2, 3], [6, 7.5]]);
  const { options } = await detectSilences(pauses, { options: { thresholdDb: '-inf' } }, { programPath: PROGRAM });
  assert.equal(options.thresholdDb, -Infinity);
  // A fixed text, and FFmpeg's exit code as a number beside its text.
  const failing = path.join(dir, 'failing-ffmpeg');
  fs.writeFileSync(failing, '#!/bin/sh\nexit 3\n', { mode: 0o755 });
  const failures = [
    [path.join(dir, 'missing.wav'), {}, { ok: false, message: 'Input file not found', code: 'INPUT_NOT_FOUND' }],
    [pauses, { ffmpegPath: failing }, { ok: false, message: 'FFmpeg error: exit code 3', code: 'FFMPEG_ERROR', exitCode: 3 }],
  ];
  for (const [input, options, expected] of failures) {
    assert.deepEqual(await detectSilences(input, {}, { programPath: PROGRAM, ...options }), expected);
  }
});

test('a cancel ends FFmpeg and rejects with the reason, the program\'s own cancel document its cause', { skip }, async () => {
  const children = [];
  const env = { ...run.defaultEnv(), spawn: (...a) => { const c = spawn(...a); children.push(c); return c; } };
  const controller = new AbortController();
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const started = run.detectSilences(env, long, undefined, { programPath: PROGRAM, signal: controller.signal });
  for (let waited = 0; children.length === 0 && waited < 10000; waited += 5) await sleep(5);
  const [program] = children;
  // 300 ms in, once the program's FFmpeg is seen (a loaded machine may take
  // longer to start it); the whole run takes about two seconds.
  const first = sleep(300);
  let ffmpegs = [];
  for (let waited = 0; ffmpegs.length === 0 && waited < 10000; waited += 20) {
    await sleep(20);
    ffmpegs = processesOf(long).filter((p) => p.name === 'ffmpeg' && p.ppid === program.pid);
  }
  await first;
  assert.equal(ffmpegs.length, 1, 'FFmpeg runs when the cancel comes');
  assert.equal(program.exitCode, null, 'the program still runs');
  controller.abort();
  await assert.rejects(started, (err) => err === controller.signal.reason && err.name === 'AbortError');
  assert.deepEqual(controller.signal.reason.cause, { ok: false, message: '', code: 'INTERRUPTED' });
  assert.equal(program.exitCode, 0, 'the program printed the document itself');
  assert.deepEqual(processesOf(long), []);
  for (const { pid } of ffmpegs) assert.equal(fs.existsSync(`/proc/${pid}`), false);
});

test('calls with parallel run one at a time under the default limit, each with its windows', { skip }, async () => {
  const programs = new Set();
  const env = {
    ...run.defaultEnv(),
    limit: new Limit(),
    spawn: (...a) => { const c = spawn(...a); programs.add(c.pid); return c; },
  };
  const calls = [1, 2, 3].map(() => run.detectSilences(env, long, { options: { parallel: true } }, { programPath: PROGRAM }));
  let done = false;
  Promise.allSettled(calls).then(() => (done = true));
  let mostPrograms = 0;
  let mostFFmpegs = 0;
  while (!done) {
    const running = processesOf(long);
    mostPrograms = Math.max(mostPrograms, running.filter((p) => programs.has(p.pid)).length);
    mostFFmpegs = Math.max(mostFFmpegs, running.filter((p) => p.name === 'ffmpeg' && programs.has(p.ppid)).length);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
  for (const doc of await Promise.all(calls)) assert.equal(doc.message, 'No silent ranges detected');
  assert.equal(programs.size, 3);
  assert.equal(mostPrograms, 1, 'one run at a time');
  assert.ok(mostFFmpegs >= 1 && mostFFmpegs <= Math.min(processors(), 16), `${mostFFmpegs} FFmpeg at once`);
});

test('progress events rise to 1.0 before the document', { skip }, async () => {
  const events = [];
  const doc = await detectSilences(long, { options: { minSilenceMs: 500 } }, {
    programPath: PROGRAM,
    onProgress: (e) => events.push(e),
  });
  assert.equal(doc.ok, true);
  assert.equal(doc.message, 'No silent ranges detected');
  assert.ok(events.length >= 2, JSON.stringify(events));
  assert.ok(events[0].progress < 1, JSON.stringify(events));
  assert.equal(events.at(-1).progress, 1);
  for (const [i, e] of events.entries()) {
    assert.ok(e.progress >= 0 && e.progress <= 1 && e.elapsedSeconds >= 0, JSON.stringify(e));
    assert.ok(e.remainingSeconds === null || e.remainingSeconds >= 0, JSON.stringify(e));
    if (i > 0) assert.ok(e.progress >= events[i - 1].progress, JSON.stringify(events));
  }
});
