'use strict';
// The package's side of a run against a stand-in program (fixtures/
// fake-program.js) and against a stubbed spawn for the Windows branch.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { EventEmitter } = require('node:events');
const { PassThrough } = require('node:stream');
const { spawn } = require('node:child_process');
const { detectSilences } = require('..');
const run = require('../lib/run');
const { Limit } = require('../lib/limit');
const { bundledProgram } = require('../lib/program');

const FAKE = path.join(__dirname, 'fixtures', 'fake-program.js');
const fake = (mode, request, options = {}) => detectSilences(mode, request, { programPath: FAKE, ...options });

test('the payload word: the request as JSON, with ffmpegPath and progressEvents set in a copy', async () => {
  const request = { options: { thresholdDb: -35, autoTune: 'yes' }, workArea: { startSeconds: 'x' } };
  const snapshot = structuredClone(request);
  const cases = [
    [undefined, {}, null],
    [null, {}, null],
    [request, {}, request],
    [{}, {}, {}],
    [request, { ffmpegPath: 'C:\\tools\\ffmpeg.exe' }, { ...request, ffmpegPath: 'C:\\tools\\ffmpeg.exe' }],
    [undefined, { ffmpegPath: null }, { ffmpegPath: null }],
    [request, { onProgress() {} }, { ...request, options: { thresholdDb: -35, autoTune: 'yes', progressEvents: true } }],
    [{ options: 'none' }, { onProgress() {} }, { options: { progressEvents: true } }],
  ];
  for (const [req, options, payload] of cases) {
    const doc = await fake('argv', req, options);
    const expected = ['--', 'argv', ...(payload === null ? [] : [JSON.stringify(payload)])];
    assert.deepEqual(doc, { ok: true, argv: expected }, JSON.stringify([req, options]));
  }
  assert.deepEqual(request, snapshot);
});

test('an input path that begins with "-" stays the input', async () => {
  const received = [];
  const env = stubEnv('linux', (program, args) => {
    received.push(args);
    const child = fakeChild();
    setImmediate(() => child.finish(0, '{"ok": false, "message": "Input file not found"}\n'));
    return child;
  });
  const doc = await run.detectSilences(env, '--payload', { options: {} });
  assert.deepEqual(doc, { ok: false, message: 'Input file not found', code: 'INPUT_NOT_FOUND' });
  assert.deepEqual(received, [['--', '--payload', '{"options":{}}']]);
});

test('a document with NaN and the infinities reads as numbers, the words in strings as text', async () => {
  const doc = await fake('nan');
  assert.deepEqual(doc, { ok: true, x: NaN, y: [Infinity, -Infinity], s: 'NaN', t: '-Infinity Infinity' });
});

test('progress events are read line by line from standard error, other lines passed over', async () => {
  const events = [];
  const doc = await fake('progress', undefined, { onProgress: (e) => events.push(e) });
  assert.deepEqual(doc, { ok: true, message: 'No silent ranges detected' });
  assert.deepEqual(events, [
    { progress: 0.25, elapsedSeconds: 1.0, remainingSeconds: null },
    { progress: 0.5, elapsedSeconds: 2.0, remainingSeconds: 2.0 },
    { progress: 1.0, elapsedSeconds: 4.0, remainingSeconds: 0.0 },
  ]);
});

