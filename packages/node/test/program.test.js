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

test('the document is the one the program prints on its command line', { skip }, async () => {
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
    assert.deepEqual(doc, parseDocument(direct), direct);
  }
  const doc = await detectSilences(pauses, { options: { minSilenceMs: 500 } }, { programPath: PROGRAM });
  assert.deepEqual(doc.silenceRanges.map(([s, e]) => [Math.round(s * 10) / 10, Math.round(e * 10) / 10]), [[2, 3], [6, 7.5]]);
  const { options } = await detectSilences(pauses, { options: { thresholdDb: '-inf' } }, { programPath: PROGRAM });
  assert.equal(options.thresholdDb, -Infinity);
  assert.deepEqual(await detectSilences(path.join(dir, 'missing.wav'), {}, { programPath: PROGRAM }),
    { ok: false, message: 'Input file not found' });
});

test('a cancel ends FFmpeg and resolves with the program\'s own cancel document', { skip }, async () => {
  const children = [];
  const env = { ...run.defaultEnv(), spawn: (...a) => { const c = spawn(...a); children.push(c); return c; } };
  const controller = new AbortController();
  const started = run.detectSilences(env, long, undefined, { programPath: PROGRAM, signal: controller.signal });
  const [program] = children;
  // 300 ms in, once the program's FFmpeg is seen (a loaded machine may take
  // longer to start it); the whole run takes about two seconds.
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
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
  assert.deepEqual(await started, { ok: false, message: '' });
  assert.equal(program.exitCode, 0, 'the program printed the document itself');
  assert.deepEqual(processesOf(long), []);
  for (const { pid } of ffmpegs) assert.equal(fs.existsSync(`/proc/${pid}`), false);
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