test('rejects when the program does not give exactly one document with status 0', async () => {
  const cases = [
    ['exit-3', /exited with status 3: quenfold-silence: cannot write the document: Broken pipe/],
    ['two-docs', /not one JSON document \(text after the document/],
    ['no-doc', /not one JSON document \(unexpected end/],
    ['truncated', /not one JSON document \(unterminated string/],
    ['not-doc', /not a result or failure document/],
  ];
  for (const [mode, message] of cases) {
    await assert.rejects(fake(mode), message, mode);
  }
  await assert.rejects(detectSilences('a.wav', undefined, { programPath: path.join(__dirname, 'no-such-program') }),
    /cannot start .*no-such-program: spawn .* ENOENT/);
});

test('rejects arguments it cannot send', async () => {
  await assert.rejects(fake(''), TypeError);
  await assert.rejects(fake(42), TypeError);
  await assert.rejects(fake('argv', '{"options": {}}'), TypeError);
  await assert.rejects(fake('argv', [1]), TypeError);
  await assert.rejects(fake('argv', undefined, { onProgress: 'yes' }), TypeError);
});

test('an onProgress that throws ends the run and the promise rejects with its error', async () => {
  const children = [];
  const env = { ...run.defaultEnv(), spawn: (...a) => { const c = spawn(...a); children.push(c); return c; } };
  const boom = new Error('host callback failed');
  await assert.rejects(run.detectSilences(env, 'progress-then-wait', undefined, {
    programPath: FAKE,
    onProgress() { throw boom; },
  }), (err) => err === boom);
  assert.equal(children.length, 1);
  assert.equal(children[0].exitCode, 0, 'the program ended by SIGTERM as on a cancel');
});

test('a cancel the program ignores is followed by SIGKILL, and rejects with the reason', async () => {
  const children = [];
  const env = { ...run.defaultEnv(), killAfterMs: 200, spawn: (...a) => { const c = spawn(...a); children.push(c); return c; } };
  const controller = new AbortController();
  const started = run.detectSilences(env, 'ignore-term', undefined, { programPath: FAKE, signal: controller.signal });
  await until(() => children.length === 1);
  await new Promise((resolve) => children[0].stderr.once('data', resolve));
  controller.abort();
  await assert.rejects(started, (err) => err === controller.signal.reason && err.name === 'AbortError');
  assert.deepEqual(controller.signal.reason.cause, { ok: false, message: '', code: 'INTERRUPTED' });
  assert.equal(children[0].signalCode, 'SIGKILL');
});

test('an abort rejects with signal.reason, the cancel document as its cause', async () => {
  // A cancel, a timeout's TimeoutError, a reason of the host's own, and a
  // signal aborted before the call, which starts nothing.
  const cases = [
    ['abort()', () => { const c = new AbortController(); setTimeout(() => c.abort(), 100); return c.signal; }, 'AbortError'],
    ['timeout', () => AbortSignal.timeout(100), 'TimeoutError'],
    ['own reason', () => { const c = new AbortController(); setTimeout(() => c.abort(new Error('host closed')), 100); return c.signal; }, 'Error'],
    ['aborted before', () => AbortSignal.abort(), 'AbortError'],
  ];
  for (const [what, makeSignal, name] of cases) {
    const children = [];
    const env = { ...run.defaultEnv(), spawn: (...a) => { const c = spawn(...a); children.push(c); return c; } };
    const signal = makeSignal();
    await assert.rejects(run.detectSilences(env, 'progress-then-wait', undefined, { programPath: FAKE, signal }),
      (err) => err === signal.reason && err.name === name, what);
    assert.deepEqual(signal.reason.cause, { ok: false, message: '', code: 'INTERRUPTED' }, what);
    assert.equal(children.length, what === 'aborted before' ? 0 : 1, what);
    // Whether the stand-in had set its SIGTERM handler by then (and printed
    // the document) or not (and the package made it), the rejection is the
    // same.
  }
  // A reason that cannot carry a cause, or has one, is rejected as it is.
  const cause = new Error('first');
  for (const reason of ['stop', Object.freeze(new Error('frozen')), new Error('with cause', { cause })]) {
    const controller = new AbortController();
    controller.abort(reason);
    await assert.rejects(fake('argv', undefined, { signal: controller.signal }), (err) => err === reason);
    if (typeof reason === 'object' && Object.hasOwn(reason, 'cause')) assert.equal(reason.cause, cause);
  }
});

// A child process as spawn returns it, driven by the test.
function fakeChild() {
  const child = new EventEmitter();
  child.pid = 4242;
  child.exitCode = null;
  child.signalCode = null;
  child.stdout = new PassThrough();
  child.stderr = new PassThrough();
  child.kills = [];
  child.kill = (...args) => {
    child.kills.push(args);
    return true;
  };
  child.finish = (code, stdout = '', signal = null) => {
    child.exitCode = code;
    child.signalCode = signal;
    child.stdout.end(stdout);
    child.stderr.end();
    child.emit('exit', code, signal);
    setImmediate(() => child.emit('close', code, signal));
  };
  return child;
}

const STUB_MODULES = { linux: '/app/node_modules', win32: 'C:\\app\\node_modules' };

// An env for `platform` whose modules resolve below STUB_MODULES, with a
// limit of its own.
function stubEnv(platform, spawnStub, { arch = 'x64', electron = false, installed = true, limit = new Limit(8) } = {}) {
  const sep = platform === 'win32' ? '\\' : '/';
  const resolve = (request) => {
    if (!installed) throw Object.assign(new Error(`Cannot find module '${request}'`), { code: 'MODULE_NOT_FOUND' });
    return [STUB_MODULES[platform], ...request.split('/')].join(sep);
  };
  return { spawn: spawnStub, platform, arch, electron, resolve, limit };
}

// Resolves once `check()` holds, looking every few milliseconds.
async function until(check) {
  for (let i = 0; !check(); i++) {
    if (i > 1000) throw new Error('timed out waiting');
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
}

test('the program of the platform package, none for other platforms, and a missing package named', () => {
  const cases = [
    ['win32', {}, 'C:\\app\\node_modules\\quenfold-silence-win32-x64\\bin\\quenfold-silence.exe'],
    ['linux', {}, '/app/node_modules/quenfold-silence-linux-x64/bin/quenfold-silence'],
    // In Electron, the copy its packager unpacked beside app.asar.
    ['linux', { electron: true }, '/app/node_modules/quenfold-silence-linux-x64/bin/quenfold-silence'],
  ];
  for (const [platform, options, program] of cases) {
    assert.equal(bundledProgram(stubEnv(platform, null, options)), program);
  }
  for (const [platform, arch] of [['darwin', 'arm64'], ['darwin', 'x64'], ['linux', 'arm64'], ['win32', 'ia32'], ['win32', 'arm64']]) {
    assert.throws(() => bundledProgram(stubEnv(platform, null, { arch })), new RegExp(`no program for ${platform}-${arch}: .* linux-x64 and win32-x64 only`));
  }
  for (const platform of ['linux', 'win32']) {
    assert.throws(() => bundledProgram(stubEnv(platform, null, { installed: false })),
      (err) => /the package quenfold-silence-(linux|win32)-x64, .* is not installed; .*--omit=optional/.test(err.message) &&
        err.cause.code === 'MODULE_NOT_FOUND');
  }
});

test('Electron: a program inside app.asar runs from app.asar.unpacked', () => {
  const cases = [
    ['linux', '/opt/App/resources/app.asar', '/opt/App/resources/app.asar.unpacked/node_modules/quenfold-silence-linux-x64/bin/quenfold-silence'],
    ['win32', 'C:\\Program Files\\App\\resources\\app.asar', 'C:\\Program Files\\App\\resources\\app.asar.unpacked\\node_modules\\quenfold-silence-win32-x64\\bin\\quenfold-silence.exe'],
    // Only the archive's own folder name is changed.
    ['linux', '/home/me/app.asar.d/app.asar', '/home/me/app.asar.d/app.asar.unpacked/node_modules/quenfold-silence-linux-x64/bin/quenfold-silence'],
    ['linux', '/home/me/my-app.asar', '/home/me/my-app.asar/node_modules/quenfold-silence-linux-x64/bin/quenfold-silence'],
  ];
  for (const [platform, archive, program] of cases) {
    const sep = platform === 'win32' ? '\\' : '/';
    const env = { platform, arch: 'x64', electron: true, resolve: (request) => [archive, 'node_modules', ...request.split('/')].join(sep) };
    assert.equal(bundledProgram(env), program, archive);
    // Outside Electron a folder of that name is a folder.
    assert.equal(bundledProgram({ ...env, electron: false }), program.replace('app.asar.unpacked', 'app.asar'), archive);
  }
});

test('the spawn: the bundled program, no shell, no console window', async () => {
  for (const [platform, program] of [
    ['win32', 'C:\\app\\node_modules\\quenfold-silence-win32-x64\\bin\\quenfold-silence.exe'],
    ['linux', '/app/node_modules/quenfold-silence-linux-x64/bin/quenfold-silence'],
  ]) {
    const calls = [];
    const env = stubEnv(platform, (...args) => {
      calls.push(args);
      const child = fakeChild();
      setImmediate(() => child.finish(0, '{"ok": true}\r\n'));
      return child;
    });
    assert.deepEqual(await run.detectSilences(env, 'C:\\clips\\a b.wav', { options: { minSilenceMs: 250 } }), { ok: true });
    assert.equal(calls.length, 1);
    const [file, args, options] = calls[0];
    assert.equal(file, program);
    assert.deepEqual(args, ['--', 'C:\\clips\\a b.wav', '{"options":{"minSilenceMs":250}}']);
    assert.equal(options.windowsHide, true);
    assert.equal(options.shell, false);
  }
});

test('cancel: TerminateProcess on Windows with the document made here, SIGTERM on POSIX', async () => {
  const cases = [
    // platform, how the child ends after the kill, its stdout, expected kill
    ['win32', 1, '', []],
    ['linux', 0, '{"ok": false, "message": ""}\n', ['SIGTERM']],
    ['linux', null, '', ['SIGTERM']],
  ];
  for (const [platform, code, stdout, kill] of cases) {
    let child;
    const env = stubEnv(platform, () => (child = fakeChild()));
    const controller = new AbortController();
    const started = run.detectSilences(env, 'a.wav', undefined, { signal: controller.signal });
    await until(() => child);
    controller.abort();
    assert.deepEqual(child.kills, [kill]);
    child.finish(code, stdout, code === null ? 'SIGTERM' : null);
    await assert.rejects(started, (err) => err === controller.signal.reason, `${platform} ${code}`);
    assert.deepEqual(controller.signal.reason.cause, { ok: false, message: '', code: 'INTERRUPTED' });
  }
});

test('a run that ended before the cancel reached it keeps its document', async () => {
  const cases = [
    ['{"ok": true, "message": "No silent ranges detected"}', { ok: true, message: 'No silent ranges detected' }],
    ['{"ok": false, "message": "FFmpeg error: exit code 1"}', { ok: false, message: 'FFmpeg error: exit code 1', code: 'FFMPEG_ERROR', exitCode: 1 }],
  ];
  for (const [stdout, expected] of cases) {
    let child;
    const env = stubEnv('win32', () => (child = fakeChild()));
    const controller = new AbortController();
    const started = run.detectSilences(env, 'a.wav', undefined, { signal: controller.signal });
    await until(() => child);
    child.exitCode = 0;
    controller.abort();
    assert.deepEqual(child.kills, [], 'no kill of a process that has ended');
    child.finish(0, `${stdout}\r\n`);
    assert.deepEqual(await started, expected);
  }
});
